// What surrounds the windows: headless drawing objects and metrics,
// images from a module's resources, message boxes, the start-up
// information, the command line and the signals that close the main window.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "internal.h"
#include "w32/codepage.h"
#include "w32/resource.h"
#include "window_internal.h"

namespace w32 {
namespace {

// Tells apart the objects that share one handle type, so that GetObjectA knows which structure to
// fill. Cursors are kept as Icon.
enum class GdiKind { Brush, Font, Bitmap, Icon, Pen };

// One structure serves all kinds, and a handle is simply its address. Brushes use the colour,
// images the size and fonts the LOGFONTA; no pixels are stored.
struct GdiObject {
    GdiKind kind;
    COLORREF colour = 0;
    LONG width = 0;
    LONG height = 0;
    LOGFONTA font{};
    // Set for objects that callers share, both the stock ones and loaded icons and cursors.
    // DeleteObject leaves these alone.
    bool stock = false;
};

// Remembers only the settings a program reads back; nothing is drawn. GetDC creates it and
// ReleaseDC frees it.
struct Dc {
    HWND window = nullptr;
    // Not owned: releasing the device context does not delete the object. There is one slot for
    // all kinds, null until the first selection.
    HGDIOBJ selected = nullptr;
    COLORREF background = RGB(255, 255, 255);
    COLORREF text = 0;
    int mode = OPAQUE;
};

// The casts check neither kind nor validity, so a handle must come from this code and must not
// have been deleted.
HGDIOBJ handle_of(GdiObject* o) { return reinterpret_cast<HGDIOBJ>(o); }
GdiObject* object_of(HGDIOBJ h) { return reinterpret_cast<GdiObject*>(h); }
Dc* dc_of(HDC h) { return reinterpret_cast<Dc*>(h); }

// The object is meant to live as long as the process, which the stock flag ensures against
// DeleteObject.
HGDIOBJ make_stock(GdiKind kind, COLORREF colour = 0) {
    auto* o = new GdiObject{kind};
    o->colour = colour;
    o->stock = true;
    return handle_of(o);
}

COLORREF system_colour(int index) {
    switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    default: return RGB(192, 192, 192);
    }
}

HGDIOBJ make_image(HINSTANCE instance, LPCSTR name, LPCSTR type, GdiKind kind, int width, int height) {
    // Icons and cursors of the system are always there.
    if (!instance && IS_INTRESOURCE(name) && kind != GdiKind::Bitmap) {
        auto* o = new GdiObject{kind};
        // A size of 0 asks for the default of 32; each dimension is decided separately.
        o->width = width ? width : 32;
        o->height = height ? height : 32;
        return handle_of(o);
    }
    HRSRC r = FindResourceA(instance, name, type);
    // A missing resource gives a null handle, which load_image passes on without remembering it.
    if (!r) return nullptr;
    auto* o = new GdiObject{kind};
    // A bitmap's data begins with its width and height.
    const auto* data = static_cast<const LONG*>(LockResource(LoadResource(instance, r)));
    // Both numbers are read only if the resource is long enough to hold them. A shorter bitmap
    // takes the requested or default size instead.
    if (kind == GdiKind::Bitmap && SizeofResource(instance, r) >= 2 * sizeof(LONG)) {
        o->width = data[0];
        o->height = data[1];
    } else {
        o->width = width ? width : 32;
        o->height = height ? height : 32;
    }
    return handle_of(o);
}

// Icons and cursors are shared: loading one again gives the same object,
// which lives as long as the process (deleting it does nothing). Bitmaps
// belong to their caller.
HGDIOBJ load_image(HINSTANCE instance, LPCSTR name, LPCSTR type, GdiKind kind, int width, int height) {
    // Every call makes a new bitmap without the stock flag, so the caller's DeleteObject really
    // frees it.
    if (kind == GdiKind::Bitmap) return make_image(instance, name, type, kind, width, height);
    // The mutex and the map are allocated and never destroyed, so a thread still loading an image
    // during process exit does not find them gone.
    static std::mutex& lock = *new std::mutex;
    static auto& shared = *new std::map<std::string, HGDIOBJ>;
    // The size is part of the key as requested: 0x0 and 32x32 are two entries, though both yield
    // an icon of 32 by 32. The type goes in as its pointer value, which suits the RT_ constants,
    // since these are numbers in pointer form.
    std::string key = std::to_string(uintptr_t(instance)) + "|" + name_key(name) + "|" +
                      std::to_string(uintptr_t(type)) + "|" + std::to_string(width) + "x" + std::to_string(height);
    // Held while the image is made as well, so two threads asking for the same image cannot each
    // create one.
    std::lock_guard guard(lock);
    auto it = shared.find(key);
    if (it != shared.end()) return it->second;
    HGDIOBJ image = make_image(instance, name, type, kind, width, height);
    if (image) {
        // Has to be marked before anyone gets the handle; otherwise one caller's DeleteObject
        // would free an image that the map still hands out.
        object_of(image)->stock = true;
        shared[key] = image;
    }
    return image;
}

std::atomic<w32_message_box_hook> g_box_hook{nullptr};

// Signals that close the main window, or stop a service.
std::atomic<HWND> g_close_window{nullptr};
// Takes SIGTERM only, and comes before the window; SIGINT still goes to the window.
std::atomic<void (*)()> g_signal_stop{nullptr};
std::atomic<void (*)()> g_close_hook{nullptr};
// Carries signal numbers from the handler, which writes to [1], to the watcher thread, which reads
// from [0].
int g_signal_pipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions. write is one; posting messages or
// running hooks is not, so just the number is passed on, and it fits in a byte (SIGTERM is 15).
void on_signal(int number) {
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
    (void)ignored;
}

// Handles the signals one at a time on an ordinary thread. For each, the first that applies wins:
// the stop function, the window, the default action.
void signal_watcher() {
    for (;;) {
        unsigned char number;
        ssize_t n = read(g_signal_pipe[0], &number, 1);
        // An interrupted read has not lost anything and is simply repeated; any other error, or
        // the end of the pipe, ends the thread.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        void (*stop)() = g_signal_stop.load();
        if (stop && number == SIGTERM) {
            stop();
            continue;
        }
        HWND window = g_close_window.load();
        // The close is only posted, so the window's own thread handles it in its message loop. If
        // posting fails, for instance because the window is gone, the default action below
        // applies.
        if (window && PostMessageA(window, WM_CLOSE, 0, 0)) {
            // Runs on the watcher thread, after the message has been posted.
            if (void (*hook)() = g_close_hook.load()) hook();
            continue;
        }
        // Nobody to tell: the signal does what it would have done.
        signal(number, SIG_DFL);
        // The default action must be restored first, or on_signal would catch the raised signal
        // and send it round again. For SIGINT and SIGTERM this ends the process.
        raise(number);
    }
}

// The order matters: pipe, reader, then handlers, so a signal never reaches on_signal before there
// is a pipe to write to. If the pipe cannot be made, no handler is installed and the signals keep
// their earlier effect; later calls do not try again.
void watch_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        // O_CLOEXEC keeps the pipe from being inherited by programs that the process starts.
        if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
        std::thread(signal_watcher).detach();
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        // System calls interrupted by these signals are resumed where the system allows it,
        // instead of failing with EINTR in unrelated threads.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    });
}

