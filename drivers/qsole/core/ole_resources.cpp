// The driver's dialog templates, menus and bitmap. Positions and sizes are
// in dialog units.

#include "ole_resources.h"

#include "dialog_template.h"

namespace {

using namespace DialogStyle;

// Static tables describe one modal dialog, five pages and two context menus; the code that shows
// them finds a control by its number. An item lists window class, text, id, style, extended style,
// then x, y, width and height. Each page has its own block of ids, starting at 8000, 8050, 8100,
// 8150 and 8200, so no id repeats across pages. The tables feed the template objects at the end,
// and the table order is also the tab order.
constexpr DWORD kDropList = kTab | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL;
// Unlike the drop list, this one also accepts typed text, so its value need not be one of the
// entries. Both sort added strings, so an entry's index does not tell the order in which it was
// added.
constexpr DWORD kDropDown = kTab | CBS_DROPDOWN | CBS_SORT | WS_VSCROLL;
// Several entries can be selected at once, so the selection has to be read as a set and not as one
// current index.
constexpr DWORD kMultiList = kTab | LBS_SORT | LBS_MULTIPLESEL | WS_VSCROLL;

// Ids 1 and 2 are the standard IDOK and IDCANCEL, which Enter and Escape send. The labels stand in
// a different order from the boxes; the y position pairs them: 6501 at 10 belongs to "Provider:"
// at 12, and 6502 at 30 to "Data Source:" at 32.
const W32_DIALOG_ITEM kDataSourcesItems[] = {
    {"button", "OK", 1, kTab | BS_DEFPUSHBUTTON, 0, 116, 194, 50, 14},
    {"button", "Cancel", 2, kTab | BS_PUSHBUTTON, 0, 170, 194, 50, 14},
    {"combobox", "", 6501, kDropList, 0, 80, 10, 140, 100},
    {"combobox", "", 6502, kDropDown, 0, 80, 30, 140, 100},
    {"static", "Data Source:", kNoId, kLabel, 0, 7, 32, 70, 8},
    {"static", "Provider:", kNoId, kLabel, 0, 7, 12, 70, 8},
    {"static", "Extended Properties:", kNoId, kLabel, 0, 7, 52, 70, 8},
    {"edit", "", 6503, kEdit, WS_EX_CLIENTEDGE, 80, 50, 140, 12},
};

// The file name box 8008 and its browse button 8009 start disabled next to check box 8007 and take
// no input until code enables them. The height of 100 on a combo box includes its dropped list;
// the closed box fits the row spacing of 16. Labels and group frames have no id of their own and
// are not meant to be addressed.
const W32_DIALOG_ITEM kConnectionItems[] = {
    {"static", "Profile Name:", kNoId, kLabel, 0, 7, 9, 70, 8},
    {"edit", "", 8000, kEdit, WS_EX_CLIENTEDGE, 80, 7, 140, 12},
    {"button", "Connect Information", kNoId, kGroup, 0, 4, 24, 219, 112},
    {"static", "Provider:", kNoId, kLabel, 0, 10, 38, 68, 8},
    {"combobox", "", 8001, kDropList, 0, 80, 36, 138, 100},
    {"static", "Data Source:", kNoId, kLabel, 0, 10, 54, 68, 8},
    {"combobox", "", 8002, kDropDown, 0, 80, 52, 138, 100},
    {"static", "User ID:", kNoId, kLabel, 0, 10, 70, 68, 8},
    {"edit", "", 8003, kEdit, WS_EX_CLIENTEDGE, 80, 68, 138, 12},
    {"static", "Password:", kNoId, kLabel, 0, 10, 86, 68, 8},
    {"edit", "", 8004, kEdit | ES_PASSWORD, WS_EX_CLIENTEDGE, 80, 84, 138, 12},
    {"static", "Location:", kNoId, kLabel, 0, 10, 102, 68, 8},
    {"edit", "", 8005, kEdit, WS_EX_CLIENTEDGE, 80, 100, 138, 12},
    {"static", "Extended Properties:", kNoId, kLabel, 0, 10, 118, 68, 8},
    {"edit", "", 8006, kEdit, WS_EX_CLIENTEDGE, 80, 116, 138, 12},
    {"button", "Data Link", kNoId, kGroup, 0, 4, 142, 219, 34},
    {"button", "File Name:", 8007, kCheck, 0, 10, 156, 60, 10},
    {"edit", "", 8008, kEdit | WS_DISABLED, WS_EX_CLIENTEDGE, 80, 155, 116, 12},
    {"button", "...", 8009, kTab | BS_PUSHBUTTON | WS_DISABLED, 0, 200, 155, 18, 12},
};

// The check boxes stand in two columns: 8053 and 8054 at x 7, 8055 at x 120 on the same line as
// 8053. List box 8051 always shows its full height, 24 to 58, so the next row begins only at 64.
const W32_DIALOG_ITEM kSystemItems[] = {
    {"static", "Quarrystone Catalog Table Owner:", kNoId, kLabel, 0, 7, 9, 110, 8},
    {"edit", "", 8050, kEdit, WS_EX_CLIENTEDGE, 120, 7, 100, 12},
    {"static", "Service Component Support:", kNoId, kLabel, 0, 7, 26, 110, 8},
    {"listbox", "", 8051, kMultiList, WS_EX_CLIENTEDGE, 120, 24, 100, 34},
    {"static", "Locale ID:", kNoId, kLabel, 0, 7, 66, 110, 8},
    {"edit", "", 8052, kEdit, WS_EX_CLIENTEDGE, 120, 64, 100, 12},
    {"button", "Commit on Disconnect", 8053, kCheck, 0, 7, 82, 110, 10},
    {"button", "Generate Trace", 8054, kCheck, 0, 7, 96, 110, 10},
    {"button", "AutoCommit Mode", 8055, kCheck, 0, 120, 82, 100, 10},
    {"button", "Connect Information", kNoId, kGroup, 0, 4, 112, 219, 50},
    {"static", "Prompt:", kNoId, kLabel, 0, 10, 126, 60, 8},
    {"combobox", "", 8056, kDropList, 0, 80, 124, 138, 80},
    {"static", "Timeout:", kNoId, kLabel, 0, 10, 144, 60, 8},
    {"edit", "", 8057, kEdit, WS_EX_CLIENTEDGE, 80, 142, 60, 12},
    {"button", "Static Bind", 8058, kCheck, 0, 7, 170, 110, 10},
};

// The mode list 8102 takes several choices, the isolation level 8103 exactly one. The list reaches
// from 43 to 103, and moving it means moving the row at 111 as well.
const W32_DIALOG_ITEM kTransactionItems[] = {
    {"static", "Retrieve Blocking Factor:", kNoId, kLabel, 0, 7, 9, 110, 8},
    {"edit", "", 8100, kEdit, WS_EX_CLIENTEDGE, 120, 7, 100, 12},
    {"static", "Maximum In-Memory Blob Size:", kNoId, kLabel, 0, 7, 27, 110, 8},
    {"edit", "", 8101, kEdit, WS_EX_CLIENTEDGE, 120, 25, 100, 12},
    {"static", "Mode:", kNoId, kLabel, 0, 7, 45, 110, 8},
    {"listbox", "", 8102, kMultiList, WS_EX_CLIENTEDGE, 120, 43, 100, 60},
    {"static", "Isolation Level:", kNoId, kLabel, 0, 7, 113, 110, 8},
    {"combobox", "", 8103, kDropList, 0, 120, 111, 100, 80},
};

// Check box 8150 has three states and steps through them by itself, so code that reads it must
// handle the indeterminate state besides on and off. Combo box 8156 spells out its style instead
// of using kDropList, because it leaves out sorting: its entries stay in the order they are added.
const W32_DIALOG_ITEM kSyntaxItems[] = {
    {"button", "Enclose Table and Column Names in Quotes", 8150, kTab | BS_AUTO3STATE, 0, 7, 7, 210, 10},
    {"static", "Identifier Quote Character:", kNoId, kLabel, 0, 7, 25, 110, 8},
    {"edit", "", 8151, kEdit, WS_EX_CLIENTEDGE, 120, 23, 30, 12},
    {"button", "Formats", kNoId, kGroup, 0, 4, 42, 219, 90},
    {"static", "Date Format:", kNoId, kLabel, 0, 10, 56, 100, 8},
    {"edit", "", 8152, kEdit, WS_EX_CLIENTEDGE, 120, 54, 98, 12},
    {"static", "DateTime Format:", kNoId, kLabel, 0, 10, 74, 100, 8},
    {"edit", "", 8153, kEdit, WS_EX_CLIENTEDGE, 120, 72, 98, 12},
    {"static", "Time Format:", kNoId, kLabel, 0, 10, 92, 100, 8},
    {"edit", "", 8154, kEdit, WS_EX_CLIENTEDGE, 120, 90, 98, 12},
    {"static", "Decimal Separator:", kNoId, kLabel, 0, 10, 110, 100, 8},
    {"edit", "", 8155, kEdit, WS_EX_CLIENTEDGE, 120, 108, 30, 12},
    {"static", "Outer Join Syntax:", kNoId, kLabel, 0, 7, 142, 110, 8},
    {"combobox", "", 8156, kTab | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 120, 140, 100, 60},
};

// The check boxes are 14 units apart and the frame ends at 88. A sixth one at 88 would need a
// taller frame and everything from 94 down moved.
const W32_DIALOG_ITEM kSecurityItems[] = {
    {"button", "Connection", kNoId, kGroup, 0, 4, 4, 219, 84},
    {"button", "Encrypt Password", 8200, kCheck, 0, 10, 18, 120, 10},
    {"button", "Mask Password", 8201, kCheck, 0, 10, 32, 120, 10},
    {"button", "Cache Authentication", 8202, kCheck, 0, 10, 46, 120, 10},
    {"button", "Persist Encrypted", 8203, kCheck, 0, 10, 60, 120, 10},
    {"button", "Persist Security Info", 8204, kCheck, 0, 10, 74, 120, 10},
    {"button", "Other", kNoId, kGroup, 0, 4, 94, 219, 64},
    {"static", "Integrated Security:", kNoId, kLabel, 0, 10, 108, 100, 8},
    {"edit", "", 8205, kEdit, WS_EX_CLIENTEDGE, 120, 106, 98, 12},
    {"static", "Impersonation Level:", kNoId, kLabel, 0, 10, 124, 100, 8},
    {"combobox", "", 8206, kDropList, 0, 120, 122, 98, 80},
    {"static", "Protection Level:", kNoId, kLabel, 0, 10, 140, 100, 8},
    {"combobox", "", 8207, kDropList, 0, 120, 138, 98, 80},
};

const W32_MENU_ITEM kTreeMenuItems[] = {
    {"&Refresh", kMenuRefresh, MF_STRING, nullptr, 0},
    {nullptr, 0, MF_SEPARATOR, nullptr, 0},
    {"P&roperties", kMenuProperties, MF_STRING, nullptr, 0},
};
// The outer entry "RMB" only wraps the popup that is shown. The count at the end is written by
// hand and must follow the item array: 3 here, with the separator counted.
const W32_MENU_ITEM kTreeMenuBar[] = {{"RMB", 0, MF_POPUP, kTreeMenuItems, 3}};
// Uses the same command id as the tree menu, so the command alone does not tell which menu it came
// from.
const W32_MENU_ITEM kNodeMenuItems[] = {{"P&roperties", kMenuProperties, MF_STRING, nullptr, 0}};
const W32_MENU_ITEM kNodeMenuBar[] = {{"RMB", 0, MF_POPUP, kNodeMenuItems, 1}};

} // namespace

// The only template with OK and Cancel buttons of its own; the pages below have none.
const W32_DIALOG kDataSourcesTemplate = DialogTemplate(kModal, 227, 215, "Data Sources", kDataSourcesItems);
// All five pages have the same size, 227 by 215. Group frames end at x 223, so wider content needs
// every page enlarged together.
const W32_DIALOG kConnectionPageTemplate = DialogTemplate(kPage, 227, 215, "Connection", kConnectionItems);
const W32_DIALOG kSystemPageTemplate = DialogTemplate(kPage, 227, 215, "System", kSystemItems);
const W32_DIALOG kTransactionPageTemplate = DialogTemplate(kPage, 227, 215, "Transaction", kTransactionItems);
const W32_DIALOG kSyntaxPageTemplate = DialogTemplate(kPage, 227, 215, "Syntax", kSyntaxItems);
const W32_DIALOG kSecurityPageTemplate = DialogTemplate(kPage, 227, 215, "Security", kSecurityItems);

const W32_BITMAP kDriverInfoPicture = {16, 16, 16};
const W32_MENU kDriverInfoMenuTemplate = {kTreeMenuBar, 1};
const W32_MENU kDriverInfoNodeMenuTemplate = {kNodeMenuBar, 1};
