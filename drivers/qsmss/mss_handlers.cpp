// The two handlers DB-Library calls with server messages and with its own
// errors; both queue what they receive under the connection's slot.

#include "dblib/dblib.h"
#include "mss_messages.h"

#define QSMSS_EXPORT extern "C" __attribute__((visibility("default")))

QSMSS_EXPORT int _dbwinMessageHandler(PDBPROCESS dbproc, DBINT number, int, int severity, const char* text,
                                      const char*, const char*, DBUSMALLINT) {
    // A failed login has no connection yet: it belongs to the connect in
    // progress. 3606 and 3607 (arithmetic overflow and division by zero
    // while the options ignore them) still fail the request.
    if (number == 4002) QueueMessage(nullptr, severity, number, text, kMssServerMessage);
    else if (number == 3606 || number == 3607) QueueMessage(dbproc, 10, number, text, kMssServerMessage);
    else QueueMessage(dbproc, severity, number, text, kMssServerMessage);
    return 0;
}

QSMSS_EXPORT int _dbwinErrorHandler(PDBPROCESS dbproc, int severity, int number, int, const char* text,
                                    const char*) {
    bool connectError = number == SQLEMEM || number == SQLEPWD || number == SQLECONN || number == 10029 ||
                        number == 10040;
    QueueMessage(connectError ? nullptr : dbproc, severity, number, text, kMssDbLibError);
    // A time-out keeps waiting; every other error cancels the call.
    return number == SQLETIME ? INT_CONTINUE : INT_CANCEL;
}

void InstallMessageHandlers() {
    dbinit();
    dbmsghandle(_dbwinMessageHandler);
    dberrhandle(_dbwinErrorHandler);
}
