// Calls of the interface not served yet: each answers its failure value.
#include "dblib/dblib.h"

// Answers each DB-Library call here with a constant: null for pointers, 0 for codes, counts and
// lengths, and nothing for void calls. No argument is read and no state is kept, so the calls need
// no order and none changes what another answers. A RETCODE of 0 is FAIL, since SUCCEED is 1.
const char* dbinit(void) { return nullptr; }
void dbexit(void) {}
// The handler passed in is dropped, and null is also the answer for no earlier handler.
DBERRHANDLE_PROC dberrhandle(DBERRHANDLE_PROC) { return nullptr; }
DBMSGHANDLE_PROC dbmsghandle(DBMSGHANDLE_PROC) { return nullptr; }
RETCODE dbsetmaxprocs(int16_t) { return 0; }
int16_t dbgetmaxprocs(void) { return 0; }
PLOGINREC dblogin(void) { return nullptr; }
void dbfreelogin(PLOGINREC) {}
RETCODE dbsetlname(PLOGINREC, const char*, int) { return 0; }
RETCODE dbsetlpacket(PLOGINREC, uint16_t) { return 0; }
// Even a filled login gets null, so callers must test the result before using it.
PDBPROCESS dbopen(PLOGINREC, const char*) { return nullptr; }
void dbclose(PDBPROCESS) {}
RETCODE dbuse(PDBPROCESS, const char*) { return 0; }
const char* dbname(PDBPROCESS) { return nullptr; }
int dbdead(PDBPROCESS) { return 0; }
RETCODE dbprocinfo(PDBPROCESS, LPDBPROCINFO) { return 0; }
RETCODE dbsetopt(PDBPROCESS, int, const char*) { return 0; }
RETCODE dbclropt(PDBPROCESS, int, const char*) { return 0; }
int dbisopt(PDBPROCESS, int, const char*) { return 0; }
RETCODE dbcmd(PDBPROCESS, const char*) { return 0; }
// The format is not expanded and the variable arguments are never walked.
RETCODE dbfcmd(PDBPROCESS, const char*, ...) { return 0; }
void dbfreebuf(PDBPROCESS) {}
RETCODE dbsqlexec(PDBPROCESS) { return 0; }
RETCODE dbsqlsend(PDBPROCESS) { return 0; }
int dbdataready(PDBPROCESS) { return 0; }
RETCODE dbsqlok(PDBPROCESS) { return 0; }
RETCODE dbcancel(PDBPROCESS) { return 0; }
RETCODE dbcanquery(PDBPROCESS) { return 0; }
// 0 is FAIL, not NO_MORE_RESULTS (2): a loop that tests only for the latter would not end.
RETCODE dbresults(PDBPROCESS) { return 0; }
RETCODE dbcmdrow(PDBPROCESS) { return 0; }
RETCODE dbrows(PDBPROCESS) { return 0; }
DBINT dbcount(PDBPROCESS) { return 0; }
int dbnumcols(PDBPROCESS) { return 0; }
const char* dbcolname(PDBPROCESS, int) { return nullptr; }
int dbcoltype(PDBPROCESS, int) { return 0; }
DBINT dbcollen(PDBPROCESS, int) { return 0; }
RETCODE dbcolinfo(PDBHANDLE, int, DBINT, DBINT, LPDBCOL) { return 0; }
RETCODE dbbind(PDBPROCESS, int, int, DBINT, uint8_t*) { return 0; }
// 0 is FAIL, while the end of the rows is NO_MORE_ROWS (-2), so a fetch loop must test for both.
STATUS dbnextrow(PDBPROCESS) { return 0; }
// Null here with 0 from dbdatlen looks the same as a NULL column.
uint8_t* dbdata(PDBPROCESS, int) { return nullptr; }
DBINT dbdatlen(PDBPROCESS, int) { return 0; }
// The destination buffer stays as the caller left it.
int dbconvert(PDBPROCESS, int, const uint8_t*, DBINT, int, uint8_t*, DBINT) { return 0; }
RETCODE dbdatecrack(PDBPROCESS, LPDBDATEREC, LPCDBDATETIME) { return 0; }
PDBCURSOR dbcursoropen(PDBPROCESS, const char*, int, int, unsigned, LPDBINT) { return nullptr; }
RETCODE dbcursorbind(PDBCURSOR, int, int, DBINT, LPDBINT, uint8_t*) { return 0; }
RETCODE dbcursorfetch(PDBCURSOR, int, int) { return 0; }
RETCODE dbcursor(PDBCURSOR, int, int, const char*, const char*) { return 0; }
RETCODE dbcursorcolinfo(PDBCURSOR, int, char*, int*, LPDBINT, int*) { return 0; }
void dbcursorclose(PDBHANDLE) {}
LPDBBINARY dbtxptr(PDBPROCESS, int) { return nullptr; }
LPDBBINARY dbtxtimestamp(PDBPROCESS, int) { return nullptr; }
LPDBBINARY dbtsnewval(PDBPROCESS) { return nullptr; }
int dbtsnewlen(PDBPROCESS) { return 0; }
RETCODE dbwritetext(PDBPROCESS, const char*, LPCDBBINARY, DBTINYINT, LPCDBBINARY, int, DBINT, const uint8_t*) { return 0; }
STATUS dbreadtext(PDBPROCESS, void*, DBINT) { return 0; }
RETCODE dbrpcinit(PDBPROCESS, const char*, DBSMALLINT) { return 0; }
RETCODE dbrpcparam(PDBPROCESS, const char*, uint8_t, int, DBINT, DBINT, const uint8_t*) { return 0; }
RETCODE dbrpcsend(PDBPROCESS) { return 0; }
// With a count of 0, a loop from 1 to dbnumrets never reaches dbretdata.
int dbnumrets(PDBPROCESS) { return 0; }
uint8_t* dbretdata(PDBPROCESS, int) { return nullptr; }
DBINT dbretlen(PDBPROCESS, int) { return 0; }
int dbrettype(PDBPROCESS, int) { return 0; }
DBINT dbretstatus(PDBPROCESS) { return 0; }
// Tells that dbretstatus holds no real status, as its 0 alone would read as a procedure's success.
int dbhasretstat(PDBPROCESS) { return 0; }
