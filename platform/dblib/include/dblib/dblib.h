// DB-Library: the client calls of the SQL server interface, with the
// types and constants their callers pass. Typed in from the published
// names and values of the interface; the server behind them is the
// embedded one of this library (databases in SQLite files under the
// stand-in root, servers/<server name>/).
#pragma once

#include <cstdint>

#define DBLIB_EXPORT extern "C" __attribute__((visibility("default")))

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


typedef DBINT* LPDBINT;
typedef DBBINARY* LPDBBINARY;
typedef const DBBINARY* LPCDBBINARY;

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

#define MAXCOLNAMELEN 30
#define MAXTABLENAME 30

// Column information (dbcolinfo). The caller sets SizeOfStruct first.
typedef struct dbcol {
    DBINT SizeOfStruct;
    char Name[MAXCOLNAMELEN + 1];
    char ActualName[MAXCOLNAMELEN + 1];
    char TableName[MAXTABLENAME + 1];
    int16_t Type;
    DBINT UserType;
    DBINT MaxLength;
    uint8_t Precision;
    uint8_t Scale;
    int32_t VarLength;
    uint8_t Null;
    uint8_t CaseSensitive;
    uint8_t Updatable;
    int32_t Identity;
} DBCOL;

#define MAXSERVERNAME 30
#define MAXNETLIBNAME 255
#define MAXNETLIBCONNSTR 255

// Connection information (dbprocinfo). The caller sets SizeOfStruct first.
typedef struct dbprocinfo {
    DBINT SizeOfStruct;
    uint8_t ServerType;
    uint16_t ServerMajor;
    uint16_t ServerMinor;
    uint16_t ServerRevision;
    char ServerName[MAXSERVERNAME + 1];
    char NetLibName[MAXNETLIBNAME + 1];
    char NetLibConnStr[MAXNETLIBCONNSTR + 1];
} DBPROCINFO;

#pragma pack(pop)

typedef DBCOL* LPDBCOL;
typedef DBDATEREC* LPDBDATEREC;
typedef DBPROCINFO* LPDBPROCINFO;
typedef DBDATETIME* LPDBDATETIME;
typedef const DBDATETIME* LPCDBDATETIME;

// Handles. Their contents belong to the library.
typedef struct DBPROCESS DBPROCESS;
typedef struct LOGINREC LOGINREC;
typedef struct DBCURSOR DBCURSOR;
typedef DBPROCESS* PDBPROCESS;
typedef LOGINREC* PLOGINREC;
typedef DBCURSOR* PDBCURSOR;
typedef void* PDBHANDLE;

// Results of the calls. A GoogleTest file that includes this header
// defines GTEST_DONT_DEFINE_FAIL and GTEST_DONT_DEFINE_SUCCEED first.
#define SUCCEED 1
#define FAIL 0
#define NO_MORE_RESULTS 2
#define NO_MORE_RPC_RESULTS 3
#define MORE_ROWS (-1)
#define REG_ROW MORE_ROWS
#define NO_MORE_ROWS (-2)
#define BUF_FULL (-3)

// Answers of an error handler.
#define INT_EXIT 0
#define INT_CONTINUE 1
#define INT_CANCEL 2

// Login record items (dbsetlname).
#define DBSETHOST 1
#define DBSETUSER 2
#define DBSETPWD 3
#define DBSETAPP 4
#define DBSETID 5
#define DBSETLANG 6
#define DBSETSECURE 7
#define DBVER42 8
#define DBVER60 9
#define DBSETLOGINTIME 10
#define DBSETFALLBACK 12

// Options (dbsetopt, dbclropt, dbisopt).
#define DBBUFFER 0
#define DBOFFSET 1
#define DBROWCOUNT 2
#define DBSTAT 3
#define DBTEXTLIMIT 4
#define DBTEXTSIZE 5
#define DBARITHABORT 6
#define DBARITHIGNORE 7
#define DBNOAUTOFREE 8
#define DBNOCOUNT 9
#define DBNOEXEC 10
#define DBPARSEONLY 11
#define DBSHOWPLAN 12
#define DBSTORPROCID 13
#define DBANSITOOEM 14
#define DBOEMTOANSI 15
#define DBCLIENTCURSORS 16
#define DBSETTIME 17
#define DBQUOTEDIDENT 18
#define DBNUMOPTIONS 19

// Bind types (dbbind, dbcursorbind).
#define TINYBIND 1
#define SMALLBIND 2
#define INTBIND 3
#define CHARBIND 4
#define BINARYBIND 5
#define BITBIND 6
#define DATETIMEBIND 7
#define MONEYBIND 8
#define FLT8BIND 9
#define STRINGBIND 10
#define NTBSTRINGBIND 11
#define VARYCHARBIND 12
#define VARYBINBIND 13
#define FLT4BIND 14
#define SMALLMONEYBIND 15
#define SMALLDATETIBIND 16
#define DECIMALBIND 17
#define NUMERICBIND 18
#define SRCDECIMALBIND 19
#define SRCNUMERICBIND 20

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

