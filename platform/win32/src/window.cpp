// Window classes and windows: creation and destruction with their
// messages, window words, text, visibility and geometry.

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "internal.h"
#include "w32/sync.h"
#include "window_internal.h"

namespace w32 {
namespace {

// Guards the window map, the class list and the two counters. It is not recursive: functions
// ending in _locked expect it held, and messages must be sent after releasing it, because window
// procedures call back into functions that take it. Made with new and never deleted, so it still
// exists while static objects are destroyed at exit.
std::mutex& g_lock = *new std::mutex;
// Ordered by handle, which is the order of creation.
std::map<uintptr_t, std::shared_ptr<Window>>& g_windows = *new std::map<uintptr_t, std::shared_ptr<Window>>;
// Kept in order of registration. Windows share ownership of their class through the pointer.
std::vector<std::shared_ptr<WindowClass>>& g_classes = *new std::vector<std::shared_ptr<WindowClass>>;
// Grows by 4 for each window and starts above the desktop handle, so a new window does not collide
// with it.
uintptr_t g_next_handle = 0x10010;
ATOM g_next_atom = 0xC000;
const HWND kDesktop = reinterpret_cast<HWND>(uintptr_t(0x10000));
// Focus and active window are kept per thread. They can outlive their window, which is why the
// getters check them with IsWindow.
thread_local HWND t_focus = nullptr;
thread_local HWND t_active = nullptr;

// True when the class has the name (an atom or a text, of any case).
bool class_is(const WindowClass& c, LPCSTR name) {
    // IS_INTRESOURCE tells a small integer from a real pointer, so an atom is compared by number
    // and never read as text.
    return IS_INTRESOURCE(name) ? c.atom == WORD(reinterpret_cast<uintptr_t>(name))
                                : strcasecmp(c.name.c_str(), name) == 0;
}

// Lock held.
std::shared_ptr<WindowClass> find_class_locked(LPCSTR name, HINSTANCE instance) {
    if (!name) return nullptr;
    std::shared_ptr<WindowClass> global;
    for (const auto& c : g_classes) {
        if (!class_is(*c, name)) continue;
        // A class of the asking instance wins at once. Otherwise the last match that is a system
        // class or global is used, or the last match of any kind when no instance is given.
        if (c->instance == instance) return c;
        if (c->system || (c->style & CS_GLOBALCLASS) || !instance) global = c;
    }
    return global;
}

// Lock held.
ATOM append_class_locked(const WindowClass& wc) {
    auto c = std::make_shared<WindowClass>(wc);
    // Changes the stored copy only; the caller learns the atom from the return value.
    c->atom = g_next_atom++;
    g_classes.push_back(c);
    return c->atom;
}

ATOM add_class(const WindowClass& wc) {
    // Must come before the lock, since registering a system class takes the same lock.
    register_system_classes();
    std::lock_guard lock(g_lock);
    std::shared_ptr<WindowClass> same = wc.name.empty() ? nullptr : find_class_locked(wc.name.c_str(), wc.instance);
    // The lookup may return a global class of another instance. That is no clash, so a module can
    // register its own class of the same name.
    if (same && same->instance == wc.instance) {
        SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
        return 0;
    }
    return append_class_locked(wc);
}

// A point of the screen where the client area of a window begins.
POINT client_origin_locked(const Window& w);

// The stored rectangle of a child is relative to its parent's client area, so the origins are
// summed up the parent chain. With a parent at (100, 50) that has a caption and a frame of 3, a
// child at (5, 5) lies at (100+3+5, 50+22+5) = (108, 77).
POINT window_origin_locked(const Window& w) {
    if ((w.style & WS_CHILD) && w.parent) {
        if (auto p = find_window_locked(w.parent)) {
            POINT o = client_origin_locked(*p);
            return {o.x + w.rect.left, o.y + w.rect.top};
        }
    }
    return {w.rect.left, w.rect.top};
}

// Adds the left and top frame to the window origin. It and window_origin_locked call each other,
// one round per parent level.
POINT client_origin_locked(const Window& w) {
    POINT o = window_origin_locked(w);
    RECT f = frame_of(w.style, w.ex_style);
    return {o.x + f.left, o.y + f.top};
}

// The lock must be free here: GetClientRect takes it, and the message runs the window procedure.
void send_size(HWND hwnd) {
    RECT client;
    GetClientRect(hwnd, &client);
    SendMessageA(hwnd, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
}

// The words of a dialog window held as LONG_PTR; its dialog procedure
// (DWLP_DLGPROC) is a function pointer and is read and set by value.
LONG_PTR* dialog_word(Window& w, int index) {
    // Without a dialog procedure the window is not a dialog, and these indexes then mean plain
    // offsets into its extra bytes.
    if (!w.dlg_proc) return nullptr;
    if (index == DWLP_MSGRESULT) return &w.dlg_result;
    if (index == DWLP_USER) return &w.dlg_user;
    return nullptr;
}

bool is_dialog_proc(const Window& w, int index) { return w.dlg_proc && index == DWLP_DLGPROC; }

} // namespace

std::mutex& window_lock() { return g_lock; }

// The lock must be held. A window marked destroyed counts as gone even while someone still holds a
// pointer to it.
std::shared_ptr<Window> find_window_locked(HWND handle) {
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(handle));
    if (it == g_windows.end() || it->second->destroyed) return nullptr;
    return it->second;
}

// For callers without the lock. The pointer keeps the object alive, but its fields may change once
// the lock is released.
std::shared_ptr<Window> find_window(HWND handle) {
    std::lock_guard lock(g_lock);
    return find_window_locked(handle);
}

// Expects the lock held. Climbs only through child windows, so an owned top-level window is not a
// descendant of its owner, and a window is not its own descendant.
bool is_descendant(HWND window, HWND ancestor) {
    // The bound ends the walk even if the parent links form a loop.
    for (int depth = 0; window && depth < 64; ++depth) {
        auto w = find_window_locked(window);
        if (!w || !(w->style & WS_CHILD)) return false;
        window = w->parent;
        if (window == ancestor) return true;
    }
    return false;
}

// Drops the windows of a thread without sending them any messages. They are moved to a local list
// under the lock and released after it.
void forget_windows_of_thread(DWORD thread) {
    std::vector<std::shared_ptr<Window>> gone;
    {
        std::lock_guard lock(g_lock);
        for (auto it = g_windows.begin(); it != g_windows.end();) {
            if (it->second->thread == thread) {
                // Holders of the pointer can still see that the window is gone after it has left
                // the map.
                it->second->destroyed = true;
                gone.push_back(it->second);
                it = g_windows.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The control states and fonts go here, outside the lock.
    for (const auto& w : gone)
        if (w->owned_font) DeleteObject(w->owned_font);
    gone.clear();
}

// Gives the thickness of the border on each side, not a rectangle on the screen. A plain caption
// window gets a border of 3 and a 19 high caption: {3, 22, 3, 3}. With WS_THICKFRAME as well it is
// {4, 23, 4, 4}. The same numbers serve the client size, the origins and AdjustWindowRectEx, so
// they stay consistent.
RECT frame_of(DWORD style, DWORD ex_style) {
    LONG border = 0;
    if (style & WS_THICKFRAME) border = 4;
    else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME) ||
             (ex_style & WS_EX_DLGMODALFRAME))
        border = 3;
    else if (style & WS_BORDER) border = 1;
    if (ex_style & WS_EX_CLIENTEDGE) border += 2;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME; comparing with the full mask
    // avoids taking a border alone for a caption.
    LONG caption = (style & WS_CAPTION) == WS_CAPTION ? 19 : 0;
    return {border, border + caption, border, border};
}

// Cuts the text to fit and always terminates it when there is room for a byte. "Hello" with size 5
// gives "Hell" and returns 4, the characters without the terminator.
int copy_text(const std::string& text, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    int n = std::min<int>(int(text.size()), size - 1);
    memcpy(buffer, text.data(), size_t(n));
    buffer[n] = 0;
    return n;
}

// Takes the lock itself, so the caller must not hold it. CS_GLOBALCLASS and the system flag make
// the class visible to every instance and keep UnregisterClassA from removing it.
void register_system_class(const char* name, WNDPROC proc, UINT style) {
    WindowClass wc;
    wc.name = name;
    wc.proc = proc;
    wc.style = style | CS_GLOBALCLASS;
    wc.system = true;
    std::lock_guard lock(g_lock);
    append_class_locked(wc);
}

} // namespace w32

using namespace w32;

W32_EXPORT ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowClass c;
    c.name = wc->lpszClassName;
    c.style = wc->style;
    c.proc = wc->lpfnWndProc;
    c.class_extra = wc->cbClsExtra;
    c.window_extra = wc->cbWndExtra;
    c.instance = wc->hInstance;
    c.icon = wc->hIcon;
    c.cursor = wc->hCursor;
    c.background = wc->hbrBackground;
    return add_class(c);
}

