// qsole's profile pages as the host's profile editor drives them: the
// records of each page, the codes of ProfileControlInfo, the fixed-choice
// steps and the provider, data-source and data-link controls, on the
// pages' own dialog templates.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

#include "com/errors.h"
#include "ole_module.h"
#include "ole_profile.h"
#include "ole_provider_list.h"
#include "oledb/sqlite_provider.h"
#include "qsvm/host.h"
#include "test_support.h"

namespace {

// The records are packed as the host's: their fields are read by value.
char* value_of(const ProfileControl& c) { return c.value; }

INT_PTR CALLBACK page_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The host's side: the value heap behind its owner record, the query block
// and the page shown.
struct Profile : ::testing::Test {
    HostHeap* heap = qsvm_HeapCreate("profile values");
    uint32_t objects = qsvm_ObjectsLive();
    ProfileValueOwner owner{};
    ProfileValueOwner* ownerWord = &owner;
    ProfileControlQuery q{};
    HWND page = nullptr;

    void SetUp() override {
        owner.valueHeap = heap;
        q.valueOwner = &ownerWord;
        oledbsvc_set_test_hooks("");
    }
    void TearDown() override {
        w32_set_dialog_script(nullptr);
        if (page) DestroyWindow(page);
        if (ProfileCurrentBlock()) {
            for (int p = 0; p < 5; ++p) free_values(p);
            EXPECT_EQ(ProfileControlInfo(8, &q), -1);
        }
        IErrorInfo* left = nullptr;
        if (GetErrorInfo(0, &left) == S_OK && left) left->Release();
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    // The values are the host's: it frees them when the editor closes.
    void free_values(int p) {
        ProfileControlQuery pq{};
        pq.index = p;
        if (ProfileControlInfo(3, &pq) != p) return;
        for (int i = 0; i < pq.controlCount; ++i) {
            qsvm_HeapFree(heap, pq.controls[i].value);
            pq.controls[i].value = nullptr;
        }
    }
    // Opens the profile and shows page p with its records in the query.
    void open_page(int p) {
        if (!ProfileCurrentBlock()) {
            ASSERT_EQ(ProfileControlInfo(7, &q), -1);
        }
        q.index = p;
        ASSERT_EQ(ProfileControlInfo(3, &q), p);
        if (page) DestroyWindow(page);
        page = CreateDialogParamA(DriverInstance(), MAKEINTRESOURCEA(q.answer), nullptr, page_proc, 0);
        ASSERT_NE(page, nullptr);
        q.pageWindow = page;
    }
    int index_of(int id) const { return id - q.firstControlId; }
    ProfileControl& control(int id) { return q.controls[index_of(id)]; }
    int32_t call(int32_t code, int id) {
        q.index = index_of(id);
        return ProfileControlInfo(code, &q);
    }
    void act(const std::string& line) {
        char why[128];
        ASSERT_NE(w32_dialog_act(page, line.c_str(), why, sizeof why), W32_DIALOG_BAD) << line << ": " << why;
    }
    std::vector<std::string> entries(int id) {
        HWND c = GetDlgItem(page, id);
        char cls[16];
        GetClassNameA(c, cls, sizeof cls);
        bool combo = std::string(cls) == "combobox";
        std::vector<std::string> out;
        LRESULT n = SendMessageA(c, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            char text[128] = {};
            SendMessageA(c, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
            out.push_back(text);
        }
        return out;
    }
    std::string text(int id) {
        char t[300];
        GetDlgItemTextA(page, id, t, sizeof t);
        return t;
    }
    std::string value(int id) { return control(id).value ? control(id).value : "(null)"; }
    void set_value(int id, const char* v) { control(id).value = v ? qsvm_HeapStrDup(heap, v, 0) : nullptr; }
};

TEST_F(Profile, CodesWithoutTheBlockTouchNothing) {
    ProfileControlQuery before{};
    before.index = 0;
    before.answer = 55;
    for (int32_t code : {0, 1, 2, 3, 4, 5, 6, 8, 9, -1}) {
        ProfileControlQuery untouched = before;
        EXPECT_EQ(ProfileControlInfo(code, &untouched), -1) << code;
        EXPECT_EQ(memcmp(&untouched, &before, sizeof before), 0) << code;
    }
}

// Code 3 describes each page; its 38 records carry key, kind and default,
// and a handler exactly where the page has one. Codes 4 to 6 and 8 answer
// what they stand for, the key search ignoring case.
TEST_F(Profile, PagesRecordsTitlesAndKeySearch) {
    ASSERT_EQ(ProfileControlInfo(7, &q), -1);
    const struct {
        int dialog, first, count;
        std::vector<int> handled;
    } pages[] = {{7030, 8000, 10, {8001, 8007, 8008, 8009}},
                 {7031, 8050, 9, {8051, 8056}},
                 {7032, 8100, 4, {8102, 8103}},
                 {7033, 8150, 7, {8156}},
                 {7034, 8200, 8, {8206, 8207}}};
    int total = 0;
    for (int p = 0; p < 5; ++p) {
        q = ProfileControlQuery{};
        q.valueOwner = &ownerWord;
        q.index = p;
        ASSERT_EQ(ProfileControlInfo(3, &q), p);
        EXPECT_EQ(q.answer, pages[p].dialog);
        EXPECT_EQ(q.pageValue, 607);
        EXPECT_EQ(q.firstControlId, pages[p].first);
        ASSERT_EQ(q.controlCount, pages[p].count);
        for (int i = 0; i < q.controlCount; ++i) {
            const ProfileControl& c = q.controls[i];
            EXPECT_EQ(int32_t(c.dialogId), pages[p].dialog);
            EXPECT_EQ(int32_t(c.controlId), pages[p].first + i);
            EXPECT_EQ(value_of(c), nullptr);
            EXPECT_EQ(int32_t(c.reserved), 0);
            int32_t id = c.controlId;
            bool handled = std::count(pages[p].handled.begin(), pages[p].handled.end(), id) > 0;
            EXPECT_EQ(c.handler != nullptr, handled) << id;
        }
        total += q.controlCount;
    }
    EXPECT_EQ(total, 38);
    q.index = 1;
    ProfileControlInfo(3, &q);
    EXPECT_STREQ(control(8051).key, "ServiceComponents");
    EXPECT_STREQ(control(8051).defaultValue, "DBPROPVAL_OS_ENABLEALL");
    EXPECT_EQ(int32_t(control(8056).kind), 11);
    EXPECT_STREQ(control(8056).defaultValue, "(Not Set)");

    for (int32_t bad : {5, -1}) {
        ProfileControlQuery untouched{};
        untouched.index = bad;
        EXPECT_EQ(ProfileControlInfo(3, &untouched), -1);
        EXPECT_EQ(static_cast<ProfileControl*>(untouched.controls), nullptr);
        EXPECT_EQ(untouched.answer, 0);
    }
    EXPECT_EQ(ProfileControlInfo(4, &q), 7029);
    EXPECT_EQ(q.answer, 7029);
    EXPECT_EQ(ProfileControlInfo(6, &q), 7035);
    EXPECT_EQ(ProfileControlInfo(9, &q), -1);

    ProfileControl wanted{};
    strcpy(wanted.key, "lock");
    ProfileControlQuery find{};
    find.controls = &wanted;
    EXPECT_EQ(ProfileControlInfo(5, &find), -1);
    EXPECT_EQ(find.answer, -1);
    EXPECT_EQ(int32_t(wanted.dialogId), 7032);
    EXPECT_EQ(int32_t(wanted.controlId), 8103);
    EXPECT_EQ(int32_t(wanted.kind), 1);
    EXPECT_NE(ProfileHandler(wanted.handler), nullptr);
    strcpy(wanted.key, "no such key");
    EXPECT_EQ(ProfileControlInfo(5, &find), 5);
    EXPECT_EQ(int32_t(wanted.controlId), -1);
    EXPECT_EQ(ProfileHandler(wanted.handler), nullptr);

    EXPECT_EQ(ProfileControlInfo(8, &q), -1);
    EXPECT_EQ(ProfileControlInfo(8, &q), -1);  // no block left to close
    EXPECT_EQ(ProfileControlInfo(3, &q), -1);
}

int g_forged_calls = 0;
int32_t Forged(int32_t, ProfileControlQuery*) {
    ++g_forged_calls;
    return 77;
}

// Only the driver's own records and handlers count: an index outside the
// page, a copy of the records, a control without handler or a handler
// address the host wrote over answer -1 or run the driver's own handler.
TEST_F(Profile, HandlersRunOnlyForTheDriversOwnControls) {
    open_page(2);
    q.index = 4;
    EXPECT_EQ(ProfileControlInfo(0, &q), -1);
    q.index = -1;
    EXPECT_EQ(ProfileControlInfo(0, &q), -1);
    EXPECT_EQ(call(0, 8100), -1);  // no handler
    ProfileControl copy[4];
    memcpy(copy, q.controls, sizeof copy);
    ProfileControl* own = q.controls;
    q.controls = copy;
    EXPECT_EQ(call(0, 8103), -1);
    q.controls = own;
    control(8103).handler = Forged;
    g_forged_calls = 0;
    EXPECT_EQ(call(0, 8103), 0);
    EXPECT_EQ(g_forged_calls, 0);
    EXPECT_EQ(entries(8103).size(), 5u);
}

TEST_F(Profile, ComboChoicesFillShowAndReadBack) {
    open_page(2);
    EXPECT_EQ(call(0, 8103), 0);
    EXPECT_EQ(entries(8103), (std::vector<std::string>{"Chaos", "Read Committed", "Read Uncommitted",
                                                       "Repeatable Read", "Serializable Transactions"}));
    EXPECT_EQ(text(8103), "Serializable Transactions");  // the default, TS
    EXPECT_EQ(call(2, 8103), 0);
    EXPECT_EQ(value_of(control(8103)), nullptr);
    act("select 8103 Read Committed");
    EXPECT_EQ(call(2, 8103), 1);
    EXPECT_EQ(value(8103), "RC");
    // A value read back again replaces the one before (the heap says so).
    act("select 8103 Chaos");
    EXPECT_EQ(call(2, 8103), 1);
    EXPECT_EQ(value(8103), "TC");
    qsvm_HeapFree(heap, control(8103).value);
    set_value(8103, "rr");
    EXPECT_EQ(call(1, 8103), 0);
    EXPECT_EQ(text(8103), "Repeatable Read");

    // The outer-join list keeps the table's order; a value of no row
    // selects nothing.
    open_page(3);
    EXPECT_EQ(call(0, 8156), 0);
    EXPECT_EQ(entries(8156), (std::vector<std::string>{"ANSI_Escape", "ANSI", "QS"}));
    SendDlgItemMessageA(page, 8156, CB_SETCURSEL, WPARAM(-1), 0);
    set_value(8156, "Fortran");
    EXPECT_EQ(call(1, 8156), 0);
    EXPECT_EQ(SendDlgItemMessageA(page, 8156, CB_GETCURSEL, 0, 0), CB_ERR);
}

// Every choice control of every page fills with its table and selects its
// default; reading the default back stores nothing.
TEST_F(Profile, EachPagesChoicesFillWithTheirDefault) {
    const struct {
        int page, id;
        size_t entries;
        const char* selected;  // null: a list, whose selections are counted
        int listSelected;
    } cases[] = {
        {1, 8051, 3, nullptr, 1},      {1, 8056, 5, "(Not Set)", 0}, {2, 8102, 7, nullptr, 0},
        {2, 8103, 5, "Serializable Transactions", 0}, {3, 8156, 3, "ANSI_Escape", 0},
        {4, 8206, 5, "(Not Set)", 0},  {4, 8207, 7, "(Not Set)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        open_page(c.page);
        EXPECT_EQ(call(0, c.id), 0);
        EXPECT_EQ(entries(c.id).size(), c.entries);
        if (c.selected) EXPECT_EQ(text(c.id), c.selected);
        else EXPECT_EQ(SendDlgItemMessageA(page, c.id, LB_GETSELCOUNT, 0, 0), c.listSelected);
        EXPECT_EQ(call(2, c.id), 0);
        EXPECT_EQ(value_of(control(c.id)), nullptr);
    }
    open_page(4);
    call(0, 8207);
    act("select 8207 Packet(privacy)");
    EXPECT_EQ(call(2, 8207), 1);
    EXPECT_EQ(value(8207), "DB_PROT_LEVEL_PKT_PRIVACY");
}

// Several selections come back joined with "|" in the order the sorted
// list shows them; the default alone stores nothing.
TEST_F(Profile, ListChoicesJoinSeveralSelections) {
    open_page(2);
    EXPECT_EQ(call(0, 8102), 0);
    EXPECT_EQ(SendDlgItemMessageA(page, 8102, LB_GETSELCOUNT, 0, 0), 0);
    act("select 8102 Read-only");
    act("select 8102 No share deny");
    EXPECT_EQ(call(2, 8102), 1);
    EXPECT_EQ(value(8102), "DB_MODE_SHARE_DENY_NONE|DB_MODE_READ");
    SendDlgItemMessageA(page, 8102, LB_SETSEL, FALSE, -1);
    EXPECT_EQ(call(1, 8102), 0);
    std::vector<std::string> shown;
    int selected[8];
    LRESULT n = SendDlgItemMessageA(page, 8102, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(selected));
    for (LRESULT i = 0; i < n; ++i) shown.push_back(entries(8102)[size_t(selected[i])]);
    EXPECT_EQ(shown, (std::vector<std::string>{"No share deny", "Read-only"}));
    SendDlgItemMessageA(page, 8102, LB_SETSEL, TRUE, -1);  // all seven
    EXPECT_EQ(call(2, 8102), 1);
    EXPECT_EQ(value(8102), "DB_MODE_SHARE_DENY_READ|DB_MODE_SHARE_DENY_WRITE|DB_MODE_SHARE_EXCLUSIVE|"
                           "DB_MODE_SHARE_DENY_NONE|DB_MODE_READ|DB_MODE_READWRITE|DB_MODE_WRITE");
    SendDlgItemMessageA(page, 8102, LB_SETSEL, FALSE, -1);
    EXPECT_EQ(call(2, 8102), 0);
    EXPECT_EQ(value_of(control(8102)), nullptr);

    open_page(1);
    EXPECT_EQ(call(0, 8051), 0);
    EXPECT_EQ(SendDlgItemMessageA(page, 8051, LB_GETSELCOUNT, 0, 0), 1);  // "Enable all", the default
    EXPECT_EQ(call(2, 8051), 0);
    EXPECT_EQ(value_of(control(8051)), nullptr);
}

// A page opened and left with OK, untouched: fill, show and read back give
// every stored value back as it was, the default the fill selected left
// out, and a value that is no choice kept.
TEST_F(Profile, AnUntouchedValueReadsBackAsStored) {
    const struct {
        int page, id;
        const char* stored;
    } cases[] = {
        {1, 8051, "DBPROPVAL_OS_RESOURCEPOOLING|DBPROPVAL_OS_TXNENLISTMENT"},
        {1, 8051, "DBPROPVAL_OS_TXNENLISTMENT"},
        {2, 8102, "DB_MODE_SHARE_DENY_NONE|DB_MODE_READ"},
        {2, 8103, "RC"},
        {1, 8056, "DBPROMPT_NOPROMPT"},
        {3, 8156, "QS"},
        {3, 8156, "Fortran"},
        {4, 8207, "DB_PROT_LEVEL_CALL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " in " + std::to_string(c.id));
        open_page(c.page);
        set_value(c.id, c.stored);
        EXPECT_EQ(call(0, c.id), 0);
        EXPECT_EQ(call(1, c.id), 0);
        EXPECT_EQ(call(2, c.id), 1);
        EXPECT_EQ(value(c.id), c.stored);
        qsvm_HeapFree(heap, control(c.id).value);
        control(c.id).value = nullptr;
    }
}

// --- The provider, data-source and data-link controls ----------------------------------

struct ProviderControls : Profile {
    // Names long enough that a data source's path is longer than a fixed
    // choice's word: the listed paths must still arrive whole.
    static constexpr const char* kSales = "sales-of-the-first-quarter-and-of-every-later-one.db";
    static constexpr const char* kStock = "stock-of-every-warehouse-and-of-every-store.db";
    std::string databases = tw::test::stand_in_root() + "/databases";
    std::vector<CLSID> extra;

    void SetUp() override {
        Profile::SetUp();
        std::filesystem::create_directories(databases);
        for (const char* name : {kSales, kStock}) tw::test::write_file(databases + "/" + name, "");
        ProviderCacheFree();
    }
    void TearDown() override {
        Profile::TearDown();
        for (const CLSID& c : extra) com::unregister_class(c);
        ProviderCacheFree();
    }
    // More names of the provider over SQLite in the class table.
    void add_providers(int count) {
        static std::vector<std::string> names;
        com::ClassInfo twsqlite;
        ASSERT_TRUE(com::find_class(CLSID_TWSQLITE, &twsqlite));
        for (int i = 0; i < count; ++i) {
            if (names.size() <= size_t(i)) names.push_back("Copy" + std::to_string(100 + i) + ".Provider.1");
            CLSID c = CLSID_TWSQLITE;
            c.Data1 = 0x5000 + uint32_t(i);
            com::register_class({c, names[size_t(i)].c_str(), "copy", "provider", twsqlite.create});
            extra.push_back(c);
        }
    }
    std::string db(const char* name) const { return databases + "/" + name; }
    // Both data sources are offered whole (other tests of one process may
    // leave more files beside them).
    bool lists_both(const std::vector<std::string>& entries) const {
        auto has = [&](const std::string& path) {
            return std::find(entries.begin(), entries.end(), path) != entries.end();
        };
        return has(db(kSales)) && has(db(kStock));
    }
};

TEST_F(ProviderControls, AtMostFiftyProvidersAreOffered) {
    add_providers(60);
    open_page(0);
    EXPECT_EQ(call(0, 8001), 0);
    std::vector<std::string> offered = entries(8001);
    ASSERT_EQ(offered.size(), 50u);
    EXPECT_EQ(offered.front(), "Copy100.Provider");
    // The enumeration lists TWSQLite first and the copies after it.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "TWSQLite"), 1);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "Copy149.Provider"), 0);
    EXPECT_EQ(text(8001), "");  // PROVIDER has no default
}

// Reading the provider back refills the data sources when it changed, once;
// the show step selects the stored provider and lists its data sources.
TEST_F(ProviderControls, DataSourcesFollowTheChosenProvider) {
    open_page(0);
    EXPECT_EQ(call(2, 8001), 0);  // nothing chosen
    EXPECT_EQ(value_of(control(8001)), nullptr);
    ASSERT_EQ(call(0, 8001), 0);
    act("select 8001 TWSQLite");
    EXPECT_EQ(call(2, 8001), 1);
    EXPECT_EQ(value(8001), "TWSQLite");
    EXPECT_TRUE(lists_both(entries(8002)));
    SendDlgItemMessageA(page, 8002, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(call(2, 8001), 1);
    EXPECT_EQ(value(8001), "TWSQLite");
    EXPECT_TRUE(entries(8002).empty());  // not listed a second time

    // The stored value shown on a fresh page lists its data sources; read
    // back unchanged, it keeps the data source the page holds.
    open_page(0);
    ASSERT_EQ(call(0, 8001), 0);
    EXPECT_EQ(call(1, 8001), 0);
    EXPECT_EQ(text(8001), "TWSQLite");
    EXPECT_TRUE(lists_both(entries(8002)));
    act("select 8002 " + db(kStock));
    EXPECT_EQ(call(2, 8001), 1);
    EXPECT_EQ(text(8002), db(kStock));
    qsvm_HeapFree(heap, control(8001).value);
    set_value(8001, "Not.Installed");
    SendDlgItemMessageA(page, 8002, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(call(1, 8001), 0);
    EXPECT_TRUE(entries(8002).empty());
}

// The box holds "1" by default and "0" when cleared; DATALINK is the file,
// and clearing the box or emptying the file takes it away.
TEST_F(ProviderControls, DataLinkBoxAndFile) {
    open_page(0);
    EXPECT_EQ(call(1, 8007), 0);
    EXPECT_EQ(IsDlgButtonChecked(page, 8007), UINT(BST_UNCHECKED));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 8008)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 8009)));
    set_value(8008, "/links/sales.udl");
    EXPECT_EQ(call(1, 8008), 0);
    EXPECT_EQ(IsDlgButtonChecked(page, 8007), UINT(BST_CHECKED));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 8008)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 8009)));
    EXPECT_EQ(text(8008), "/links/sales.udl");

    EXPECT_EQ(call(2, 8007), 0);  // ticked: the default
    EXPECT_EQ(value_of(control(8007)), nullptr);
    act("text 8008 /links/other.udl");
    EXPECT_EQ(call(2, 8008), 1);
    EXPECT_EQ(value(8008), "/links/other.udl");
    act("text 8008");
    EXPECT_EQ(call(2, 8008), 0);
    EXPECT_EQ(value_of(control(8008)), nullptr);

    act("text 8008 /links/again.udl");
    call(2, 8008);
    act("uncheck 8007");
    EXPECT_EQ(call(2, 8007), 1);
    EXPECT_EQ(value(8007), "0");
    EXPECT_EQ(value_of(control(8008)), nullptr);
    EXPECT_EQ(text(8008), "");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 8008)));
    EXPECT_EQ(call(2, 8008), 0);
}

// The "..." button puts the chosen file into the file box, from which the
// data link is read back; a cancel leaves the box as it was.
TEST_F(ProviderControls, BrowseFillsTheFileBox) {
    open_page(0);
    act("check 8007");
    call(2, 8007);
    act("text 8008 /links/kept.udl");
    w32_set_dialog_script("text 1152 /links/chosen.udl\ncancel\n");
    EXPECT_EQ(call(2, 8009), 0);
    EXPECT_EQ(text(8008), "/links/kept.udl");
    w32_set_dialog_script("text 1152 /links/chosen.udl\nok\n");
    EXPECT_EQ(call(2, 8009), 0);
    EXPECT_EQ(text(8008), "/links/chosen.udl");
    EXPECT_EQ(call(2, 8008), 1);
    EXPECT_EQ(value(8008), "/links/chosen.udl");
    EXPECT_EQ(call(0, 8009), 0);
    EXPECT_EQ(call(1, 8009), 0);
}

} // namespace
