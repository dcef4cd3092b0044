// A module the tests load by name.
extern "C" __attribute__((visibility("default"))) int TestAdd(int a, int b) { return a + b; }

#include "w32/resource.h"

#include "w32/window.h"

namespace {
// Listed twice in the table below, once by number and once by name, so both kinds of lookup lead
// to the same data.
const int kRecord[] = {1, 2, 3};

// The ids let a test address each control; IDOK is the standard id of the default button.
const W32_DIALOG_ITEM kItems[] = {
    {"static", "Name:", 100, WS_VISIBLE, 0, 5, 5, 40, 10},
    {"edit", "first", 101, WS_VISIBLE | WS_TABSTOP | ES_MULTILINE, 0, 50, 5, 100, 40},
    {"button", "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 50, 50, 40, 14},
    {"button", "Keep", 103, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 5, 50, 40, 14},
    {"listbox", "", 104, WS_VISIBLE, 0, 5, 70, 40, 40},
    {PROGRESS_CLASSA, "", 105, WS_VISIBLE, 0, 50, 70, 100, 10},
};
// The last number is the count of items and must follow the array, as the pointer carries no
// length. DS_SETFONT goes with the font name and size given here.
const W32_DIALOG kDialog = {WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 10, 20, 160, 120, "Test dialog",
                            "MS Sans Serif", 8, kItems, 6};

// Every kind of control a script can act on.
const W32_DIALOG_ITEM kChoiceItems[] = {
    {"static", "Pick:", 0xFFFF, WS_VISIBLE, 0, 5, 5, 40, 10},
    {"combobox", "", 201, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_SORT, 0, 50, 5, 100, 60},
    {"combobox", "", 202, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWN, 0, 50, 20, 100, 60},
    {"listbox", "", 203, WS_VISIBLE | WS_TABSTOP | LBS_SORT | LBS_MULTIPLESEL | LBS_NOTIFY, 0, 5, 35, 60, 40},
    {"edit", "", 204, WS_VISIBLE | WS_TABSTOP | ES_PASSWORD, 0, 70, 35, 60, 12},
    {"edit", "fixed", 205, WS_VISIBLE | WS_DISABLED, 0, 70, 50, 60, 12},
    {"button", "Remember", 206, WS_VISIBLE | BS_AUTOCHECKBOX, 0, 5, 80, 60, 12},
    {"button", "More...", 207, WS_VISIBLE | BS_PUSHBUTTON, 0, 70, 80, 40, 14},
    {"button", "OK", IDOK, WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 5, 100, 40, 14},
    {"button", "Cancel", IDCANCEL, WS_VISIBLE | BS_PUSHBUTTON, 0, 50, 100, 40, 14},
};
// No DS_SETFONT, so the font is null with size 0. The count 10 must match the array above.
const W32_DIALOG kChoices = {WS_POPUP | WS_CAPTION, 0, 0, 0, 160, 120, "Choices", nullptr, 0, kChoiceItems, 10};

// A box its dialog sets, and an edit the dialog limits.
const W32_DIALOG_ITEM kSetItems[] = {
    {"button", "Three", 301, WS_VISIBLE | WS_TABSTOP | BS_3STATE, 0, 5, 5, 60, 12},
    {"edit", "", 302, WS_VISIBLE | WS_TABSTOP, 0, 5, 20, 60, 12},
    {"button", "OK", IDOK, WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 5, 40, 40, 14},
};
// Ids 301 and 302 also occur in the popup menu below; they only need to be unique within one
// dialog or menu.
const W32_DIALOG kSet = {WS_POPUP | WS_CAPTION, 0, 0, 0, 80, 60, "Set", nullptr, 0, kSetItems, 3};

// The separator has neither text nor id but still counts as an entry, so the popup is given 3
// items.
const W32_MENU_ITEM kPopupItems[] = {
    {"&Open", 301, 0, nullptr, 0},
    {nullptr, 0, MF_SEPARATOR, nullptr, 0},
    {"&Close", 302, MF_GRAYED, nullptr, 0},
};
// A popup entry carries its own item array and count in place of a command id.
const W32_MENU_ITEM kBarItems[] = {{"File", 0, MF_POPUP, kPopupItems, 3}};
const W32_MENU kMenu = {kBarItems, 1};
const W32_BITMAP kBitmap = {16, 16, 16};
} // namespace

// An entry has either a number with a null name or the number 0 with a name. The size is in bytes,
// so three 4-byte ints give 12.
W32_RESOURCES_BEGIN
W32_STRING(5000, "500")
W32_STRING(1202, "Only cancel command is allowed when the rows are pending.")
{10, 7, nullptr, kRecord, sizeof kRecord},
{10, 0, "NAMED", kRecord, sizeof kRecord},
W32_DIALOG_RESOURCE(900, kDialog)
W32_DIALOG_RESOURCE(902, kChoices)
W32_DIALOG_RESOURCE(903, kSet)
W32_MENU_RESOURCE(950, kMenu)
W32_BITMAP_RESOURCE(960, kBitmap)
W32_RESOURCES_END