W32_EXPORT ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
    // The size field must match the structure exactly. The name and procedure are checked later by
    // RegisterClassA, which does the actual work.
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSA a{wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName};
    return RegisterClassA(&a);
}

W32_EXPORT BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE instance) {
    std::lock_guard lock(g_lock);
    std::shared_ptr<WindowClass> c = find_class_locked(name, instance);
    // System classes are refused with the same error as unknown ones.
    if (!c || c->system) {
        SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
        return FALSE;
    }
    // A class stays while a window in the map uses it, so the windows have to be destroyed first.
    for (const auto& [h, w] : g_windows)
        if (w->cls == c) {
            SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
            return FALSE;
        }
    std::erase(g_classes, c);
    return TRUE;
}

W32_EXPORT BOOL WINAPI GetClassInfoA(HINSTANCE instance, LPCSTR name, LPWNDCLASSA wc) {
    register_system_classes();
    std::lock_guard lock(g_lock);
    std::shared_ptr<WindowClass> c = find_class_locked(name, instance);
    if (!c) {
        SetLastError(1411);
        return FALSE;
    }
    // A null structure only asks whether the class exists. The name returned is the caller's own
    // pointer, so it lives as long as the caller keeps it.
    if (wc)
        *wc = WNDCLASSA{c->style, c->proc, c->class_extra, c->window_extra, c->instance,
                        c->icon, c->cursor, c->background, nullptr, name};
    return TRUE;
}

