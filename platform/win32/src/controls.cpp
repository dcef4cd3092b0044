// The standard controls: static, edit (multi-line text model with lines
// separated by CR LF), button, list box, combo box and progress bar. Their state
// lives with the window and is touched only on the window's thread.

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <vector>

#include "window_internal.h"

namespace w32 {
namespace {

// Gives a window's control state, making a default T on first use, so even the first message of a
// window finds one. Null means that the window is not known. The cast is unchecked: each procedure
// must ask for the same T on every call for a window. The lock covers only the lookup. The
// returned pointer keeps the state alive for as long as the caller holds it, and its fields are
// then used without the lock, which is why only the window's thread may touch them.
template <class T>
std::shared_ptr<T> state_of(HWND hwnd) {
    std::lock_guard lock(window_lock());
    std::shared_ptr<Window> w = find_window_locked(hwnd);
    if (!w) return nullptr;
    if (!w->control) w->control = std::make_shared<T>();
    return std::static_pointer_cast<T>(w->control);
}

// Sends WM_COMMAND with the control's id in the low word, the notification code in the high word
// and the control's handle in l. SendMessageA returns only after the parent has handled it, and
// the parent may send messages back to the control meanwhile, so callers bring their state up to
// date first.
void notify_parent(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (parent) SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code),
                             reinterpret_cast<LPARAM>(hwnd));
}

// Edit control.
struct EditState {
    std::string text;
    // Both are byte offsets into the text and must not exceed its size, since EM_REPLACESEL passes
    // them straight to std::string::replace, which throws when the start is out of range.
    size_t start = 0;  // selection, start <= end
    size_t end = 0;
    // Enforced only by EM_REPLACESEL; WM_CREATE and WM_SETTEXT store longer text whole.
    size_t limit = 32767;
    bool read_only = false;
};

// Start of every line of the text.
std::vector<size_t> line_starts(const std::string& text) {
    std::vector<size_t> starts{0};
    // Comparing i + 1 avoids size() - 1, which would wrap around for an empty text. "a\r\nb" gives
    // {0, 3}, and a text ending in CR LF gets a last, empty line that starts at the text's size.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') starts.push_back(i + 2);
    return starts;
}

size_t line_of(const std::vector<size_t>& starts, size_t index) {
    return size_t(std::upper_bound(starts.begin(), starts.end(), index) - starts.begin()) - 1;
}

// The CR LF is not counted. The last line has none and runs to the end of the text; a start equal
// to the text's size gives 0.
size_t line_length(const std::string& text, size_t start) {
    size_t end = text.find("\r\n", start);
    return (end == std::string::npos ? text.size() : end) - start;
}

} // namespace

