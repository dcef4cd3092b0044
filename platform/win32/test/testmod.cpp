// A module the tests load by name.
extern "C" __attribute__((visibility("default"))) int TestAdd(int a, int b) { return a + b; }

#include "w32/resource.h"

#include "w32/window.h"

namespace {
const int kRecord[] = {1, 2, 3};

const W32_DIALOG_ITEM kItems[] = {
    {"static", "Name:", 100, WS_VISIBLE, 0, 5, 5, 40, 10},
    {"edit", "first", 101, WS_VISIBLE | WS_TABSTOP | ES_MULTILINE, 0, 50, 5, 100, 40},
    {"button", "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 50, 50, 40, 14},
    {"button", "Keep", 103, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 5, 50, 40, 14},
    {"listbox", "", 104, WS_VISIBLE, 0, 5, 70, 40, 40},
    {PROGRESS_CLASSA, "", 105, WS_VISIBLE, 0, 50, 70, 100, 10},
};
const W32_DIALOG kDialog = {WS_POPUP | WS_CAPTION | DS_SETFONT, 0, 10, 20, 160, 120, "Test dialog",
                            "MS Sans Serif", 8, kItems, 6};
} // namespace

W32_RESOURCES_BEGIN
W32_STRING(5000, "500")
W32_STRING(1202, "Only cancel command is allowed when the rows are pending.")
{10, 7, nullptr, kRecord, sizeof kRecord},
{10, 0, "NAMED", kRecord, sizeof kRecord},
W32_DIALOG_RESOURCE(900, kDialog)
W32_RESOURCES_END