W32_EXPORT int WINAPI GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    return w ? copy_text(w->cls->name, buffer, size) : 0;
}

// Checks the class and parent and enters the window in the map under the lock, then sends the
// creation messages without it. The window procedure can refuse the window at either message, and
// the caller then gets null.
W32_EXPORT HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title,
                                       DWORD style, int x, int y, int width, int height,
                                       HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    register_system_classes();
    auto w = std::make_shared<Window>();
    {
        std::lock_guard lock(g_lock);
        w->cls = find_class_locked(class_name, instance);
        if (!w->cls) {
            SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
            return nullptr;
        }
        // A window on the desktop is stored as one without a parent, so the desktop needs no entry
        // in the map.
        if (parent == kDesktop) parent = nullptr;
        if (parent && !find_window_locked(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if ((style & WS_CHILD) && !parent) {
            SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
            return nullptr;
        }
        w->handle = reinterpret_cast<HWND>(g_next_handle);
        g_next_handle += 4;
        // Each window has its own copy of the procedure, so replacing it through SetWindowLongPtrA
        // leaves the class and its other windows alone.
        w->proc = w->cls->proc;
        w->parent = parent;
        w->style = style;
        w->ex_style = ex_style;
        w->instance = instance;
        // For a child the menu argument carries the control id; for other windows it is not an id,
        // and 0 is stored.
        w->id = (style & WS_CHILD) ? LONG_PTR(reinterpret_cast<uintptr_t>(menu)) : 0;
        w->text = title && !IS_INTRESOURCE(title) ? title : "";
        w->thread = GetCurrentThreadId();
        w->extra.assign(size_t(std::max(0, w->cls->window_extra)), 0);
        if (!(style & WS_CHILD)) {
            // The default marker in x also replaces y, and the one in width also replaces height,
            // whatever was passed for them.
            if (x == CW_USEDEFAULT) x = y = 32;
            if (width == CW_USEDEFAULT) width = 640, height = 480;
        } else {
            if (x == CW_USEDEFAULT) x = y = 0;
            if (width == CW_USEDEFAULT) width = height = 0;
        }
        // Negative sizes become 0, so the right edge is never left of the left edge.
        w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
        w->invalid = true;
        // Must happen before WM_NCCREATE: the window procedure already uses the handle, and a
        // lookup would otherwise fail.
        g_windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
    }
    HWND hwnd = w->handle;
    // Built after the defaults are filled in, so the procedure sees the real position and not the
    // marker. The param pointer reaches it unchanged.
    CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, LONG(style), title,
                     class_name, ex_style};
    // Make the thread's queue now, so that messages can be posted to the window.
    MSG ignored;
    PeekMessageA(&ignored, reinterpret_cast<HWND>(intptr_t(-1)), WM_NULL, WM_NULL, PM_NOREMOVE);
    // A zero answer to WM_NCCREATE skips WM_CREATE, because the second test is then not evaluated.
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        // Set after the destruction, whose handlers may have changed the last error.
        SetLastError(1400);
        return nullptr;
    }
    // A creation handler may have destroyed the window itself although it reported success.
    if (!IsWindow(hwnd)) return nullptr;
    send_size(hwnd);
    return hwnd;
}

