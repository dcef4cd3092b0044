// qsmss's profile pages as the host's profile editor drives them: the five
// pages and their records, codes 0 to 6 of ProfileControlInfo, and the
// driver's own step of its four combo boxes on the pages' templates.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "mss_module.h"
#include "profile.h"
#include "qsvm/host.h"

extern "C" int32_t ProfileControlInfo(int32_t code, ProfileControlQuery* query);

namespace {

INT_PTR CALLBACK page_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

struct MssProfile : ::testing::Test {
    HostHeap* heap = qsvm_HeapCreate("profile values");
    ProfileValueOwner owner{};
    ProfileValueOwner* ownerWord = &owner;
    ProfileControlQuery q{};
    HWND page = nullptr;

    void SetUp() override {
        owner.valueHeap = heap;
        q.valueOwner = &ownerWord;
    }
    void TearDown() override {
        if (page) DestroyWindow(page);
        // The values are the host's: it frees them when the editor closes.
        for (int p = 0; p < 5; ++p) {
            ProfileControlQuery pq{};
            pq.index = p;
            ASSERT_EQ(ProfileControlInfo(3, &pq), p);
            for (int i = 0; i < pq.controlCount; ++i) {
                qsvm_HeapFree(heap, pq.controls[i].value);
                pq.controls[i].value = nullptr;
            }
        }
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    void open_page(int p) {
        q.index = p;
        ASSERT_EQ(ProfileControlInfo(3, &q), p);
        if (page) DestroyWindow(page);
        page = CreateDialogParamA(DriverInstance(), MAKEINTRESOURCEA(q.answer), nullptr, page_proc, 0);
        ASSERT_NE(page, nullptr);
        q.pageWindow = page;
    }
    ProfileControl& control(int id) { return q.controls[id - q.firstControlId]; }
    int32_t call(int32_t code, int id) {
        q.index = id - q.firstControlId;
        return ProfileControlInfo(code, &q);
    }
    std::vector<std::string> entries(int id) {
        std::vector<std::string> out;
        HWND c = GetDlgItem(page, id);
        for (LRESULT i = 0; i < SendMessageA(c, CB_GETCOUNT, 0, 0); ++i) {
            char text[64] = {};
            SendMessageA(c, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
            out.push_back(text);
        }
        return out;
    }
    std::string shown(int id) {
        char text[64] = {};
        GetDlgItemTextA(page, id, text, sizeof text);
        return text;
    }
    std::string value(int id) { return control(id).value ? control(id).value : "(null)"; }
    void set_value(int id, const char* v) {
        qsvm_HeapFree(heap, control(id).value);
        control(id).value = v ? qsvm_HeapStrDup(heap, v, 0) : nullptr;
    }
    void type(int id, const char* text) { SetDlgItemTextA(page, id, text); }
};

// Codes 3, 4 and 6, and what answers -1: codes above 6 (there is no build
// or release step), pages outside 0 to 4, controls without a handler.
TEST_F(MssProfile, PagesTitleAndName) {
    struct Page {
        int32_t dialog, first, count;
        const char* firstKey;
    } const pages[] = {{7030, 8000, 11, "Profile"},   {7031, 8101, 3, "QSCatalogOwner"}, {7032, 8150, 6, "Async"},
                       {7033, 8200, 5, "DBTextLimit"}, {7034, 8050, 4, "AppName"}};
    for (int p = 0; p < 5; ++p) {
        q = ProfileControlQuery{};
        q.index = p;
        EXPECT_EQ(ProfileControlInfo(3, &q), p);
        EXPECT_EQ(q.answer, pages[p].dialog);
        EXPECT_EQ(q.pageValue, 546);
        EXPECT_EQ(q.firstControlId, pages[p].first);
        EXPECT_EQ(q.controlCount, pages[p].count);
        EXPECT_STREQ(q.controls[0].key, pages[p].firstKey);
        int32_t dialog = q.controls[0].dialogId;   // packed: read by value
        EXPECT_EQ(dialog, pages[p].dialog);
    }
    q.index = 5;
    EXPECT_EQ(ProfileControlInfo(3, &q), -1);
    EXPECT_EQ(ProfileControlInfo(4, &q), 7029);
    EXPECT_EQ(q.answer, 7029);
    char title[80];
    MssLoadString(7029, title, sizeof title);
    EXPECT_STREQ(title, "Database Profile Setup - Microsoft SQL Server");
    q.answer = 0;
    EXPECT_EQ(ProfileControlInfo(6, &q), 7028);
    EXPECT_EQ(q.answer, 0);
    for (int32_t code : {7, 8, 9, -1}) EXPECT_EQ(ProfileControlInfo(code, &q), -1) << code;
    q.valueOwner = &ownerWord;
    open_page(0);
    EXPECT_EQ(call(0, 8001), -1);     // no handler
    // A handler the host wrote into a record is never called: the driver's
    // own table decides.
    static int forged = 0;
    ProfileHandler planted = [](int32_t, ProfileControlQuery*) -> int32_t { return ++forged; };
    memcpy(reinterpret_cast<char*>(&control(8001)) + offsetof(ProfileControl, handler), &planted, sizeof planted);
    EXPECT_EQ(call(0, 8001), -1);
    EXPECT_EQ(forged, 0);
    q.index = 11;
    EXPECT_EQ(ProfileControlInfo(0, &q), -1);   // outside the page
    // The password edit holds a secret the host never shows.
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(page, 8003), GWL_STYLE) & ES_PASSWORD);
}

// Code 5 finds a key on any page, without regard to case.
TEST_F(MssProfile, KeysAreFoundOnEveryPage) {
    struct Case {
        const char* key;
        int32_t dialog, id, answer;
    } const cases[] = {{"cursorscroll", 7032, 8153, -1}, {"Secure", 7034, 8053, -1}, {"LOGPASS", 7030, 8003, -1},
                       {"Nothing", 0, -1, 5}};
    for (const Case& c : cases) {
        ProfileControl host{};
        strncpy(host.key, c.key, sizeof host.key - 1);
        q.controls = &host;
        EXPECT_EQ(ProfileControlInfo(5, &q), c.answer) << c.key;
        int32_t id = host.controlId, dialog = host.dialogId;   // packed: read by value
        EXPECT_EQ(id, c.id) << c.key;
        if (c.answer == -1) {
            EXPECT_EQ(dialog, c.dialog) << c.key;
        }
        EXPECT_EQ(host.handler == nullptr, c.id != 8153) << c.key;
    }
}

// The four combo boxes: filled with the string table's texts and the
// default chosen; a value shown; the choice read back, the default as no
// value; a typed text kept only where the box takes typed text.
TEST_F(MssProfile, ComboBoxesFillShowAndReadBack) {
    open_page(0);
    EXPECT_EQ(call(0, 8006), 0);
    EXPECT_EQ(entries(8006), (std::vector<std::string>{"(Default Behaviour)", "Read Committed", "Read Uncommitted",
                                                       "Repeatable Read", "Serializable"}));
    EXPECT_EQ(shown(8006), "(Default Behaviour)");
    set_value(8006, "rr");
    EXPECT_EQ(call(1, 8006), 0);
    EXPECT_EQ(shown(8006), "Repeatable Read");
    EXPECT_EQ(call(2, 8006), 1);
    EXPECT_EQ(value(8006), "RR");

    open_page(2);
    call(0, 8153);
    EXPECT_EQ(shown(8153), "Dynamic Scrolling");
    // A number typed as the scrolling option is kept as it stands.
    type(8153, "2");
    EXPECT_EQ(call(2, 8153), 1);
    EXPECT_EQ(value(8153), "2");
    type(8153, "");
    EXPECT_EQ(call(1, 8153), 0);
    EXPECT_EQ(shown(8153), "2");
    type(8153, "Dynamic Scrolling");
    EXPECT_EQ(call(2, 8153), 0);
    EXPECT_EQ(value(8153), "(null)");
    call(0, 8152);
    EXPECT_EQ(shown(8152), "Optimistic Using Timestamps");
    SendDlgItemMessageA(page, 8152, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>("Read Only"));
    EXPECT_EQ(call(2, 8152), 1);
    EXPECT_EQ(value(8152), "ReadOnly");

    open_page(3);
    call(0, 8204);
    EXPECT_EQ(entries(8204), (std::vector<std::string>{"ANSI", "QS"}));
    EXPECT_EQ(call(2, 8204), 0);
    EXPECT_EQ(value(8204), "(null)");
    SendDlgItemMessageA(page, 8204, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(call(2, 8204), 1);
    EXPECT_EQ(value(8204), "QS");
    set_value(8204, "nonsense");
    SendDlgItemMessageA(page, 8204, CB_SETCURSEL, WPARAM(-1), 0);
    EXPECT_EQ(call(1, 8204), 0);
    EXPECT_EQ(shown(8204), "");   // a drop-down list takes no typed text
    // Opened and left untouched, a page gives such a value back as it was,
    // not the default the fill selected.
    call(0, 8204);
    EXPECT_EQ(call(1, 8204), 0);
    EXPECT_EQ(shown(8204), "");
    EXPECT_EQ(call(2, 8204), 1);
    EXPECT_EQ(value(8204), "nonsense");
}

} // namespace
