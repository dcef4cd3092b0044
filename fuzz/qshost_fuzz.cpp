// libFuzzer target for what qshost reads from a person: scripts, command
// lines, request words, set fields, and the values it shows in a table.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "qshost_script.h"
#include "qshost_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    qshost::ScriptReader reader(in);
    std::vector<std::string> names, shown;
    std::string line;
    while (reader.next(line)) {
        qshost::Command command = qshost::parse_command(line);
        qshost::RequestWords words;
        std::string error;
        if (command.name == "request") qshost::parse_request(command.rest, words, error);
        else if (command.name == "set") qshost::parse_set(command.rest);
        else if (command.name == "sql") qshost::changes_rows(command.rest);
        names.push_back(command.name);
        shown.emplace_back();
        qshost::append_shown(shown.back(), line);
    }
    // Every line as a value of one row under the command names.
    if (FILE* sink = std::fopen("/dev/null", "w")) {
        qshost::TablePrinter table(sink, names, std::vector<bool>(names.size(), false));
        table.add(shown);
        table.finish();
        std::fclose(sink);
    }
    return 0;
}
