// The main window, its console dialog with the output text, the progress
// bar and the message pump.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gui_window.h"
#include "lang.h"
#include "mem.h"
#include "msgout.h"
#include "w32/module.h"
#include "w32/resource.h"
#include "w32/sync.h"

namespace {

constexpr uint16_t kIconId = 101;
constexpr uint16_t kDefaultBitmapId = 200;
constexpr int kClassExtraBytes = 30;
constexpr int kStatusLineId = 804;
constexpr int kProgressBarId = 805;
// Sent to the console dialog by other threads: append the text (lParam).
constexpr UINT kConsoleAppendMessage = WM_APP + 1;
// Room kept after a class name for the process id.
constexpr size_t kClassNameSpare = 21;

struct a_gui_state {
    HINSTANCE instance;
    HWND mainWindow;
    HWND consoleDialog;
    HWND progressBar;
    HWND statusLine;
    HMODULE comctl;
    HBRUSH brush;
    HBITMAP bitmap;
    HICON smallIcon;
    HICON icon;
    char* mainClassName;
    char* textClassName;
    char* classText;
    std::atomic<bool> closing;
    std::atomic<int> writers; // writes under way, from any thread
};

a_gui_state g_gui;

// Lines of the console text not yet written to standard output.
std::mutex& g_echo_lock = *new std::mutex;
std::string& g_echo_pending = *new std::string;

// Writes the complete lines of the text to standard output, so that a
// person running a window program sees its messages.
void echo_lines(const char* text, int length) {
    std::lock_guard lock(g_echo_lock);
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\r') continue;
        if (c != '\n') {
            g_echo_pending += c;
            continue;
        }
        g_echo_pending += '\n';
        fputs(g_echo_pending.c_str(), stdout);
        g_echo_pending.clear();
    }
    fflush(stdout);
}

char* class_name_of(const char* text) {
    const char* base = text ? text : "";
    size_t size = strlen(base) + strlen(" CLASS") + kClassNameSpare;
    auto* name = static_cast<char*>(mem_alloc(uint32_t(size)));
    if (name) snprintf(name, size, "%s CLASS", base);
    return name;
}

// The rectangle of a control in the client coordinates of its dialog.
RECT control_rect(HWND dialog, int id) {
    RECT r{};
    HWND control = GetDlgItem(dialog, id);
    if (control) {
        GetWindowRect(control, &r);
        POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
        MapWindowPoints(nullptr, dialog, corners, 2);
        r = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    }
    return r;
}

