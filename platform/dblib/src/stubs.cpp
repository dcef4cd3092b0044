// Calls of the interface the embedded server does not serve yet: text and
// image transfer. Each answers its failure value.
#include "dblib/dblib.h"

LPDBBINARY dbtxptr(PDBPROCESS, int) { return nullptr; }
LPDBBINARY dbtxtimestamp(PDBPROCESS, int) { return nullptr; }
RETCODE dbwritetext(PDBPROCESS, const char*, LPCDBBINARY, DBTINYINT, LPCDBBINARY, int, DBINT, const uint8_t*) { return 0; }
STATUS dbreadtext(PDBPROCESS, void*, DBINT) { return 0; }
