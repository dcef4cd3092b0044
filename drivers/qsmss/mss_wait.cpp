// The wait for the server's answer to a batch.

#include "dblib/dblib.h"
#include "mss_exec.h"

int32_t WaitForServer(HostRequest* r) { return dbsqlexec(static_cast<PDBPROCESS>(r->nativeHandle)); }
