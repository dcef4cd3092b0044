// The provider's procedure texts: the input is a CREATE PROCEDURE text, a
// call escape or a DROP PROCEDURE text. Whatever reads is checked to hold
// together: parameters named with "@", a body that splits into statements,
// and a call that names a procedure.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "procedure_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    oledb::ProcedureDef def;
    if (oledb::parse_procedure_definition(text, &def, &error)) {
        if (def.name.empty() || def.body.empty()) tw::fuzz::fail("a definition without a name or body");
        for (const auto& p : def.parameters)
            if (p.name.size() < 2 || p.name[0] != '@' || p.declared.empty()) tw::fuzz::fail("a parameter without name or type");
        for (const std::string& statement : oledb::split_body(def.body)) oledb::classify_statement(statement);
    }
    oledb::CallEscape call;
    if (oledb::parse_call_escape(text, &call, &error) && call.name.empty()) tw::fuzz::fail("a call without a name");
    oledb::drop_procedure_name(text);
    oledb::split_body(text);
    return 0;
}
