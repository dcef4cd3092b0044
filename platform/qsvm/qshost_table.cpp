#include "qshost_table.h"

#include <stdio_ext.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace qshost {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Lines are written in blocks of about this size (or one by one to a line
// buffered stream): a write call per row cost more than the row's text.
constexpr size_t kBlock = 16384;

} // namespace

void append_shown(std::string& out, std::string_view value) {
    static const char hex[] = "0123456789ABCDEF";
    // The text up to the first control character goes over whole.
    size_t plain = 0;
    while (plain < value.size() && !is_control(static_cast<unsigned char>(value[plain]))) ++plain;
    out.append(value.substr(0, plain));
    for (char ch : value.substr(plain)) {
        auto c = static_cast<unsigned char>(ch);
        if (!is_control(c)) {
            out.push_back(ch);
            continue;
        }
        out.push_back('\\');
        switch (c) {
        case '\n': out.push_back('n'); break;
        case '\r': out.push_back('r'); break;
        case '\t': out.push_back('t'); break;
        default:
            out.push_back('x');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
}

size_t shown_width(std::string_view text) {
    size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

TablePrinter::TablePrinter(std::FILE* out, std::vector<std::string> names, std::vector<bool> numeric,
                           size_t sample_rows)
    : out_(out), numeric_(std::move(numeric)), sample_rows_(sample_rows), by_line_(__flbf(out) != 0) {
    numeric_.resize(names.size());
    names_.reserve(names.size());
    widths_.reserve(names.size());
    for (const auto& name : names) {
        names_.emplace_back();
        append_shown(names_.back(), name);
        widths_.push_back(shown_width(names_.back()));
    }
}

std::string& TablePrinter::begin_cell() {
    if (!streaming_) return held_;
    if (column_ > 0 && column_ < widths_.size()) line_ += " | ";
    return line_;
}

size_t TablePrinter::show_in_place(std::string& text, size_t at) {
    // Eight bytes at a time while none is a control character (`control`
    // is not 0 exactly when a byte is below 0x20 or is 0x7F); the UTF-8
    // continuation bytes (10xxxxxx) are counted out of the width, their
    // marks summed into the top byte by the multiplication.
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    size_t width = 0, i = at;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        uint64_t del = w ^ (ones * 0x7F);
        uint64_t control = (((w - ones * 0x20) & ~w) | ((del - ones) & ~del)) & highs;
        if (control) break;
        width += 8 - size_t((((w & ~(w << 1) & highs) >> 7) * ones) >> 56);
    }
    for (; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (is_control(c)) {
            std::string rest = text.substr(i);
            text.resize(i);
            append_shown(text, rest);
            return width + shown_width(std::string_view(text).substr(i));
        }
        width += (c & 0xC0) != 0x80;
    }
    return width;
}

// Rows of the sample are held as their shown values and widths; later rows
// are laid out in the line as their values come.
void TablePrinter::end_cell(size_t at) {
    std::string& text = streaming_ ? line_ : held_;
    if (column_ >= widths_.size()) {
        text.resize(at);
        return;
    }
    size_t width = show_in_place(text, at);
    if (streaming_) {
        size_t pad = widths_[column_] - std::min(widths_[column_], width);
        if (pad && numeric_[column_]) line_.insert(at, pad, ' ');
        else if (pad && column_ + 1 < widths_.size()) line_.append(pad, ' ');
    } else {
        widths_[column_] = std::max(widths_[column_], width);
        held_cells_.push_back({held_.size(), width});
    }
    ++column_;
}

void TablePrinter::end_row() {
    while (column_ < widths_.size()) cell(std::string_view());
    column_ = 0;
    ++rows_;
    if (streaming_) end_line();
    else if (rows_ >= sample_rows_) print_sample();
}

void TablePrinter::add(const std::vector<std::string>& row) {
    for (const auto& value : row) cell(value);
    end_row();
}

void TablePrinter::finish() {
    if (column_ > 0) end_row();
    if (!streaming_) print_sample();
    // The count goes out with the last lines, in one write.
    char count[32];
    char* end = std::to_chars(count, count + sizeof count, rows_).ptr;
    line_ += '(';
    line_.append(count, static_cast<size_t>(end - count));
    line_ += rows_ == 1 ? " row)\n" : " rows)\n";
    std::fwrite(line_.data(), 1, line_.size(), out_);
    line_.clear();
}

// Cells are joined by " | "; the last cell of a line, when it is aligned
// to the left, gets no padding, so no line ends in blanks.
void TablePrinter::put(size_t column, std::string_view shown, size_t width) {
    size_t pad = widths_[column] - std::min(widths_[column], width);
    if (column) line_ += " | ";
    if (numeric_[column]) line_.append(pad, ' ');
    line_.append(shown);
    if (!numeric_[column] && column + 1 < widths_.size()) line_.append(pad, ' ');
}

void TablePrinter::end_line() {
    line_.push_back('\n');
    if (by_line_ || line_.size() >= kBlock) {
        std::fwrite(line_.data(), 1, line_.size(), out_);
        line_.clear();
    }
}

void TablePrinter::print_head() {
    for (size_t i = 0; i < names_.size(); ++i) put(i, names_[i], shown_width(names_[i]));
    end_line();
    for (size_t i = 0; i < widths_.size(); ++i) {
        if (i) line_ += "-+-";
        line_.append(widths_[i], '-');
    }
    end_line();
}

// The held rows, each of one value per column, under the head.
void TablePrinter::print_sample() {
    print_head();
    std::string_view held = held_;
    size_t start = 0, k = 0;
    for (size_t row = 0; row < rows_; ++row) {
        for (size_t column = 0; column < widths_.size(); ++column, ++k) {
            const Held& h = held_cells_[k];
            put(column, held.substr(start, h.end - start), h.width);
            start = h.end;
        }
        end_line();
    }
    held_.clear();
    held_.shrink_to_fit();
    held_cells_.clear();
    held_cells_.shrink_to_fit();
    streaming_ = true;
}

} // namespace qshost