// dbcolinfo kinds.
#define CI_REGULAR 1
#define CI_ALTERNATE 2
#define CI_CURSOR 3

// Cursors: scroll and concurrency options, fetch types, operations.
#define CUR_READONLY 1
#define CUR_LOCKCC 2
#define CUR_OPTCC 3
#define CUR_OPTCCVAL 4
#define CUR_FORWARD 0
#define CUR_KEYSET (-1)
#define CUR_DYNAMIC 1
#define CUR_INSENSITIVE (-2)
#define FETCH_FIRST 1
#define FETCH_NEXT 2
#define FETCH_PREV 3
#define FETCH_RANDOM 4
#define FETCH_RELATIVE 5
#define FETCH_LAST 6
// Row status of a cursor fetch, one word per row of the fetch buffer.
#define FTC_SUCCEED 0x01
#define FTC_MISSING 0x02
#define FTC_ENDOFKEYSET 0x04
#define FTC_ENDOFRESULTS 0x08
#define CRS_UPDATE 1
#define CRS_DELETE 2
#define CRS_INSERT 3
#define CRS_REFRESH 4
#define CRS_LOCKCC 5

// Text pointers and timestamps.
#define DBTXPLEN 16
#define DBTXTSLEN 8

// Remote procedure calls.
#define DBRPCRECOMPILE 0x0001
#define DBRPCRETURN 0x0001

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

// Handlers.
typedef int (*DBERRHANDLE_PROC)(PDBPROCESS dbproc, int severity, int dberr, int oserr,
                                const char* dberrstr, const char* oserrstr);
typedef int (*DBMSGHANDLE_PROC)(PDBPROCESS dbproc, DBINT msgno, int msgstate, int severity,
                                const char* msgtext, const char* srvname,
                                const char* procname, DBUSMALLINT line);

// Library and handlers.
DBLIB_EXPORT const char* dbinit(void);
DBLIB_EXPORT void dbexit(void);
DBLIB_EXPORT DBERRHANDLE_PROC dberrhandle(DBERRHANDLE_PROC handler);
DBLIB_EXPORT DBMSGHANDLE_PROC dbmsghandle(DBMSGHANDLE_PROC handler);
DBLIB_EXPORT RETCODE dbsetmaxprocs(int16_t maxprocs);
DBLIB_EXPORT int16_t dbgetmaxprocs(void);

// Login records and connections.
DBLIB_EXPORT PLOGINREC dblogin(void);
DBLIB_EXPORT void dbfreelogin(PLOGINREC login);
DBLIB_EXPORT RETCODE dbsetlname(PLOGINREC login, const char* value, int item);
DBLIB_EXPORT RETCODE dbsetlpacket(PLOGINREC login, uint16_t packetsize);
DBLIB_EXPORT PDBPROCESS dbopen(PLOGINREC login, const char* servername);
DBLIB_EXPORT void dbclose(PDBPROCESS dbproc);
DBLIB_EXPORT RETCODE dbuse(PDBPROCESS dbproc, const char* dbname);
DBLIB_EXPORT const char* dbname(PDBPROCESS dbproc);
DBLIB_EXPORT int dbdead(PDBPROCESS dbproc);
DBLIB_EXPORT RETCODE dbprocinfo(PDBPROCESS dbproc, LPDBPROCINFO info);

// Options.
DBLIB_EXPORT RETCODE dbsetopt(PDBPROCESS dbproc, int option, const char* param);
DBLIB_EXPORT RETCODE dbclropt(PDBPROCESS dbproc, int option, const char* param);
DBLIB_EXPORT int dbisopt(PDBPROCESS dbproc, int option, const char* param);