// Puts a word of the command line in double quotes when the splitting
// rules would otherwise change it.
std::string quote_word(const std::string& word) {
    // A backslash alone does not call for quotes: C:\dir stays as it is, while C:\a b becomes
    // "C:\\a b". An empty word must be quoted, or it would vanish from the line.
    bool plain = !word.empty() && word[0] != '"' && word.find_first_of(" \r\n\"") == std::string::npos;
    if (plain) return word;
    std::string out = "\"";
    for (size_t i = 0; i < word.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        // The second byte of a double-byte character can have the value of a backslash. Both bytes
        // are copied together so that it is not escaped as one.
        if (IsDBCSLeadByte(c) && i + 1 < word.size()) {
            out += word[i];
            out += word[++i];
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += word[i];
    }
    return out + "\"";
}

} // namespace

void set_signal_stop(void (*stop)()) {
    // Stored before watching starts, so the first SIGTERM already finds it. Passing null removes
    // the function but leaves the signals watched.
    g_signal_stop = stop;
    if (stop) watch_signals();
}

std::string command_line_of(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        // Works as a test for the first word because quote_word never returns an empty string. The
        // words app, an empty one and a b give: app "" "a b".
        if (!line.empty()) line += ' ';
        line += quote_word(w);
    }
    return line;
}

} // namespace w32

