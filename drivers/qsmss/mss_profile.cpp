// The driver's profile pages (Connection, System, Transaction, Syntax and
// Network) through its export ProfileControlInfo: fixed records for the
// life of the library and the choice tables of its four combo boxes.

#include "mss_module.h"
#include "mss_resources.h"
#include "profile.h"

namespace {

// Goes into every row of kPages, so a change here reaches all five pages at once.
constexpr int32_t kPageValue = 546;

// ComboHandler receives a table as a bare pointer, without its length, so the {-1, ""} row has to
// stay last as the end mark.
const ProfileChoice kScrollChoices[] = {
    {6000, "Forward"}, {6001, "Insensitive"}, {6002, "KeySet"}, {6003, "Dynamic"}, {-1, ""}};
const ProfileChoice kLockChoices[] = {{6004, "Lock"}, {6005, "Opt"}, {6006, "OptVal"}, {6007, "ReadOnly"}, {-1, ""}};
// Belongs to control 8006, whose profile name is "Lock"; kLockChoices serves CursorLock (8152)
// instead. The two are easy to swap by name.
const ProfileChoice kIsolationChoices[] = {{6008, "RU"}, {6009, "RC"}, {6010, "RR"},
                                           {6011, "TS"}, {6012, "Def"}, {-1, ""}};
const ProfileChoice kOuterJoinChoices[] = {{6014, "ANSI"}, {6013, "QS"}, {-1, ""}};

// The driver's combo boxes; the scrolling options take typed text too.
template <const ProfileChoice* Table, int32_t ControlId>
constexpr ProfileHandler ComboHandler = ProfileChoiceHandler<ProfileComboStep, Table, ControlId>;

// Ids must match those in kConnectionItems, and a combo row repeats its id as the template
// argument of ComboHandler. The on/off settings do not share one spelling: AutoCommit starts as
// "False", CommitOnDisconnect as "Yes" and Prompt as "0".
const ProfileControlSpec kConnectionControls[] = {
    {8000, "Profile", 0, "", nullptr},
    {8001, "ServerName", 1, "", nullptr},
    {8002, "LogId", 1, "", nullptr},
    {8003, "LogPass", 1, "", nullptr},
    {8004, "Database", 1, "", nullptr},
    {8005, "Language", 11, "", nullptr},
    {8006, "Lock", 1, "Def", ComboHandler<kIsolationChoices, 8006>},
    {8007, "AutoCommit", 5, "False", nullptr},
    {8008, "CommitOnDisconnect", 14, "Yes", nullptr},
    {8009, "Prompt", 3, "0", nullptr},
    {8010, "DBMS", 6, "MSS", nullptr},
};

const ProfileControlSpec kSystemControls[] = {
    {8101, "QSCatalogOwner", 11, "dbo", nullptr},
    {8102, "Log", 13, "1", nullptr},
    {8103, "SystemProcs", 13, "1", nullptr},
};

// The default of a combo row is spelled as in its choice table: "Opt" is row 6005 and "Dynamic"
// row 6003. Rename both together.
const ProfileControlSpec kTransactionControls[] = {
    {8150, "Async", 13, "0", nullptr},
    {8151, "DBGetTime", 12, "0", nullptr},
    {8152, "CursorLock", 11, "Opt", ComboHandler<kLockChoices, 8152>},
    {8153, "CursorScroll", 23, "Dynamic", ComboHandler<kScrollChoices, 8153>},
    {8154, "StaticBind", 19, "1", nullptr},
    {8155, "MaxConnect", 12, "25", nullptr},
};

const ProfileControlSpec kSyntaxControls[] = {
    {8200, "DBTextLimit", 11, "", nullptr},
    {8201, "DateTimeAllowed", 14, "No", nullptr},
    {8202, "OptSelectBlob", 13, "0", nullptr},
    {8203, "AtAtIdentity", 13, "0", nullptr},
    {8204, "OJSyntax", 11, "ANSI", ComboHandler<kOuterJoinChoices, 8204>},
};

const ProfileControlSpec kNetworkControls[] = {
    {8050, "AppName", 11, "", nullptr},
    {8051, "Host", 11, "", nullptr},
    {8052, "PacketSize", 12, "512", nullptr},
    {8053, "Secure", 13, "0", nullptr},
};

// The third argument repeats the id in the first row of the page's control table, such as 8101 for
// kSystemControls. Putting a new control first means changing it here too.
const ProfilePageSpec kPages[] = {
    ProfilePageOf(7030, kPageValue, 8000, kConnectionControls),
    ProfilePageOf(7031, kPageValue, 8101, kSystemControls),
    ProfilePageOf(7032, kPageValue, 8150, kTransactionControls),
    ProfilePageOf(7033, kPageValue, 8200, kSyntaxControls),
    ProfilePageOf(7034, kPageValue, 8050, kNetworkControls),
};

// The 5 is the row count of kPages, written by hand; a page added there needs it raised.
const ProfileDefinition kMssProfile = {kPages, 5, kMssProfileTitle, kMssProfileShortName, sizeof(ProfileBlock), nullptr,
                                       DriverInstance};

} // namespace

// C linkage keeps the name unmangled and the visibility attribute exports it even in a build that
// hides symbols by default, so it can be looked up by name.
extern "C" __attribute__((visibility("default"))) int32_t ProfileControlInfo(int32_t code, ProfileControlQuery* query) {
    return ProfileControlInfoRunFixed(kMssProfile, code, query);
}
