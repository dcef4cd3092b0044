// The driver's string table.

#include "w32/resource.h"

W32_RESOURCES_BEGIN
W32_STRING(100, "Invalid login id entered")
W32_STRING(101, "Invalid server name entered")
W32_STRING(103, "Requested result set number %u not found")
W32_STRING(110, "Only cancel command is allowed when the response from the server is pending.")
W32_STRING(111, "Request has been cancelled.")
W32_STRING(112, "Only cancel command is allowed when the rows are pending.")
W32_STRING(117, "Null string passed to Execute request")
W32_STRING(119, "The catalog owner (QSCatalogOwner) must be a name of at most 30 letters, digits and underscores that begins with a letter or an underscore.")
W32_STRING(120, "No connection could be made: too many connections are open or memory is exhausted.")
W32_STRING(1290, "Request %d is not available yet in this driver.")
W32_RESOURCES_END