using namespace w32;

// Each call allocates a new context with default settings, even for the same window, and each has
// to be released.
W32_EXPORT HDC WINAPI GetDC(HWND window) {
    auto* dc = new Dc;
    dc->window = window;
    return reinterpret_cast<HDC>(dc);
}

// The window is not needed, as the context stands alone. A null handle is accepted and does
// nothing.
W32_EXPORT int WINAPI ReleaseDC(HWND, HDC dc) {
    delete dc_of(dc);
    return 1;
}

W32_EXPORT HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    {
        // The lock covers only clearing the flag that asks for a repaint, and is released before
        // the other window functions are called.
        std::lock_guard lock(window_lock());
        if (auto w = find_window_locked(window)) w->invalid = false;
    }
    HDC dc = GetDC(window);
    // Without a PAINTSTRUCT, EndPaint has no handle to release, and the returned context remains
    // the caller's to free.
    if (paint) {
        *paint = PAINTSTRUCT{};
        paint->hdc = dc;
        GetClientRect(window, &paint->rcPaint);
    }
    return dc;
}

W32_EXPORT BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (paint) ReleaseDC(window, paint->hdc);
    return TRUE;
}

// The new context copies nothing from the given one. It belongs to no window, and DeleteDC frees
// it just as ReleaseDC would.
W32_EXPORT HDC WINAPI CreateCompatibleDC(HDC) { return GetDC(nullptr); }
W32_EXPORT BOOL WINAPI DeleteDC(HDC dc) { return ReleaseDC(nullptr, dc); }

W32_EXPORT HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
    if (!dc || !object) return nullptr;
    HGDIOBJ old = dc_of(dc)->selected;
    dc_of(dc)->selected = object;
    // The first selection reports the system font as the previous object, so a program that checks
    // the result or selects it back later has a valid handle.
    return old ? old : GetStockObject(SYSTEM_FONT);
}

W32_EXPORT BOOL WINAPI DeleteObject(HGDIOBJ object) {
    if (!object) return FALSE;
    // Deleting a shared object still reports success, although it stays usable.
    if (!object_of(object)->stock) delete object_of(object);
    return TRUE;
}

W32_EXPORT HGDIOBJ WINAPI GetStockObject(int index) {
    // All four objects are made on the first call, and later calls return the same handles.
    // Unlisted indexes give null.
    static HGDIOBJ white = make_stock(GdiKind::Brush, RGB(255, 255, 255));
    static HGDIOBJ black = make_stock(GdiKind::Brush, 0);
    static HGDIOBJ font = make_stock(GdiKind::Font);
    static HGDIOBJ fixed = make_stock(GdiKind::Font);
    switch (index) {
    case WHITE_BRUSH: return white;
    case BLACK_BRUSH: return black;
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT: return fixed;
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: return font;
    default: return nullptr;
    }
}

W32_EXPORT int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
    if (!object) return 0;
    GdiObject* o = object_of(object);
    if (o->kind == GdiKind::Bitmap) {
        // A null buffer asks only for the size needed; a buffer that is too small gets nothing and
        // the answer is 0.
        if (!buffer) return sizeof(BITMAP);
        if (size < int(sizeof(BITMAP))) return 0;
        // Rows of 24-bit pixels are rounded up to whole 32-bit units: a width of 10 needs 240
        // bits, and (240 + 31) / 32 is 8 units, or 32 bytes. The pointer to the bits is null, as
        // there are no pixels.
        BITMAP bm{0, o->width, o->height, ((o->width * 24 + 31) / 32) * 4, 1, 24, nullptr};
        memcpy(buffer, &bm, sizeof bm);
        return sizeof bm;
    }
    if (o->kind == GdiKind::Font) {
        if (!buffer) return sizeof(LOGFONTA);
        if (size < int(sizeof(LOGFONTA))) return 0;
        memcpy(buffer, &o->font, sizeof o->font);
        return sizeof o->font;
    }
    return 0;
}

