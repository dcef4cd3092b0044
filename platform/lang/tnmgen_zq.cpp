// The English secondary message library: texts of message ids from 15000
// up, the messages of the synchronization engine.
#include "w32/resource.h"

W32_RESOURCES_BEGIN
W32_STRING(15000, "User %1 was added.")
W32_STRING(15001, "The password of user %1 was changed.")
W32_STRING(15002, "User %1 could not be added or changed.")
W32_RESOURCES_END
