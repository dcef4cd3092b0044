// The German secondary message library (ids from 15000 up), code page 1252.
#include "w32/resource.h"

W32_RESOURCES_BEGIN
W32_STRING(15000, "Benutzer %1 wurde hinzugef\xfc" "gt.")
W32_RESOURCES_END
