// The user, group and login objects of request 298 as the host's property
// view drives them against the embedded server: their properties, the
// statements Apply sends and what the server holds afterwards.
#include "admin_test_support.h"
#include "extension_object.h"
#include "qsvm/host.h"

namespace mss_test {
namespace {

// Holds one reference to the object under test and one to its current property set, and gives both
// back in release(). The steps build on each other: make() asks for an object of a kind,
// describe() fills its properties, edit() changes them by position, and apply() has the object act
// on the edited values. shown() and edit() need a describe() first, since they read the properties
// pointer without a check.
struct Objects : Admin {
    IHostExtensionObject* object = nullptr;
    IUnknown* properties = nullptr;

    // The order matters: the logins must exist before sp_adduser can name them. carol is added
    // without a group and so counts as public, while o'neil gets a login but no user, which leaves
    // that name free for the test that adds a user.
    void SetUp() override {
        Admin::SetUp();
        as_sa("exec sp_addlogin 'bob', 'Bob-pw1' exec sp_addlogin 'carol', 'Carol-pw1' exec sp_addlogin 'o''neil', 'N-pw1'");
        as_dbo("exec sp_addgroup 'clerks' exec sp_adduser 'bob', 'bob', 'clerks' exec sp_adduser 'carol'");
        connected();
    }
    // The references go before the base class takes down what its SetUp built.
    void TearDown() override {
        release();
        Admin::TearDown();
    }
    // Nulls both pointers after the release, so it can run repeatedly: make() calls it first, a
    // test may call it before it reconnects, and TearDown calls it again.
    void release() {
        if (properties) properties->Release();
        if (object) object->Release();
        properties = nullptr;
        object = nullptr;
    }
    // The kind travels in requestArgs[1] and the new object comes back as a pointer in the
    // record's result, whose reference the fixture takes over. It returns void because a fatal
    // ASSERT can stand only in a void function.
    void make(int32_t kind) {
        release();
        r->requestArgs[1] = kind;
        ASSERT_EQ(send(298), 0);
        object = reinterpret_cast<IHostExtensionObject*>(r->result);
        ASSERT_NE(object, nullptr);
    }
    // Flag 0 describes something new, flag 1 something that exists. What target points to depends
    // on both: the database name for a new user or group, a UserEntry or GroupEntry for an
    // existing one, the bare name for an existing login. The old set is released first because the
    // call overwrites the pointer.
    HRESULT describe(int32_t flag, intptr_t target) {
        if (properties) properties->Release();
        properties = nullptr;
        HostPropertyRequest request{};
        request.target = target;
        return object->DescribeProperties(flag, &request, &properties);
    }
    // Each property as name=value (choices as selection of choices).
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (int32_t i = 0; i < qsvm_PropertyCount(properties); ++i) {
            HostPropertyView v;
            qsvm_PropertyRead(properties, i, &v);
            // Kind 1 is plain text and kind 3 a choice; other kinds print "-", as a field nobody
            // has filled does. A choice with nothing selected keeps its list, so it prints as
            // "Members= of bob|carol|dbo".
            std::string value = v.valueKind == 1 ? v.text : v.valueKind == 3 ? std::string(v.selection) + " of " + v.choices : "-";
            out.push_back(std::string(v.name) + "=" + value);
        }
        return out;
    }
    std::string descriptor(int32_t i) {
        HostPropertyView v;
        qsvm_PropertyRead(properties, i, &v);
        return v.descriptor;
    }
    // The index is the position in shown(), which shifts with the description: Password is 1 for a
    // new login but 2 for an existing one, where OldPassword comes before it.
    void edit(int32_t i, const char* text) { ASSERT_EQ(qsvm_PropertyEdit(properties, i, text), 0); }
    std::string caption() {
        HostStringObject* s = nullptr;
        if (object->GetCaption(&s) != S_OK || !s) return "<none>";
        const char* text = nullptr;
        s->GetText(&text);
        std::string out = text ? text : "";
        s->Release();
        return out;
    }
    // Apply with the statements it sent.
    HRESULT apply(void** out, std::vector<std::string>* sent = nullptr) {
        // Empties the log first, so that batches from earlier steps are not counted as Apply's.
        take_batches();
        HRESULT hr = object->Apply(out);
        std::vector<std::string> all = take_batches();
        if (sent)
            for (const std::string& b : all)
                if (b.rfind("sp_", 0) == 0) sent->push_back(b);
        return hr;
    }
    // A user whose gid is 0 finds no partner in the left join, so coalesce names its group public.
    // dbo, though offered as a group member, does not appear in these rows.
    Rows user_rows() {
        return as_dbo("select u.name, coalesce(g.name, 'public') from sysusers u left join sysusers g on g.uid = u.gid "
                      "and u.gid <> 0 where u.uid > 2 and u.uid < 16384 order by u.name");
    }
};

// A new user: typed name, a group chosen (public in any case gives two
// arguments), a login chosen; the entry comes back, the caption follows.
TEST_F(Objects, ANewUserIsAdded) {
    make(13);
    EXPECT_EQ(describe(0, reinterpret_cast<intptr_t>(database.c_str())), S_OK);
    // The server has logins besides those of SetUp, so the expected choices are read from it and
    // joined with "|" instead of being written out.
    std::vector<std::string> logins;
    for (const auto& row : as_sa("select name from master.dbo.syslogins")) logins.push_back(row[0]);
    std::string all;
    for (const std::string& l : logins) all += (all.empty() ? "" : "|") + l;
    EXPECT_EQ(shown(), (std::vector<std::string>{"User=-", "Database=" + database, "Group=public of clerks|public",
                                                 "Logins= of " + all}));
    EXPECT_EQ(descriptor(0), "DataType=String\tGroup=Properties\tOrder=0\tStyle=EditText\tLabel=User:");
    EXPECT_EQ(descriptor(1), "DataType=String\tGroup=Properties\tOrder=0\tStyle=EditText\tReadOnly=true\tLabel=Database:");
    EXPECT_EQ(descriptor(3), "DataType=String\tGroup=Properties\tOrder=0\tStyle=SingleChoice\tSort=true\tLabel=Aliased Login:");
    EXPECT_EQ(caption(), "User (" + database + ") - ");

    edit(0, "o'neil");
    // The odd case shows that public is recognised in any spelling: the statement gets no group
    // argument, yet the entry below returns the text as it was typed.
    edit(2, "PuBlIc");
    edit(3, "o'neil");
    EXPECT_EQ(caption(), "User (" + database + ") - o'neil");
    void* out = nullptr;
    std::vector<std::string> sent;
    EXPECT_EQ(apply(&out, &sent), S_OK);
    EXPECT_EQ(sent, std::vector<std::string>{"sp_adduser 'o''neil', 'o''neil'"});
    auto* entry = static_cast<UserEntry*>(out);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "o'neil");
    EXPECT_STREQ(entry->groupName, "PuBlIc");
    EXPECT_STREQ(entry->loginName, "o'neil");
    EXPECT_STREQ(entry->databaseName, database.c_str());
    // For a new user the entry is allocated from the host's heap and belongs to the caller.
    qsvm_HeapFree(heap, entry);
    EXPECT_STREQ(dbname(static_cast<PDBPROCESS>(r->nativeHandle)), database.c_str());

