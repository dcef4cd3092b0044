// Dialogs made from the templates of a module, modeless and modal. A
// dialog unit is 2 pixels both ways (base units 8 x 16).

#include <algorithm>
#include <mutex>

#include "w32/resource.h"
#include "window_internal.h"

namespace w32 {
namespace {

// Messages whose answer the dialog procedure returns itself rather than
// through DWLP_MSGRESULT.
bool answers_directly(UINT message) {
    // The WM_CTLCOLOR messages have consecutive numbers, so one range test covers them. Their
    // answer is a brush handle, and that of WM_INITDIALOG tells whether to set the focus; both are
    // lost unless the procedure's own return value is passed on.
    return message == WM_INITDIALOG || (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
}

// Does not look at the window's dlg_proc, so a dialog procedure may call it through DefDlgProcA
// without being entered again for the same message.
LRESULT default_dialog(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_CLOSE:
        // A dialog is not destroyed by a close request: it is told to cancel.
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return 0;
    // GetSysColorBrush returns a brush owned by the system, so the one who paints with it must not
    // delete it. The other colour messages, such as those of edits and lists, take the default
    // below.
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default:
        return DefWindowProcA(dialog, message, w, l);
    }
}

// Accepts a resource only if its size is exactly that of W32_DIALOG, because the data is used in
// place as that structure. The pointer leads into the module's resource data, so the caller does
// not free it.
const W32_DIALOG* find_template(HINSTANCE instance, LPCSTR name) {
    HRSRC r = FindResourceA(instance, name, RT_DIALOG);
    if (!r || SizeofResource(instance, r) != sizeof(W32_DIALOG)) return nullptr;
    return static_cast<const W32_DIALOG*>(LockResource(LoadResource(instance, r)));
}

} // namespace

// A window that no longer exists counts as ended, so loops that test this also stop when the
// dialog was destroyed without EndDialog.
bool dialog_has_ended(HWND dialog) {
    std::lock_guard lock(window_lock());
    auto win = find_window_locked(dialog);
    return !win || win->dialog_ended;
}

// The lock is given up before the procedure runs, since the procedure may send messages or open
// dialogs that need it. dlg_result is cleared first so that a message does not return the result
// of an earlier one; a nested message to the same dialog clears it too, so a procedure must store
// its result last.
LRESULT CALLBACK dialog_class_proc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    DLGPROC proc = nullptr;
    {
        std::lock_guard lock(window_lock());
        if (auto win = find_window_locked(dialog)) {
            proc = win->dlg_proc;
            win->dlg_result = 0;
        }
    }
    if (proc) {
        INT_PTR handled = proc(dialog, message, w, l);
        if (handled) {
            if (answers_directly(message)) return handled;
            // Looked up again because the procedure may have destroyed the window in the meantime.
            std::lock_guard lock(window_lock());
            auto win = find_window_locked(dialog);
            return win ? win->dlg_result : 0;
        }
        if (message == WM_INITDIALOG) return 0;
    }
    return default_dialog(dialog, message, w, l);
}

} // namespace w32

using namespace w32;

W32_EXPORT LONG WINAPI GetDialogBaseUnits(void) { return MAKELONG(8, 16); }

// The window is ignored, so nullptr will do and the dialog's font does not change the scale. For
// example, left 10, top 5, right 60, bottom 19 becomes 20, 10, 120, 38.
W32_EXPORT BOOL WINAPI MapDialogRect(HWND, LPRECT rect) {
    if (!rect) return FALSE;
    rect->left *= 2;
    rect->right *= 2;
    rect->top *= 2;
    rect->bottom *= 2;
    return TRUE;
}

W32_EXPORT HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc,
                                          LPARAM param) {
    const W32_DIALOG* t = find_template(instance, name);
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return CreateDialogIndirectParamA(instance, t, parent, proc, param);
}

// Builds the window hidden, then attaches the procedure, the font and the controls, and only then
// sends WM_INITDIALOG, so the procedure finds every control in place when it fills them.
W32_EXPORT HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, const W32_DIALOG* t, HWND parent, DLGPROC proc,
                                                  LPARAM param) {
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RECT r{t->x, t->y, t->x + t->cx, t->y + t->cy};
    MapDialogRect(nullptr, &r);
    // The template's size is that of the client area, so the frame is added on each side: 100
    // units wide with borders of 3 pixels gives 200 + 3 + 3 = 206 pixels.
    RECT f = frame_of(t->style, t->exStyle);
    HWND dialog = CreateWindowExA(t->exStyle, "#32770", t->title ? t->title : "", t->style & ~WS_VISIBLE,
                                  r.left, r.top, r.right - r.left + f.left + f.right,
                                  r.bottom - r.top + f.top + f.bottom, parent, nullptr, instance, nullptr);
    if (!dialog) return nullptr;
    {
        std::lock_guard lock(window_lock());
        // Attached after CreateWindowExA has returned, so the procedure does not see the messages
        // of the creation itself.
        if (auto win = find_window_locked(dialog)) win->dlg_proc = proc;
    }
    HFONT font = nullptr;
    if (t->fontName) {
        LOGFONTA lf{};
        // A negative height asks for the height of the characters; a positive one would mean the
        // whole cell with its leading.
        lf.lfHeight = -LONG(t->fontSize);
        snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", t->fontName);
        font = CreateFontIndirectA(&lf);
        std::lock_guard lock(window_lock());
        // WM_SETFONT hands over no ownership, so the font is recorded on the dialog; it must live
        // as long as the controls that draw with it.
        if (auto win = find_window_locked(dialog)) win->owned_font = font;
    }
    if (font) SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HWND first = nullptr;
    for (WORD i = 0; i < t->itemCount; ++i) {
        const W32_DIALOG_ITEM& item = t->items[i];
        RECT c{item.x, item.y, item.x + item.cx, item.y + item.cy};
        MapDialogRect(nullptr, &c);
        HWND control = CreateWindowExA(item.exStyle, item.className, item.text ? item.text : "",
                                       item.style | WS_CHILD, c.left, c.top, c.right - c.left,
                                       c.bottom - c.top, dialog,
                                       reinterpret_cast<HMENU>(uintptr_t(item.id)), instance, nullptr);
        // One control that cannot be made fails the whole dialog, before the procedure has seen
        // WM_INITDIALOG.
        if (!control) {
            DestroyWindow(dialog);
            return nullptr;
        }
        if (font) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (!first && (item.style & WS_TABSTOP)) first = control;
    }
    // A nonzero answer asks for the default focus, the first item with WS_TABSTOP; with zero the
    // focus is left as the procedure set it.
    if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first)
        SetFocus(first);
    // The procedure may have destroyed the dialog while initialising it.
    if (!IsWindow(dialog)) return nullptr;
    if (t->style & WS_VISIBLE) ShowWindow(dialog, SW_SHOWNORMAL);
    return dialog;
}

