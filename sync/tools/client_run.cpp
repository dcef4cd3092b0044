// twclient's run: the tools library, and the connection dialog again when
// it asks for the connection parameters.

#include "client_args.h"
#include "msgout.h"
#include "tnconn.h"
#include "tntools.h"

namespace {

// The low 16 bits of a result of the outside libraries, sign-extended.
int32_t low16(int32_t result) { return int16_t(uint16_t(uint32_t(result) & 0xFFFF)); }

// The record of the tools library: the console dialog's line writer.
a_tntools_record g_record{msgout_write};

} // namespace

int32_t client_run(a_client_parms* parms, uintptr_t owner) {
    for (;;) {
        int32_t result = low16(TnToolsInit(&g_record));
        if (result == 0) {
            result = low16(DBSyncronizeLog(parms));
            TnToolsFini(&g_record);
        }
        if (result != TNTOOLS_ASK_CONNECTION) return result;
        // The dialog writes into the block's own buffer, never into the
        // command words.
        if (!(parms->flags3 & CLIENT_F3_OWN_CONNECT)) return 1;
        int32_t accepted = CPDisplayConnectionParmsWithTwsync(owner, 0, parms->connectString, CLIENT_CONNECT_BUFFER,
                                                              0, 0, 0, parms);
        if ((accepted & 0xFFFF) == 0) return 1;
    }
}
