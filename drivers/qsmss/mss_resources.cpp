// The dialog templates of the driver. Positions and sizes are in dialog
// units.
#include "mss_resources.h"

#include "dialog_template.h"

namespace {

using namespace DialogStyle;

// ES_PASSWORD changes just what is drawn: the field shows mask characters, while reading its text
// still gives what was typed.
constexpr DWORD kPassword = kEdit | ES_PASSWORD;
// BS_3STATE, unlike BS_AUTO3STATE, does not change its mark when clicked. The dialog's code has to
// set the next state itself, which lets it decide when the grey third state may appear.
constexpr DWORD kThreeState = kTab | BS_3STATE;
// BS_PUSHBUTTON is zero, so this equals kTab in value; it is spelled out to contrast with
// kDefault.
constexpr DWORD kButton = kTab | BS_PUSHBUTTON;
// Enter presses this button unless the focus is on another push button.
constexpr DWORD kDefault = kTab | BS_DEFPUSHBUTTON;
// With LBS_SORT an added string lands at its sorted place, so a row's index says nothing about the
// order of loading; use the index that the add returns, or look the text up. Without LBS_NOTIFY
// the dialog would hear of neither selection changes nor double clicks.
constexpr DWORD kList = kTab | LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_BORDER;
// No LBS_SORT here: rows stay in the order they are added. Each click toggles one row, so the
// selection has to be read row by row or as a list of selected items; the single current selection
// that serves kList does not describe it.
constexpr DWORD kMultiList = kTab | LBS_MULTIPLESEL | LBS_NOTIFY | WS_VSCROLL | WS_BORDER;
// Allows a pick from the list but no typing. CBS_SORT is left out so that each combo box can
// decide on it.
constexpr DWORD kDropList = kTab | CBS_DROPDOWNLIST | WS_VSCROLL;
// Has an edit field above the list, so its text may be one that matches no row.
constexpr DWORD kDropDown = kTab | CBS_DROPDOWN | WS_VSCROLL;

// --- Login and database --------------------------------------------------------

const W32_DIALOG_ITEM kLoginItems[] = {
    {"static", "Log into SQL Server:", kNoId, kLabel, 0, 7, 6, 150, 8},
    {"static", "&Server Name:", kNoId, kLabel, 0, 7, 22, 70, 8},
    {"edit", "", 311, kEdit, WS_EX_CLIENTEDGE, 80, 20, 110, 12},
    {"static", "&Logon Id:", kNoId, kLabel, 0, 7, 38, 70, 8},
    {"edit", "", 312, kEdit, WS_EX_CLIENTEDGE, 80, 36, 110, 12},
    {"static", "&Password:", kNoId, kLabel, 0, 7, 54, 70, 8},
    {"edit", "", 313, kPassword, WS_EX_CLIENTEDGE, 80, 52, 110, 12},
    {"static", "&Application Name:", kNoId, kLabel, 0, 7, 70, 70, 8},
    {"edit", "", 390, kEdit, WS_EX_CLIENTEDGE, 80, 68, 110, 12},
    {"static", "&Host Name:", kNoId, kLabel, 0, 7, 86, 70, 8},
    {"edit", "", 391, kEdit, WS_EX_CLIENTEDGE, 80, 84, 110, 12},
    {"button", "OK", 1, kDefault, 0, 86, 104, 50, 14},
    {"button", "Cancel", 2, kButton, 0, 140, 104, 50, 14},
};

// Ids 1 and 2 are the standard OK and Cancel: the dialog manager sends them for Enter and Escape
// too. Item order is also tab order, and a label's & key moves the focus to the next control that
// can take it, so "&Databases:" must stay directly before list 303.
const W32_DIALOG_ITEM kDatabaseItems[] = {
    {"static", "&Databases:", kNoId, kLabel, 0, 7, 6, 100, 8},
    {"listbox", "", 303, kList, WS_EX_CLIENTEDGE, 7, 16, 120, 80},
    {"button", "OK", 1, kDefault, 0, 134, 16, 50, 14},
    {"button", "Cancel", 2, kButton, 0, 134, 34, 50, 14},
};

// --- Logins ------------------------------------------------------------------------

const W32_DIALOG_ITEM kMaintainLoginsItems[] = {
    {"static", "Login IDs:", 101, kLabel, 0, 7, 6, 80, 8},
    {"listbox", "", 315, kList, WS_EX_CLIENTEDGE, 7, 16, 80, 90},
    {"button", "&New...", 317, kButton, 0, 95, 16, 55, 14},
    {"button", "&Delete", 316, kButton, 0, 95, 34, 55, 14},
    {"button", "&Change Password...", 310, kButton, 0, 95, 52, 55, 14},
    {"button", "D&one", 2, kDefault, 0, 95, 92, 55, 14},
};

// Ids need to be unique just within one dialog: 312 and 313 are also the logon id and password
// fields of kLoginItems. Both 313 and 314 are masked, so a typing slip cannot be seen and shows up
// just by comparing the two texts.
const W32_DIALOG_ITEM kCreateLoginItems[] = {
    {"static", "&Login ID:", 104, kLabel, 0, 7, 8, 70, 8},
    {"edit", "", 312, kEdit, WS_EX_CLIENTEDGE, 80, 6, 88, 12},
    {"static", "&Enter Password:", 106, kLabel, 0, 7, 24, 70, 8},
    {"edit", "", 313, kPassword, WS_EX_CLIENTEDGE, 80, 22, 88, 12},
    {"static", "&Re-Enter Password:", 108, kLabel, 0, 7, 40, 70, 8},
    {"edit", "", 314, kPassword, WS_EX_CLIENTEDGE, 80, 38, 88, 12},
    {"button", "OK", 1, kDefault, 0, 62, 68, 50, 14},
    {"button", "Cancel", 2, kButton, 0, 118, 68, 50, 14},
};

// Same layout as kCreateLoginItems, except that 312 is a static text here: the login is displayed
// under the same id but cannot be edited, and the first field to take the focus is 313.
const W32_DIALOG_ITEM kChangePasswordItems[] = {
    {"static", "Login ID:", 104, kLabel, 0, 7, 8, 70, 8},
    {"static", "", 312, kLabel, 0, 80, 8, 88, 8},
    {"static", "&Enter Password:", 106, kLabel, 0, 7, 24, 70, 8},
    {"edit", "", 313, kPassword, WS_EX_CLIENTEDGE, 80, 22, 88, 12},
    {"static", "&Re-Enter Password:", 108, kLabel, 0, 7, 40, 70, 8},
    {"edit", "", 314, kPassword, WS_EX_CLIENTEDGE, 80, 38, 88, 12},
    {"button", "OK", 1, kDefault, 0, 62, 68, 50, 14},
    {"button", "Cancel", 2, kButton, 0, 118, 68, 50, 14},
};

// --- Groups and users ------------------------------------------------------------

const W32_DIALOG_ITEM kMaintainGroupsItems[] = {
    {"static", "Group Names:", 103, kLabel, 0, 7, 6, 80, 8},
    {"listbox", "", 320, kList, WS_EX_CLIENTEDGE, 7, 16, 80, 90},
    {"static", "Group Users:", 115, kLabel, 0, 95, 6, 80, 8},
    {"listbox", "", 340, kList, WS_EX_CLIENTEDGE, 95, 16, 80, 90},
    {"static", "Database Names:", 105, kLabel, 0, 183, 6, 80, 8},
    {"listbox", "", 321, kList, WS_EX_CLIENTEDGE, 183, 16, 99, 60},
    {"button", "&New...", 322, kButton, 0, 183, 80, 48, 14},
    {"button", "&Delete", 323, kButton, 0, 234, 80, 48, 14},
    {"button", "D&one", 2, kDefault, 0, 234, 96, 48, 14},
};

// The database name, 331, is a static with no text of its own, to be filled at run time. 330 is an
// edit field here, whereas kMaintainUsersItems and kChangeGroupItems use that id for a static.
const W32_DIALOG_ITEM kCreateGroupItems[] = {
    {"static", "&Database:", 105, kLabel, 0, 7, 8, 60, 8},
    {"static", "", 331, kLabel, 0, 70, 8, 93, 8},
    {"static", "&Group Name:", 104, kLabel, 0, 7, 24, 60, 8},
    {"edit", "", 330, kEdit, WS_EX_CLIENTEDGE, 70, 22, 93, 12},
    {"button", "OK", 1, kDefault, 0, 57, 50, 50, 14},
    {"button", "Cancel", 2, kButton, 0, 113, 50, 50, 14},
};

// LBS_USETABSTOPS makes list 340 expand tab characters in its rows into columns; the lists
// numbered 340 in the other dialogs lack it. Sorting covers the whole row text, including what
// follows a tab.
const W32_DIALOG_ITEM kMaintainUsersItems[] = {
    {"static", "User's Group:", 115, kLabel, 0, 7, 6, 55, 8},
    {"static", "", 330, kLabel, 0, 64, 6, 70, 8},
    {"static", "User Names: ", 103, kLabel, 0, 7, 20, 80, 8},
    {"listbox", "", 340, kList | LBS_USETABSTOPS, WS_EX_CLIENTEDGE, 7, 30, 80, 100},
    {"static", "Database Names:", 120, kLabel, 0, 95, 20, 93, 8},
    {"listbox", "", 321, kList, WS_EX_CLIENTEDGE, 95, 30, 93, 50},
    {"button", "&Add User...", 341, kButton, 0, 95, 84, 93, 14},
    {"button", "&Change Group...", 343, kButton, 0, 95, 100, 93, 14},
    {"button", "&Delete", 342, kButton, 0, 95, 116, 45, 14},
    {"button", "D&one", 2, kDefault, 0, 143, 116, 45, 14},
};

// Both lists take one selection each and are sorted, so login and group must be identified by row
// text or by data attached to the row, not by loading order. 350 is the one typed field.
const W32_DIALOG_ITEM kCreateUserItems[] = {
    {"static", "Database:", 101, kLabel, 0, 7, 6, 50, 8},
    {"static", "", 331, kLabel, 0, 60, 6, 111, 8},
    {"static", "&User Name:", 104, kLabel, 0, 7, 22, 50, 8},
    {"edit", "", 350, kEdit, WS_EX_CLIENTEDGE, 60, 20, 111, 12},
    {"static", "Logins:", 103, kLabel, 0, 7, 40, 80, 8},
    {"listbox", "", 315, kList, WS_EX_CLIENTEDGE, 7, 50, 80, 70},
    {"static", "Groups:", 107, kLabel, 0, 91, 40, 80, 8},
    {"listbox", "", 320, kList, WS_EX_CLIENTEDGE, 91, 50, 80, 70},
    {"button", "OK", 1, kDefault, 0, 65, 126, 50, 14},
    {"button", "Cancel", 2, kButton, 0, 121, 126, 50, 14},
};

// Database, user and present group (331, 350 and 330) are statics, which leaves list 320 as the
// one input. It is also the first tab stop, so the focus starts there.
const W32_DIALOG_ITEM kChangeGroupItems[] = {
    {"static", "Database:", 101, kLabel, 0, 7, 6, 50, 8},
    {"static", "", 331, kLabel, 0, 60, 6, 70, 8},
    {"static", "User Name:", 104, kLabel, 0, 7, 18, 50, 8},
    {"static", "", 350, kLabel, 0, 60, 18, 70, 8},
    {"static", "Group Name:", 110, kLabel, 0, 7, 30, 50, 8},
    {"static", "", 330, kLabel, 0, 60, 30, 70, 8},
    {"static", "Select Group:", 117, kLabel, 0, 7, 44, 80, 8},
    {"listbox", "", 320, kList, WS_EX_CLIENTEDGE, 7, 54, 123, 56},
    {"button", "OK", 1, kDefault, 0, 24, 114, 50, 14},
    {"button", "Cancel", 2, kButton, 0, 80, 114, 50, 14},
};

// --- Table, column and commands security ---------------------------------------

const W32_DIALOG_ITEM kTableSecurityItems[] = {
    {"static", "Select:", kNoId, kLabel, 0, 7, 6, 100, 8},
    {"listbox", "", 340, kMultiList, WS_EX_CLIENTEDGE, 7, 16, 100, 136},
    {"static", "Select Table:", kNoId, kLabel, 0, 113, 6, 100, 8},
    {"listbox", "", 365, kList, WS_EX_CLIENTEDGE, 113, 16, 100, 136},
    {"button", "Privileges", kNoId, kGroup, 0, 219, 6, 77, 66},
    {"button", "&Delete", 361, kThreeState, 0, 225, 18, 60, 10},
    {"button", "&Insert", 362, kThreeState, 0, 225, 30, 60, 10},
    {"button", "&Select", 363, kThreeState, 0, 225, 42, 60, 10},
    {"button", "&Update", 364, kThreeState, 0, 225, 54, 60, 10},
    {"button", "Columns", 113, kGroup, 0, 219, 76, 77, 40},
    {"button", "S&elect...", 367, kButton, 0, 225, 86, 64, 12},
    {"button", "U&pdate...", 366, kButton, 0, 225, 100, 64, 12},
    {"button", "Done", 1, kDefault, 0, 225, 122, 64, 14},
    {"button", "Cancel", 2, kButton, 0, 225, 138, 64, 14},
};

// 370 uses kMultiList, so several columns can be picked and they appear in the order they are
// added, not alphabetically. Owner and table (350 and 371) are display texts to be filled at run
// time.
const W32_DIALOG_ITEM kColumnSecurityItems[] = {
    {"static", "Owner:", 106, kLabel, 0, 7, 6, 40, 8},
    {"static", "", 350, kLabel, 0, 50, 6, 100, 8},
    {"static", "Table:", 104, kLabel, 0, 7, 18, 40, 8},
    {"static", "", 371, kLabel, 0, 50, 18, 100, 8},
    {"static", "Select Columns:", 103, kLabel, 0, 7, 32, 100, 8},
    {"listbox", "", 370, kMultiList, WS_EX_CLIENTEDGE, 7, 42, 144, 78},
    {"button", "OK", 1, kDefault, 0, 45, 124, 50, 14},
    {"button", "Cancel", 2, kButton, 0, 101, 124, 50, 14},
};

// The group box has an empty caption and draws just a frame, from y 14 to 76; the four boxes step
// by 13 units and the last ends at 61 + 10 = 71, inside it. As kThreeState they rely on the
// dialog's code to change their marks.
const W32_DIALOG_ITEM kCommandsSecurityItems[] = {
    {"static", "Privileges:", kNoId, kLabel, 0, 7, 6, 80, 8},
    {"button", "", kNoId, kGroup, 0, 7, 14, 84, 62},
    {"button", "Create &Table", 380, kThreeState, 0, 12, 22, 76, 10},
    {"button", "Create &View", 381, kThreeState, 0, 12, 35, 76, 10},
    {"button", "Create &Procedure", 382, kThreeState, 0, 12, 48, 76, 10},
    {"button", "Create &Rule", 383, kThreeState, 0, 12, 61, 76, 10},
    {"static", "Select:", kNoId, kLabel, 0, 97, 6, 86, 8},
    {"listbox", "", 340, kMultiList, WS_EX_CLIENTEDGE, 97, 16, 86, 94},
    {"button", "&Update", 384, kDefault, 0, 7, 82, 50, 14},
    {"button", "Done", 1, kDefault, 0, 7, 100, 50, 14},
    {"button", "Cancel", 2, kButton, 0, 7, 116, 50, 14},
};

// --- Profile pages ------------------------------------------------------------------

const W32_DIALOG_ITEM kConnectionItems[] = {
    {"static", "Profile Name:", kNoId, kLabel, 0, 7, 9, 70, 8},
    {"edit", "", 8000, kEdit, WS_EX_CLIENTEDGE, 80, 7, 140, 12},
    {"button", "Connect Information", kNoId, kGroup, 0, 4, 24, 219, 100},
    {"static", "Server:", kNoId, kLabel, 0, 10, 38, 68, 8},
    {"edit", "", 8001, kEdit, WS_EX_CLIENTEDGE, 80, 36, 138, 12},
    {"static", "Login ID:", kNoId, kLabel, 0, 10, 54, 68, 8},
    {"edit", "", 8002, kEdit, WS_EX_CLIENTEDGE, 80, 52, 138, 12},
    {"static", "Password:", kNoId, kLabel, 0, 10, 70, 68, 8},
    {"edit", "", 8003, kPassword, WS_EX_CLIENTEDGE, 80, 68, 138, 12},
    {"static", "Database:", kNoId, kLabel, 0, 10, 86, 68, 8},
    {"edit", "", 8004, kEdit, WS_EX_CLIENTEDGE, 80, 84, 138, 12},
    {"static", "Language:", kNoId, kLabel, 0, 10, 102, 68, 8},
    {"edit", "", 8005, kEdit, WS_EX_CLIENTEDGE, 80, 100, 138, 12},
    {"button", "Other", kNoId, kGroup, 0, 4, 130, 219, 80},
    {"static", "Isolation Level:", kNoId, kLabel, 0, 10, 144, 68, 8},
    {"combobox", "", 8006, kDropList | CBS_SORT, 0, 80, 142, 138, 80},
    {"button", "AutoCommit Mode", 8007, kCheck, 0, 10, 160, 100, 10},
    {"button", "Commit on Disconnect", 8008, kCheck, 0, 112, 160, 106, 10},
    {"button", "Prompt for Database Information", 8009, kCheck, 0, 10, 176, 150, 10},
    {"button", "Generate Trace", 8010, kCheck, 0, 10, 192, 100, 10},
};

// Ids 8101 to 8103 tie these controls to the rows of kSystemControls; renumber both tables
// together. The caption text has no id because nothing addresses it.
const W32_DIALOG_ITEM kSystemItems[] = {
    {"static", "Quarrystone Catalog Table Owner:", kNoId, kLabel, 0, 7, 9, 110, 8},
    {"edit", "", 8101, kEdit, WS_EX_CLIENTEDGE, 120, 7, 100, 12},
    {"button", "Log Text and Image Updates", 8102, kCheck, 0, 7, 28, 150, 10},
    {"button", "Display System Stored Procedures", 8103, kCheck, 0, 7, 44, 150, 10},
};

// A combo box's height includes its opened list. 8153 starts at 86 and is 80 high, so the open
// list may reach 166, beyond the end of the Cursors frame at 106; closed, it takes a single line.
// Of the two combo boxes, 8153 is kDropDown and accepts typed text, while 8152 is limited to its
// rows.
const W32_DIALOG_ITEM kTransactionItems[] = {
    {"button", "Asynchronous Operations", kNoId, kGroup, 0, 4, 4, 219, 46},
    {"button", "Asynchronous", 8150, kCheck, 0, 10, 16, 100, 10},
    {"static", "Number of Seconds to Wait:", kNoId, kLabel, 0, 10, 32, 100, 8},
    {"edit", "", 8151, kEdit, WS_EX_CLIENTEDGE, 120, 30, 60, 12},
    {"button", "Cursors", kNoId, kGroup, 0, 4, 56, 219, 50},
    {"static", "Locking:", kNoId, kLabel, 0, 10, 70, 100, 8},
    {"combobox", "", 8152, kDropList | CBS_SORT, 0, 120, 68, 98, 80},
    {"static", "Scrolling Options:", kNoId, kLabel, 0, 10, 88, 100, 8},
    {"combobox", "", 8153, kDropDown | CBS_SORT, 0, 120, 86, 98, 80},
    {"button", "Other", kNoId, kGroup, 0, 4, 112, 219, 50},
    {"button", "Static Bind", 8154, kCheck, 0, 10, 124, 100, 10},
    {"static", "Maximum Connections:", kNoId, kLabel, 0, 10, 142, 100, 8},
    {"edit", "", 8155, kEdit, WS_EX_CLIENTEDGE, 120, 140, 60, 12},
};

// 8204 is the one profile combo box without CBS_SORT, so its choices stay in the order they are
// added. The other three are sorted by text whatever the order of their tables.
const W32_DIALOG_ITEM kSyntaxItems[] = {
    {"static", "Text Limit:", kNoId, kLabel, 0, 7, 9, 110, 8},
    {"edit", "", 8200, kEdit, WS_EX_CLIENTEDGE, 120, 7, 100, 12},
    {"button", "DateTime Datatype Allowed", 8201, kCheck, 0, 7, 28, 180, 10},
    {"button", "Optimize SelectBlob Processing", 8202, kCheck, 0, 7, 44, 180, 10},
    {"button", "Use @@identity to obtain IDENTITY Column Value", 8203, kCheck, 0, 7, 60, 210, 10},
    {"static", "Outer Join Syntax:", kNoId, kLabel, 0, 7, 80, 110, 8},
    {"combobox", "", 8204, kDropList, 0, 120, 78, 100, 60},
};

// These ids, 8050 to 8053, are lower than those of the System page, though Network comes last in
// kPages. They have to agree with kNetworkControls.
const W32_DIALOG_ITEM kNetworkItems[] = {
    {"static", "Application Name:", kNoId, kLabel, 0, 7, 9, 110, 8},
    {"edit", "", 8050, kEdit, WS_EX_CLIENTEDGE, 120, 7, 100, 12},
    {"static", "Workstation Name:", kNoId, kLabel, 0, 7, 27, 110, 8},
    {"edit", "", 8051, kEdit, WS_EX_CLIENTEDGE, 120, 25, 100, 12},
    {"static", "Packet Size:", kNoId, kLabel, 0, 7, 45, 110, 8},
    {"edit", "", 8052, kEdit, WS_EX_CLIENTEDGE, 120, 43, 100, 12},
    {"button", "Integrated Security", 8053, kCheck, 0, 7, 64, 120, 10},
};

} // namespace

