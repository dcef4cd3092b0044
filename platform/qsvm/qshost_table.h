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
    // The widths come from the first rows (kSampleRows unless the printer
    // is made with another count); the rows after them are printed as
    // they come with the same widths (a longer value only pushes its own
    // line), so a result of any size costs the same memory.
    static constexpr size_t kSampleRows = 500;

    // The names are shown as values are (append_shown). `sample_rows` sets
    // how many rows set the widths.
    TablePrinter(std::FILE* out, std::vector<std::string> names, std::vector<bool> numeric,
                 size_t sample_rows = kSampleRows);

    // The next value of the current row: `append` appends its text to the
    // string it is given and does nothing else with it. The value is shown
    // (append_shown) and measured where it was written, with no copy of
    // its own. Values past the last column are dropped.
    template <typename Append>
    void append_cell(Append&& append) {
        std::string& to = begin_cell();
        size_t at = to.size();
        append(to);
        end_cell(at);
    }
    void cell(std::string_view value) {
        append_cell([value](std::string& to) { to.append(value); });
    }
    // Ends the current row; columns it gave no value are empty.
    void end_row();
    // One row of values, one per column.
    void add(const std::vector<std::string>& row);
    // Prints what is held and the number of rows.
    void finish();

private:
    // A held value of the sample: where its shown text ends in held_, and
    // its width.
    struct Held {
        size_t end;
        size_t width;
    };

    std::string& begin_cell();
    void end_cell(size_t at);
    // Shows the text appended to `text` from `at` on in place and returns
    // its width.
    static size_t show_in_place(std::string& text, size_t at);
    // Appends one shown value to the line, padded to its column's width.
    void put(size_t column, std::string_view shown, size_t width);
    void end_line();
    void print_head();
    void print_sample();
    void write_line_if_due();

    std::FILE* out_;
    std::vector<std::string> names_;
    std::vector<bool> numeric_;
    std::vector<size_t> widths_;
    size_t sample_rows_;
    size_t column_ = 0;      // the next value's column in the current row
    size_t rows_ = 0;
    bool streaming_ = false; // the sample is printed; rows go out as they come
    bool by_line_ = false;   // the stream is line buffered (a terminal)
    std::string held_;       // the sample's shown values, one after the other
    std::vector<Held> held_cells_;
    std::string line_;       // lines not yet written
};

} // namespace qshost