W32_EXPORT INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc,
                                          LPARAM param) {
    const W32_DIALOG* t = find_template(instance, name);
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    return DialogBoxIndirectParamA(instance, t, parent, proc, param);
}

W32_EXPORT INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, const W32_DIALOG* t, HWND parent, DLGPROC proc,
                                                  LPARAM param) {
    HWND dialog = CreateDialogIndirectParamA(instance, t, parent, proc, param);
    if (!dialog) return -1;
    // Remembered so that a parent which was disabled before the call is still disabled after it.
    bool parent_enabled = parent && IsWindowEnabled(parent);
    if (parent_enabled) EnableWindow(parent, FALSE);
    ShowWindow(dialog, SW_SHOWNORMAL);
    // The answerer acts as the user; whatever it leaves to do, the loop
    // below does.
    void* context = nullptr;
    if (w32_dialog_answerer answerer = dialog_answerer(&context)) answerer(dialog, context);
    INT_PTR result = 0;
    MSG msg;
    for (;;) {
        {
            // Tested before waiting, since WM_INITDIALOG or the answerer may have ended the dialog
            // already and GetMessageA could then block. A dialog destroyed without EndDialog gives
            // 0.
            std::lock_guard lock(window_lock());
            auto win = find_window_locked(dialog);
            if (!win || win->dialog_ended) {
                result = win ? win->end_result : 0;
                break;
            }
        }
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            // The quit request is left for the caller's own loop.
            PostQuitMessage(int(msg.wParam));
            break;
        }
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // Enabled before the dialog goes away: a disabled parent cannot be activated, and the system
    // would pick another window.
    if (parent_enabled) EnableWindow(parent, TRUE);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    if (parent && IsWindow(parent)) SetActiveWindow(parent);
    return result;
}

// Only marks and hides the window; DialogBoxIndirectParamA destroys it once its loop sees the
// mark. A dialog made by CreateDialogParamA stays until its owner calls DestroyWindow. A second
// call replaces the result.
W32_EXPORT BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
    {
        std::lock_guard lock(window_lock());
        auto win = find_window_locked(dialog);
        if (!win) return FALSE;
        win->dialog_ended = true;
        win->end_result = result;
    }
    ShowWindow(dialog, SW_HIDE);
    // Wakes the modal loop.
    PostMessageA(dialog, WM_NULL, 0, 0);
    return TRUE;
}

W32_EXPORT LRESULT WINAPI DefDlgProcA(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    return default_dialog(dialog, message, w, l);
}

// TRUE means that the message has already been dispatched, so the caller must not dispatch it
// again.
W32_EXPORT BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || !dialog) return FALSE;
    bool ours;
    {
        std::lock_guard lock(window_lock());
        ours = msg->hwnd == dialog || is_descendant(msg->hwnd, dialog);
    }
    if (!ours) return FALSE;
    DispatchMessageA(msg);
    return TRUE;
}

W32_EXPORT LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM w, LPARAM l) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessageA(control, message, w, l) : 0;
}

W32_EXPORT BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextA(control, text) : FALSE;
}

W32_EXPORT UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    // Emptied first so that a missing control leaves an empty string and not what the buffer held
    // before.
    if (buffer && size > 0) buffer[0] = 0;
    HWND control = GetDlgItem(dialog, id);
    return control ? UINT(GetWindowTextA(control, buffer, size)) : 0;
}

W32_EXPORT BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND control = GetDlgItem(dialog, id);
    if (!control) return FALSE;
    // BM_SETCHECK sends no BN_CLICKED, so a procedure may call this while it handles a click
    // without being called in turn.
    SendMessageA(control, BM_SETCHECK, check, 0);
    return TRUE;
}

W32_EXPORT UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    // A missing control reads as 0, the same as BST_UNCHECKED.
    return control ? UINT(SendMessageA(control, BM_GETCHECK, 0, 0)) : 0;
}