// Order matters: WM_DESTROY reaches the window while its children still exist, then the children
// go, then WM_NCDESTROY is sent. The window stays findable through all of this and leaves the map
// last, so its procedure can still use the handle.
W32_EXPORT BOOL WINAPI DestroyWindow(HWND hwnd) {
    std::vector<HWND> children;
    {
        std::lock_guard lock(g_lock);
        auto w = find_window_locked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only the thread that created the window may destroy it.
        if (w->thread != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        w->style &= ~WS_VISIBLE;
        // Children and owned windows go with it.
        for (const auto& [h, other] : g_windows)
            if (other->parent == hwnd && !other->destroyed) children.push_back(other->handle);
    }
    // Cleared before the messages, so handlers no longer see this window as focused or active. No
    // WM_KILLFOCUS is sent.
    if (t_focus == hwnd) t_focus = nullptr;
    if (t_active == hwnd) t_active = nullptr;
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    // Works on the handles collected earlier, since the lock is free and the map may change. A
    // child that a handler has already destroyed just makes its call return FALSE.
    for (HWND child : children) DestroyWindow(child);
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    kill_window_timers(hwnd);
    std::shared_ptr<Window> gone;
    {
        std::lock_guard lock(g_lock);
        auto it = g_windows.find(reinterpret_cast<uintptr_t>(hwnd));
        // A handler may have destroyed the window in a nested call; then there is nothing left to
        // erase.
        if (it != g_windows.end()) {
            gone = it->second;
            gone->destroyed = true;
            g_windows.erase(it);
        }
    }
    // Only a font the window owns is deleted; one set with WM_SETFONT is stored separately and
    // stays with its sender.
    if (gone && gone->owned_font) DeleteObject(gone->owned_font);
    return TRUE;
}

W32_EXPORT BOOL WINAPI IsWindow(HWND hwnd) { return find_window(hwnd) != nullptr; }

// The default for messages a window procedure does not handle. Each case that reads or writes the
// window locks only for its own block, and the cases that call other window functions run without
// the lock.
W32_EXPORT LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SETTEXT: {
        std::lock_guard lock(g_lock);
        auto win = find_window_locked(hwnd);
        if (!win) return FALSE;
        // Stores a copy, so the sender may free its text; null clears it.
        win->text = l ? reinterpret_cast<LPCSTR>(l) : "";
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard lock(g_lock);
        auto win = find_window_locked(hwnd);
        return win ? copy_text(win->text, reinterpret_cast<LPSTR>(l), int(w)) : 0;
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard lock(g_lock);
        auto win = find_window_locked(hwnd);
        return win ? LRESULT(win->text.size()) : 0;
    }
    case WM_SETFONT: {
        std::lock_guard lock(g_lock);
        if (auto win = find_window_locked(hwnd)) win->font = reinterpret_cast<HFONT>(w);
        return 0;
    }
    case WM_GETFONT: {
        std::lock_guard lock(g_lock);
        auto win = find_window_locked(hwnd);
        return win ? reinterpret_cast<LRESULT>(win->font) : 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // The pair runs even though nothing is drawn, so a procedure that ignores WM_PAINT still
        // goes through the normal paint sequence.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_SYSCOMMAND:
        // The low four bits of the command are not part of its code, so they are masked out first:
        // 0xF063 still counts as SC_CLOSE, 0xF060.
        if ((w & 0xFFF0) == SC_CLOSE) SendMessageA(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    default:
        return 0;
    }
}

W32_EXPORT LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    return proc ? proc(hwnd, message, w, l) : 0;
}

