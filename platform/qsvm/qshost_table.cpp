#include "qshost_table.h"

#include <algorithm>

namespace qshost {

void append_shown(std::string& out, std::string_view value) {
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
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

TablePrinter::TablePrinter(std::FILE* out, std::vector<std::string> names, std::vector<bool> numeric)
    : out_(out), names_(std::move(names)), numeric_(std::move(numeric)) {
    numeric_.resize(names_.size());
    for (const auto& name : names_) widths_.push_back(shown_width(name));
}

void TablePrinter::add(const std::vector<std::string>& row) {
    ++rows_;
    if (streaming_) {
        print_row(row);
        return;
    }
    for (size_t i = 0; i < row.size() && i < widths_.size(); ++i)
        widths_[i] = std::max(widths_[i], shown_width(row[i]));
    held_.push_back(row);
    if (held_.size() < kSampleRows) return;
    print_head();
    for (const auto& r : held_) print_row(r);
    held_.clear();
    held_.shrink_to_fit();
    streaming_ = true;
}

void TablePrinter::finish() {
    if (!streaming_) {
        print_head();
        for (const auto& r : held_) print_row(r);
        held_.clear();
    }
    std::fprintf(out_, "(%zu %s)\n", rows_, rows_ == 1 ? "row" : "rows");
}

// Cells are joined by " | "; the last cell of a line, when it is aligned
// to the left, gets no padding, so no line ends in blanks.
void TablePrinter::print_row(const std::vector<std::string>& row) {
    line_.clear();
    for (size_t i = 0; i < widths_.size(); ++i) {
        const std::string& value = i < row.size() ? row[i] : std::string();
        size_t pad = widths_[i] - std::min(widths_[i], shown_width(value));
        if (i) line_ += " | ";
        if (numeric_[i]) line_.append(pad, ' ');
        line_ += value;
        if (!numeric_[i] && i + 1 < widths_.size()) line_.append(pad, ' ');
    }
    line_.push_back('\n');
    std::fwrite(line_.data(), 1, line_.size(), out_);
}

void TablePrinter::print_head() {
    print_row(names_);
    line_.clear();
    for (size_t i = 0; i < widths_.size(); ++i) {
        if (i) line_ += "-+-";
        line_.append(widths_[i], '-');
    }
    line_.push_back('\n');
    std::fwrite(line_.data(), 1, line_.size(), out_);
}

} // namespace qshost