// Places the dialog at 0,0 of the main window's client area and gives the
// main window the dialog's size, centred on the desktop.
void gui_fit_to_dialog() {
    RECT dialog;
    GetWindowRect(g_gui.consoleDialog, &dialog);
    SetWindowPos(g_gui.consoleDialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(g_gui.consoleDialog, SW_SHOWNOACTIVATE);
    RECT frame{0, 0, dialog.right - dialog.left, dialog.bottom - dialog.top};
    AdjustWindowRectEx(&frame, DWORD(GetWindowLongA(g_gui.mainWindow, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongA(g_gui.mainWindow, GWL_EXSTYLE)));
    SetWindowPos(g_gui.mainWindow, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    window_centre_on(g_gui.mainWindow, nullptr);
}

} // namespace

bool gui_class_names(a_window_parms* parms) {
    parms->mainClassName = class_name_of(parms->title);
    parms->textClassName = class_name_of(parms->classText);
    if (parms->mainClassName && parms->textClassName) return true;
    gui_free_class_names(parms);
    return false;
}

void gui_free_class_names(a_window_parms* parms) {
    mem_free(parms->mainClassName);
    mem_free(parms->textClassName);
    parms->mainClassName = parms->textClassName = nullptr;
}

ATOM gui_register_class(char* class_name, WNDPROC proc, HINSTANCE instance, HICON icon) {
    sprintf(class_name + strlen(class_name), "%lx", static_cast<unsigned long>(GetCurrentProcessId()));
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = kClassExtraBytes;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hCursor = LoadCursorA(instance, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1));
    wc.lpszClassName = class_name;
    return RegisterClassA(&wc);
}

bool gui_create_window(a_window_parms* parms) {
    g_gui.instance = parms->instance;
    g_gui.mainClassName = parms->mainClassName;
    g_gui.textClassName = parms->textClassName;
    g_gui.classText = parms->classText;
    g_gui.closing = false;
    g_gui.writers = 0;
    g_gui.smallIcon = static_cast<HICON>(LoadImageA(parms->instance, MAKEINTRESOURCEA(kIconId), IMAGE_ICON, 16, 16, 0));
    g_gui.icon = static_cast<HICON>(LoadImageA(parms->instance, MAKEINTRESOURCEA(kIconId), IMAGE_ICON, 32, 32, 0));
    if (!parms->prevInstance) {
        if (!gui_register_class(parms->mainClassName, MainWndProc, parms->instance, g_gui.icon)) return false;
        if (!gui_register_class(parms->textClassName, text_window_proc, parms->instance, g_gui.icon)) return false;
    }
    g_gui.brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    g_gui.bitmap = LoadBitmapA(parms->instance, MAKEINTRESOURCEA(parms->bitmapId ? parms->bitmapId : kDefaultBitmapId));
    g_gui.mainWindow = CreateWindowExA(0, parms->mainClassName, parms->title ? parms->title : "",
                                       WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                       nullptr, parms->instance, nullptr);
    if (!g_gui.mainWindow) return false;
    g_gui.consoleDialog = CreateDialogParamA(lang_primary_module(), MAKEINTRESOURCEA(CONSOLE_DIALOG_ID),
                                             g_gui.mainWindow, ConsoleDlgProc, 0);
    if (!g_gui.consoleDialog) {
        DestroyWindow(g_gui.mainWindow);
        g_gui.mainWindow = nullptr;
        return false;
    }
    gui_fit_to_dialog();
    // Closing the window is how a person stops an interactive program.
    if (!service_is_running()) w32_close_on_signals(g_gui.mainWindow);
    return true;
}

void gui_create_progress() {
    g_gui.comctl = LoadLibraryA("comctl32.dll");
    if (g_gui.comctl) {
        if (auto init = reinterpret_cast<void (*)()>(GetProcAddress(g_gui.comctl, "InitCommonControls"))) init();
    }
    HWND dialog = g_gui.consoleDialog;
    RECT button = control_rect(dialog, CONSOLE_CLOSE_ID);
    RECT text = control_rect(dialog, CONSOLE_TEXT_ID);
    int left = text.left;
    int width = button.left - 10 - left;
    int half = (button.bottom - button.top) / 2;
    g_gui.statusLine = CreateWindowExA(0, "static", "", WS_CHILD | WS_VISIBLE, left, button.top - 2, width,
                                       half + 4, dialog, reinterpret_cast<HMENU>(uintptr_t(kStatusLineId)),
                                       g_gui.instance, nullptr);
    if (g_gui.statusLine)
        SendMessageA(g_gui.statusLine, WM_SETFONT,
                     WPARAM(SendDlgItemMessageA(dialog, CONSOLE_TEXT_ID, WM_GETFONT, 0, 0)), FALSE);
    g_gui.progressBar = CreateWindowExA(WS_EX_CLIENTEDGE, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, left,
                                        button.top + half + 2, width, half, dialog,
                                        reinterpret_cast<HMENU>(uintptr_t(kProgressBarId)), g_gui.instance,
                                        nullptr);
}

void gui_show_window(const a_window_parms* parms) {
    ShowWindow(g_gui.mainWindow, parms->showCommand);
    UpdateWindow(g_gui.mainWindow);
}

void gui_show_focus() {
    ShowWindow(g_gui.mainWindow, SW_SHOWNORMAL);
    SetFocus(g_gui.mainWindow);
}

void gui_free_window() {
    if (g_gui.comctl) FreeLibrary(g_gui.comctl);
    g_gui.comctl = nullptr;
    if (g_gui.brush) DeleteObject(g_gui.brush);
    g_gui.brush = nullptr;
    if (g_gui.bitmap) DeleteObject(g_gui.bitmap);
    g_gui.bitmap = nullptr;
}

HWND gui_main_window() { return g_gui.mainWindow; }
HWND gui_console_dialog() { return g_gui.consoleDialog; }

void gui_console_write(const char* text, int length) {
    if (!text || length <= 0) return;
    echo_lines(text, length);
    HWND dialog = g_gui.consoleDialog;
    if (g_gui.closing || !dialog) return;
    ++g_gui.writers;
    std::string copy(text, size_t(length));
    // An append is several calls on the control; made by another thread
    // they could interleave with the appends of others. So that thread
    // hands its text to the window's thread in one call, which appends it
    // whole (and no lock is held while it waits).
    if (GetWindowThreadProcessId(dialog, nullptr) == GetCurrentThreadId())
        gui_edit_append(dialog, CONSOLE_TEXT_ID, copy.c_str(), false);
    else
        SendMessageA(dialog, kConsoleAppendMessage, 0, reinterpret_cast<LPARAM>(copy.c_str()));
    --g_gui.writers;
}

void gui_edit_append(HWND dialog, int control_id, const char* text, bool add_line_end) {
    HWND edit = GetDlgItem(dialog, control_id);
    if (!edit) return;
    size_t length = text ? strlen(text) : 0;
    size_t feeds = text ? size_t(std::count(text, text + length, '\n')) : 0;
    auto* copy = static_cast<char*>(mem_alloc(uint32_t(length + feeds + 3)));
    const char* append = "Out of memory";
    if (copy) {
        size_t n = 0;
        for (size_t i = 0; i < length; ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) copy[n++] = '\r';
            copy[n++] = text[i];
        }
        if (add_line_end && (n < 2 || copy[n - 2] != '\r' || copy[n - 1] != '\n')) {
            copy[n++] = '\r';
            copy[n++] = '\n';
        }
        // A text longer than the control can hold keeps its beginning.
        n = std::min<size_t>(n, CONSOLE_TEXT_LIMIT - 1);
        copy[n] = 0;
        append = copy;
    }
    LRESULT n = LRESULT(strlen(append));
    LRESULT held;
    for (;;) {
        held = SendMessageA(edit, WM_GETTEXTLENGTH, 0, 0);
        if (held <= CONSOLE_TEXT_LIMIT - 1001 && held < CONSOLE_TEXT_LIMIT - n) break;
        // Whole lines go from the front: everything before the eleventh
        // line; with fewer lines, as many characters as needed.
        LRESULT cut = SendMessageA(edit, EM_LINEINDEX, 10, 0);
        if (cut <= 0) cut = held - std::min<LRESULT>(CONSOLE_TEXT_LIMIT - 1001, CONSOLE_TEXT_LIMIT - 1 - n);
        SendMessageA(edit, EM_SETSEL, 0, cut);
        SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    }
    SendMessageA(edit, EM_SETSEL, WPARAM(held), held);
    SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(append));
    SendMessageA(edit, EM_SCROLLCARET, 0, 0);
    mem_free(copy);
}