    // Another group: three arguments, the login first.
    as_sa("exec sp_addlogin 'dave', 'Dave-pw1'");
    // A new description starts from fresh values, so every field is set again. Login and user name
    // differ here, which makes the argument order visible.
    describe(0, reinterpret_cast<intptr_t>(database.c_str()));
    edit(0, "david");
    edit(2, "clerks");
    edit(3, "dave");
    sent.clear();
    EXPECT_EQ(apply(&out, &sent), S_OK);
    qsvm_HeapFree(heap, out);
    EXPECT_EQ(sent, std::vector<std::string>{"sp_adduser 'dave', 'david', 'clerks'"});
    EXPECT_EQ(user_rows(), (Rows{{"bob", "clerks"}, {"carol", "public"}, {"david", "clerks"}, {"o'neil", "public"}}));
    EXPECT_TRUE(g_boxes.empty());
}

// What Apply refuses before any statement, and what the server refuses:
// the box, E_FAIL, nothing out, and a record without a message after it.
TEST_F(Objects, ApplyRefusals) {
    make(13);
    // A non-null start value proves that the failing Apply itself clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->Apply(&out), E_FAIL);   // never described
    EXPECT_EQ(out, nullptr);
    HostPropertyRequest request{};
    EXPECT_EQ(object->DescribeProperties(0, &request, nullptr), E_INVALIDARG);
    EXPECT_EQ(object->Apply(nullptr), E_INVALIDARG);
    EXPECT_EQ(object->GetCaption(nullptr), E_INVALIDARG);

    describe(0, 0);   // no database given: master
    EXPECT_EQ(shown()[1], "Database=master");
    std::vector<std::string> sent;
    EXPECT_EQ(apply(&out, &sent), E_FAIL);
    // Each edit gets past one check and meets the next: name, then group, then login. The three
    // boxes counted below are those of these calls; the Apply before any description showed none.
    edit(0, "x");
    edit(2, "");
    EXPECT_EQ(apply(&out, &sent), E_FAIL);
    edit(2, "public");
    EXPECT_EQ(apply(&out, &sent), E_FAIL);   // no login chosen
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(g_boxes.size(), 3u);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"A name for the user is required.", "A name for the group is required.",
                                                     "A name for the login is required."}));
    EXPECT_EQ(g_boxes[0].caption, "User");
    EXPECT_EQ(g_boxes[0].type, UINT(MB_OK | MB_ICONEXCLAMATION));

    // The server's refusal.
    g_boxes.clear();
    // Moves from master back to the test's database. "nobody" is not empty, so it passes the
    // object's own checks and is left for the server to refuse.
    describe(0, reinterpret_cast<intptr_t>(database.c_str()));
    edit(0, "ghost");
    edit(2, "public");
    edit(3, "nobody");
    EXPECT_EQ(apply(&out, &sent), E_FAIL);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, "The login 'nobody' does not exist.");
    EXPECT_EQ(g_boxes[0].type, UINT(MB_OK | MB_ICONHAND));
    EXPECT_EQ(r->returnCode, 0);
    EXPECT_EQ(message(), "");
    EXPECT_STREQ(dbname(static_cast<PDBPROCESS>(r->nativeHandle)), database.c_str());
}

