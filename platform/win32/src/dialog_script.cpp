// Answering headless dialogs: the answerer that a modal dialog is handed
// to, the actions of a user written as lines, the dialog written as text,
// and the answerer that takes its actions from a script.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "w32/commctrl.h"
#include "window_internal.h"

namespace w32 {
namespace {

// Guards the answerer and its context as a pair. Made with new and not deleted, so it can still be
// locked while static objects are being destroyed at exit.
std::mutex& g_answerer_lock = *new std::mutex;
w32_dialog_answerer g_answerer = nullptr;
void* g_answerer_context = nullptr;

// Lower case because window class names ignore case and the callers compare with names such as
// "edit". A failed call gives an empty string, which matches none of them.
std::string class_of(HWND control) {
    char name[64];
    int n = GetClassNameA(control, name, sizeof name);
    std::string s(name, size_t(n > 0 ? n : 0));
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The count passed is n + 1 for the terminating null, which falls on the string's own terminator.
std::string text_of(HWND window) {
    int n = GetWindowTextLengthA(window);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) GetWindowTextA(window, s.data(), n + 1);
    return s;
}

DWORD style_of(HWND window) { return DWORD(GetWindowLongA(window, GWL_STYLE)); }

// The low four bits hold the kind as a number, not as flags, so they are compared whole. Radio
// buttons are not among these kinds: "check" refuses them, while "click" works.
bool is_check_box(DWORD style) {
    DWORD kind = style & 0x0F;
    return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}

// Selecting or setting by message does not tell the dialog as a user's action would, so the
// actions send the notification themselves: id in the low word, code in the high word, the control
// in lParam.
void notify(HWND dialog, HWND control, WORD code) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

// A part missing from the line stays empty.
struct Line {
    std::string verb;
    std::string id_text;
    std::string text;
};

// Splits "verb [id [text]]": one blank ends the verb and the id; the text
// is the rest as it stands (a carriage return at the very end dropped).
Line split(const char* line) {
    std::string s = line ? line : "";
    if (!s.empty() && s.back() == '\r') s.pop_back();
    // Several blanks before the verb or the id are skipped, but after the id just one is dropped:
    // "text  202  two" gives "text", "202" and " two" with its leading blank.
    size_t start = s.find_first_not_of(" \t");
    Line out;
    if (start == std::string::npos) return out;
    size_t end = s.find_first_of(" \t", start);
    out.verb = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) return out;
    size_t id = s.find_first_not_of(" \t", end);
    if (id == std::string::npos) return out;
    size_t id_end = s.find_first_of(" \t", id);
    out.id_text = s.substr(id, id_end == std::string::npos ? std::string::npos : id_end - id);
    if (id_end != std::string::npos) out.text = s.substr(id_end + 1);
    return out;
}

// A control id: a whole number from 0 to 65535, ok or cancel; -1 otherwise.
int parse_id(const std::string& text) {
    if (strcasecmp(text.c_str(), "ok") == 0) return IDOK;
    if (strcasecmp(text.c_str(), "cancel") == 0) return IDCANCEL;
    // The limit of five digits keeps std::stoi within range, so it cannot throw; "70000" passes
    // here and fails the test below. Signs and blanks are refused as well.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    int id = std::stoi(text);
    return id <= 0xFFFF ? id : -1;
}

// On failure the reason is a predicate without its subject, such as "is not a list or combo box";
// act puts "control 203" in front of it.
bool select_entry(HWND dialog, HWND control, const std::string& cls, const std::string& text, bool on,
                  std::string& why) {
    if (cls == "combobox") {
        if (!on) {
            why = "has one selection; select another entry";
            return false;
        }
        // Starting at -1 searches from the first entry. The whole entry must match, though not its
        // case, so "BETA" finds "beta".
        LRESULT at = SendMessageA(control, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(text.c_str()));
        if (at == CB_ERR) {
            why = "has no entry \"" + text + "\"";
            return false;
        }
        SendMessageA(control, CB_SETCURSEL, WPARAM(at), 0);
        notify(dialog, control, CBN_SELCHANGE);
        return true;
    }
    if (cls != "listbox") {
        why = "is not a list or combo box";
        return false;
    }
    LRESULT at = SendMessageA(control, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(text.c_str()));
    if (at == LB_ERR) {
        why = "has no entry \"" + text + "\"";
        return false;
    }
    DWORD style = style_of(control);
    // LB_SETSEL takes the state in wParam and the index in lParam, while LB_SETCURSEL takes the
    // index in wParam. With multiple selection the other entries keep their state.
    if (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
        SendMessageA(control, LB_SETSEL, on, at);
    } else if (on) {
        SendMessageA(control, LB_SETCURSEL, WPARAM(at), 0);
    } else {
        why = "takes one selection; select another entry";
        return false;
    }
    // A list box without LBS_NOTIFY does not report selections to its parent, so none is reported
    // here either.
    if (style & LBS_NOTIFY) notify(dialog, control, LBN_SELCHANGE);
    return true;
}

// The text replaces what the control held; it is not added to it. An edit that is read-only and a
// combo box without an edit field are refused.
bool type_text(HWND dialog, HWND control, const std::string& cls, const std::string& text, std::string& why) {
    DWORD style = style_of(control);
    if (cls == "edit" && !(style & ES_READONLY)) {
        // What a user types stops at the edit's limit.
        size_t limit = size_t(SendMessageA(control, EM_GETLIMITTEXT, 0, 0));
        // SetWindowTextA is not bound by the limit, so the cut is made here: with a limit of 5,
        // "longer than five" becomes "longe".
        SetWindowTextA(control, text.substr(0, limit).c_str());
        notify(dialog, control, EN_CHANGE);
        return true;
    }
    // The low two bits are a number too: CBS_DROPDOWNLIST is 3, the two other kinds are 1 and 2,
    // so a test of single bits would confuse them.
    if (cls == "combobox" && (style & 0x3) != CBS_DROPDOWNLIST) {
        SetWindowTextA(control, text.c_str());
        notify(dialog, control, CBN_EDITCHANGE);
        return true;
    }
    why = "takes no typed text";
    return false;
}

// Checks in turn the verb, the id, that the control exists, that it is enabled and that its class
// fits; the first failure fills why and nothing is done to the dialog. Blank lines and comments
// count as carried out.
int act(HWND dialog, const char* text, std::string& why) {
    Line line = split(text);
    if (line.verb.empty() || line.verb[0] == '#') return W32_DIALOG_ACTED;
    std::string verb = line.verb;
    for (char& c : verb) c = char(tolower(static_cast<unsigned char>(c)));
    // Nothing is printed here: the code tells the caller to describe the dialog.
    if (verb == "show") return W32_DIALOG_SHOW;
    if (verb == "ok" || verb == "cancel") {
        int id = verb == "ok" ? IDOK : IDCANCEL;
        // Sent to the dialog itself, so it also works for a dialog without such a button; lParam
        // is then null.
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
        return W32_DIALOG_ACTED;
    }
    static const char* const kVerbs[] = {"text", "select", "unselect", "check", "uncheck", "click"};
    bool known = false;
    for (const char* v : kVerbs) known = known || verb == v;
    if (!known) {
        // Quotes the verb as it was written, not in lower case.
        why = "unknown action \"" + line.verb + "\"";
        return W32_DIALOG_BAD;
    }
    int id = parse_id(line.id_text);
    if (id < 0) {
        why = line.id_text.empty() ? verb + " needs a control id" : "\"" + line.id_text + "\" is not a control id";
        return W32_DIALOG_BAD;
    }
    HWND control = GetDlgItem(dialog, id);
    std::string name = "control " + std::to_string(id);
    if (!control) {
        why = "the dialog has no " + name;
        return W32_DIALOG_BAD;
    }
    if (!IsWindowEnabled(control)) {
        why = name + " is disabled";
        return W32_DIALOG_BAD;
    }
    std::string cls = class_of(control);
    bool done;
    if (verb == "text") {
        done = type_text(dialog, control, cls, line.text, why);
    } else if (verb == "select" || verb == "unselect") {
        done = select_entry(dialog, control, cls, line.text, verb == "select", why);
    } else if (cls != "button") {
        why = "is not a button";
        done = false;
    } else if (verb == "click") {
        SendMessageA(control, BM_CLICK, 0, 0);
        done = true;
    } else if (!is_check_box(style_of(control))) {
        why = "is not a check box";
        done = false;
    } else {
        UINT want = verb == "check" ? BST_CHECKED : BST_UNCHECKED;
        DWORD kind = style_of(control) & 0x0F;
        // These two kinds do not change by themselves when clicked; their state follows from what
        // the dialog does with BN_CLICKED.
        if (kind == BS_CHECKBOX || kind == BS_3STATE) {
            // A box its dialog sets: clicked until it shows the state, as
            // a user would click it (a three-state box may take two).
            for (int i = 0; i < 3 && UINT(SendMessageA(control, BM_GETCHECK, 0, 0)) != want; ++i)
                SendMessageA(control, BM_CLICK, 0, 0);
            // Three clicks are the bound, so a dialog that refuses the state cannot keep the loop
            // running. The state is read once more because the last click may have set it.
            done = UINT(SendMessageA(control, BM_GETCHECK, 0, 0)) == want;
            if (!done) why = "does not take the state";
        } else {
            // The automatic kinds are set in one step and the click is reported afterwards. A box
            // that already shows the state is left alone, and the dialog hears nothing.
            if (UINT(SendMessageA(control, BM_GETCHECK, 0, 0)) != want) {
                SendMessageA(control, BM_SETCHECK, want, 0);
                notify(dialog, control, BN_CLICKED);
            }
            done = true;
        }
    }
    if (!done) {
        // Joins subject and predicate: "control 203" and "is not a button".
        if (why.rfind("the dialog", 0) != 0) why = name + " " + why;
        return W32_DIALOG_BAD;
    }
    return W32_DIALOG_ACTED;
}

// Appends one line for a control, and a second one with the entries of a list or combo box. The
// number in brackets is the id that the actions take.
void describe_control(HWND control, std::string& out) {
    std::string cls = class_of(control);
    DWORD style = style_of(control);
    int id = GetDlgCtrlID(control);
    std::string text = text_of(control);
    std::string line = "  ";
    std::string tag = "[" + std::to_string(id) + "] ";
    if (cls == "static") {
        // A static without text, such as one that holds a picture, gives no line.
        if (text.empty()) return;
        line += text;
    } else if (cls == "button") {
        DWORD kind = style & 0x0F;
        // A group box is shown without an id, as a heading for the controls it surrounds.
        if (kind == BS_GROUPBOX) {
            line += "-- " + text + " --";
        } else if (is_check_box(style)) {
            UINT check = UINT(SendMessageA(control, BM_GETCHECK, 0, 0));
            line += tag + (check == BST_CHECKED ? "[x] " : check == BST_INDETERMINATE ? "[?] " : "[ ] ") + text;
        } else {
            line += tag + "<" + text + ">";
        }
    } else if (cls == "edit") {
        // Eight stars whatever the length, so the output does not tell how long the password is;
        // an empty one is shown as empty.
        line += tag + "edit: " + (style & ES_PASSWORD ? std::string(text.empty() ? "" : "********") : text);
    } else if (cls == "combobox" || cls == "listbox") {
        bool combo = cls == "combobox";
        bool multiple = !combo && (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL));
        const char* kind = combo ? ((style & 0x3) == CBS_DROPDOWNLIST ? "choice" : "choice or text") : "list";
        line += tag + kind + ":";
        if (combo) line += " " + text;
        LRESULT count = SendMessageA(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
        LRESULT current = SendMessageA(control, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
        std::string entries;
        for (LRESULT i = 0; i < count; ++i) {
            LRESULT n = SendMessageA(control, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(i), 0);
            // One byte more for the terminating null, which the control writes; the string is cut
            // back to the text afterwards.
            std::string entry(size_t(n > 0 ? n : 0) + 1, '\0');
            SendMessageA(control, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(entry.data()));
            entry.resize(strlen(entry.c_str()));
            // LB_GETSEL answers -1 on failure, hence the test for more than 0. Without a selection
            // current is -1 and equals no index.
            bool on = multiple ? SendMessageA(control, LB_GETSEL, WPARAM(i), 0) > 0 : i == current;
            if (!entries.empty()) entries += " | ";
            // Entries of a combo box carry no mark, since its current text already stands in the
            // line above.
            entries += (!combo ? (on ? "[x] " : "[ ] ") : "") + entry;
        }
        if (!entries.empty()) line += "\n      entries: " + entries;
    } else {
        line += tag + cls + (text.empty() ? "" : ": " + text);
    }
    if (!IsWindowEnabled(control) && cls != "static") line += " (disabled)";
    out += line + "\n";
}

// The answerer of a script: the lines and the next one to take.
struct Script {
    std::vector<std::string> lines;
    // Counted from 0 and kept from one dialog to the next, so a script runs on through all the
    // dialogs it answers.
    size_t next = 0;
};

std::mutex& g_script_lock = *new std::mutex;
// Owned here and guarded by g_script_lock; null when no script is set.
Script* g_script = nullptr;

// Copies the line and moves on under the lock, then releases it before the line is carried out. An
// action may open another dialog that takes lines in turn, and this mutex cannot be locked twice
// by one thread. The number counts from 1, for messages.
bool take_line(std::string& line, size_t& number) {
    std::lock_guard lock(g_script_lock);
    if (!g_script || g_script->next >= g_script->lines.size()) return false;
    number = g_script->next + 1;
    line = g_script->lines[g_script->next++];
    return true;
}

// The dialog is asked first, so that its own procedure can choose the result; IDCANCEL is forced
// only if it does not end.
void cancel(HWND dialog) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    // A dialog that does not take the cancel is ended as its window would be
    // closed by the system.
    if (!dialog_has_ended(dialog)) EndDialog(dialog, IDCANCEL);
}

void answer_from_script(HWND dialog, void*) {
    std::string line;
    size_t number = 0;
    // The dialog is tested before a line is taken; the other way round, the line after the one
    // that ended it would be lost to the next dialog. A click that opens a modal dialog returns
    // after that dialog has ended, so the nested call takes the lines between.
    while (!dialog_has_ended(dialog) && take_line(line, number)) {
        char why[256];
        int rc = w32_dialog_act(dialog, line.c_str(), why, sizeof why);
        if (rc == W32_DIALOG_SHOW) {
            // The first call only measures; the second fills a buffer with room for the
            // terminating null.
            int n = w32_dialog_describe(dialog, nullptr, 0);
            std::string text(size_t(n) + 1, '\0');
            w32_dialog_describe(dialog, text.data(), n + 1);
            fputs(text.c_str(), stdout);
            fflush(stdout);
        } else if (rc == W32_DIALOG_BAD) {
            fprintf(stderr, "w32: dialog script line %zu: %s\n", number, why);
            // The lines that follow stay in the script, and the dialog is cancelled below.
            break;
        }
    }
    if (!dialog_has_ended(dialog)) cancel(dialog);
}

} // namespace

