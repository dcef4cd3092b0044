// A language library whose version is below the minimum; the tests install
// it as the French library.
#include "w32/resource.h"

W32_RESOURCES_BEGIN
W32_STRING(5000, "71")
W32_STRING(9410, "Serveur de synchronisation Telmora")
W32_RESOURCES_END
