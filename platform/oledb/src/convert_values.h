// The value forms the data conversion library reads every source into (a
// number, a decimal, a text, bytes, a date and time, a GUID) and the
// calendar, text and number work on them; reading a source and writing a
// target are in data_convert.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oledb/data_convert.h"

namespace oledb::conversion {

using u128 = unsigned __int128;

constexpr u128 kMaxMagnitude = ~u128(0);

struct Item {
    enum Kind { Null, Int, UInt, Real, Decimal, Text, Bytes, DateTime, Guid, Bool } kind = Null;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    bool single = false; // a 4-byte real: written with 7 digits
    // Decimal: sign, digits after the point, magnitude.
    bool negative = false;
    int scale = 0;
    u128 magnitude = 0;
    std::u16string text;
    std::vector<uint8_t> bytes;
    // Date and time; a value of a date type has no time and one of a time
    // type no date.
    bool hasDate = false, hasTime = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t fraction = 0; // nanoseconds
    GUID guid{};
    bool boolean = false;
};

enum class Fail { None, Unsupported, CantConvert, Overflow, SignMismatch };


// Calendar.
bool leap(int y);
int days_in_month(int y, int m);
bool valid_date(int y, int m, int d);
bool valid_time(int h, int mi, int s);
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int& y, int& m, int& d);
bool date_from_double(double v, Item& out);
double double_from_date(const Item& v);
void today(Item& v);

// Texts.
std::u16string widen_ascii(const std::string& s);
bool narrow_ascii(const std::u16string& s, std::string& out);
std::string trim(const std::string& s);
std::u16string from_ansi(const char* p, size_t n);
std::string to_ansi(const std::u16string& s);
bool parse_decimal(const std::string& text, Item& out);
std::string magnitude_text(u128 m);
std::string decimal_text(const Item& v);
std::string real_text(double d, bool single);
// A real's text as a value read as text: a 4-byte real in the fewest
// digits (7 to 9) that give the same real back, an 8-byte one as real_text.
std::string real_value_text(double d, bool single);
std::string date_text(const Item& v);
std::string guid_text(const GUID& g);
bool parse_guid(std::string s, GUID& g);
bool parse_datetime(const std::string& text, Item& out);

// Numbers.
void set_integer(Item& v, bool negative, u128 magnitude);
bool as_decimal(const Item& in, Item& out);
bool rescale(Item& v, int scale, bool* inexact = nullptr);
int digit_count(u128 m);
bool as_double(const Item& in, double& d);
Fail as_integer(const Item& in, bool isSigned, int64_t lo, int64_t hi, uint64_t uhi, int64_t& si, uint64_t& ui);

} // namespace oledb::conversion