// Function and context are read under one lock so that they belong together. The caller runs the
// answerer after the lock is released, as it may open a dialog that asks here again.
w32_dialog_answerer dialog_answerer(void** context) {
    std::lock_guard lock(g_answerer_lock);
    if (context) *context = g_answerer_context;
    return g_answerer;
}

} // namespace w32

using namespace w32;

// The old function is returned but not its context, so a caller that wants to put it back must
// keep the context itself.
W32_EXPORT w32_dialog_answerer w32_set_dialog_answerer(w32_dialog_answerer answerer, void* context) {
    std::lock_guard lock(g_answerer_lock);
    w32_dialog_answerer old = g_answerer;
    g_answerer = answerer;
    g_answerer_context = context;
    return old;
}

W32_EXPORT BOOL w32_dialog_answerer_installed(void) {
    std::lock_guard lock(g_answerer_lock);
    return g_answerer != nullptr;
}

// The error text is emptied first and filled only for W32_DIALOG_BAD; a null buffer is allowed.
// W32_DIALOG_ENDED is returned both for a dialog that had ended before the line and for one that
// the line ended.
W32_EXPORT int w32_dialog_act(HWND dialog, const char* line, char* error, int size) {
    if (error && size > 0) error[0] = 0;
    std::string why;
    int rc = W32_DIALOG_BAD;
    if (!IsWindow(dialog)) why = "the dialog is gone";
    else if (dialog_has_ended(dialog)) rc = W32_DIALOG_ENDED;
    else rc = act(dialog, line, why);
    if (rc == W32_DIALOG_ACTED && dialog_has_ended(dialog)) rc = W32_DIALOG_ENDED;
    if (rc == W32_DIALOG_BAD && error && size > 0) copy_text(why, error, size);
    return rc;
}

