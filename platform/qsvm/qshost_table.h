// qshost's aligned tables: a result's rows under their column names, each
// column as wide as its widest value, numbers to the right.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qshost {

// A value as it is shown: control characters as \n, \r, \t or \xHH, so a
// value can neither break the table's lines nor steer the terminal.
void append_shown(std::string& out, std::string_view value);

// The columns a text takes on the screen: its UTF-8 characters.
size_t shown_width(std::string_view text);

class TablePrinter {
public:
    // The widths come from the first kSampleRows rows; the rows after them
    // are printed as they come with the same widths (a longer value only
    // pushes its own line), so a result of any size costs the same memory.
    static constexpr size_t kSampleRows = 500;

    TablePrinter(std::FILE* out, std::vector<std::string> names, std::vector<bool> numeric);
    // One row of values as shown (append_shown), one per column.
    void add(const std::vector<std::string>& row);
    // Prints what is held and the number of rows.
    void finish();

private:
    void print_head();
    void print_row(const std::vector<std::string>& row);

    std::FILE* out_;
    std::vector<std::string> names_;
    std::vector<bool> numeric_;
    std::vector<size_t> widths_;
    std::vector<std::vector<std::string>> held_;
    size_t rows_ = 0;
    bool streaming_ = false;
    std::string line_;
};

} // namespace qshost