// The size follows from the items: Cancel ends at 140 + 50 = 190, and a margin of 7 gives 197; the
// buttons end at 104 + 14 = 118, and 6 more give 124. Moving or widening an outer item means
// adjusting these numbers by hand. A const object has internal linkage in C++ unless it was
// declared extern before, so the declarations in mss_resources.h are what let other sources link
// to these templates.
const W32_DIALOG kMssLoginTemplate = DialogTemplate(kModal, 197, 124, "Login", kLoginItems);
// Width comes from the buttons (134 + 50 + 7 = 191), height from the list (16 + 80 + 6 = 102).
const W32_DIALOG kMssDatabaseTemplate = DialogTemplate(kModal, 191, 102, "Change Database", kDatabaseItems);
const W32_DIALOG kMssMaintainLoginsTemplate = DialogTemplate(kModal, 155, 113, "Maintain Logins", kMaintainLoginsItems);
const W32_DIALOG kMssCreateLoginTemplate = DialogTemplate(kModal, 175, 89, "Create Login", kCreateLoginItems);
// Same size as Create Login because both tables place their lowest and rightmost items alike; a
// layout change in one does not carry over to the other.
const W32_DIALOG kMssChangePasswordTemplate = DialogTemplate(kModal, 175, 89, "Change Password", kChangePasswordItems);
// The third column sets the width: list 321 ends at 183 + 99 = 282, plus 7.
const W32_DIALOG kMssMaintainGroupsTemplate = DialogTemplate(kModal, 289, 114, "Maintain Groups", kMaintainGroupsItems);
const W32_DIALOG kMssCreateGroupTemplate = DialogTemplate(kModal, 170, 70, "Create Group", kCreateGroupItems);
// List 340 and the bottom buttons both end at y 130 (30 + 100 and 116 + 14), so lengthening the
// list calls for moving the buttons and raising the height as well.
const W32_DIALOG kMssMaintainUsersTemplate = DialogTemplate(kModal, 195, 141, "Maintain Users", kMaintainUsersItems);
const W32_DIALOG kMssCreateUserTemplate = DialogTemplate(kModal, 178, 146, "Create User", kCreateUserItems);
const W32_DIALOG kMssChangeGroupTemplate = DialogTemplate(kModal, 137, 135, "Change Group", kChangeGroupItems);
// The Privileges and Columns frames end at 219 + 77 = 296, which with 7 gives 303. Both lists and
// Cancel end at y 152, leaving the same 7 below.
const W32_DIALOG kMssTableSecurityTemplate = DialogTemplate(kModal, 303, 159, "Table Security", kTableSecurityItems);
const W32_DIALOG kMssColumnSecurityTemplate = DialogTemplate(kModal, 158, 145, "Column Security", kColumnSecurityItems);
const W32_DIALOG kMssCommandsSecurityTemplate = DialogTemplate(kModal, 190, 135, "Commands Security", kCommandsSecurityItems);
// A page takes the kPage style instead of kModal and has no OK or Cancel of its own. The frames
// span 4 to 223, leaving 4 on each side of the 227, and the lower one ends at 130 + 80 = 210.
const W32_DIALOG kMssConnectionPageTemplate = DialogTemplate(kPage, 227, 215, "Connection", kConnectionItems);
const W32_DIALOG kMssSystemPageTemplate = DialogTemplate(kPage, 227, 215, "System", kSystemItems);
const W32_DIALOG kMssTransactionPageTemplate = DialogTemplate(kPage, 227, 215, "Transaction", kTransactionItems);
// 15 units taller than the other four pages, although the contents do not call for it: even with
// its list open, 8204 ends at 78 + 60 = 138.
const W32_DIALOG kMssSyntaxPageTemplate = DialogTemplate(kPage, 227, 230, "Syntax", kSyntaxItems);
const W32_DIALOG kMssNetworkPageTemplate = DialogTemplate(kPage, 227, 215, "Network", kNetworkItems);