LRESULT CALLBACK edit_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto s = state_of<EditState>(hwnd);
    if (!s) return 0;
    switch (message) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(l);
        if (cs && cs->lpszName) s->text = cs->lpszName;
        s->read_only = cs && (cs->style & ES_READONLY);
        return 0;
    }
    case WM_SETTEXT:
        s->text = l ? reinterpret_cast<LPCSTR>(l) : "";
        // The old offsets may lie beyond the new text, so the selection goes back to the
        // beginning.
        s->start = s->end = 0;
        return TRUE;
    case WM_GETTEXT:
        return copy_text(s->text, reinterpret_cast<LPSTR>(l), int(w));
    case WM_GETTEXTLENGTH:
        return LRESULT(s->text.size());
    case EM_SETSEL: {
        LONG a = LONG(w), b = LONG(l);
        // A start of -1 drops the selection and leaves the caret where it ended.
        if (a == -1) {
            s->start = s->end = std::min(s->end, s->text.size());
            return 0;
        }
        // Both ends are limited to the text and then put in order, which keeps start <= end <=
        // size. In a text of 10 bytes, 7 and 3 select 3 to 7, while 0 and -1 select everything.
        size_t x = std::min<size_t>(size_t(std::max<LONG>(a, 0)), s->text.size());
        size_t y = b < 0 ? s->text.size() : std::min<size_t>(size_t(b), s->text.size());
        s->start = std::min(x, y);
        s->end = std::max(x, y);
        return 0;
    }
    case EM_GETSEL:
        if (w) *reinterpret_cast<DWORD*>(w) = DWORD(s->start);
        if (l) *reinterpret_cast<DWORD*>(l) = DWORD(s->end);
        // The packed result has 16 bits for each offset, so a larger end gives -1. The two
        // pointers still receive the full values.
        return s->end > 0xFFFF ? -1 : MAKELRESULT(s->start, s->end);
    case EM_REPLACESEL: {
        std::string insert = l ? reinterpret_cast<LPCSTR>(l) : "";
        // What stays of the text once the selection is gone; only this and the insertion count
        // towards the limit.
        size_t kept = s->text.size() - (s->end - s->start);
        // Text beyond the limit is cut off, as typing would be.
        bool cut = kept + insert.size() > s->limit;
        // With 6 bytes kept and a limit of 8, an insertion of 5 is cut to 2. The text may already
        // be over the limit, as WM_SETTEXT does not check it; then the subtraction would wrap
        // around, so nothing is inserted, though the selection is still removed.
        if (cut) insert.resize(s->limit > kept ? s->limit - kept : 0);
        s->text.replace(s->start, s->end - s->start, insert);
        // The caret ends up behind the inserted text with nothing selected.
        s->start = s->end = s->start + insert.size();
        // Sent last, so that a parent reading the text while it handles the notification gets the
        // shortened result.
        if (cut) notify_parent(hwnd, EN_MAXTEXT);
        return 0;
    }
    case EM_GETLINECOUNT:
        return LRESULT(line_starts(s->text).size());
    case EM_LINEINDEX: {
        auto starts = line_starts(s->text);
        // A negative line number means the line on which the selection starts. A number past the
        // last line gives -1.
        size_t line = LONG(w) < 0 ? line_of(starts, s->start) : size_t(w);
        return line < starts.size() ? LRESULT(starts[line]) : -1;
    }
    case EM_LINEFROMCHAR: {
        auto starts = line_starts(s->text);
        // An index past the end counts as the end of the text and so gives the last line.
        size_t index = LONG(w) < 0 ? s->start : std::min<size_t>(size_t(w), s->text.size());
        return LRESULT(line_of(starts, index));
    }
    case EM_LINELENGTH: {
        auto starts = line_starts(s->text);
        // w is a character index here, not a line number as in EM_GETLINE; the length is that of
        // the whole line containing it.
        size_t index = LONG(w) < 0 ? s->start : std::min<size_t>(size_t(w), s->text.size());
        return LRESULT(line_length(s->text, starts[line_of(starts, index)]));
    }
    case EM_GETLINE: {
        auto starts = line_starts(s->text);
        if (w >= starts.size() || !l) return 0;
        // The caller puts the buffer's capacity in its first WORD. It has to be read before the
        // line is copied over it, and memcpy does so without needing the buffer to be aligned.
        WORD room;
        memcpy(&room, reinterpret_cast<void*>(l), sizeof room);
        size_t n = std::min<size_t>(line_length(s->text, starts[w]), room);
        memcpy(reinterpret_cast<void*>(l), s->text.data() + starts[w], n);
        // No terminating zero is written, so the returned count is the only sign of where the line
        // ends.
        return LRESULT(n);
    }
    case EM_LIMITTEXT:
        // Zero asks for the largest limit, not for an empty control. Text already present is not
        // shortened.
        s->limit = w ? size_t(w) : 0x7FFFFFFE;
        return 0;
    case EM_GETLIMITTEXT:
        return LRESULT(s->limit);
    case EM_SETREADONLY:
        s->read_only = w != 0;
        return TRUE;
    case EM_SCROLLCARET:
        return TRUE;
    default:
        return DefWindowProcA(hwnd, message, w, l);
    }
}

// Keeps no state of its own; the default procedure answers everything, including the text
// messages.
LRESULT CALLBACK static_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcA(hwnd, message, w, l);
}

namespace {
struct ButtonState {
    UINT check = BST_UNCHECKED;
};
} // namespace