// Looks at dialog words first, then the negative standard indexes, then the extra bytes. The order
// matters because the dialog indexes are not negative and would otherwise be taken as offsets.
W32_EXPORT LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (LONG_PTR* word = dialog_word(*w, index)) return *word;
    if (is_dialog_proc(*w, index)) return reinterpret_cast<LONG_PTR>(w->dlg_proc);
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return LONG_PTR(w->style);
    case GWL_EXSTYLE: return LONG_PTR(w->ex_style);
    case GWLP_USERDATA: return w->user_data;
    }
    // The whole value must fit: with 16 extra bytes and 8-byte words, index 8 is valid and index
    // 12 is not. Testing for negative first keeps the cast to size_t from wrapping.
    if (index < 0 || size_t(index) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(1413);  // ERROR_INVALID_INDEX
        return 0;
    }
    LONG_PTR value;
    // The offset need not be aligned, so the value is copied and not read through a cast pointer.
    memcpy(&value, w->extra.data() + index, sizeof value);
    return value;
}

// Returns the previous value, with the same lookup order as the getter. A previous value of 0
// looks the same as a failure.
W32_EXPORT LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    if (LONG_PTR* word = dialog_word(*w, index)) {
        old = *word;
        *word = value;
        return old;
    }
    if (is_dialog_proc(*w, index)) {
        old = reinterpret_cast<LONG_PTR>(w->dlg_proc);
        w->dlg_proc = reinterpret_cast<DLGPROC>(value);
        return old;
    }
    switch (index) {
    case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
    case GWLP_ID:
        old = w->id;
        w->id = value;
        return old;
    case GWL_STYLE:
        old = LONG_PTR(w->style);
        w->style = DWORD(value);
        return old;
    case GWL_EXSTYLE:
        old = LONG_PTR(w->ex_style);
        w->ex_style = DWORD(value);
        return old;
    case GWLP_USERDATA:
        old = w->user_data;
        w->user_data = value;
        return old;
    }
    if (index < 0 || size_t(index) + sizeof(LONG_PTR) > w->extra.size()) {
        SetLastError(1413);
        return 0;
    }
    // The old value is read before the new one overwrites the same bytes.
    memcpy(&old, w->extra.data() + index, sizeof old);
    memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
}

W32_EXPORT LONG WINAPI GetWindowLongA(HWND hwnd, int index) {
    return LONG(GetWindowLongPtrA(hwnd, index));
}

W32_EXPORT LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value) {
    return LONG(SetWindowLongPtrA(hwnd, index, value));
}

W32_EXPORT HWND WINAPI GetParent(HWND hwnd) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    // For a window without WS_CHILD this is the owner passed at creation.
    return w ? w->parent : nullptr;
}

W32_EXPORT HWND WINAPI GetDesktopWindow(void) { return kDesktop; }

W32_EXPORT HWND WINAPI GetWindow(HWND hwnd, UINT command) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    if (!w) return nullptr;
    auto is_child_of = [](const Window& c, HWND parent) {
        return !c.destroyed && (c.style & WS_CHILD) && c.parent == parent;
    };
    if (command == GW_CHILD) {
        // The map is sorted by handle, so the first match is the child created earliest.
        for (const auto& [h, other] : g_windows)
            if (is_child_of(*other, hwnd)) return other->handle;
        return nullptr;
    }
    if (command == GW_HWNDNEXT && (w->style & WS_CHILD)) {
        // Starts just behind this handle, so the next sibling is the one created next. Repeating
        // the call visits the children in order of creation and ends with null.
        for (auto it = g_windows.upper_bound(reinterpret_cast<uintptr_t>(hwnd)); it != g_windows.end(); ++it)
            if (is_child_of(*it->second, w->parent)) return it->second->handle;
    }
    return nullptr;
}

