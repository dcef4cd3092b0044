// Timestamps written after a picture such as "mm/dd hh:nn:ss. ".
#pragma once

#include <cstdint>

// A broken-down local time.
struct a_time_rec {
    int year;        // e.g. 2024
    int month;       // 1 to 12
    int day;         // day of the month, 1 to 31
    int weekday;     // 0 = Sunday
    int yday;        // day of the year, 0 = 1 January
    int hour;        // 0 to 23
    int minute;
    int second;
    int microsecond; // 0 to 999999
};

// The local time now.
void time_now(a_time_rec* t);

// Writes the time after the picture; returns the length (output cut at
// size - 1). Picture letters, in either case, are fields; a run of one
// letter gives the field's width:
//   M  month (minutes right after a ':'); MMM and longer the month's name
//   D  weekday 1-7 (1 = Sunday); DD day of the month; DDD and longer the
//      weekday's name
//   Y  YY two-digit year; YYY and longer the full year
//   J  day of the year (1 = 1 January)
//   H  hour (1-12 when the picture holds an A or P, else 0-23)
//   N  minutes
//   S  seconds; a second S run gives the fraction of the second in that
//      many digits (at most 6)
//   I  milliseconds        U  microseconds
//   A  AM or PM            P  PM from noon on, nothing before
//   E, F  no output: English (the default) or French names from here on
// Any other character is copied. A run of two or more identical letters
// pads its number with '0' to the run's length and shows '*'s when the
// number does not fit (the full year is never cut); a run whose first two
// letters differ in case (Mm) does not pad, and in a fraction drops
// trailing zeros. Names and AM/PM are cut to the run's length (a month
// name of a run of four to its usual short form), each letter taking the
// case of the picture letter at its place. French names are in code page
// 850.
uint32_t time_format(char* output, uint32_t size, const char* picture, const a_time_rec* t);