LRESULT CALLBACK button_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case BM_GETCHECK:
        return state_of<ButtonState>(hwnd)->check;
    case BM_SETCHECK:
        // Setting the check from the program does not notify the parent; only BM_CLICK does.
        state_of<ButtonState>(hwnd)->check = UINT(w);
        return 0;
    case BM_CLICK: {
        // A disabled button ignores the click entirely: no change and no notification.
        if (!IsWindowEnabled(hwnd)) return 0;
        // The low four bits of the style are a button type, not separate flags, so they are masked
        // and compared as one number. Other types notify the parent but keep their check as it is.
        if ((GetWindowLongA(hwnd, GWL_STYLE) & 0x0F) == BS_AUTOCHECKBOX) {
            auto s = state_of<ButtonState>(hwnd);
            // Any value other than BST_CHECKED, the indeterminate one included, becomes checked.
            // This happens before the notification, so a parent that asks with BM_GETCHECK sees
            // the new value.
            s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        }
        notify_parent(hwnd, BN_CLICKED);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, message, w, l);
    }
}

namespace {

// The items of a list box, or of the list part of a combo box, with the
// selection (one item, or each item's flag in a multiple-selection list).
struct ListState {
    std::vector<std::string> items;
    // In a multiple-selection list this runs parallel to items, one flag of 0 or 1 each, so an
    // insertion or removal must change both vectors.
    std::vector<char> selected;  // multiple selection only
    // An index into items, or LB_ERR for none. Unused while multiple is set.
    LONG selection = LB_ERR;
    LONG top = 0;
    bool redraw = true;
    bool sorted = false;
    bool multiple = false;
    // A combo box: its style and the text of its edit part.
    DWORD combo_style = 0;
    std::string edit;
};

// Where a new item goes: at the end, or in a sorted list before the first
// item that sorts after it (case ignored).
LONG place_for(const ListState& s, const std::string& text) {
    if (!s.sorted) return LONG(s.items.size());
    // The binary search relies on the items being in this same order. Equal texts keep their order
    // of arrival: adding "pear" to "apple", "Pear" gives place 2.
    auto at = std::upper_bound(s.items.begin(), s.items.end(), text, [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    return LONG(at - s.items.begin());
}

// at must lie between 0 and the number of items, which both callers of each box ensure. A null
// text becomes an empty item.
LONG insert_item(ListState& s, LONG at, const char* text) {
    s.items.insert(s.items.begin() + at, text ? text : "");
    if (s.multiple) s.selected.insert(s.selected.begin() + at, 0);
    // Keeps the selection on the same item: with item 2 selected, an insertion at 2 moves it to 3.
    // LB_ERR is negative and so is left alone.
    if (s.selection >= at) ++s.selection;
    return at;
}

// The first item after start (-1: from the first) whose text equals the
// given one, case ignored; the search wraps around.
LONG find_exact(const ListState& s, WPARAM start, const char* text) {
    LONG count = LONG(s.items.size());
    if (!text || count == 0) return LB_ERR;
    // A start outside the list means the same as -1: begin with the first item.
    LONG after = LONG(start) < 0 || LONG(start) >= count ? -1 : LONG(start);
    for (LONG k = 1; k <= count; ++k) {
        // With 3 items and a start of 1 the order is 2, 0, 1, so the start item itself is tried
        // last. With after at -1 it is 0, 1, 2.
        LONG at = (after + k) % count;
        if (strcasecmp(s.items[size_t(at)].c_str(), text) == 0) return at;
    }
    return LB_ERR;
}

// The same for the first item that begins with the text.
LONG find_prefix(const ListState& s, WPARAM start, const char* text) {
    LONG count = LONG(s.items.size());
    if (!text || count == 0) return LB_ERR;
    // A text of length 0 matches whichever item is tried first.
    size_t n = strlen(text);
    LONG after = LONG(start) < 0 || LONG(start) >= count ? -1 : LONG(start);
    for (LONG k = 1; k <= count; ++k) {
        LONG at = (after + k) % count;
        if (strncasecmp(s.items[size_t(at)].c_str(), text, n) == 0) return at;
    }
    return LB_ERR;
}

// Runs on WM_CREATE and turns the style into the flags that the other messages use. Combo and list
// styles must be read separately because their sort flags are different bits. A combo box never
// sets multiple, so the list box code it borrows treats it as a single-selection list.
void make_list_state(HWND hwnd, const CREATESTRUCTA* cs, bool combo) {
    auto s = state_of<ListState>(hwnd);
    if (!s || !cs) return;
    DWORD style = DWORD(cs->style);
    if (combo) {
        s->combo_style = style;
        s->sorted = (style & CBS_SORT) != 0;
    } else {
        s->sorted = (style & LBS_SORT) != 0;
        s->multiple = (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
    }
}

} // namespace

LRESULT CALLBACK listbox_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_CREATE) {
        make_list_state(hwnd, reinterpret_cast<CREATESTRUCTA*>(l), false);
        return 0;
    }
    auto s = state_of<ListState>(hwnd);
    if (!s) return 0;
    // Taken before the message changes anything; LB_DELETESTRING below counts on it being the old
    // number.
    LONG count = LONG(s->items.size());
    // The index is narrowed to LONG first, so -1 passed as a WPARAM is seen as negative and
    // refused.
    auto in_range = [&](WPARAM index) { return LONG(index) >= 0 && LONG(index) < count; };
    switch (message) {
    case LB_ADDSTRING: {
        const char* text = l ? reinterpret_cast<LPCSTR>(l) : "";
        return insert_item(*s, place_for(*s, text), text);
    }
    case LB_INSERTSTRING: {
        // Goes exactly where asked, even in a sorted list. Any negative index means the end, and
        // so does an index equal to the count.
        LONG at = LONG(w) < 0 ? count : LONG(w);
        if (at > count) return LB_ERR;
        return insert_item(*s, at, reinterpret_cast<LPCSTR>(l));
    }
    case LB_DELETESTRING:
        if (!in_range(w)) return LB_ERR;
        s->items.erase(s->items.begin() + LONG(w));
        if (s->multiple) s->selected.erase(s->selected.begin() + LONG(w));
        // Removing the selected item leaves none selected; removing one before it moves the
        // selection down with its item.
        if (s->selection == LONG(w)) s->selection = LB_ERR;
        else if (s->selection > LONG(w)) --s->selection;
        // One item is gone, so the last index is now count - 2. Of 5 items with top at 4, the top
        // becomes 3; the inner max keeps 0 for a list that has just become empty.
        s->top = std::min<LONG>(s->top, std::max<LONG>(0, count - 2));
        return count - 1;
    case LB_RESETCONTENT:
        // Only the contents go. The sorted, multiple and redraw settings stay as they were.
        s->items.clear();
        s->selected.clear();
        s->selection = LB_ERR;
        s->top = 0;
        return 0;
    case LB_GETCOUNT:
        return count;
    case LB_GETTEXT:
        if (!in_range(w) || !l) return LB_ERR;
        // The message carries no buffer size: the caller's buffer must hold the length given by
        // LB_GETTEXTLEN and a terminating zero.
        strcpy(reinterpret_cast<LPSTR>(l), s->items[w].c_str());
        return LRESULT(s->items[w].size());
    case LB_GETTEXTLEN:
        if (!in_range(w)) return LB_ERR;
        return LRESULT(s->items[w].size());
    case LB_FINDSTRINGEXACT:
        return find_exact(*s, w, reinterpret_cast<LPCSTR>(l));
    case LB_FINDSTRING:
        return find_prefix(*s, w, reinterpret_cast<LPCSTR>(l));
    case LB_SELECTSTRING: {
        // Selects the first item that begins with the text (a list of
        // several selections has no single one).
        if (s->multiple) return LB_ERR;
        LONG at = find_prefix(*s, w, reinterpret_cast<LPCSTR>(l));
        // When nothing matches, the earlier selection stays.
        if (at != LB_ERR) s->selection = at;
        return at;
    }
    case LB_SETCURSEL:
        // A list of several selections has no single one.
        if (s->multiple || LONG(w) >= count) return LB_ERR;
        // A negative index clears the selection. The answer is then LB_ERR as well, so that value
        // alone does not mean failure.
        s->selection = LONG(w) < 0 ? LB_ERR : LONG(w);
        return LONG(w) < 0 ? LB_ERR : LONG(w);
    case LB_GETCURSEL:
        return s->multiple ? LB_ERR : s->selection;
    case LB_SETSEL:
        // w: select or not; l: the item, -1 for all.
        if (!s->multiple) return LB_ERR;
        if (LONG(l) == -1) {
            std::fill(s->selected.begin(), s->selected.end(), char(w ? 1 : 0));
            return 0;
        }
        if (!in_range(WPARAM(l))) return LB_ERR;
        s->selected[size_t(l)] = w ? 1 : 0;
        return 0;
    case LB_GETSEL:
        if (!in_range(w)) return LB_ERR;
        return s->multiple ? s->selected[w] : s->selection == LONG(w);
    case LB_GETSELCOUNT:
        if (!s->multiple) return LB_ERR;
        // Counts flags equal to 1, so LB_SETSEL has to store exactly 0 or 1 and not the raw w.
        return LRESULT(std::count(s->selected.begin(), s->selected.end(), 1));
    case LB_GETSELITEMS: {
        // Up to w indexes of the selected items, in list order.
        if (!s->multiple) return LB_ERR;
        auto* out = reinterpret_cast<int*>(l);
        LONG n = 0;
        // Stops when the caller's array is full; without an array the answer is 0.
        for (LONG i = 0; i < count && n < LONG(w) && out; ++i)
            if (s->selected[size_t(i)]) out[n++] = int(i);
        return n;
    }
    case LB_GETTOPINDEX:
        return s->top;
    case LB_SETTOPINDEX:
        if (LONG(w) < 0 || (count && LONG(w) >= count)) return LB_ERR;
        s->top = LONG(w);
        return 0;
    case LB_SETTABSTOPS:
        // Tab stops are accepted but not kept.
        return TRUE;
    case LB_SETHORIZONTALEXTENT:
        return 0;
    case LB_GETITEMHEIGHT:
        return kTextHeight;
    case WM_SETREDRAW:
        s->redraw = w != 0;
        return 0;
    default:
        return DefWindowProcA(hwnd, message, w, l);
    }
}

// A combo box keeps its items as a list box does; its messages are the list
// box's under other numbers. A drop-down or simple combo box has an edit
// part whose text is the window text; a drop-down list shows its selected
// item as its text and takes no other.
LRESULT CALLBACK combobox_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    // These messages need no change of their own because both procedures use the same ListState of
    // the same window. CB_SETCURSEL and CB_RESETCONTENT are left out, since they must also update
    // the edit text.
    static const struct {
        UINT combo, list;
    } kSame[] = {{CB_DELETESTRING, LB_DELETESTRING},   {CB_GETCOUNT, LB_GETCOUNT},
                 {CB_GETCURSEL, LB_GETCURSEL},         {CB_GETLBTEXT, LB_GETTEXT},
                 {CB_GETLBTEXTLEN, LB_GETTEXTLEN},     {CB_INSERTSTRING, LB_INSERTSTRING},
                 {CB_FINDSTRINGEXACT, LB_FINDSTRINGEXACT}};
    // The style has to be stored before any other message, as it decides below where the text
    // comes from.
    if (message == WM_CREATE) {
        make_list_state(hwnd, reinterpret_cast<CREATESTRUCTA*>(l), true);
        return 0;
    }
    for (const auto& m : kSame)
        if (m.combo == message) return listbox_proc(hwnd, m.list, w, l);
    auto s = state_of<ListState>(hwnd);
    if (!s) return 0;
    // The low two bits are one number for the kind of combo box, so they are compared as a whole
    // and not tested as flags.
    bool list_only = (s->combo_style & 0x3) == CBS_DROPDOWNLIST;
    auto shown = [&]() -> std::string {
        if (!list_only) return s->edit;
        return s->selection >= 0 && size_t(s->selection) < s->items.size() ? s->items[size_t(s->selection)] : "";
    };
    switch (message) {
    case CB_ADDSTRING: {
        const char* text = l ? reinterpret_cast<LPCSTR>(l) : "";
        return insert_item(*s, place_for(*s, text), text);
    }
    case CB_RESETCONTENT:
        // The list box code empties the items and selection but knows nothing of the edit text,
        // which is cleared separately.
        listbox_proc(hwnd, LB_RESETCONTENT, 0, 0);
        s->edit.clear();
        return 0;
    case CB_SETCURSEL: {
        LONG count = LONG(s->items.size());
        if (LONG(w) >= count) return CB_ERR;
        s->selection = LONG(w) < 0 ? CB_ERR : LONG(w);
        // Choosing an item also copies its text to the edit part; clearing the selection empties
        // it.
        s->edit = s->selection >= 0 ? s->items[size_t(s->selection)] : "";
        return s->selection;
    }
    case CB_SELECTSTRING: {
        LONG at = find_exact(*s, w, reinterpret_cast<LPCSTR>(l));
        if (at == CB_ERR) return CB_ERR;
        // Goes through CB_SETCURSEL so that the selection and the edit text change together.
        return combobox_proc(hwnd, CB_SETCURSEL, WPARAM(at), 0);
    }
    case WM_SETTEXT: {
        const char* text = l ? reinterpret_cast<LPCSTR>(l) : "";
        if (!list_only) {
            // Typing a text does not move the selection, even when it equals an item.
            s->edit = text;
            return TRUE;
        }
        // A drop-down list shows only its items.
        LONG at = find_exact(*s, WPARAM(-1), text);
        if (at == CB_ERR) return CB_ERR;
        s->selection = at;
        return TRUE;
    }
    case WM_GETTEXT:
        return copy_text(shown(), reinterpret_cast<LPSTR>(l), int(w));
    case WM_GETTEXTLENGTH:
        // Uses the same text as WM_GETTEXT, so the length and the copy agree for every kind of
        // combo box.
        return LRESULT(shown().size());
    default:
        return DefWindowProcA(hwnd, message, w, l);
    }
}
namespace {
struct ProgressState {
    LONG low = 0;
    LONG high = 100;
    LONG pos = 0;
    LONG step = 10;
    // std::clamp requires low <= high. For a reversed range the upper bound becomes low, so a
    // range of 50 to 10 puts the position at 50.
    void set(LONG p) { pos = std::clamp(p, low, std::max(low, high)); }
    // Takes the new range; the old one, low word first.
    LRESULT set_range(LONG new_low, LONG new_high) {
        // Must be read before the fields change. It holds only the low 16 bits of each end;
        // PBM_GETRANGE gives them in full.
        LRESULT previous = MAKELRESULT(low, high);
        low = new_low;
        high = new_high;
        set(pos);
        return previous;
    }
};
} // namespace