// An existing user: its group changes; an empty group shows public.
TEST_F(Objects, AnExistingUserChangesGroup) {
    make(13);
    UserEntry entry{};
    strcpy(entry.name, "carol");
    strcpy(entry.loginName, "carol");
    strcpy(entry.databaseName, database.c_str());
    describe(1, reinterpret_cast<intptr_t>(&entry));
    EXPECT_EQ(shown(), (std::vector<std::string>{"User=carol", "Database=" + database, "Group=public of clerks|public",
                                                 "Logins=carol"}));
    EXPECT_EQ(descriptor(0), "DataType=String\tGroup=Properties\tOrder=0\tStyle=EditText\tReadOnly=true\tLabel=User:");
    edit(2, "clerks");
    void* out = nullptr;
    std::vector<std::string> sent;
    EXPECT_EQ(apply(&out, &sent), S_OK);
    // For an existing user the caller's own record is updated and handed back. It lives on the
    // stack here, so it must not go to qsvm_HeapFree.
    EXPECT_EQ(out, &entry);
    EXPECT_STREQ(entry.groupName, "clerks");
    EXPECT_EQ(sent, std::vector<std::string>{"sp_changegroup 'clerks', 'carol'"});
    EXPECT_EQ(user_rows(), (Rows{{"bob", "clerks"}, {"carol", "clerks"}}));
}

// A group's members: the choice as it was sends nothing; members chosen
// anew join, members left go to public; a refused move is shown and makes
// the result E_FAIL after the other moves are made.
TEST_F(Objects, AGroupsMembersFollowTheChoice) {
    make(14);
    GroupEntry clerks{};
    strcpy(clerks.name, "clerks");
    strcpy(clerks.databaseName, database.c_str());
    describe(1, reinterpret_cast<intptr_t>(&clerks));
    EXPECT_EQ(shown(), (std::vector<std::string>{"Group=clerks", "Database=" + database, "Members=bob of bob|carol|dbo"}));
    EXPECT_EQ(descriptor(2), "DataType=String\tGroup=Properties\tOrder=0\tStyle=MultiChoice\tLabel=Members:");
    EXPECT_EQ(caption(), "Group (" + database + ") - clerks");
    void* out = nullptr;
    std::vector<std::string> sent;
    // Even with nothing to send, Apply hands out a group record, which has to be freed.
    EXPECT_EQ(apply(&out, &sent), S_OK);
    EXPECT_TRUE(sent.empty());
    qsvm_HeapFree(heap, out);

    describe(1, reinterpret_cast<intptr_t>(&clerks));
    // The text replaces the whole selection: carol was not a member and joins, bob is no longer
    // named and leaves. The joins are sent before the moves to public.
    edit(2, "carol");
    EXPECT_EQ(apply(&out, &sent), S_OK);
    qsvm_HeapFree(heap, out);
    EXPECT_EQ(sent, (std::vector<std::string>{"sp_changegroup 'clerks', 'carol'", "sp_changegroup 'public', 'bob'"}));
    EXPECT_EQ(user_rows(), (Rows{{"bob", "public"}, {"carol", "clerks"}}));

    describe(1, reinterpret_cast<intptr_t>(&clerks));
    // carol is the only member at this point, so three moves follow: ghost joins and is refused,
    // bob joins, carol leaves. The rows below show that the last two took effect despite E_FAIL.
    edit(2, "ghost|bob");
    sent.clear();
    EXPECT_EQ(apply(&out, &sent), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sent, (std::vector<std::string>{"sp_changegroup 'clerks', 'ghost'", "sp_changegroup 'clerks', 'bob'",
                                              "sp_changegroup 'public', 'carol'"}));
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, "User 'ghost' does not exist in the current database.");
    EXPECT_EQ(g_boxes[0].caption, "Group");
    EXPECT_EQ(user_rows(), (Rows{{"bob", "clerks"}, {"carol", "public"}}));

    // A new group, made with its members.
    g_boxes.clear();
    describe(0, reinterpret_cast<intptr_t>(database.c_str()));
    EXPECT_EQ(shown()[2], "Members= of bob|carol|dbo");
    edit(0, "night'shift");
    edit(2, "carol");
    sent.clear();
    EXPECT_EQ(apply(&out, &sent), S_OK);
    EXPECT_STREQ(static_cast<GroupEntry*>(out)->name, "night'shift");
    qsvm_HeapFree(heap, out);
    // The group has to exist before sp_changegroup can name it, so sp_addgroup comes first.
    EXPECT_EQ(sent, (std::vector<std::string>{"sp_addgroup 'night''shift'", "sp_changegroup 'night''shift', 'carol'"}));
}

