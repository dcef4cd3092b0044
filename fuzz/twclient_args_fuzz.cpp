// twclient's command words (one a line): a client parameter block, or the
// usage with the index of the offending word. The connection dialog, asked
// when -c is missing, answers cancel.

#include <cstring>

#include "client_args.h"
#include "fuzz_support.h"
#include "tnconn.h"

// The usage goes nowhere here.
void usage_show_text(const char*) {}

namespace {
int32_t cancel(uintptr_t, int32_t, char*, int32_t, int32_t, int32_t, int32_t, a_client_parms*) { return 0; }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::fuzz::use_temp_root();
    tnconn_set_hook(cancel);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = tw::fuzz::pieces_of(data, size, '\n');
    words.insert(words.begin(), "twclient");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = int(words.size());
    a_common_opts opts{};
    int bad = -2;
    a_client_parms* parms = client_parse_args(argc, argv.data(), &opts, &bad);
    if (!parms) {
        if (bad < -1 || bad >= argc) tw::fuzz::fail("the offending word is not a word");
        return 0;
    }
    if (!(parms->flags3 & CLIENT_F3_OWN_CONNECT) || !parms->connectString)
        tw::fuzz::fail("the connection text is not in the block's own buffer");
    if (strnlen(parms->connectString, CLIENT_CONNECT_BUFFER) == CLIENT_CONNECT_BUFFER)
        tw::fuzz::fail("the connection text is not terminated within its buffer");
    int32_t count = parms->publicationCount;
    if (count < 0 || (count > 0 && !parms->publications) || (count > 0 && !parms->publication))
        tw::fuzz::fail("the publications do not add up");
    for (int32_t i = 0; i < count; ++i)
        if (!parms->publications[i]) tw::fuzz::fail("a publication without its name");
    client_free_settings(parms);
    return 0;
}