void gui_progress_index(int32_t position, int32_t range) {
    if (!g_gui.progressBar) return;
    if (range != 0) SendMessageA(g_gui.progressBar, PBM_SETRANGE32, 0, range);
    SendMessageA(g_gui.progressBar, PBM_SETPOS, WPARAM(position), 0);
}

void gui_progress_text(const char* text) {
    if (g_gui.statusLine) SetWindowTextA(g_gui.statusLine, text ? text : "");
}

bool gui_ask_yes_no(const char* text, const char* title) {
    return MessageBoxA(g_gui.mainWindow, text, title, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

int msgout_set_title(const char* text) {
    SetWindowTextA(g_gui.mainWindow, text ? text : "");
    return 1;
}

namespace {
// A thread message that only ends msg_pump's wait.
constexpr UINT kPumpWake = WM_APP + 0x70;
} // namespace

void msg_pump_wake(uint32_t thread_id) { PostThreadMessageA(thread_id, kPumpWake, 0, 0); }

int msg_pump(uint32_t milliseconds) {
    if (app_stop_requested() || msgout_stop_file_seen()) {
        app_request_stop();
        return 0;
    }
    MSG msg;
    if (milliseconds == 0) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) app_request_stop();
            else DispatchMessageA(&msg);
        }
        return app_stop_requested() ? 0 : 1;
    }
    UINT_PTR timer = SetTimer(nullptr, 0, milliseconds, nullptr);
    if (!timer) return 0;
    for (;;) {
        if (msgout_stop_file_seen()) app_request_stop();
        if (!GetMessageA(&msg, nullptr, 0, 0)) app_request_stop();
        else if (msg.message == kPumpWake && !msg.hwnd) break;
        else DispatchMessageA(&msg);
        if ((msg.message == WM_TIMER && msg.wParam == timer && !msg.hwnd) || app_stop_requested()) break;
    }
    KillTimer(nullptr, timer);
    return app_stop_requested() ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) LRESULT CALLBACK MainWndProc(HWND window, UINT message,
                                                                              WPARAM w, LPARAM l) {
    switch (message) {
    case WM_CLOSE:
        g_gui.closing = true;
        if (g_gui.writers > 0) {
            // A write is under way from another thread: close when it is done.
            PostMessageA(window, WM_CLOSE, 0, 0);
            return 0;
        }
        if (app_stop_requested()) return DefWindowProcA(window, message, w, l);
        // The first close asks running code to stop; the window goes on the
        // second pass, after that code has seen the request.
        app_request_stop();
        PostMessageA(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SYSCOLORCHANGE:
        if (g_gui.brush) DeleteObject(g_gui.brush);
        g_gui.brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        return 0;
    default:
        return DefWindowProcA(window, message, w, l);
    }
}

extern "C" __attribute__((visibility("default"))) INT_PTR CALLBACK ConsoleDlgProc(HWND dialog, UINT message,
                                                                                 WPARAM w, LPARAM l) {
    switch (message) {
    case kConsoleAppendMessage:
        gui_edit_append(dialog, CONSOLE_TEXT_ID, reinterpret_cast<const char*>(l), false);
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(dialog, &ps);
        RECT frame = control_rect(dialog, CONSOLE_FRAME_ID);
        if (g_gui.bitmap) {
            BITMAP bm{};
            GetObjectA(g_gui.bitmap, sizeof bm, &bm);
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, g_gui.bitmap);
            BitBlt(dc, frame.left, frame.top, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
            SelectObject(memory, old);
            DeleteDC(memory);
        }
        EndPaint(dialog, &ps);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(w) == CONSOLE_CLOSE_ID) PostMessageA(g_gui.mainWindow, WM_CLOSE, 0, 0);
        return TRUE;
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(w), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(g_gui.brush);
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORMSGBOX:
        return reinterpret_cast<INT_PTR>(g_gui.brush);
    default:
        return FALSE;
    }
}

void gui_show_text(const char* text) { text_window(g_gui.textClassName, g_gui.classText, text); }

// The usage of a window program is shown in its text window.
// With no one to close the text window the text is only printed.
void usage_show_text(const char* text) {
    if (!app_nobody_to_close()) return gui_show_text(text);
    fputs(text, stdout);
    if (*text && text[strlen(text) - 1] != '\n') fputc('\n', stdout);
    fflush(stdout);
}
