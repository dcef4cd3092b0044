// The window objects shared by the window, dialog and control modules.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "w32/window.h"

namespace w32 {

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int class_extra = 0;
    int window_extra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    ATOM atom = 0;
    bool system = false;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    HWND parent = nullptr;  // parent of a child, owner of a top-level window
    DWORD style = 0;
    DWORD ex_style = 0;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0;
    LONG_PTR user_data = 0;
    std::string text;
    RECT rect{};  // in the parent's client coordinates; a top-level window's on the screen
    bool invalid = false;  // needs painting
    DWORD thread = 0;
    std::vector<BYTE> extra;
    std::map<std::string, HANDLE> props;
    HFONT font = nullptr;
    HFONT owned_font = nullptr;  // a dialog's template font, deleted with it
    bool destroyed = false;
    // Dialogs.
    DLGPROC dlg_proc = nullptr;
    LONG_PTR dlg_result = 0;  // DWLP_MSGRESULT
    LONG_PTR dlg_user = 0;
    bool dialog_ended = false;
    INT_PTR end_result = 0;
    // State of a built-in control.
    std::shared_ptr<void> control;
};

// The lock over every window, class and queue. Window procedures are
// always called without it.
std::mutex& window_lock();
// The window of a handle (null when there is none); callers hold the
// returned pointer while they use it. The _locked form wants the lock held.
std::shared_ptr<Window> find_window(HWND handle);
std::shared_ptr<Window> find_window_locked(HWND handle);
// True when the window is a child, grandchild ... of the ancestor (lock held).
bool is_descendant(HWND window, HWND ancestor);
// Calls the window's procedure on the calling thread.
LRESULT call_window_proc(HWND window, UINT message, WPARAM w, LPARAM l);
// Drops the timers of a window that goes.
void kill_window_timers(HWND window);
// Drops, without messages, the windows of a thread that ends.
void forget_windows_of_thread(DWORD thread);
// Registers the built-in classes (static, edit, button, list box, combo
// box, progress bar, tree view, dialog) once.
void register_system_classes();
void register_system_class(const char* name, WNDPROC proc, UINT style);
// The margins between a window's rectangle and its client area.
RECT frame_of(DWORD style, DWORD ex_style);
// Fixed text metrics.
constexpr LONG kCharWidth = 7;
constexpr LONG kTextHeight = 13;
constexpr LONG kExternalLeading = 3;
constexpr LONG kScreenWidth = 1024;
constexpr LONG kScreenHeight = 768;
constexpr LONG kTaskbarHeight = 40;

// Copies text out with the rule of GetWindowTextA: cut to size - 1 and
// terminated; the length copied.
int copy_text(const std::string& text, LPSTR buffer, int size);

// The service control manager's stop routine takes SIGTERM from the main
// window (null gives it back).
void set_signal_stop(void (*stop)());
// A name that is a number or a text as a key: "#" and the number, or the text.
std::string name_key(LPCSTR name);
// A command line whose words cmdline splitting gives back unchanged.
std::string command_line_of(const std::vector<std::string>& words);

// True once EndDialog was called for the dialog (or it is gone).
bool dialog_has_ended(HWND dialog);
// The answerer of modal dialogs, null when there is none.
w32_dialog_answerer dialog_answerer(void** context);

// The control procedures (controls.cpp) and the dialog procedure.
LRESULT CALLBACK static_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK edit_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK button_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK listbox_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK combobox_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK progress_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK treeview_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK dialog_class_proc(HWND, UINT, WPARAM, LPARAM);

} // namespace w32