// Logins: the password twice, the old one for an existing login (empty:
// NULL); no password in the batch log, the record or the object.
TEST_F(Objects, LoginsAndTheirPasswords) {
    // sa keeps the logins.
    send(4);
    set(&r->loginId, "sa");
    set(&r->loginPassword, "sa-Pass1");
    connected();
    make(15);
    describe(0, 0);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Login=-", "Password=-", "Confirm=-"}));
    EXPECT_EQ(descriptor(1), "DataType=String\tGroup=Properties\tOrder=0\tStyle=EditText\tPassword=true\tLabel=New Password:");
    edit(0, "erin");
    edit(1, "Erin-pw1");
    edit(2, "Erin-pw2");
    void* out = nullptr;
    std::vector<std::string> sent;
    EXPECT_EQ(apply(&out, &sent), E_FAIL);
    EXPECT_TRUE(sent.empty());
    // The values survive a refused Apply, so correcting the confirmation is enough.
    edit(2, "Erin-pw1");
    EXPECT_EQ(apply(&out, &sent), S_OK);
    EXPECT_STREQ(static_cast<char*>(out), "erin");
    qsvm_HeapFree(heap, out);
    EXPECT_EQ(sent, std::vector<std::string>{"sp_addlogin '***', '***'"});
    // The log masks the arguments, so a real login is what proves that the right password reached
    // the server.
    EXPECT_TRUE(logs_in("erin", "Erin-pw1"));

    // erin changes her own password: she gives the old one.
    release();
    send(4);
    set(&r->loginId, "erin");
    set(&r->loginPassword, "Erin-pw1");
    set(&r->databaseName, "master");
    connected();
    make(15);
    describe(1, reinterpret_cast<intptr_t>("erin"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"Login=erin", "OldPassword=-", "Password=-", "Confirm=-"}));
    EXPECT_EQ(caption(), std::string("Login (") + kServer + ") - erin");
    edit(2, "Erin-pw3");
    edit(3, "Erin-pw3");
    // An old password that was never edited is refused with "Invalid password specified.", whereas
    // one edited to empty text counts as given and goes out as NULL in the next step.
    EXPECT_EQ(apply(&out, &sent), E_FAIL);   // no old password
    edit(1, "");
    sent.clear();
    EXPECT_EQ(apply(&out, &sent), E_FAIL);   // not erin's password: the server refuses it
    EXPECT_EQ(sent, std::vector<std::string>{"sp_password NULL, '***', '***'"});
    edit(1, "Erin-pw1");
    EXPECT_EQ(apply(&out, &sent), S_OK);
    qsvm_HeapFree(heap, out);
    EXPECT_TRUE(logs_in("erin", "Erin-pw3"));
    // One box for each of the three refusals, in order; the first dates from the new login, as the
    // list is not cleared in between.
    EXPECT_EQ(box_texts(),
              (std::vector<std::string>{"Your passwords don't match. Please try again", "Invalid password specified.",
                                        "Old (current) password incorrect for user. The password was not changed."}));
    EXPECT_EQ(g_boxes[2].caption, "Login");
}

TEST_F(Objects, OtherKindsMakeNoObject) {
    // 12 and 16 lie just outside the kinds 13 to 15 that the other tests use. The request itself
    // still succeeds, so a caller has to look at the result for null. make() cannot be used here
    // because it asserts an object.
    for (intptr_t kind : {1, 12, 16}) {
        r->requestArgs[1] = kind;
        EXPECT_EQ(send(298), 0);
        EXPECT_EQ(r->result, 0) << kind;
    }
}

} // namespace
} // namespace mss_test
