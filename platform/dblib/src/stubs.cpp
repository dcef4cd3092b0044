// Calls of the interface the embedded server does not serve yet: text and
// image transfer, remote procedure calls. Each answers its failure value.
#include "dblib/dblib.h"

LPDBBINARY dbtxptr(PDBPROCESS, int) { return nullptr; }
LPDBBINARY dbtxtimestamp(PDBPROCESS, int) { return nullptr; }
LPDBBINARY dbtsnewval(PDBPROCESS) { return nullptr; }
int dbtsnewlen(PDBPROCESS) { return 0; }
RETCODE dbwritetext(PDBPROCESS, const char*, LPCDBBINARY, DBTINYINT, LPCDBBINARY, int, DBINT, const uint8_t*) { return 0; }
STATUS dbreadtext(PDBPROCESS, void*, DBINT) { return 0; }
RETCODE dbrpcinit(PDBPROCESS, const char*, DBSMALLINT) { return 0; }
RETCODE dbrpcparam(PDBPROCESS, const char*, uint8_t, int, DBINT, DBINT, const uint8_t*) { return 0; }
RETCODE dbrpcsend(PDBPROCESS) { return 0; }
int dbnumrets(PDBPROCESS) { return 0; }
uint8_t* dbretdata(PDBPROCESS, int) { return nullptr; }
DBINT dbretlen(PDBPROCESS, int) { return 0; }
int dbrettype(PDBPROCESS, int) { return 0; }