// Returns the full length without the terminating null, even when no buffer is given, so a caller
// can measure first. A window that is gone gives 0. Direct children are listed, not the windows
// inside them.
W32_EXPORT int w32_dialog_describe(HWND dialog, char* buffer, int size) {
    std::string out;
    if (IsWindow(dialog)) {
        out = text_of(dialog) + "\n";
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) describe_control(c, out);
    }
    if (buffer && size > 0) copy_text(out, buffer, size);
    return int(out.size());
}

W32_EXPORT void w32_set_dialog_script(const char* script) {
    Script* made = nullptr;
    if (script && *script) {
        made = new Script;
        const char* p = script;
        // Blank lines are kept so that the reported numbers match the script: "a\n\nb\n" gives
        // "a", "" and "b", and the last newline adds no fourth line.
        while (*p) {
            const char* end = strchr(p, '\n');
            size_t n = end ? size_t(end - p) : strlen(p);
            made->lines.emplace_back(p, n);
            p += n;
            if (*p == '\n') ++p;
        }
    }
    {
        std::lock_guard lock(g_script_lock);
        // An answerer still at work holds a copy of its line and not a pointer into the script, so
        // the old one can be deleted here.
        delete g_script;
        g_script = made;
    }
    // The script is in place before its answerer is installed. When it is removed, an answerer
    // that someone else installed is left as it is.
    if (made) w32_set_dialog_answerer(answer_from_script, nullptr);
    else if (dialog_answerer(nullptr) == answer_from_script) w32_set_dialog_answerer(nullptr, nullptr);
}
