// One synchronization from the remote database's side, as the settings
// say: the remote database's tables, the connection to the server through
// the stream plug-in tnsock, the login, the uploads, the downloads and the
// end (platform/twengine's PROTOCOL.md).
#pragma once

#include "client_report.h"
#include "client_settings.h"

namespace tntools {

// A TNTOOLS_ result; every failure has written its message.
int synchronize(const Settings& settings, Reporter& report);

} // namespace tntools
