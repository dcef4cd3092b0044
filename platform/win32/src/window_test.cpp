/*
 * Drives the window layer through its public Win32 calls and compares the answers with fixed
 * values: dialogs built from a module's templates, the built-in controls, creation and destruction
 * messages, message boxes, menus, global memory blocks and cursors. The dialog tests share one log
 * of received messages, which their fixture empties after loading the module that holds the
 * templates. The control tests create a parentless window through a small helper, send it messages
 * and destroy it at the end. Callbacks are plain function pointers, so what they record goes to
 * variables of static storage. Steps inside a test build on each other: indexes and texts expected
 * late depend on the earlier messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "w32/module.h"
#include "w32/commctrl.h"
#include "w32/localmem.h"
#include "w32/window.h"

namespace {

// Global because a dialog procedure has no captured state to write to. The fixture empties it
// before each dialog test, so a test can compare the whole log and not just its tail.
std::vector<std::string> g_calls;

// Logs the messages it handles in g_calls. TRUE for WM_INITDIALOG leaves the choice of focus to
// the dialog code, which the template test relies on; FALSE for the rest asks for the default
// handling.
INT_PTR CALLBACK test_dialog_proc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_INITDIALOG:
        // The last argument of the creating call arrives here as l, so creating with 5 logs "init
        // 5".
        g_calls.push_back("init " + std::to_string(l));
        return TRUE;
    case WM_COMMAND:
        // The low word of w is the control's id and the high word its notification code; a button
        // click has code 0, so a click on control 103 logs "command 103 0".
        g_calls.push_back("command " + std::to_string(LOWORD(w)) + " " + std::to_string(HIWORD(w)));
        // Only these two ids end the dialog. The results 42 and 7 differ from the ids themselves,
        // so a caller that sees them knows they came through EndDialog.
        if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) EndDialog(dialog, LOWORD(w) == IDOK ? 42 : 7);
        return TRUE;
    }
    return FALSE;
}

// Keeps the module loaded for the length of a test, because the dialog templates are looked up in
// it, and starts the test with an empty log.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA("w32testmod.dll");
        // A fatal failure here makes Google Test skip the test body, so no test runs with a null
        // module.
        ASSERT_NE(module_, nullptr);
        g_calls.clear();
    }
    void TearDown() override { FreeLibrary(module_); }
    HMODULE module_ = nullptr;
};

// Creates the modeless dialog of template 900 and checks its size, the place, text, id, font and
// focus of its edit control, and that destroying the dialog destroys the control as well.
TEST_F(Dialogs, TemplateGivesControlsInDialogUnits) {
    HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(900), nullptr, test_dialog_proc, 5);
    ASSERT_NE(dialog, nullptr);
    // Exactly one entry: creating the dialog must send WM_INITDIALOG once and must not report any
    // command.
    EXPECT_EQ(g_calls, std::vector<std::string>{"init 5"});
    char text[32];
    GetWindowTextA(dialog, text, sizeof text);
    EXPECT_STREQ(text, "Test dialog");
    // The client area is measured, not the window, so the expected 320 by 240 pixels exclude
    // caption and borders.
    RECT client;
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    HWND edit = GetDlgItem(dialog, 101);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(GetFocus(), edit);  // the first control that takes the tab key
    RECT r;
    GetWindowRect(edit, &r);
    POINT origin{0, 0};
    // GetWindowRect answers in screen coordinates, so the dialog's client origin is converted to
    // the screen too; the difference gives the edit's offset inside the dialog wherever the dialog
    // stands.
    ClientToScreen(dialog, &origin);
    EXPECT_EQ(r.left - origin.x, 100);
    EXPECT_EQ(r.bottom - r.top, 80);
    GetDlgItemTextA(dialog, 101, text, sizeof text);
    EXPECT_STREQ(text, "first");
    EXPECT_EQ(GetDlgCtrlID(edit), 101);
    EXPECT_NE(SendMessageA(edit, WM_GETFONT, 0, 0), 0);
    // Asking for template 901 must give a null handle, not an empty dialog.
    EXPECT_EQ(CreateDialogParamA(module_, MAKEINTRESOURCEA(901), nullptr, test_dialog_proc, 0), nullptr);
    EXPECT_TRUE(DestroyWindow(dialog));
    EXPECT_FALSE(IsWindow(edit));
}

// The dialog procedure is a dialog word too: replacing it sends the
// dialog's next messages to the new procedure.
TEST_F(Dialogs, DialogWordsHoldTheProcedureAndTheUserWord) {
    HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(900), nullptr, test_dialog_proc, 3);
    ASSERT_NE(dialog, nullptr);
    // Setting a window word returns its former value: 0 for the untouched user word here, and the
    // first procedure when DWLP_DLGPROC is replaced below.
    EXPECT_EQ(SetWindowLongPtrA(dialog, DWLP_USER, 77), 0);
    EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_USER), 77);
    // Captures nothing, which is what lets the lambda convert to a DLGPROC. It logs commands only,
    // so other messages it receives leave the expected log unchanged.
    DLGPROC other = [](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR {
        if (message == WM_COMMAND) g_calls.push_back("other");
        return TRUE;
    };
    EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_DLGPROC), reinterpret_cast<LONG_PTR>(&test_dialog_proc));
    EXPECT_EQ(SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(other)),
              reinterpret_cast<LONG_PTR>(&test_dialog_proc));
    EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_DLGPROC), reinterpret_cast<LONG_PTR>(other));
    SendMessageA(dialog, WM_COMMAND, 103, 0);
    // The command for 103 shows up as "other" and not as "command 103 0", so the old procedure was
    // no longer called.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init 3", "other"}));
    // Replacing the procedure must leave the neighbouring user word alone.
    EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_USER), 77);
    EXPECT_TRUE(DestroyWindow(dialog));
}

// DialogBoxParamA returns only after the dialog has ended, so the input has to come from inside
// its message loop. A timer set beforehand does this: its callback runs once the loop dispatches
// messages, finds the dialog by class and title, and clicks.
TEST_F(Dialogs, ModalDialogEndsWithItsResult) {
    // The OK button is pressed once the dialog runs its loop.
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        // Stopped first so that it fires once; a repeating timer could click again. With a null
        // window the id is chosen by the system, so the one handed to the callback is used.
        KillTimer(nullptr, id);
        HWND dialog = FindWindowA("#32770", "Test dialog");
        // Control 103 is an ordinary button whose click is logged but does not end the dialog;
        // only the IDOK click after it does, which gives the log its order.
        SendDlgItemMessageA(dialog, 103, BM_CLICK, 0, 0);
        SendDlgItemMessageA(dialog, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(DialogBoxParamA(module_, MAKEINTRESOURCEA(900), nullptr, test_dialog_proc, 1), 42);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init 1", "command 103 0", "command 1 0"}));
    // The modal call must have destroyed its window by the time it returns. This also matters
    // below, where the second dialog is looked up by the same title.
    EXPECT_EQ(FindWindowA("#32770", "Test dialog"), nullptr);
    // A close request cancels a dialog.
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        // Posted, so the request is handled by the dialog's own loop after this callback returns.
        // The close reaches the procedure as an IDCANCEL command, hence the result 7.
        PostMessageA(FindWindowA("#32770", "Test dialog"), WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(DialogBoxParamA(module_, MAKEINTRESOURCEA(900), nullptr, test_dialog_proc, 2), 7);
}

// Makes a top-level window of the given class, without parent, id or instance. No parent will
// destroy it, so the calling test has to.
HWND make_control(const char* cls, DWORD style = 0) {
    return CreateWindowExA(0, cls, "", style, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

// The length leaves out the terminator, so one more byte is offered to GetWindowTextA; it lands on
// the string's own closing null. An empty text thus passes a size of 1.
std::string text_of(HWND w) {
    std::string t(size_t(GetWindowTextLengthA(w)), '\0');
    GetWindowTextA(w, t.data(), int(t.size() + 1));
    return t;
}

TEST(Controls, EditKeepsItsLinesAndSelection) {
    HWND edit = make_control("edit", ES_MULTILINE);
    SetWindowTextA(edit, "one\r\ntwo\r\nthree");
    struct Case {
        UINT message;
        WPARAM w;
        LPARAM l;
        LRESULT expected;
    };
    const Case cases[] = {
        {EM_GETLINECOUNT, 0, 0, 3},
        {EM_LINEINDEX, 0, 0, 0},
        {EM_LINEINDEX, 2, 0, 10},
        {EM_LINEINDEX, 3, 0, -1},
        {EM_LINEFROMCHAR, 9, 0, 1},
        {EM_LINEFROMCHAR, 10, 0, 2},
        {EM_LINELENGTH, 6, 0, 3},
        {EM_LINELENGTH, 12, 0, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendMessageA(edit, c.message, c.w, c.l), c.expected) << c.message << " " << c.w;
    // The range 0 to 5 covers "one" and its line break, so replacing it with an empty text removes
    // the whole first line.
    SendMessageA(edit, EM_SETSEL, 0, 5);
    SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    EXPECT_EQ(text_of(edit), "two\r\nthree");
    SendMessageA(edit, EM_SETSEL, 100, 100);  // beyond the end: the end
    SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("!"));
    EXPECT_EQ(text_of(edit), "two\r\nthree!");
    DWORD start = 0, end = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // The ten characters of "two\r\nthree" plus "!" make 11; after a replacement the selection is
    // empty and stands behind the inserted text.
    EXPECT_EQ(start, 11u);
    EXPECT_EQ(end, 11u);
    // The limit cuts what is inserted.
    SendMessageA(edit, EM_LIMITTEXT, 14, 0);
    // Eleven characters are there and the limit is 14, so three of the six fit and "abc" is kept.
    SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("abcdef"));
    EXPECT_EQ(text_of(edit), "two\r\nthree!abc");
    EXPECT_EQ(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0), 14);
    DestroyWindow(edit);
}

// The list is followed by index: "a", "c", then "b" put at 1 gives a, b, c; deleting index 0
// leaves two entries, b and c, which is why index 2 is an error afterwards.
TEST(Controls, ListBoxAndProgressBar) {
    HWND list = make_control("LISTBOX");
    EXPECT_EQ(SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a")), 0);
    EXPECT_EQ(SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("c")), 1);
    EXPECT_EQ(SendMessageA(list, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("b")), 1);
    char item[8];
    // LB_GETTEXT answers the length without the terminator, here 1, which happens to equal the
    // index asked for.
    EXPECT_EQ(SendMessageA(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(item)), 1);
    EXPECT_STREQ(item, "b");
    EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 0, 0), 2);
    EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 5, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(list, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(item)), LB_ERR);
    // The first item that begins with a text, case ignored, from the start
    // or after an item; selecting it makes it the current one.
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Cab"));
    // The list is now b, c, Cab. A start of -1 searches from the top and finds "c" at 1; a start
    // of 1 begins behind that entry and finds "Cab" at 2.
    EXPECT_EQ(SendMessageA(list, LB_FINDSTRING, WPARAM(-1), reinterpret_cast<LPARAM>("C")), 1);
    EXPECT_EQ(SendMessageA(list, LB_FINDSTRING, 1, reinterpret_cast<LPARAM>("c")), 2);
    EXPECT_EQ(SendMessageA(list, LB_FINDSTRING, WPARAM(-1), reinterpret_cast<LPARAM>("x")), LB_ERR);
    EXPECT_EQ(SendMessageA(list, LB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>("ca")), 2);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 2);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 0);
    DestroyWindow(list);

    HWND bar = make_control(PROGRESS_CLASSA);
    // The answer is the range before the change, packed with the minimum in the low word and the
    // maximum in the high word: the initial 0 to 100.
    EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE32, 0, 50), MAKELRESULT(0, 100));
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 80, 0), 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 50);  // kept in range
    // Moving the position also answers the former one, so the result is 50 and the new position,
    // 50 - 20 = 30, has to be asked for separately.
    EXPECT_EQ(SendMessageA(bar, PBM_DELTAPOS, WPARAM(-20), 0), 50);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 30);
    DestroyWindow(bar);
}

// A combo box answers the list box's messages under its own numbers and
// finds a whole text without regard to case, after a given item and round
// to the start.
TEST(Controls, ComboBoxFindsWholeTexts) {
    HWND combo = make_control("combobox");
    for (const char* text : {"int", "smallint", "INT", "intx"})
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    auto find = [&](WPARAM after, const char* text) {
        return SendMessageA(combo, CB_FINDSTRINGEXACT, after, reinterpret_cast<LPARAM>(text));
    };
    EXPECT_EQ(find(WPARAM(-1), "Int"), 0);
    EXPECT_EQ(find(0, "int"), 2);
    // Behind index 2 only "intx" is left, which is no whole match, so the search wraps round and
    // comes back to 0.
    EXPECT_EQ(find(2, "int"), 0);
    // "in" begins three of the entries but equals none of them, so the exact search fails.
    EXPECT_EQ(find(WPARAM(-1), "in"), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 3, 0), 3);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 3);
    char item[8];
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXTLEN, 1, 0), 8);
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(item)), 4);
    EXPECT_STREQ(item, "intx");
    EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 9, 0), CB_ERR);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(find(WPARAM(-1), "int"), CB_ERR);
    DestroyWindow(combo);
}

TEST(Windows, CreationAndDestructionMessagesInOrder) {
    // Static so that the window procedure, a lambda without captures, can reach it; cleared at
    // once because it would outlive a repeated run of the test.
    static std::vector<std::string> seen;
    seen.clear();
    WNDCLASSA wc{};
    // The two arrays run in parallel and must keep the same order and length as the loop's bound
    // of 6. Every message still goes to DefWindowProcA, whose answers let creation go on and turn
    // WM_CLOSE into destruction.
    wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        const char* names[] = {"nccreate", "create", "size", "destroy", "ncdestroy", "close"};
        const UINT ids[] = {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_DESTROY, WM_NCDESTROY, WM_CLOSE};
        for (int i = 0; i < 6; ++i)
            if (ids[i] == m) seen.push_back(std::string(names[i]) + (GetParent(w) ? " child" : ""));
        return DefWindowProcA(w, m, wp, lp);
    };
    wc.lpszClassName = "order test";
    wc.cbWndExtra = 16;
    ASSERT_NE(RegisterClassA(&wc), 0);
    // A class name can be registered only once, so the same structure is refused the second time.
    EXPECT_EQ(RegisterClassA(&wc), 0);
    HWND parent = CreateWindowExA(0, "order test", "p", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    // For a child window the menu argument carries the control id, which is how GetDlgItem finds
    // it under 7.
    HWND child = CreateWindowExA(0, "order test", "c", WS_CHILD, 5, 5, 20, 20, parent, reinterpret_cast<HMENU>(7),
                                 nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetDlgItem(parent, 7), child);
    // With 16 extra bytes and 8-byte words, offsets 0 and 8 are the two whole slots; reading at 16
    // gives 0.
    EXPECT_EQ(SetWindowLongPtrA(parent, 8, 1234), 0);
    EXPECT_EQ(GetWindowLongPtrA(parent, 8), 1234);
    EXPECT_EQ(GetWindowLongPtrA(parent, 16), 0);  // beyond the extra bytes
    EXPECT_TRUE(SetPropA(parent, "prop", reinterpret_cast<HANDLE>(5)));
    EXPECT_EQ(GetPropA(parent, "prop"), reinterpret_cast<HANDLE>(5));
    EXPECT_EQ(RemovePropA(parent, "prop"), reinterpret_cast<HANDLE>(5));
    EXPECT_EQ(GetPropA(parent, "prop"), nullptr);
    EXPECT_EQ(CreateWindowExA(0, "no such class", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    // The default answer to a close request destroys the window and its children.
    SendMessageA(parent, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    // WM_DESTROY goes from parent to child, but WM_NCDESTROY goes to the child first, so a parent
    // outlasts its children. The child's entries carry their suffix to the end, so GetParent must
    // still answer during its last message.
    EXPECT_EQ(seen, (std::vector<std::string>{"nccreate", "create", "size", "nccreate child", "create child",
                                              "size child", "close", "destroy", "destroy child",
                                              "ncdestroy child", "ncdestroy"}));
    // Comes after both windows are gone, since a class still in use by a window cannot be
    // unregistered.
    EXPECT_TRUE(UnregisterClassA("order test", nullptr));
}

// With no hook set, a box answers at once with its default button: the first one unless
// MB_DEFBUTTON2 or MB_DEFBUTTON3 picks another. For example, the third of yes, no and cancel gives
// IDCANCEL.
TEST(MessageBoxes, DefaultButtonOrTheHooksAnswer) {
    struct Case {
        UINT type;
        int answer;
    };
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.answer) << c.type;
    std::string err = testing::internal::GetCapturedStderr();
    // Each box writes its caption and text to standard error. Only the first is compared:
    // "caption" and "text" with their line ends are 8 + 5 = 13 characters.
    EXPECT_EQ(err.substr(0, 13), "caption\ntext\n");
    w32_set_message_box_hook([](HWND, LPCSTR text, LPCSTR, UINT) { return std::string(text) == "no?" ? IDNO : IDOK; });
    testing::internal::CaptureStderr();
    // Without the hook MB_YESNO would answer IDYES, so IDNO can only come from the hook.
    EXPECT_EQ(MessageBoxA(nullptr, "no?", "Question", MB_YESNO), IDNO);
    testing::internal::GetCapturedStderr();
    // The hook is global to the process; taking it out gives later tests the default answers
    // again.
    w32_set_message_box_hook(nullptr);
}

} // namespace

namespace {

// Sorted lists keep their entries in order whatever the case; a drop-down
// list shows its selection as its text, a drop-down shows what was typed
// or picked; a multiple-selection list reports its selections in list order.
TEST(Controls, SortedListsSelectionsAndEditParts) {
    // Sorting without regard to case gives Alpha, beta, gamma, so index 1 is "beta" and index 2
    // "gamma". The text stays empty until something is selected, because adding entries selects
    // nothing.
    HWND sorted = make_control("combobox", CBS_DROPDOWNLIST | CBS_SORT);
    for (const char* text : {"gamma", "Alpha", "beta"})
        SendMessageA(sorted, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    char item[16];
    SendMessageA(sorted, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
    EXPECT_STREQ(item, "beta");
    EXPECT_EQ(text_of(sorted), "");
    EXPECT_EQ(SendMessageA(sorted, CB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(text_of(sorted), "gamma");
    // A drop-down list takes only the text of one of its entries.
    EXPECT_EQ(SendMessageA(sorted, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("delta")), CB_ERR);
    EXPECT_EQ(text_of(sorted), "gamma");
    // Setting the text of a drop-down list selects the matching entry, case ignored, so "ALPHA"
    // moves the selection from 2 to 0.
    EXPECT_TRUE(SetWindowTextA(sorted, "ALPHA"));
    EXPECT_EQ(SendMessageA(sorted, CB_GETCURSEL, 0, 0), 0);
    DestroyWindow(sorted);

    HWND editable = make_control("combobox", CBS_DROPDOWN);
    SendMessageA(editable, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
    SetWindowTextA(editable, "typed");
    EXPECT_EQ(text_of(editable), "typed");
    SendMessageA(editable, CB_SETCURSEL, 0, 0);
    EXPECT_EQ(text_of(editable), "one");
    SendMessageA(editable, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(text_of(editable), "");
    DestroyWindow(editable);

    HWND list = make_control("listbox", LBS_SORT | LBS_MULTIPLESEL);
    // Sorted as A, b, c, d; the indexes below refer to this order, not to the order of adding.
    for (const char* text : {"c", "A", "b", "d"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(SendMessageA(list, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>("a")), 0);
    // LB_SETSEL takes the state first and the index second. Index 3 is selected before 1, so the
    // answer 1, 3 shows that list order counts and not the order of selecting.
    SendMessageA(list, LB_SETSEL, TRUE, 3);
    SendMessageA(list, LB_SETSEL, TRUE, 1);
    // LB_SETCURSEL is for single-selection lists; here it must fail and leave the two selections
    // as they are.
    EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 2);
    int selected[4] = {-1, -1, -1, -1};
    EXPECT_EQ(SendMessageA(list, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(selected)), 2);
    EXPECT_EQ(selected[0], 1);
    EXPECT_EQ(selected[1], 3);
    // Removing an entry takes its selection with it.
    SendMessageA(list, LB_DELETESTRING, 1, 0);
    EXPECT_EQ(SendMessageA(list, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(selected)), 1);
    // Deleting "b" moves "d" from 3 to 2, and its selection has to move with it.
    EXPECT_EQ(selected[0], 2);
    DestroyWindow(list);
}

// Items in sorted order under their parents; deleting an item takes its
// children; handles of deleted items answer nothing.
TEST(Controls, TreeViewKeepsItsTree) {
    HWND tree = make_control(WC_TREEVIEWA);
    // Inserts an item with fixed image numbers 3 and 4, which are read back below, and returns its
    // handle, or null when the tree refuses it.
    auto insert = [&](HTREEITEM parent, HTREEITEM after, const char* text, LPARAM param) {
        TVINSERTSTRUCTA in{};
        in.hParent = parent;
        in.hInsertAfter = after;
        in.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        in.item.pszText = const_cast<LPSTR>(text);
        in.item.iImage = 3;
        in.item.iSelectedImage = 4;
        in.item.lParam = param;
        return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
    };
    auto next = [&](WPARAM code, HTREEITEM item) {
        return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    };
    // Returns the item's text, or "?" when the tree does not know the handle, so a deleted item
    // can be told from one with an empty text.
    auto text = [&](HTREEITEM item) {
        char buffer[32] = {};
        TVITEMA get{};
        get.mask = TVIF_TEXT;
        get.hItem = item;
        get.pszText = buffer;
        get.cchTextMax = sizeof buffer;
        return SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get)) ? std::string(buffer) : "?";
    };
    HTREEITEM root = insert(TVI_ROOT, TVI_LAST, "root", 1);
    HTREEITEM m = insert(root, TVI_SORT, "mango", 2);
    HTREEITEM a = insert(root, TVI_SORT, "Apple", 3);
    HTREEITEM z = insert(root, TVI_SORT, "zucchini", 4);
    HTREEITEM leaf = insert(m, TVI_LAST, "seed", 5);
    // A parent handle that the tree never gave out must be refused, and the refused item must not
    // appear in the count of 5 below.
    EXPECT_EQ(insert(reinterpret_cast<HTREEITEM>(uintptr_t(0x99999)), TVI_LAST, "orphan", 0), nullptr);
    // The insertion order was mango, Apple, zucchini; walking the siblings must give Apple, mango,
    // zucchini and then null.
    EXPECT_EQ(next(TVGN_CHILD, root), a);
    EXPECT_EQ(next(TVGN_NEXT, a), m);
    EXPECT_EQ(next(TVGN_NEXT, m), z);
    EXPECT_EQ(next(TVGN_NEXT, z), nullptr);
    EXPECT_EQ(next(TVGN_PARENT, leaf), m);
    EXPECT_EQ(next(TVGN_ROOT, nullptr), root);
    EXPECT_EQ(text(m), "mango");
    TVITEMA get{};
    get.mask = TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    get.hItem = m;
    ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get)));
    EXPECT_EQ(get.lParam, 2);
    EXPECT_EQ(get.iImage, 3);
    EXPECT_EQ(get.iSelectedImage, 4);
    EXPECT_EQ(get.cChildren, 1);
    EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 5);
    EXPECT_TRUE(SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(m)));
    // Five items less mango and its child "seed" leave root, Apple and zucchini. The siblings on
    // either side must be joined up again, so Apple's next is now zucchini.
    EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(text(leaf), "?");
    EXPECT_EQ(next(TVGN_NEXT, a), z);
    EXPECT_FALSE(SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(m)));
    // TVI_ROOT is not an item itself; deleting it empties the whole tree.
    EXPECT_TRUE(SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
    EXPECT_EQ(next(TVGN_ROOT, nullptr), nullptr);
    DestroyWindow(tree);
}

// The pop-up holds item 301, a separator and item 302. The test changes states and adds an item by
// command id, then checks that destroying the bar takes the pop-up with it.
TEST(Menus, LoadedFromTheTemplateAndChangedByCommand) {
    HMODULE module = LoadLibraryA("w32testmod.dll");
    ASSERT_NE(module, nullptr);
    HMENU bar = LoadMenuA(module, MAKEINTRESOURCEA(950));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(LoadMenuA(module, MAKEINTRESOURCEA(951)), nullptr);
    HMENU popup = GetSubMenu(bar, 0);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetMenuItemCount(popup), 3);
    EXPECT_EQ(GetMenuItemID(popup, 0), 301u);
    EXPECT_EQ(GetMenuState(popup, 1, MF_BYPOSITION), UINT(MF_SEPARATOR));
    char text[16];
    EXPECT_EQ(GetMenuStringA(bar, 302, text, sizeof text, MF_BYCOMMAND), 6);
    EXPECT_STREQ(text, "&Close");
    // By command the pop-ups are searched from the bar.
    EXPECT_EQ(EnableMenuItem(bar, 302, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(popup, 301, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(GetMenuState(popup, 301, MF_BYCOMMAND), UINT(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(popup, 999, MF_BYCOMMAND | MF_GRAYED), -1);
    EXPECT_TRUE(InsertMenuA(popup, 302, MF_BYCOMMAND | MF_STRING, 303, "&Save"));
    // By command, the new item goes in front of 302: the order becomes 301, separator, 303, 302.
    EXPECT_EQ(GetMenuItemID(popup, 2), 303u);
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(popup));
    FreeLibrary(module);
}

// A movable block is reached only through its handle; the wait cursor and
// the active window are remembered for the thread.
TEST(Desktop, GlobalBlocksCursorsAndTheActiveWindow) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4);
    ASSERT_NE(block, nullptr);
    auto* p = static_cast<int32_t*>(GlobalLock(block));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(static_cast<void*>(p), block);
    EXPECT_EQ(*p, 0);
    EXPECT_EQ(GlobalSize(block), 4u);
    // GlobalUnlock returns FALSE when the last lock is released, so FALSE is the expected result
    // after a single lock.
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalLock(block), nullptr);
    // GlobalFree returns null on success and the handle itself on failure, so getting the block
    // back means the second release was refused.
    EXPECT_EQ(GlobalFree(block), block);

    HCURSOR arrow = GetCursor();
    HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
    ASSERT_NE(wait, nullptr);
    EXPECT_NE(wait, arrow);
    // SetCursor returns the cursor it replaces, so the second call both checks that the wait
    // cursor was kept and puts the arrow back.
    EXPECT_EQ(SetCursor(wait), arrow);
    EXPECT_EQ(SetCursor(arrow), wait);

    HWND window = make_control("static");
    ShowWindow(window, SW_SHOW);
    EXPECT_EQ(GetActiveWindow(), window);
    DestroyWindow(window);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

} // namespace
