// twserver's command words (one a line): a parameter block, or the usage
// with the index of the offending word.

#include "dyn_array.h"
#include "fuzz_support.h"
#include "srv_args.h"
#include "srv_streams.h"

// Builds an argv from the input, parses it, then checks the reported index on refusal, or the
// streams and secret flags on success.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = tw::fuzz::pieces_of(data, size, '\n');
    words.insert(words.begin(), "twserver");
    std::vector<char*> argv;
    // The pointers lead into the strings, so words must not change while argv is in use.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = int(words.size());
    int bad = -1;
    a_engine_parms* parms = srv_parse_args(argc, argv.data(), nullptr, &bad);
    if (!parms) {
        // An index equal to argc passes too: with argc 3, 0 to 3 are accepted, while an untouched
        // -1 fails.
        if (bad < 0 || bad > argc) tw::fuzz::fail("the offending word is not a word");
        return 0;
    }
    for (uint32_t i = 0; i < dynarray_count(parms->streams); ++i) {
        const a_stream_spec* spec = srv_stream_at(parms, i);
        if (!spec || !spec->text) tw::fuzz::fail("a stream without its text");
        srv_stream_is_secret(spec);
    }
    if (srv_secret_words(parms).size() < size_t(argc)) tw::fuzz::fail("a word without its secret flag");
    srv_free_settings(parms);
    return 0;
}