// The command buffer and the batch.
DBLIB_EXPORT RETCODE dbcmd(PDBPROCESS dbproc, const char* text);
DBLIB_EXPORT RETCODE dbfcmd(PDBPROCESS dbproc, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
DBLIB_EXPORT void dbfreebuf(PDBPROCESS dbproc);
DBLIB_EXPORT RETCODE dbsqlexec(PDBPROCESS dbproc);
DBLIB_EXPORT RETCODE dbsqlsend(PDBPROCESS dbproc);
DBLIB_EXPORT int dbdataready(PDBPROCESS dbproc);
DBLIB_EXPORT RETCODE dbsqlok(PDBPROCESS dbproc);
DBLIB_EXPORT RETCODE dbcancel(PDBPROCESS dbproc);
DBLIB_EXPORT RETCODE dbcanquery(PDBPROCESS dbproc);

// Results and rows.
DBLIB_EXPORT RETCODE dbresults(PDBPROCESS dbproc);
DBLIB_EXPORT RETCODE dbcmdrow(PDBPROCESS dbproc);
DBLIB_EXPORT RETCODE dbrows(PDBPROCESS dbproc);
DBLIB_EXPORT DBINT dbcount(PDBPROCESS dbproc);
DBLIB_EXPORT int dbnumcols(PDBPROCESS dbproc);
DBLIB_EXPORT const char* dbcolname(PDBPROCESS dbproc, int column);
DBLIB_EXPORT int dbcoltype(PDBPROCESS dbproc, int column);
DBLIB_EXPORT DBINT dbcollen(PDBPROCESS dbproc, int column);
DBLIB_EXPORT RETCODE dbcolinfo(PDBHANDLE handle, int type, DBINT column, DBINT computeid,
                               LPDBCOL info);
DBLIB_EXPORT RETCODE dbbind(PDBPROCESS dbproc, int column, int vartype, DBINT varlen,
                            uint8_t* varaddr);
DBLIB_EXPORT STATUS dbnextrow(PDBPROCESS dbproc);
// A value of the current row: dbdatlen is 0 for a null and for an empty
// text or binary value; dbdata is null only for a null.
DBLIB_EXPORT uint8_t* dbdata(PDBPROCESS dbproc, int column);
DBLIB_EXPORT DBINT dbdatlen(PDBPROCESS dbproc, int column);

// Conversions.
DBLIB_EXPORT int dbconvert(PDBPROCESS dbproc, int srctype, const uint8_t* src, DBINT srclen,
                           int desttype, uint8_t* dest, DBINT destlen);
DBLIB_EXPORT RETCODE dbdatecrack(PDBPROCESS dbproc, LPDBDATEREC daterec,
                                 LPCDBDATETIME datetime);

// Server cursors.
DBLIB_EXPORT PDBCURSOR dbcursoropen(PDBPROCESS dbproc, const char* stmt, int scrollopt,
                                    int concuropt, unsigned nrows, LPDBINT pstatus);
// poutlen receives each fetched row's value length, -1 for a null.
DBLIB_EXPORT RETCODE dbcursorbind(PDBCURSOR cursor, int column, int vartype, DBINT varlen,
                                  LPDBINT poutlen, uint8_t* pvaraddr);
DBLIB_EXPORT RETCODE dbcursorfetch(PDBCURSOR cursor, int fetchtype, int rownum);
DBLIB_EXPORT RETCODE dbcursor(PDBCURSOR cursor, int optype, int bufno, const char* table,
                              const char* values);
DBLIB_EXPORT RETCODE dbcursorcolinfo(PDBCURSOR cursor, int column, char* colname,
                                     int* coltype, LPDBINT collen, int* usertype);
DBLIB_EXPORT void dbcursorclose(PDBHANDLE cursor);

// Text and image values.
DBLIB_EXPORT LPDBBINARY dbtxptr(PDBPROCESS dbproc, int column);
DBLIB_EXPORT LPDBBINARY dbtxtimestamp(PDBPROCESS dbproc, int column);
DBLIB_EXPORT LPDBBINARY dbtsnewval(PDBPROCESS dbproc);
DBLIB_EXPORT int dbtsnewlen(PDBPROCESS dbproc);
DBLIB_EXPORT RETCODE dbwritetext(PDBPROCESS dbproc, const char* objname, LPCDBBINARY textptr,
                                 DBTINYINT textptrlen, LPCDBBINARY timestamp, int log,
                                 DBINT size, const uint8_t* text);
DBLIB_EXPORT STATUS dbreadtext(PDBPROCESS dbproc, void* buf, DBINT bufsize);

// Remote procedure calls.
DBLIB_EXPORT RETCODE dbrpcinit(PDBPROCESS dbproc, const char* rpcname, DBSMALLINT options);
// A parameter without a value (or a fixed-length one of datalen 0) is
// null; a text or binary value of datalen 0 is the empty one. A return
// value, likewise: dbretlen 0 with dbretdata null is a null.
DBLIB_EXPORT RETCODE dbrpcparam(PDBPROCESS dbproc, const char* paramname, uint8_t status,
                                int type, DBINT maxlen, DBINT datalen, const uint8_t* value);
DBLIB_EXPORT RETCODE dbrpcsend(PDBPROCESS dbproc);
DBLIB_EXPORT int dbnumrets(PDBPROCESS dbproc);
DBLIB_EXPORT uint8_t* dbretdata(PDBPROCESS dbproc, int retnum);
DBLIB_EXPORT DBINT dbretlen(PDBPROCESS dbproc, int retnum);
DBLIB_EXPORT int dbrettype(PDBPROCESS dbproc, int retnum);
DBLIB_EXPORT char* dbretname(PDBPROCESS dbproc, int retnum);
DBLIB_EXPORT DBINT dbretstatus(PDBPROCESS dbproc);
DBLIB_EXPORT int dbhasretstat(PDBPROCESS dbproc);
