// What the provider over SQLite says about itself, as the host's property
// view and tree view get it through requests 298 and 57.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "com/errors.h"
#include "ole_driver_info.h"
#include "oledb/sqlite_provider.h"
#include "ole_syntax_manager.h"
#include "qsvm/host.h"
#include "test_support.h"

// Checks the property object and the tree item that the driver hands to its host. The fixture
// works through one HostRequest: a test fills in arguments, send() sets the code and calls
// QS_DB_Rout, and the answer is read back from the same record. Request 35 connects and 4 ends the
// connection, while 298 yields the property object and 57 adds the item to a real tree view
// control. Live object, property object and heap block counts are compared at teardown, so a
// reference that a test forgets to release fails that test.
extern "C" int32_t QS_DB_Rout(HostRequest* record);

namespace {

// One property as the host would show it, copied out of a HostPropertyView. In choices and
// selection the names are joined by '|', and count is the number of choices.
struct Shown {
    std::string name, group, label, text, choices, selection;
    int32_t kind = 0, valueKind = 0, number = 0, count = 0;
};

// A descriptor is a run of key=value fields separated by tabs. For "Group=Properties\tLabel=X:"
// and the key Group, at is 0 and end is 16, so 16 - 0 - 5 - 1 = 10 characters are taken:
// "Properties". The last field runs to the end of the text, and a missing key gives an empty
// string.
std::string field(const std::string& descriptor, const std::string& key) {
    size_t at = descriptor.find(key + "=");
    if (at == std::string::npos) return "";
    size_t end = descriptor.find('\t', at);
    return descriptor.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

struct DriverInformation : ::testing::Test {
    tw::test::TempDir dir;
    HostHeap* heap = qsvm_HeapCreate("driver information test");
    // Both baselines are read before the record is made, because members are initialized in the
    // order they are declared. TearDown expects the same numbers again.
    uint32_t objects = qsvm_ObjectsLive();
    uint32_t views = qsvm_PropertyObjectsLive();
    HostRequest* r = qsvm_RecordNew(nullptr, heap);

    void SetUp() override {
        oledbsvc_set_test_hooks("");
        tw::test::write_file(dir.file("qsodb.ini"), "");
        // The settings file lies in the test's own directory and has to be in place before the
        // first request runs.
        OleSyntaxManager::OverrideIniPath(dir.file("qsodb.ini").c_str());
    }
    void TearDown() override {
        // A connection still open is ended through the record, so this comes before the record is
        // deleted.
        if (r->driverObject) send(4);
        qsvm_RecordDelete(r);
        oledbsvc_set_test_hooks("");
        OleSyntaxManager::OverrideIniPath(nullptr);
        // GetErrorInfo passes ownership of the thread's pending error object to the caller and
        // clears it. Taking and releasing it here keeps an error that a test provoked on purpose
        // from outliving the test.
        IErrorInfo* left = nullptr;
        if (GetErrorInfo(0, &left) == S_OK && left) left->Release();
        EXPECT_EQ(qsvm_PropertyObjectsLive(), views);
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        // The block count has to be read before the heap is destroyed, and after the record, which
        // was allocated with this heap, is gone.
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    // Arguments must be in the record before the call; result and messageText can be read from it
    // afterwards.
    int32_t send(int32_t code) {
        r->requestCode = code;
        QS_DB_Rout(r);
        return r->returnCode;
    }
    // Extra parameters follow after a comma, so connect("timeout=30") ends the string with
    // ",timeout=30". A failed ASSERT leaves only this helper, and the calling test goes on.
    void connect(const std::string& more = "") {
        std::string p = "PROVIDER=TWSQLite,datasource='" + dir.file("sales.db") + "'" + (more.empty() ? "" : "," + more);
        qsvm_RecordSetText(r, &r->connectParameters, p.c_str());
        ASSERT_EQ(send(35), 0) << r->messageText;
    }
    // The arguments are cleared first so that nothing from an earlier request remains. The caller
    // owns the returned reference and must release it before teardown counts the objects.
    IHostExtensionObject* object(intptr_t kind = 1) {
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[1] = kind;
        r->requestArgs[4] = 12345;  // not used
        send(298);
        return reinterpret_cast<IHostExtensionObject*>(r->result);
    }
    // A target of -1 asks for the whole list; otherwise it is the id of one property. All values
    // are copied into Shown before the collection is released, so the result does not depend on
    // the collection's lifetime.
    std::vector<Shown> describe(IHostExtensionObject* info, intptr_t target) {
        HostPropertyRequest request{};
        request.target = target;
        IUnknown* collection = nullptr;
        EXPECT_EQ(info->DescribeProperties(0, &request, &collection), S_OK);
        std::vector<Shown> out;
        for (int32_t i = 0; i < qsvm_PropertyCount(collection); ++i) {
            HostPropertyView v;
            qsvm_PropertyRead(collection, i, &v);
            Shown s;
            s.name = v.name;
            s.group = field(v.descriptor, "Group");
            s.label = field(v.descriptor, "Label");
            s.kind = v.kind;
            s.valueKind = v.valueKind;
            s.text = v.text;
            s.number = v.number;
            s.count = v.choiceCount;
            s.choices = v.choices;
            s.selection = v.selection;
            out.push_back(s);
        }
        if (collection) collection->Release();
        return out;
    }
    Shown one(IHostExtensionObject* info, DBPROPID id) {
        std::vector<Shown> got = describe(info, intptr_t(id));
        EXPECT_EQ(got.size(), 1u) << id;
        // An empty answer has already been recorded as a failure; the default value lets the test
        // continue without reading past the end of the vector.
        return got.empty() ? Shown{} : got[0];
    }
};

// Kind 2 yields no object, while kind 1 yields one even without a connection. Null arguments are
// refused with E_INVALIDARG, and the caption comes as a string object that the caller releases.
TEST_F(DriverInformation, KindOneOnlyAndACaptionThatNamesTheDataSource) {
    EXPECT_EQ(object(2), nullptr);
    // Without a connection the object lists nothing.
    IHostExtensionObject* empty = object();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(describe(empty, -1).empty());
    empty->Release();

    connect();
    IHostExtensionObject* info = object();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetCaption(nullptr), E_INVALIDARG);
    HostStringObject* caption = nullptr;
    ASSERT_EQ(info->GetCaption(&caption), S_OK);
    const char* text = nullptr;
    caption->GetText(&text);
    EXPECT_EQ(std::string(text), "Driver Information (" + dir.file("sales.db") + ")");
    caption->Release();
    HostPropertyRequest request{};
    IUnknown* out = nullptr;
    EXPECT_EQ(info->DescribeProperties(0, nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(info->DescribeProperties(0, &request, nullptr), E_INVALIDARG);
    info->Release();
}

// Every supported property once, in the table's order, under its set's
// group; a property the provider does not support is left out.
TEST_F(DriverInformation, AllPropertiesUnderTheirGroups) {
    connect("timeout=30");
    IHostExtensionObject* info = object();
    std::vector<Shown> all = describe(info, -1);
    // The object's own entry count must agree with the number of properties it delivers.
    EXPECT_EQ(int32_t(all.size()), static_cast<OleDriverInfo*>(info)->EntryCount());
    ASSERT_EQ(all.size(), 34u);
    EXPECT_EQ(all.front().name, "DBPROP_AUTH_PASSWORD");
    EXPECT_EQ(all.front().group, "Initialization Properties");
    EXPECT_EQ(all.front().label, "DBPROP_AUTH_PASSWORD:");
    // The initialization properties take positions 0 to 11, so position 12 opens the next group.
    // The tree test below finds the same twelve under their node.
    EXPECT_EQ(all[12].name, "DBPROP_ACTIVESESSIONS");
    EXPECT_EQ(all[12].group, "Data Source Information Properties");
    EXPECT_EQ(all.back().name, "DBPROP_CURRENTCATALOG");
    EXPECT_EQ(all.back().group, "Data Source Properties");
    // Asked twice, the same properties come back.
    std::vector<Shown> again = describe(info, -1);
    ASSERT_EQ(again.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(again[i].name, all[i].name);
    info->Release();
    send(4);

    // Two properties are now reported as unsupported, which leaves 34 - 2 = 32. The hook is set
    // before the new connection is made.
    oledbsvc_set_test_hooks("unsupported=DBPROP_INIT_LCID,DBPROP_DBMSNAME");
    connect();
    info = object();
    all = describe(info, -1);
    EXPECT_EQ(all.size(), 32u);
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const Shown& s) { return s.name == "DBPROP_INIT_LCID"; }));
    info->Release();
}

// One property by its id, under "Properties"; an id no entry has gives an
// empty collection. Each display kind shows the value as it reads.
TEST_F(DriverInformation, OnePropertyByIdInEachDisplayKind) {
    connect("timeout=30");
    IHostExtensionObject* info = object();
    // The 30 from the connect parameters must come back as a number, not as text.
    Shown timeout = one(info, DBPROP_INIT_TIMEOUT);
    EXPECT_EQ(timeout.group, "Properties");
    EXPECT_EQ(timeout.label, "DBPROP_INIT_TIMEOUT:");
    EXPECT_EQ(timeout.valueKind, 2);
    EXPECT_EQ(timeout.number, 30);
    EXPECT_TRUE(describe(info, 0x7777).empty());

    // A window handle reads as eight hexadecimal digits, a boolean as Yes or No, and a string as
    // it is.
    EXPECT_EQ(one(info, DBPROP_INIT_HWND).text, "0x00000000");
    EXPECT_EQ(one(info, DBPROP_DATASOURCEREADONLY).text, "No");
    EXPECT_EQ(one(info, DBPROP_DBMSNAME).text, "SQLite");
    Shown prompt = one(info, DBPROP_INIT_PROMPT);
    EXPECT_EQ(prompt.kind, 3);
    // The count matches the four names in choices, of which only the one equal to the value is
    // selected.
    EXPECT_EQ(prompt.count, 4);
    EXPECT_EQ(prompt.choices, "DBPROMPT_PROMPT|DBPROMPT_COMPLETE|DBPROMPT_COMPLETEREQUIRED|DBPROMPT_NOPROMPT");
    EXPECT_EQ(prompt.selection, "DBPROMPT_NOPROMPT");
    // Reading is bit 1 and writing bit 2, so the value 3 contains all the bits of READ, WRITE and
    // READWRITE, and three names are selected.
    EXPECT_EQ(one(info, DBPROP_INIT_MODE).selection, "DB_MODE_READ|DB_MODE_WRITE|DB_MODE_READWRITE");
    EXPECT_EQ(one(info, DBPROP_IDENTIFIERCASE).selection, "DBPROPVAL_IC_MIXED");
    // Seven names stand for four bits: READUNCOMMITTED and BROWSE share a value, as do
    // READCOMMITTED and CURSORSTABILITY, and SERIALIZABLE and ISOLATED. Both names of such a pair
    // are selected together.
    EXPECT_EQ(one(info, DBPROP_SUPPORTEDTXNISOLEVELS).selection,
              "DBPROPVAL_TI_READUNCOMMITTED|DBPROPVAL_TI_BROWSE|DBPROPVAL_TI_CURSORSTABILITY|"
              "DBPROPVAL_TI_READCOMMITTED|DBPROPVAL_TI_REPEATABLEREAD|DBPROPVAL_TI_SERIALIZABLE|"
              "DBPROPVAL_TI_ISOLATED");
    info->Release();
    send(4);

    connect("mode=DB_MODE_READ");
    info = object();
    EXPECT_EQ(one(info, DBPROP_DATASOURCEREADONLY).text, "Yes");
    // The value is now 1. WRITE and READWRITE both need bit 2, so neither is selected.
    EXPECT_EQ(one(info, DBPROP_INIT_MODE).selection, "DB_MODE_READ");
    info->Release();
}

// An enumeration's name is set when the value equals it, a mask's when all
// its bits are in the value (a name of value 0 never is); a value not
// delivered sets none.
TEST_F(DriverInformation, EnumerationsByEqualityMasksByAllTheirBits) {
    // Worked masks: 0x103 is 0x100 + 2 + 1, which gives ESCAPECLAUSES, CORE and MINIMUM; -1 has
    // every bit and selects each services name; SHARE_EXCLUSIVE is 4 + 8 and so includes both deny
    // names. A value of 0 selects nothing in the SQLSUPPORT mask, but it does select
    // DBPROPVAL_TC_NONE, because SUPPORTEDTXNDDL is compared by equality.
    const struct {
        DBPROPID id;
        int32_t value;
        // Tells a real 0 from a value the provider did not give: the impersonation level 0 selects
        // ANONYMOUS only when it was delivered.
        bool delivered;
        const char* set;
    } cases[] = {
        {DBPROP_INIT_PROMPT, 4, true, "DBPROMPT_NOPROMPT"},
        {DBPROP_INIT_PROMPT, 3, true, "DBPROMPT_COMPLETEREQUIRED"},
        {DBPROP_INIT_IMPERSONATION_LEVEL, 0, true, "DB_IMP_LEVEL_ANONYMOUS"},
        {DBPROP_INIT_IMPERSONATION_LEVEL, 0, false, ""},
        {DBPROP_INIT_OLEDBSERVICES, 1, true, "DBPROPVAL_OS_RESOURCEPOOLING"},
        {DBPROP_INIT_OLEDBSERVICES, -1, true,
         "DBPROPVAL_OS_RESOURCEPOOLING|DBPROPVAL_OS_TXNENLISTMENT|DBPROPVAL_OS_ENABLEALL"},
        {DBPROP_SQLSUPPORT, 0, true, ""},
        {DBPROP_SQLSUPPORT, 0x103, true, "DBPROPVAL_SQL_ODBC_MINIMUM|DBPROPVAL_SQL_ODBC_CORE|DBPROPVAL_SQL_ESCAPECLAUSES"},
        {DBPROP_SUPPORTEDTXNDDL, 0, true, "DBPROPVAL_TC_NONE"},
        {DBPROP_INIT_MODE, DB_MODE_SHARE_EXCLUSIVE, true,
         "DB_MODE_SHARE_DENY_READ|DB_MODE_SHARE_DENY_WRITE|DB_MODE_SHARE_EXCLUSIVE"},
    };
    for (const auto& c : cases) {
        std::string all, set;
        OleDriverInfoNames(c.id, c.value, c.delivered, &all, &set);
        EXPECT_EQ(set, c.set) << c.id << " " << c.value;
    }
    std::string all, set;
    // The return value is the number of names the property has, whether selected or not. A
    // property without a list of names, such as the DBMS name, returns 0.
    EXPECT_EQ(OleDriverInfoNames(DBPROP_INIT_IMPERSONATION_LEVEL, 0, true, &all, &set), 4);
    EXPECT_EQ(all, "DB_IMP_LEVEL_ANONYMOUS|DB_IMP_LEVEL_IDENTIFY|DB_IMP_LEVEL_IMPERSONATE|DB_IMP_LEVEL_DELEGATE");
    EXPECT_EQ(OleDriverInfoNames(DBPROP_DBMSNAME, 1, true, &all, &set), 0);
}

// The password is never asked of the provider (a hook records every ask)
// and shows no value; password items of the provider string are masked.
TEST_F(DriverInformation, ThePasswordIsNeverAskedAndNeverShown) {
    qsvm_RecordSetText(r, &r->loginId, "ann");
    qsvm_RecordSetText(r, &r->loginPassword, "hunter2");
    connect("providerstring='DBMSName=Other;Password=hunter2;PWD = \"a;b\";Quote=none'");
    // Recording starts only after the connection is made, and what has been recorded is taken once
    // before the object exists, so the asks read below come from describing the properties.
    oledbsvc_set_test_hooks("recordasks");
    oledbsvc_take_property_asks(nullptr, 0);
    IHostExtensionObject* info = object();
    std::vector<Shown> all = describe(info, -1);
    describe(info, DBPROP_AUTH_PASSWORD);
    uint32_t asks[4096];
    int n = oledbsvc_take_property_asks(asks, 4096);
    // Guards the two checks that follow: with nothing recorded, their counts of 0 would prove
    // nothing.
    EXPECT_GT(n, 20);
    EXPECT_EQ(std::count(asks, asks + n, uint32_t(DBPROP_AUTH_PASSWORD)), 0);
    EXPECT_EQ(std::count(asks, asks + n, 0u), 0);  // nor every property of a set
    for (const Shown& s : all) {
        EXPECT_EQ(s.text.find("hunter2"), std::string::npos) << s.name;
        if (s.name == "DBPROP_AUTH_PASSWORD") {
            // The password entry is still listed, but with value kind 0 and no value.
            EXPECT_EQ(s.valueKind, 0);
        } else if (s.name == "DBPROP_AUTH_USERID") {
            EXPECT_EQ(s.text, "ann");
        } else if (s.name == "DBPROP_INIT_PROVIDERSTRING") {
            // The quoted value "a;b" is one item, so its semicolon does not end the masking. Each
            // mask is eight asterisks whatever the length of the value, and the blank before the
            // equals sign stays while the one after it disappears. Items that are not passwords
            // pass through unchanged.
            EXPECT_EQ(s.text, "DBMSName=Other;Password=********;PWD =********;Quote=none");
        }
    }
    info->Release();
}

// --- The tree item ---------------------------------------------------------------------------

struct TreeItem : DriverInformation {
    // The owner is created from the window and the image list, so those two must be declared
    // before it.
    HWND tree = CreateWindowExA(0, WC_TREEVIEWA, "", 0, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
    void* images = qsvm_ImageListCreate();
    IHostTreeOwner* owner = qsvm_TreeHostCreate(tree, images);

    void TearDown() override {
        // The owner goes before the image list and the window it was given. The base teardown
        // comes last because it counts the live objects, and those held by the tree must be gone
        // by then.
        owner->Release();
        qsvm_ImageListDestroy(images);
        DestroyWindow(tree);
        DriverInformation::TearDown();
    }
    // Adds the driver's item through request 57 and returns the root node of the control, or null
    // if nothing was inserted.
    HTREEITEM add_item() {
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        r->requestArgs[1] = reinterpret_cast<intptr_t>(owner);
        r->requestArgs[4] = 7;  // the host's image for groups
        // Nonzero on entry, so that the 0 checked below cannot be a leftover.
        r->result = 99;
        send(57);
        EXPECT_EQ(r->returnCode, 0);
        EXPECT_EQ(r->result, 0);  // cleared by the entry routine, not set by the request
        return next(TVGN_ROOT, nullptr);
    }
    HTREEITEM next(WPARAM code, HTREEITEM item) {
        return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
    }
    // The label is written to the caller's buffer, which must outlive the use of pszText in the
    // returned structure.
    TVITEMA item(HTREEITEM node, char* text, int size) {
        TVITEMA i{};
        i.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
        i.hItem = node;
        i.pszText = text;
        i.cchTextMax = size;
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&i));
        return i;
    }
    std::string text(HTREEITEM node) {
        char t[128] = {};
        item(node, t, sizeof t);
        return t;
    }
    // Walks the nodes the control holds at this moment, in display order. It expands nothing, so a
    // group that has not been opened shows only its placeholder.
    std::vector<HTREEITEM> children(HTREEITEM node) {
        std::vector<HTREEITEM> out;
        for (HTREEITEM c = next(TVGN_CHILD, node); c; c = next(TVGN_NEXT, c)) out.push_back(c);
        return out;
    }
    HTREEITEM group(HTREEITEM root, const std::string& name) {
        for (HTREEITEM g : children(root))
            if (text(g) == name) return g;
        return nullptr;
    }
};

TEST_F(TreeItem, LabelImagesAndGroupsWithPlaceholders) {
    connect();
    HTREEITEM root = add_item();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(text(root), "Driver Information");
    EXPECT_EQ(qsvm_ImageListCount(images), 1);
    EXPECT_EQ(qsvm_TreeHostItemCount(owner), 1);
    EXPECT_EQ(qsvm_TreeHostExpand(owner, root), S_OK);
    std::vector<HTREEITEM> groups = children(root);
    // Each group starts with a single "<empty>" child, which gives the control something to expand
    // before the properties are read.
    ASSERT_EQ(groups.size(), 3u);
    std::vector<std::string> names;
    for (HTREEITEM g : groups) {
        names.push_back(text(g));
        char t[16];
        TVITEMA i = item(g, t, sizeof t);
        // The group image is the number 7 that add_item() passed in the request.
        EXPECT_EQ(i.iImage, 7);
        EXPECT_EQ(i.iSelectedImage, 7);
        std::vector<HTREEITEM> kids = children(g);
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(text(kids[0]), "<empty>");
    }
    // The groups are in alphabetical order here, unlike the list of request 298, which begins with
    // the initialization properties.
    EXPECT_EQ(names, (std::vector<std::string>{"Data Source Information Properties", "Data Source Properties",
                                               "Initialization Properties"}));
    // Opening the item's node again changes nothing.
    EXPECT_EQ(qsvm_TreeHostExpand(owner, root), S_OK);
    // The node handles are compared, so removing the groups and making equal ones again would fail
    // too.
    EXPECT_EQ(children(root), groups);
}

// Opening a group replaces its placeholder by the supported properties;
// opening it again neither duplicates them nor deletes any.
TEST_F(TreeItem, GroupsFillOnceWithTheSupportedProperties) {
    connect();
    HTREEITEM root = add_item();
    qsvm_TreeHostExpand(owner, root);
    HTREEITEM source = group(root, "Data Source Properties");
    ASSERT_EQ(qsvm_TreeHostExpand(owner, source), S_OK);
    std::vector<HTREEITEM> nodes = children(source);
    ASSERT_EQ(nodes.size(), 1u);
    char t[64];
    TVITEMA catalog = item(nodes[0], t, sizeof t);
    EXPECT_STREQ(t, "DBPROP_CURRENTCATALOG");
    // The node carries its property id: DBPROP_CURRENTCATALOG is 0x25, which is 37.
    EXPECT_EQ(catalog.lParam, 37);
    EXPECT_EQ(catalog.iImage, 0);  // the item's picture in the host's list
    EXPECT_EQ(catalog.iSelectedImage, 0);

    HTREEITEM init = group(root, "Initialization Properties");
    qsvm_TreeHostExpand(owner, init);
    std::vector<HTREEITEM> first = children(init);
    EXPECT_EQ(first.size(), 12u);
    EXPECT_EQ(text(first.front()), "DBPROP_AUTH_PASSWORD");  // sorted
    qsvm_TreeHostExpand(owner, init);
    // Equal handles show that the second opening kept the nodes and did not rebuild them.
    EXPECT_EQ(children(init), first);
    qsvm_TreeHostExpand(owner, source);
    EXPECT_EQ(children(source), nodes);

    // A refresh removes the children; the next opening makes the groups anew.
    EXPECT_EQ(qsvm_TreeHostRefresh(owner, root), S_OK);
    EXPECT_TRUE(children(root).empty());
    qsvm_TreeHostExpand(owner, root);
    EXPECT_EQ(children(root).size(), 3u);
}

// The root and a property node each have a menu of their own; a group answers S_OK with no menu.
TEST_F(TreeItem, NodeAnswersAndMenus) {
    connect();
    HTREEITEM root = add_item();
    qsvm_TreeHostExpand(owner, root);
    HTREEITEM source = group(root, "Data Source Properties");
    qsvm_TreeHostExpand(owner, source);
    HTREEITEM property = next(TVGN_CHILD, source);

    HMENU menu = nullptr;
    ASSERT_EQ(qsvm_TreeHostMenu(owner, root, &menu), S_OK);
    ASSERT_NE(menu, nullptr);
    HMENU popup = GetSubMenu(menu, 0);
    char name[16];
    GetMenuStringA(menu, 0, name, sizeof name, MF_BYPOSITION);
    EXPECT_STREQ(name, "RMB");
    // MF_STRING is 0, while GetMenuState returns -1 for a command that is not there. This check
    // therefore proves that the command exists and is enabled.
    EXPECT_EQ(GetMenuState(popup, 8139, MF_BYCOMMAND), UINT(MF_STRING));
    EXPECT_EQ(GetMenuState(popup, 1456, MF_BYCOMMAND), UINT(MF_GRAYED));
    // The menu belongs to the caller; destroying it destroys its popup as well.
    DestroyMenu(menu);
    ASSERT_EQ(qsvm_TreeHostMenu(owner, property, &menu), S_OK);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(menu, 0)), 1);
    EXPECT_EQ(GetMenuState(menu, 1456, MF_BYCOMMAND), UINT(MF_STRING));
    DestroyMenu(menu);
    ASSERT_EQ(qsvm_TreeHostMenu(owner, source, &menu), S_OK);
    // The variable still held the destroyed menu's handle before the call, so null here was
    // written by the call.
    EXPECT_EQ(menu, nullptr);
}