LRESULT CALLBACK progress_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto s = state_of<ProgressState>(hwnd);
    if (!s) return 0;
    // Messages that move the bar answer with the position from before the move.
    LONG old = s->pos;
    switch (message) {
    case PBM_SETRANGE:
        // The ends are signed 16-bit values: a low word of 0xFFF6 means -10, not 65526.
        return s->set_range(SHORT(LOWORD(l)), SHORT(HIWORD(l)));
    case PBM_SETRANGE32:
        return s->set_range(LONG(w), LONG(l));
    case PBM_GETRANGE:
        if (l) {
            auto* r = reinterpret_cast<LONG*>(l);
            r[0] = s->low;
            r[1] = s->high;
        }
        // w chooses which end is returned, whether or not the structure was filled in.
        return w ? s->low : s->high;
    case PBM_SETPOS:
        s->set(LONG(w));
        return old;
    case PBM_DELTAPOS:
        // The amount is signed: -5 moves a bar from 20 to 15, and set keeps it within the range.
        s->set(s->pos + LONG(w));
        return old;
    case PBM_SETSTEP: {
        LONG previous = s->step;
        s->step = LONG(w);
        return previous;
    }
    case PBM_STEPIT:
        s->pos += s->step;
        // Past the end the bar starts again, carrying the excess over: in 0 to 100, a step of 10
        // from 95 gives 105 and then 5. Landing exactly on high stays there.
        if (s->pos > s->high) s->pos = s->low + (s->pos - s->high);
        return old;
    case PBM_GETPOS:
        return s->pos;
    default:
        return DefWindowProcA(hwnd, message, w, l);
    }
}

// May be called any number of times and from several threads; the classes are registered once, and
// a concurrent caller waits until that is done.
void register_system_classes() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_system_class("static", static_proc, 0);
        register_system_class("edit", edit_proc, CS_DBLCLKS);
        register_system_class("button", button_proc, CS_DBLCLKS);
        register_system_class("listbox", listbox_proc, CS_DBLCLKS);
        register_system_class("combobox", combobox_proc, CS_DBLCLKS);
        register_system_class(PROGRESS_CLASSA, progress_proc, 0);
        register_system_class("SysTreeView32", treeview_proc, CS_DBLCLKS);
        register_system_class("#32770", dialog_class_proc, 0);
    });
}

} // namespace w32

// Registers the whole set above, the basic controls and the dialog class included.
W32_EXPORT void WINAPI InitCommonControls(void) { w32::register_system_classes(); }