W32_EXPORT HWND WINAPI GetActiveWindow(void) { return IsWindow(t_active) ? t_active : nullptr; }

W32_EXPORT HWND WINAPI SetActiveWindow(HWND hwnd) {
    HWND old = GetActiveWindow();
    // An invalid handle leaves the active window as it was. A null result can also mean that none
    // was active before.
    if (!IsWindow(hwnd)) return nullptr;
    t_active = hwnd;
    return old;
}

W32_EXPORT HWND WINAPI FindWindowA(LPCSTR class_name, LPCSTR title) {
    std::lock_guard lock(g_lock);
    for (const auto& [h, w] : g_windows) {
        // Finds top-level windows only. A null class or title matches anything; the title must
        // match exactly, with case, and the oldest match wins.
        if (w->destroyed || (w->style & WS_CHILD)) continue;
        if (class_name && !class_is(*w->cls, class_name)) continue;
        if (title && w->text != title) continue;
        return w->handle;
    }
    return nullptr;
}

W32_EXPORT HWND WINAPI GetDlgItem(HWND dialog, int id) {
    std::lock_guard lock(g_lock);
    // Looks at direct children only. When ids repeat, the control created first is returned.
    for (const auto& [h, w] : g_windows)
        if (w->parent == dialog && (w->style & WS_CHILD) && w->id == id && !w->destroyed)
            return w->handle;
    SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
    return nullptr;
}

W32_EXPORT int WINAPI GetDlgCtrlID(HWND hwnd) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    return w ? int(w->id) : 0;
}

W32_EXPORT DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    if (!w) return 0;
    if (process_id) *process_id = GetCurrentProcessId();
    return w->thread;
}

W32_EXPORT BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Goes through the window procedure, so a control can react to its new text or refuse it.
    return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

W32_EXPORT int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // Leaves an empty string behind when the procedure does not fill the buffer.
    buffer[0] = 0;
    return int(SendMessageA(hwnd, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(buffer)));
}