// The answers of the slots without a role and of QueryNode, on the item
// itself as the host holds it.
TEST_F(TreeItem, SlotAnswers) {
    // Made directly, without the tree, with 7 as the group image. The test holds the only
    // reference.
    OleDriverInfoItem* item = OleDriverInfoItem::Create(r, 7);
    ASSERT_NE(item, nullptr);
    item->AddImages(images);
    int32_t number = -5, flag = -5;
    const struct {
        int32_t image;
        // The expected flag of -5 is the value set before each call: for the group image,
        // QueryNode sets the number to 0 and leaves the flag untouched.
        int32_t number, flag;
    } cases[] = {{-1, 12, 1}, {item->PropertyImage(), 12, 1}, {7, 0, -5}};
    for (const auto& c : cases) {
        number = flag = -5;
        EXPECT_EQ(item->QueryNode(c.image, &number, &flag), S_OK);
        EXPECT_EQ(number, c.number) << c.image;
        EXPECT_EQ(flag, c.flag) << c.image;
    }
    EXPECT_EQ(item->QueryNode(-1, nullptr, &flag), E_INVALIDARG);
    int32_t out = -5;
    EXPECT_EQ(item->Answer12(0, &out), S_OK);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(item->Answer13(0, &out), S_OK);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(item->Answer12(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(item->Expand(0, 1, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(item->GetMenu(nullptr), E_INVALIDARG);
    EXPECT_EQ(item->GetNodeMenu(nullptr, nullptr), E_INVALIDARG);
    void* same = nullptr;
    EXPECT_EQ(item->QueryInterface(IID_IHostExtensionObject, &same), S_OK);
    EXPECT_EQ(same, static_cast<IHostTreeItem*>(item));
    // QueryInterface added a second reference, so the first release leaves one and the second ends
    // the object.
    EXPECT_EQ(item->Release(), 1u);
    EXPECT_EQ(item->Release(), 0u);
}

} // namespace
