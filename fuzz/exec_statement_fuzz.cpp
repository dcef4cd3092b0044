// qsole's reader of exec statements: the keyword, the return-value form and
// the procedure's name, then the named arguments with their values and
// direction words. Whatever reads is checked to hold together: a name that
// is a procedure name, arguments named with "@", and a message for every
// error.

#include <cstdint>
#include <string>

#include "exec_statement.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    exec_text::ExecHead head;
    if (exec_text::ParseExecHead(text.c_str(), &head)) {
        if (!exec_text::ValidProcedureName(head.name)) tw::fuzz::fail("a name that is not a procedure name");
        if (head.rest > text.size()) tw::fuzz::fail("arguments beyond the text");
    }
    // The arguments, from the start of the text and from where the head put them.
    for (size_t start : {size_t(0), head.rest <= text.size() ? head.rest : size_t(0)}) {
        exec_text::ExecError error;
        size_t count = 0;
        bool read = exec_text::ParseExecArguments(text.c_str() + start, [&](const exec_text::ExecArgument& arg) {
            if (arg.name.size() < 1 || arg.name[0] != '@') tw::fuzz::fail("an argument not named with @");
            return ++count < 50;
        }, &error);
        if (!read && count < 50 && exec_text::ExecErrorMessage(error, head.name).empty())
            tw::fuzz::fail("an error without a message");
    }
    return 0;
}
