// The exported entries of the tools library.

#include "tntools.h"

#include "client_report.h"
#include "client_session.h"
#include "client_settings.h"
#include "engine_messages.h"

namespace {

// The program's console line writer, from TnToolsInit: where texts go
// when the block has no callback for them.
a_line_writer_fn g_console = nullptr;
bool g_texts = false;

} // namespace

TNTOOLS_EXPORT int32_t TnToolsInit(a_tntools_record* record) {
    g_console = record ? record->lineWriter : nullptr;
    if (!g_texts) g_texts = twengine::messages_load();
    return g_texts ? TNTOOLS_DONE : TNTOOLS_NO_TEXTS;
}

TNTOOLS_EXPORT int32_t DBSyncronizeLog(a_client_parms* parms) {
    tntools::Reporter report(parms, g_console);
    if (parms && parms->version == CLIENT_PARMS_VERSION && (parms->flags3 & CLIENT_F3_SHOW_EXTENDED)) {
        report.message(tntools::kMsgExtendedHelp);
        return TNTOOLS_DONE;
    }
    tntools::Settings settings;
    if (int result = tntools::settings_read(parms, settings, report)) return result;
    return tntools::synchronize(settings, report);
}

TNTOOLS_EXPORT int32_t TnToolsFini(a_tntools_record*) {
    if (g_texts) twengine::messages_unload();
    g_texts = false;
    g_console = nullptr;
    return TNTOOLS_DONE;
}
