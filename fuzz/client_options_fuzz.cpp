// The connection parameters and the extended options of twclient, as the
// tools library reads them: the text parsed both ways, every item written
// back and read again unchanged, and the settings read from a block whose
// connection text and extended options file are the input.

#include <cstring>

#include "client_report.h"
#include "client_settings.h"
#include "conn_text.h"
#include "fuzz_support.h"
#include "tntools.h"

namespace {
std::string g_file;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_file = tw::fuzz::use_temp_root() + "/extended.txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (bool lines : {false, true}) {
        std::vector<tnparms::Item> items, again;
        std::string problem;
        if (!tnparms::parse(text, lines, !lines, items, problem)) {
            if (problem.empty()) tw::fuzz::fail("a refusal without its reason");
            continue;
        }
        std::string written;
        for (const auto& item : items) tnparms::append(written, item.name, item.value);
        if (!tnparms::parse(written, false, false, again, problem)) tw::fuzz::fail("written items do not read back");
        if (again.size() != items.size()) tw::fuzz::fail("written items read back as other items");
        for (size_t i = 0; i < items.size(); ++i)
            if (again[i].value != items[i].value) tw::fuzz::fail("a value changed on its way back");
        tnparms::masked(items);
    }

    std::string connect = tw::fuzz::text_of(data, size).substr(0, CLIENT_CONNECT_BUFFER - 1);
    if (!tw::fuzz::write_file(g_file, data, size)) return 0;
    a_client_parms parms{};
    parms.version = CLIENT_PARMS_VERSION;
    parms.connectString = connect.data();
    parms.eValue = g_file.data();
    tntools::Reporter report(&parms, nullptr);
    tntools::Settings settings;
    int result = tntools::settings_read(&parms, settings, report);
    if (result != TNTOOLS_DONE && result != TNTOOLS_BAD_SETTINGS && result != TNTOOLS_ASK_CONNECTION)
        tw::fuzz::fail("the settings gave a result of another kind");
    return 0;
}