W32_EXPORT int WINAPI GetWindowTextLengthA(HWND hwnd) {
    return int(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// Returns whether the window was visible before, not whether the call worked.
W32_EXPORT BOOL WINAPI ShowWindow(HWND hwnd, int command) {
    bool was_visible;
    bool visible = command != SW_HIDE;
    // Some commands show the window without making it active; SW_SHOWMINIMIZED is not among them,
    // so it does activate.
    bool activates = visible && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                     command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE;
    {
        std::lock_guard lock(g_lock);
        auto w = find_window_locked(hwnd);
        if (!w) return FALSE;
        was_visible = (w->style & WS_VISIBLE) != 0;
        w->style = visible ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
        bool minimized = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED ||
                         command == SW_SHOWMINNOACTIVE;
        if (minimized) w->style |= WS_MINIMIZE;
        else if (command != SW_HIDE && command != SW_SHOWNA && command != SW_SHOW) w->style &= ~WS_MINIMIZE;
        if (visible) w->invalid = true;
        // A child never becomes the active window.
        if (activates && !(w->style & WS_CHILD)) t_active = hwnd;
    }
    // Sent only when the visibility changed, so showing a visible window again stays silent.
    if (visible != was_visible) SendMessageA(hwnd, WM_SHOWWINDOW, visible, 0);
    return was_visible;
}

W32_EXPORT BOOL WINAPI UpdateWindow(HWND hwnd) {
    bool paint;
    {
        std::lock_guard lock(g_lock);
        auto w = find_window_locked(hwnd);
        if (!w) return FALSE;
        // The decision is taken under the lock and the message sent after it, as the paint handler
        // needs the lock itself.
        paint = w->invalid && (w->style & WS_VISIBLE);
    }
    if (paint) SendMessageA(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

W32_EXPORT BOOL WINAPI IsWindowVisible(HWND hwnd) {
    std::lock_guard lock(g_lock);
    // A child is visible only if every parent up to its top-level window is. The walk stops at the
    // first window without WS_CHILD, so a hidden owner does not hide the window it owns.
    for (int depth = 0; depth < 64; ++depth) {
        auto w = find_window_locked(hwnd);
        if (!w || !(w->style & WS_VISIBLE)) return FALSE;
        if (!(w->style & WS_CHILD)) return TRUE;
        hwnd = w->parent;
    }
    return FALSE;
}

W32_EXPORT BOOL WINAPI IsIconic(HWND hwnd) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    return w && (w->style & WS_MINIMIZE);
}

W32_EXPORT BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
    bool was_disabled;
    {
        std::lock_guard lock(g_lock);
        auto w = find_window_locked(hwnd);
        if (!w) return FALSE;
        was_disabled = (w->style & WS_DISABLED) != 0;
        w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
    }
    // True exactly when the state changed: a disabled window being enabled (1 and 1) or an enabled
    // one being disabled (0 and 0).
    if (was_disabled == bool(enable)) SendMessageA(hwnd, WM_ENABLE, enable, 0);
    return was_disabled;
}

W32_EXPORT BOOL WINAPI IsWindowEnabled(HWND hwnd) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    return w && !(w->style & WS_DISABLED);
}

W32_EXPORT HWND WINAPI SetFocus(HWND hwnd) {
    HWND old = t_focus;
    if (hwnd && !IsWindow(hwnd)) return nullptr;
    // Stored before the messages go out, so GetFocus in either handler already gives the new
    // window. A null handle takes the focus away from the old window and gives it to none.
    t_focus = hwnd;
    if (old && old != hwnd) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd && old != hwnd) SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

W32_EXPORT HWND WINAPI GetFocus(void) { return IsWindow(t_focus) ? t_focus : nullptr; }

W32_EXPORT BOOL WINAPI SetForegroundWindow(HWND hwnd) { return IsWindow(hwnd); }

W32_EXPORT BOOL WINAPI InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    if (!w) return FALSE;
    // The rectangle is ignored: the whole window is marked for painting.
    w->invalid = true;
    return TRUE;
}

W32_EXPORT BOOL WINAPI SetWindowPos(HWND hwnd, HWND, int x, int y, int width, int height, UINT flags) {
    bool moved = false, sized = false;
    {
        std::lock_guard lock(g_lock);
        auto w = find_window_locked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        RECT r = w->rect;
        if (!(flags & SWP_NOMOVE)) {
            moved = r.left != x || r.top != y;
            // Moving keeps the size: {10, 20, 110, 70} moved to (30, 40) becomes {30, 40, 130,
            // 90}.
            r = {x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
        }
        if (!(flags & SWP_NOSIZE)) {
            sized = r.right - r.left != width || r.bottom - r.top != height;
            // Measured from the corner already moved above, so the move must come first. Resizing
            // that rectangle to 50 by 50 gives {30, 40, 80, 90}.
            r.right = r.left + std::max(0, width);
            r.bottom = r.top + std::max(0, height);
        }
        w->rect = r;
        if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    }
    // Messages go out only for a real change and after the lock is released, with the new
    // rectangle already stored.
    if (moved) SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
    if (sized) send_size(hwnd);
    return TRUE;
}

W32_EXPORT BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

W32_EXPORT BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    if (hwnd == kDesktop) {
        *rect = {0, 0, kScreenWidth, kScreenHeight};
        return TRUE;
    }
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The origin is converted to the screen, while the size comes straight from the stored
    // rectangle, whatever its coordinates are relative to.
    POINT o = window_origin_locked(*w);
    *rect = {o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

W32_EXPORT BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
    if (!rect) return FALSE;
    if (hwnd == kDesktop) {
        *rect = {0, 0, kScreenWidth, kScreenHeight};
        return TRUE;
    }
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The client area starts at (0, 0) and loses the frame on both sides: a 200 by 100 caption
    // window leaves 194 by 75. A window smaller than its frame gives 0, not a negative size.
    RECT f = frame_of(w->style, w->ex_style);
    *rect = {0, 0, std::max<LONG>(0, w->rect.right - w->rect.left - f.left - f.right),
             std::max<LONG>(0, w->rect.bottom - w->rect.top - f.top - f.bottom)};
    return TRUE;
}

W32_EXPORT BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD ex_style) {
    if (!rect) return FALSE;
    // The reverse of GetClientRect: a client of 194 by 75 at (0, 0) grows to {-3, -22, 197, 78},
    // which is 200 by 100 again.
    RECT f = frame_of(style, ex_style);
    rect->left -= f.left;
    rect->top -= f.top;
    rect->right += f.right;
    rect->bottom += f.bottom;
    return TRUE;
}

