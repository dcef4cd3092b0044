// The English secondary message library: texts of message ids from 15000
// up, the messages of the synchronization engine.
#include "w32/resource.h"

W32_RESOURCES_BEGIN
W32_STRING(15000, "User %1 was added.")
W32_STRING(15001, "The password of user %1 was changed.")
W32_STRING(15002, "User %1 could not be added or changed: %2")
W32_STRING(15003, "User %1 has no password and cannot synchronize until one is set.")
W32_STRING(15004, "Consolidated database %1 (%2) is open.")
W32_STRING(15005, "The consolidated database %1 could not be opened: %2")
W32_STRING(15006, "The connection string is not valid (at %1); give DBF=file[;DBN=name] or a file name.")
W32_STRING(15007, "Stop request from %1 accepted; the server shuts down.")
W32_STRING(15008, "A stop request from %1 was refused: only a peer on this machine may stop the server.")
W32_STRING(15009, "Synchronization user %1 was refused: wrong user name or password.")
W32_STRING(15010, "User %1 logged in.")
W32_STRING(15011, "Synchronization of user %1 done: %2!lu! rows uploaded, %3!lu! rows downloaded.")
W32_STRING(15012, "Synchronization of user %1 failed: %2")
W32_STRING(15013, "Synchronization refused: %1.")
W32_STRING(15014, "Synchronization of user %1: a table was refused: %2")
W32_STRING(15015, "Synchronization of user %1: the upload was not stored: %2")
W32_STRING(15016, "Synchronization of user %1 begins.")
W32_STRING(15017, "User %1 exists already; its password was left unchanged.")
W32_STRING(15018, "Synchronization of user %1 failed: a frame of %2!lu! bytes is longer than the largest frame taken in (%3!lu! bytes).")
W32_STRING(15019, "A connection from %1 was refused: a frame of %2!lu! bytes is longer than the largest frame taken in (%3!lu! bytes).")
W32_STRING(15020, "Synchronization of user %1 ended before it was complete: %2")
W32_STRING(15021, "A connection from %1 ended before its login: %2")
W32_RESOURCES_END
