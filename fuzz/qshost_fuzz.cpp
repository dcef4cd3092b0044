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
    std::vector<std::string> names, lines;
    std::string line;
    while (reader.next(line)) {
        qshost::Command command = qshost::parse_command(line);
        qshost::RequestWords words;
        std::string error;
        if (command.name == "request") qshost::parse_request(command.rest, words, error);
        else if (command.name == "set") qshost::parse_set(command.rest);
        else if (command.name == "sql") qshost::changes_rows(command.rest);
        names.push_back(command.name);
        lines.push_back(line);
    }
    // The lines as values under the command names, every other column
    // numeric: as one row, then a row for each line, the first few setting
    // the widths.
    if (FILE* sink = std::fopen("/dev/null", "w")) {
        std::vector<bool> numeric;
        for (size_t i = 0; i < names.size(); ++i) numeric.push_back(i % 2 == 1);
        qshost::TablePrinter table(sink, names, numeric, 3);
        table.add(lines);
        for (const auto& l : lines) {
            table.cell(l);
            table.append_cell([&](std::string& to) { qshost::append_shown(to, l); });
            table.end_row();
        }
        table.finish();
        std::fclose(sink);
    }
    return 0;
}
