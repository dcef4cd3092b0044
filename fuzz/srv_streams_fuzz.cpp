// twserver's stream specifications: the input is the value of one -x
// option. Each item is parsed, its plug-in loaded (tcpip loads tnsock; a
// "dll" option may name any library beside the program) and layered, the
// settings are logged with their secrets masked, and everything is freed
// again. The engine's message calls are answered by a stand-in that
// formats nothing.

#include <cstdarg>

#include "cmdopts.h"
#include "engine_bind.h"
#include "fuzz_support.h"
#include "srv_args.h"
#include "srv_streams.h"

// libFuzzer keeps counting coverage in every instrumented library it saw
// loaded, so none may be unmapped: the plug-ins the server unloads stay in
// memory (as if opened with RTLD_NODELETE).
extern "C" int dlclose(void*) { return 0; }

namespace {

// Reads the text a message names, so a text that is not terminated or
// already freed shows.
void read_text(const char* text) {
    if (!text) tw::fuzz::fail("a message without its text");
    (void)std::string(text);
}
void message(void*, uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    if (id == 9327) { // the echo of one command word
        (void)va_arg(args, int);
        read_text(va_arg(args, const char*));
    }
    va_end(args);
}
void error(void*, uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    if (id == 8122 || id == 8123 || id == 8473 || id == 6847) read_text(va_arg(args, const char*));
    va_end(args);
}
void info(void*, int32_t, uint32_t, ...) {}
void init_counter(a_stream_counter*, const char*) {}

a_engine_entries engine_table() {
    a_engine_entries e{};
    e.Message = message;
    e.Error = error;
    e.Info = info;
    e.InitStreamCounter = init_counter;
    return e;
}
const a_engine_entries kEngine = engine_table();

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::fuzz::use_temp_root();
    engine_use(&kEngine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string specification = tw::fuzz::text_of(data, size);
    std::string words[] = {"twserver", "-c", "db", "-x", specification};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(), nullptr};
    int bad = -1;
    a_engine_parms* parms = srv_parse_args(5, argv, nullptr, &bad);
    if (!parms) return 0;
    int marker = 0;
    a_engine_global global{&marker, parms};
    srv_configure_streams(&global, parms);
    srv_log_settings(&global, parms);
    srv_free_settings(parms);
    return 0;
}
