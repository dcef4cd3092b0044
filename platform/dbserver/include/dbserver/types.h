// The value types of the SQL server interface, as the embedded server and
// DB-Library's client calls both use them: the scalar types, money, dates
// and numerics in the server's format, the server's data type codes, and
// the severities and numbers of the library's errors.
#pragma once

#include <cstdint>

// Scalar types.
typedef int32_t RETCODE;
typedef int32_t STATUS;
typedef int32_t DBINT;
typedef int16_t DBSMALLINT;
typedef uint16_t DBUSMALLINT;
typedef uint8_t DBTINYINT;
typedef char DBCHAR;
typedef uint8_t DBBINARY;
typedef uint8_t DBBIT;
typedef uint8_t DBBOOL;
typedef double DBFLT8;
typedef float DBFLT4;
typedef float DBREAL;

#pragma pack(push, 2)

// Money: eight bytes, a signed high word and an unsigned low word of the
// value times 10000.
typedef struct dbmoney {
    DBINT mnyhigh;
    uint32_t mnylow;
} DBMONEY;

// Small money: the value times 10000 in one signed word.
typedef struct dbmoney4 {
    DBINT mny4;
} DBMONEY4;

// Date and time: days since 1 January 1900 and three-hundredths of a
// second since midnight.
typedef struct dbdatetime {
    DBINT dtdays;
    uint32_t dttime;
} DBDATETIME;

// Small date and time: days since 1 January 1900 and minutes since
// midnight.
typedef struct dbdatetime4 {
    uint16_t numdays;
    uint16_t nummins;
} DBDATETIM4;

#define MAXNUMERICLEN 16
// Decimal and numeric values: precision, scale, sign (1 positive, 0
// negative) and the magnitude, least significant byte first.
typedef struct dbnumeric {
    uint8_t precision;
    uint8_t scale;
    uint8_t sign;
    uint8_t val[MAXNUMERICLEN];
} DBNUMERIC, DBDECIMAL;

// A date and time taken apart by dbdatecrack: month 1 to 12, day of the
// month 1 to 31, weekday 1 (Sunday) to 7.
typedef struct dbdaterec {
    int year;
    int quarter;
    int month;
    int dayofyear;
    int day;
    int week;
    int weekday;
    int hour;
    int minute;
    int second;
    int millisecond;
    int tzone;
} DBDATEREC;

#pragma pack(pop)

// Server data types (dbcoltype, dbconvert, dbrpcparam).
#define SQLIMAGE 34
#define SQLTEXT 35
#define SQLVARBINARY 37
#define SQLINTN 38
#define SQLVARCHAR 39
#define SQLBINARY 45
#define SQLCHAR 47
#define SQLINT1 48
#define SQLBIT 50
#define SQLINT2 52
#define SQLINT4 56
#define SQLDATETIM4 58
#define SQLFLT4 59
#define SQLMONEY 60
#define SQLDATETIME 61
#define SQLFLT8 62
#define SQLDECIMAL 106
#define SQLNUMERIC 108
#define SQLFLTN 109
#define SQLMONEYN 110
#define SQLDATETIMN 111
#define SQLMONEY4 122

// Severities of library errors.
#define EXINFO 1
#define EXUSER 2
#define EXNONFATAL 3
#define EXCONVERSION 4
#define EXSERVER 5
#define EXTIME 6
#define EXPROGRAM 7
#define EXRESOURCE 8
#define EXCOMM 9
#define EXFATAL 10
#define EXCONSISTENCY 11

// Library error numbers.
#define SQLEMEM 10000
#define SQLENULL 10001
#define SQLENLOG 10002
#define SQLEPWD 10003
#define SQLECONN 10004
#define SQLEDDNE 10005
#define SQLESMSG 10007
#define SQLETIME 10024
#define SQLERPND 10038
