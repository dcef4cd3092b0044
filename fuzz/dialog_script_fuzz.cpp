// Dialog scripts: each line of the input is an action of a user, carried
// out on a dialog that holds one control of every kind. Whatever the line,
// the answer is one of the four, a refused line says why, the dialog reads
// back as text, and a password typed into it never shows in that text.

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "w32/window.h"

namespace {

HWND g_dialog = nullptr;

HWND child(const char* cls, DWORD style, int id, const char* text = "") {
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 50, 12, g_dialog,
                           reinterpret_cast<HMENU>(uintptr_t(id)), nullptr, nullptr);
}

void make_dialog() {
    g_dialog = CreateWindowExA(0, "#32770", "Fuzz", WS_POPUP | WS_CAPTION, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                               nullptr);
    child("static", 0, 0xFFFF, "Label:");
    child("edit", 0, 10);
    child("edit", ES_PASSWORD, 11);
    child("edit", ES_READONLY, 12, "read only");
    HWND list = child("combobox", CBS_DROPDOWNLIST | CBS_SORT, 20);
    HWND editable = child("combobox", CBS_DROPDOWN, 21);
    HWND multiple = child("listbox", LBS_MULTIPLESEL | LBS_SORT | LBS_NOTIFY, 22);
    HWND single = child("listbox", 0, 23);
    for (const char* t : {"a", "B", "c c", ""}) {
        for (HWND c : {list, editable}) SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        for (HWND c : {multiple, single}) SendMessageA(c, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    }
    child("button", BS_AUTOCHECKBOX, 30, "Tick");
    child("button", BS_AUTO3STATE, 31, "Three");
    child("button", BS_PUSHBUTTON, 32, "Push");
    EnableWindow(child("button", BS_PUSHBUTTON, 33, "Off"), FALSE);
    child("button", BS_DEFPUSHBUTTON, IDOK, "OK");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::fuzz::use_temp_root();
    make_dialog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetWindowTextA(GetDlgItem(g_dialog, 11), "");
    for (const std::string& line : tw::fuzz::pieces_of(data, size, '\n')) {
        char why[64];
        memset(why, 0x5A, sizeof why);
        int rc = w32_dialog_act(g_dialog, line.c_str(), why, sizeof why);
        if (rc != W32_DIALOG_ACTED && rc != W32_DIALOG_ENDED && rc != W32_DIALOG_SHOW && rc != W32_DIALOG_BAD)
            tw::fuzz::fail("an answer that is none of the four");
        if (rc == W32_DIALOG_BAD && (why[0] == 0 || !memchr(why, 0, sizeof why)))
            tw::fuzz::fail("a refused line without its reason");
    }
    int n = w32_dialog_describe(g_dialog, nullptr, 0);
    std::string text(size_t(n) + 1, '\0');
    if (w32_dialog_describe(g_dialog, text.data(), n + 1) != n) tw::fuzz::fail("the text changed its length");
    // The password edit's own line (another control's text may hold the
    // same words).
    const std::string own = "\n  [11] edit: ";
    size_t at = text.find(own);
    if (at == std::string::npos) tw::fuzz::fail("the password edit is not in the dialog's text");
    at += own.size();
    std::string shown = text.substr(at, text.find('\n', at) - at);
    if (shown != "" && shown != "********") tw::fuzz::fail("a password shows in the dialog's text");
    return 0;
}