W32_EXPORT HBRUSH WINAPI CreateSolidBrush(COLORREF colour) {
    auto* o = new GdiObject{GdiKind::Brush};
    o->colour = colour;
    return handle_of(o);
}

W32_EXPORT HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font) {
    if (!font) return nullptr;
    auto* o = new GdiObject{GdiKind::Font};
    // The description is copied, so the caller's structure may go away; GetObjectA returns it
    // unchanged.
    o->font = *font;
    return handle_of(o);
}

W32_EXPORT DWORD WINAPI GetSysColor(int index) { return system_colour(index); }

W32_EXPORT HBRUSH WINAPI GetSysColorBrush(int index) {
    // Filled once with stock brushes, so callers share them and DeleteObject does not free them.
    // An index outside the table gives null.
    static HGDIOBJ brushes[32];
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 32; ++i) brushes[i] = make_stock(GdiKind::Brush, system_colour(i));
    });
    return index >= 0 && index < 32 ? brushes[index] : nullptr;
}

W32_EXPORT COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour) {
    // Cannot be mistaken for a colour made by RGB, which uses only the low 24 bits.
    if (!dc) return 0xFFFFFFFF;
    COLORREF old = dc_of(dc)->background;
    dc_of(dc)->background = colour;
    return old;
}

W32_EXPORT COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour) {
    if (!dc) return 0xFFFFFFFF;
    COLORREF old = dc_of(dc)->text;
    dc_of(dc)->text = colour;
    return old;
}

W32_EXPORT int WINAPI SetBkMode(HDC dc, int mode) {
    if (!dc) return 0;
    int old = dc_of(dc)->mode;
    dc_of(dc)->mode = mode;
    return old;
}

W32_EXPORT BOOL WINAPI GetTextMetricsA(HDC, LPTEXTMETRICA metrics) {
    if (!metrics) return FALSE;
    *metrics = TEXTMETRICA{};
    // Uses the same height and width constants as GetTextExtentPoint32A, so a layout computed from
    // either agrees.
    metrics->tmHeight = kTextHeight;
    metrics->tmAscent = 10;
    metrics->tmDescent = 3;
    metrics->tmExternalLeading = kExternalLeading;
    metrics->tmAveCharWidth = kCharWidth;
    metrics->tmMaxCharWidth = kCharWidth;
    metrics->tmWeight = 400;
    metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
    metrics->tmFirstChar = 0x20;
    metrics->tmLastChar = 0xFF;
    metrics->tmDefaultChar = '?';
    metrics->tmBreakChar = ' ';
    return TRUE;
}

W32_EXPORT BOOL WINAPI GetTextExtentPoint32A(HDC, LPCSTR text, int length, LPSIZE size) {
    if (!size) return FALSE;
    // A negative length means that the text ends at its zero byte. The width counts bytes, so a
    // double-byte character takes two cells.
    if (length < 0) length = text ? int(strlen(text)) : 0;
    *size = SIZE{length * kCharWidth, kTextHeight};
    return TRUE;
}

// Copies nothing; the result says only whether both contexts were given.
W32_EXPORT BOOL WINAPI BitBlt(HDC dc, int, int, int, int, HDC source, int, int, DWORD) {
    return dc && source;
}

W32_EXPORT BOOL WINAPI TextOutA(HDC dc, int, int, LPCSTR, int) { return dc != nullptr; }

W32_EXPORT HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
    return load_image(instance, name, RT_ICON, GdiKind::Icon, 0, 0);
}

W32_EXPORT HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
    return load_image(instance, name, RT_CURSOR, GdiKind::Icon, 0, 0);
}

W32_EXPORT HBITMAP WINAPI LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    return load_image(instance, name, RT_BITMAP, GdiKind::Bitmap, 0, 0);
}

W32_EXPORT HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height,
                                    UINT) {
    switch (type) {
    // Bitmaps keep the size stored in the resource; the requested one applies to icons and cursors
    // only.
    case IMAGE_BITMAP: return load_image(instance, name, RT_BITMAP, GdiKind::Bitmap, 0, 0);
    case IMAGE_ICON: return load_image(instance, name, RT_ICON, GdiKind::Icon, width, height);
    case IMAGE_CURSOR: return load_image(instance, name, RT_CURSOR, GdiKind::Icon, width, height);
    default: return nullptr;
    }
}