namespace {
// Moves the point by the window's client origin: sign 1 from client to
// screen coordinates, -1 back.
BOOL shift_by_client_origin(HWND hwnd, LPPOINT point, LONG sign) {
    if (!point) return FALSE;
    // The desktop starts at the screen origin, so its client and screen coordinates are the same.
    if (hwnd == kDesktop) return TRUE;
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    if (!w) return FALSE;
    POINT o = client_origin_locked(*w);
    point->x += sign * o.x;
    point->y += sign * o.y;
    return TRUE;
}
} // namespace

W32_EXPORT BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point) { return shift_by_client_origin(hwnd, point, 1); }

W32_EXPORT BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) { return shift_by_client_origin(hwnd, point, -1); }

W32_EXPORT int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    // Mapping (0, 0) to the screen gives each window's client origin. Null and the desktop stand
    // for the screen and keep (0, 0).
    POINT a{0, 0}, b{0, 0};
    if (from && from != kDesktop && !ClientToScreen(from, &a)) return 0;
    if (to && to != kDesktop && !ClientToScreen(to, &b)) return 0;
    // With client origins at (103, 72) and (53, 42), each point moves by (50, 30).
    LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    SetLastError(0);
    // The horizontal shift is in the low 16 bits and the vertical one in the high 16 bits.
    return MAKELONG(dx, dy);
}

namespace w32 {
// Turns an integer name into text such as "#101", so both kinds share one map. A string "#101"
// therefore means the same entry as the integer 101. Null counts as the integer 0, so callers that
// do not want that check first.
std::string name_key(LPCSTR name) {
    return IS_INTRESOURCE(name) ? "#" + std::to_string(uintptr_t(name)) : std::string(name);
}
} // namespace w32

namespace {
// Finds the property of the window (lock held); false when there is none.
bool find_prop(const std::shared_ptr<Window>& w, LPCSTR name, std::map<std::string, HANDLE>::iterator& it) {
    // Accepts a null window, so callers can pass a failed lookup straight on. The iterator is set
    // only when both arguments are there, and it may be used only after true and under the lock.
    if (!w || !name) return false;
    it = w->props.find(name_key(name));
    return it != w->props.end();
}
} // namespace

W32_EXPORT BOOL WINAPI SetPropA(HWND hwnd, LPCSTR name, HANDLE data) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    if (!w || !name) return FALSE;
    // Setting a name again replaces its handle. The window only stores the handle and does not
    // close or free it.
    w->props[name_key(name)] = data;
    return TRUE;
}

W32_EXPORT HANDLE WINAPI GetPropA(HWND hwnd, LPCSTR name) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    std::map<std::string, HANDLE>::iterator it;
    return find_prop(w, name, it) ? it->second : nullptr;
}

W32_EXPORT HANDLE WINAPI RemovePropA(HWND hwnd, LPCSTR name) {
    std::lock_guard lock(g_lock);
    auto w = find_window_locked(hwnd);
    std::map<std::string, HANDLE>::iterator it;
    if (!find_prop(w, name, it)) return nullptr;
    // Read before the erase, which makes the iterator invalid. The handle goes back to the caller,
    // who still has to release what it refers to.
    HANDLE data = it->second;
    w->props.erase(it);
    return data;
}
