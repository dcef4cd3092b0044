// Headless dialogs answered as a user would answer them: by a script of
// actions, each dialog taking the lines that follow until it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "w32/module.h"
#include "w32/window.h"

namespace {

// Global because choices_proc needs it to open the nested dialog from the same module.
HMODULE g_module = nullptr;

// What the dialog procedures record, since the controls are gone once a modal dialog has returned.
// nested starts at -1, which is also what a dialog that cannot be made returns.
struct Seen {
    // Each note is "id:code", taken from the two words of a WM_COMMAND.
    std::vector<std::string> notes;
    std::string pick, typed, secret, inner;
    std::vector<std::string> listed;
    UINT remember = 0;
    INT_PTR nested = -1;
} g_seen;

std::string item_text(HWND list, UINT get, int i) {
    // The buffer is zeroed, so a message that fails gives an empty string.
    char buffer[64] = {};
    SendMessageA(list, get, WPARAM(i), reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

INT_PTR CALLBACK inner_proc(HWND dialog, UINT message, WPARAM w, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        char text[32];
        GetDlgItemTextA(dialog, 101, text, sizeof text);
        g_seen.inner = text;
        // 42 and 7 differ from the results of the outer dialog, so a test can tell which dialog
        // ended and by which button.
        EndDialog(dialog, LOWORD(w) == IDOK ? 42 : 7);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK choices_proc(HWND dialog, UINT message, WPARAM w, LPARAM) {
    if (message == WM_INITDIALOG) {
        // Added out of order on purpose: the expected description lists Alpha, beta, gamma, which
        // shows that the box sorts without regard to case.
        for (const char* t : {"beta", "Alpha", "gamma"})
            SendDlgItemMessageA(dialog, 201, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        for (const char* t : {"x", "y"}) SendDlgItemMessageA(dialog, 202, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        for (const char* t : {"c", "a", "b"})
            SendDlgItemMessageA(dialog, 203, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    int id = LOWORD(w), code = HIWORD(w);
    // OK and Cancel are left out, so notes holds just what the controls reported.
    if (id != IDOK && id != IDCANCEL) g_seen.notes.push_back(std::to_string(id) + ":" + std::to_string(code));
    char text[64];
    switch (id) {
    case 207:
        // Runs a whole modal dialog inside the handling of the click; the script's next lines go
        // to it until it ends, and after that to this dialog again.
        g_seen.nested = DialogBoxParamA(g_module, MAKEINTRESOURCEA(900), dialog, inner_proc, 0);
        return TRUE;
    case IDOK: {
        GetDlgItemTextA(dialog, 201, text, sizeof text);
        g_seen.pick = text;
        GetDlgItemTextA(dialog, 202, text, sizeof text);
        g_seen.typed = text;
        GetDlgItemTextA(dialog, 204, text, sizeof text);
        g_seen.secret = text;
        HWND list = GetDlgItem(dialog, 203);
        int selected[8];
        // The array has room for 8 indexes and the message is told so. An error is -1, and the
        // loop then does not run.
        int n = int(SendMessageA(list, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(selected)));
        for (int i = 0; i < n; ++i) g_seen.listed.push_back(item_text(list, LB_GETTEXT, selected[i]));
        g_seen.remember = IsDlgButtonChecked(dialog, 206);
        EndDialog(dialog, 1);
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, 2);
        return TRUE;
    }
    return FALSE;
}

struct DialogScripts : ::testing::Test {
    void SetUp() override {
        g_module = LoadLibraryA("w32testmod.dll");
        // A fatal failure in SetUp keeps the test body from running without the module.
        ASSERT_NE(g_module, nullptr);
        g_seen = Seen{};
    }
    void TearDown() override {
        // Also takes the script's answerer away, so lines left over do not answer a dialog of
        // another test.
        w32_set_dialog_script(nullptr);
        FreeLibrary(g_module);
    }
    // The script stays set after the call, so a DialogBoxParamA that follows goes on with the
    // lines not yet taken.
    INT_PTR run(const char* script) {
        w32_set_dialog_script(script);
        return DialogBoxParamA(g_module, MAKEINTRESOURCEA(902), nullptr, choices_proc, 0);
    }
};

// One script answers the dialog and the dialog it opens in turn; each
// action reaches the procedure as the user's would, a password never shows.
TEST_F(DialogScripts, AnswerEveryKindOfControlAndNestedDialogs) {
    testing::internal::CaptureStdout();
    // In list 203, c and a are selected, c is taken back and b added, which leaves a and b. "click
    // 207" opens the inner dialog, the next two lines answer it, and "show" then describes the
    // outer one.
    INT_PTR result = run("select 201 BETA\n"
                         "text 202 typed value\n"
                         "select 203 c\nselect 203 a\nunselect 203 c\nselect 203 b\n"
                         "text 204 s3cret\n"
                         "# a comment, then a blank line\n\n"
                         "check 206\n"
                         "click 207\n"
                         "text 101 inner\n"
                         "ok\n"
                         "show\n"
                         "ok\n");
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    // "BETA" was asked for; the entry keeps its own spelling.
    EXPECT_EQ(g_seen.pick, "beta");
    EXPECT_EQ(g_seen.typed, "typed value");
    EXPECT_EQ(g_seen.listed, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(g_seen.secret, "s3cret");
    EXPECT_EQ(g_seen.remember, UINT(BST_CHECKED));
    // The inner "ok" ended only the inner dialog, with 42; the last "ok" gave the outer one its
    // result 1.
    EXPECT_EQ(g_seen.nested, 42);
    EXPECT_EQ(g_seen.inner, "inner");
    // One note per action: 1 is CBN_SELCHANGE or LBN_SELCHANGE, 5 is CBN_EDITCHANGE, 768 (0x300)
    // is EN_CHANGE and 0 is BN_CLICKED. List 203 reports four times, for three selections and one
    // removal.
    EXPECT_EQ(g_seen.notes, (std::vector<std::string>{"201:1", "202:5", "203:1", "203:1", "203:1", "203:1", "204:768",
                                                      "206:0", "207:0"}));
    EXPECT_NE(shown.find("Choices\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[201] choice: beta\n      entries: Alpha | beta | gamma"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[203] list:\n      entries: [x] a | [x] b | [ ] c"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[204] edit: ********"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[205] edit: fixed (disabled)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[206] [x] Remember"), std::string::npos) << shown;
    // Searched in the whole output, so the password may not turn up in any other line either.
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
}

// A line a user could not carry out names what is wrong; in a script it
// is reported with its number and the dialog is cancelled, as is a dialog
// still open when the lines run out.
TEST_F(DialogScripts, ImpossibleActionsAreRefused) {
    // A modeless dialog is not handed to an answerer, so the lines can be tried on it one by one.
    HWND dialog = CreateDialogParamA(g_module, MAKEINTRESOURCEA(902), nullptr, choices_proc, 0);
    ASSERT_NE(dialog, nullptr);
    // The rows stop at different checks: state, entry, class, id and verb. "70000" has five digits
    // but is above 65535; "7x" is not a number at all.
    const struct {
        const char* line;
        const char* why;
    } cases[] = {
        {"text 205 x", "control 205 is disabled"},
        {"select 201 delta", "control 201 has no entry \"delta\""},
        {"text 201 x", "control 201 takes no typed text"},
        {"unselect 201 beta", "control 201 has one selection; select another entry"},
        {"check 207", "control 207 is not a check box"},
        {"click 203", "control 203 is not a button"},
        {"click 999", "the dialog has no control 999"},
        {"press 1", "unknown action \"press\""},
        {"click", "click needs a control id"},
        {"click 7x", "\"7x\" is not a control id"},
        {"click 70000", "\"70000\" is not a control id"},
    };
    for (const auto& c : cases) {
        char why[128];
        EXPECT_EQ(w32_dialog_act(dialog, c.line, why, sizeof why), W32_DIALOG_BAD) << c.line;
        EXPECT_STREQ(why, c.why) << c.line;
    }
    char why[128];
    // choices_proc answers the cancel with EndDialog, which hides the window but does not destroy
    // it; hence the DestroyWindow that follows.
    EXPECT_EQ(w32_dialog_act(dialog, "cancel", why, sizeof why), W32_DIALOG_ENDED);
    DestroyWindow(dialog);

    testing::internal::CaptureStderr();
    EXPECT_EQ(run("text 202 kept\nselect 201 delta\nok\n"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "w32: dialog script line 2: control 201 has no entry \"delta\"\n");
    // The values are read on OK alone, so a cancelled dialog records nothing.
    EXPECT_EQ(g_seen.pick, "");
    // The line after the bad one is left for the next dialog.
    EXPECT_EQ(DialogBoxParamA(g_module, MAKEINTRESOURCEA(902), nullptr, choices_proc, 0), 1);
    // The leftover "ok" ended the second dialog. Its controls are new, so the "kept" typed into
    // the first one is not there.
    EXPECT_EQ(g_seen.typed, "");
}

// A box its dialog sets: the dialog cycles it unchecked, indeterminate,
// checked on each click, and an edit limited to 5 characters.
INT_PTR CALLBACK set_proc(HWND dialog, UINT message, WPARAM w, LPARAM) {
    if (message == WM_INITDIALOG) {
        SendDlgItemMessageA(dialog, 302, EM_LIMITTEXT, 5, 0);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    if (LOWORD(w) == 301 && HIWORD(w) == BN_CLICKED) {
        // The click has not changed the box itself, so this is still the old state; the next one
        // is chosen from it.
        UINT state = IsDlgButtonChecked(dialog, 301);
        CheckDlgButton(dialog, 301, state == BST_UNCHECKED ? BST_INDETERMINATE
                                    : state == BST_INDETERMINATE ? BST_CHECKED
                                                                 : BST_UNCHECKED);
        g_seen.notes.push_back(std::to_string(IsDlgButtonChecked(dialog, 301)));
        return TRUE;
    }
    return FALSE;
}

// Checking such a box clicks it until it shows the state, as a user would;
// typing stops at the edit's limit.
TEST_F(DialogScripts, BoxesTheDialogSetsAreClickedAndEditsKeepTheirLimit) {
    HWND dialog = CreateDialogParamA(g_module, MAKEINTRESOURCEA(903), nullptr, set_proc, 0);
    ASSERT_NE(dialog, nullptr);
    char why[128];
    EXPECT_EQ(w32_dialog_act(dialog, "check 301", why, sizeof why), W32_DIALOG_ACTED) << why;
    EXPECT_EQ(IsDlgButtonChecked(dialog, 301), UINT(BST_CHECKED));
    EXPECT_EQ(w32_dialog_act(dialog, "uncheck 301", why, sizeof why), W32_DIALOG_ACTED) << why;
    EXPECT_EQ(IsDlgButtonChecked(dialog, 301), UINT(BST_UNCHECKED));
    // Checking took two clicks, through indeterminate (2) to checked (1); unchecking took one
    // more, to 0.
    EXPECT_EQ(g_seen.notes, (std::vector<std::string>{"2", "1", "0"}));
    EXPECT_EQ(w32_dialog_act(dialog, "text 302 longer than five", why, sizeof why), W32_DIALOG_ACTED);
    char text[32];
    GetDlgItemTextA(dialog, 302, text, sizeof text);
    EXPECT_STREQ(text, "longe");
    DestroyWindow(dialog);
}

TEST_F(DialogScripts, DialogStillOpenWhenTheLinesRunOutIsCancelled) {
    // The script has no "ok", so the dialog is cancelled after its one line and returns 2.
    EXPECT_EQ(run("text 202 half done\n"), 2);
    // Using up the lines does not remove the answerer; setting a null script does, as the end of
    // the test shows.
    EXPECT_TRUE(w32_dialog_answerer_installed());
    // The next dialog finds no line left and is cancelled as well.
    EXPECT_EQ(DialogBoxParamA(g_module, MAKEINTRESOURCEA(902), nullptr, choices_proc, 0), 2);
    w32_set_dialog_script(nullptr);
    EXPECT_FALSE(w32_dialog_answerer_installed());
}

} // namespace