// Loaded icons carry the stock flag, so this succeeds without freeing them.
W32_EXPORT BOOL WINAPI DestroyIcon(HICON icon) { return DeleteObject(icon); }

namespace {
std::atomic<HCURSOR> g_cursor{nullptr};
} // namespace

W32_EXPORT HCURSOR WINAPI SetCursor(HCURSOR cursor) {
    // Goes through GetCursor, so the caller gets the arrow rather than null when no cursor was
    // set.
    HCURSOR old = GetCursor();
    g_cursor = cursor;
    return old;
}

W32_EXPORT HCURSOR WINAPI GetCursor(void) {
    HCURSOR c = g_cursor.load();
    return c ? c : LoadCursorA(nullptr, IDC_ARROW);
}

W32_EXPORT int WINAPI GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: return kScreenWidth;
    case SM_CYSCREEN: return kScreenHeight;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
    }
}

W32_EXPORT BOOL WINAPI SystemParametersInfoA(UINT action, UINT, PVOID data, UINT) {
    // Answers only the work area, which is the screen without the taskbar's strip at the bottom;
    // other actions fail.
    if (action != SPI_GETWORKAREA || !data) return FALSE;
    *static_cast<RECT*>(data) = RECT{0, 0, kScreenWidth, kScreenHeight - kTaskbarHeight};
    return TRUE;
}

W32_EXPORT int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // The row is the set of buttons, the column the default button. Sets with fewer than three
    // buttons repeat their last one, so every column has an answer.
    static const int kButtons[6][3] = {{IDOK, IDOK, IDOK},          {IDOK, IDCANCEL, IDCANCEL},
                                       {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                       {IDYES, IDNO, IDNO},          {IDRETRY, IDCANCEL, IDCANCEL}};
    fprintf(stderr, "%s\n%s\n", caption ? caption : "Error", text ? text : "");
    fflush(stderr);
    // The text has already gone to stderr by now. The hook gets the caller's own pointers, which
    // may be null, and its answer replaces the default button.
    if (w32_message_box_hook hook = g_box_hook.load()) return hook(owner, text, caption, type);
    UINT set = type & 0x0F;
    // These bits number the default button from 0. For type 0x104 the set is 4 and the button 1,
    // which gives IDNO. Values outside the table give IDOK.
    UINT button = (type >> 8) & 0x0F;
    return set < 6 && button < 3 ? kButtons[set][button] : IDOK;
}

W32_EXPORT BOOL WINAPI MessageBeep(UINT) { return TRUE; }

W32_EXPORT void WINAPI GetStartupInfoA(LPSTARTUPINFOA info) {
    if (!info) return;
    *info = STARTUPINFOA{};
    info->cb = sizeof *info;
    info->wShowWindow = SW_SHOWDEFAULT;
}

W32_EXPORT LPSTR WINAPI GetCommandLineA(void) {
    // Built once and kept, so every call returns the same pointer, and a change the caller makes
    // to the text is seen by later callers.
    static std::string line;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string raw;
        read_file("/proc/self/cmdline", raw);
        std::vector<std::string> words;
        size_t start = 0;
        // The system separates the arguments with zero bytes. Two in a row mean an empty argument,
        // which is kept as a word; a last one without its zero runs to the end of the data.
        while (start < raw.size()) {
            size_t end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            words.push_back(raw.substr(start, end - start));
            start = end + 1;
        }
        line = command_line_of(words);
    });
    return line.data();
}

// Null removes the hook, and message boxes answer with their default button again.
W32_EXPORT void w32_set_message_box_hook(w32_message_box_hook hook) { g_box_hook = hook; }

W32_EXPORT void w32_close_on_signals(HWND window) {
    // Null withdraws the window. Handlers already installed stay, and a signal that finds neither
    // window nor stop function takes its default action.
    g_close_window = window;
    if (window) watch_signals();
}

// Only stores the hook; the signals are not watched until a window or a stop function is set.
W32_EXPORT void w32_on_close_signal(void (*hook)(void)) { g_close_hook = hook; }
