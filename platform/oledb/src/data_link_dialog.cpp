// The Data Links component's file dialog: a headless modal dialog made
// from a template in memory (the module keeps no resource table of its own,
// which would stand beside the table of a program that links it), answered by the dialog answerer of the process as a user would
// answer it (a file name typed, then OK or Cancel).

#include <cstring>
#include <string>

#include "provider.h"
#include "w32/module.h"
#include "w32/resource.h"
#include "w32/window.h"

namespace oledb {

namespace {

constexpr int kDirectory = 1137;
constexpr int kFileName = 1152;

const W32_DIALOG_ITEM kFileItems[] = {
    {"static", "Look in:", 0xFFFF, WS_VISIBLE, 0, 7, 9, 50, 8},
    {"edit", "", kDirectory, WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, 0, 60, 7, 200, 12},
    {"static", "File name:", 0xFFFF, WS_VISIBLE, 0, 7, 27, 50, 8},
    {"edit", "", kFileName, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 60, 25, 200, 12},
    {"button", "Open", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 156, 45, 50, 14},
    {"button", "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 210, 45, 50, 14},
};
const W32_DIALOG kFileDialogTemplate = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                                        0, 0, 0, 267, 66, "Select Data Link File", "MS Sans Serif", 8, kFileItems,
                                        6};

struct FileChoice {
    std::string directory;
    std::string initial;
    std::string chosen;
};

INT_PTR CALLBACK file_dialog_proc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, l);
        auto* choice = reinterpret_cast<FileChoice*>(l);
        SetDlgItemTextA(dialog, kDirectory, choice->directory.c_str());
        SetDlgItemTextA(dialog, kFileName, choice->initial.c_str());
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    auto* choice = reinterpret_cast<FileChoice*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (LOWORD(w) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    if (LOWORD(w) != IDOK || !choice) return FALSE;
    int n = GetWindowTextLengthA(GetDlgItem(dialog, kFileName));
    // Open without a file name does nothing, as in a file dialog.
    if (n <= 0) return TRUE;
    std::string name(size_t(n) + 1, '\0');
    GetDlgItemTextA(dialog, kFileName, name.data(), n + 1);
    name.resize(size_t(n));
    if (name[0] != '/' && !choice->directory.empty())
        name = choice->directory + (choice->directory.back() == '/' ? "" : "/") + name;
    choice->chosen = name;
    EndDialog(dialog, IDOK);
    return TRUE;
}

HMODULE own_module() { return w32_module_from_address(reinterpret_cast<const void*>(&file_dialog_proc)); }

} // namespace

HRESULT prompt_data_link_file(HWND parent, LPCOLESTR directory, LPCOLESTR file, LPOLESTR* selected) {
    *selected = nullptr;
    // With nobody to answer it, a dialog would wait for ever: the user is
    // taken to have cancelled.
    if (!w32_dialog_answerer_installed())
        return report_error(DB_E_CANCELED, IID_IDBPromptInitialize, u"The user canceled the file dialog.");
    FileChoice choice;
    if (directory) choice.directory = narrow(directory);
    if (file) choice.initial = narrow(file);
    INT_PTR ended = DialogBoxIndirectParamA(own_module(), &kFileDialogTemplate, parent, file_dialog_proc,
                                            reinterpret_cast<LPARAM>(&choice));
    if (ended == -1) return report_error(E_FAIL, IID_IDBPromptInitialize, u"The file dialog could not be shown.");
    if (ended != IDOK || choice.chosen.empty())
        return report_error(DB_E_CANCELED, IID_IDBPromptInitialize, u"The user canceled the file dialog.");
    *selected = task_string(widen(choice.chosen));
    return *selected ? S_OK : E_OUTOFMEMORY;
}

} // namespace oledb
