// An INSERT of one row whose values are all plain literals, taken apart
// into its shape (the statement with a parameter in place of each literal)
// and the literals, so that every such text of the same shape runs on one
// compiled statement, as database servers do for simple statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oledb {

class LiteralInsert {
public:
    enum class Kind : uint8_t { Null, Integer, Real, Text, Blob };
    struct Value {
        Kind kind;
        int64_t integer; // Integer
        size_t at, size; // Real (its text, sign included), Text, Blob: bytes of data()
    };

    // Takes a whole command text apart: `INSERT [OR word] INTO name[.name]
    // [(names)] VALUES (literal, ...)` (or `REPLACE INTO ...`), with blanks,
    // comments and semicolons around it. A literal is NULL, an integer or
    // real with at most one sign before it, a string in single quotes or a
    // blob x'..'. False for anything else, or anything SQLite would read in
    // another way or refuse (a hex literal too big, a number run into a
    // name, an unterminated string ...): such a text takes the normal path.
    bool parse(const char* text, size_t length);

    // The statement with `?` for each value (`CAST(? AS REAL)` for a real:
    // bound as its text, it is read by the same conversion SQLite applies
    // to the literal, so the stored value is the same to the bit).
    const std::string& shape() const { return shape_; }
    const std::vector<Value>& values() const { return values_; }
    const char* data() const { return data_.data(); }

private:
    std::string shape_;
    std::vector<Value> values_;
    std::string data_;
};

} // namespace oledb
