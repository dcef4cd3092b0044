// The security administration's requests against the embedded server: the
// menu and the dbo answers, the user, group and login lists by the
// server's version, their release, and the drops with their confirmation.
#include "admin_test_support.h"

namespace mss_test {
namespace {

struct Requests : Admin {
    void SetUp() override {
        Admin::SetUp();
        as_sa("exec sp_addlogin 'bob', 'Bob-pw1' exec sp_addlogin 'carol', 'Carol-pw1' "
              "exec sp_addlogin 'o''neil', 'Neil-pw1'");
        as_dbo("exec sp_addgroup 'clerks' exec sp_adduser 'bob', 'bob', 'clerks' exec sp_adduser 'carol' "
               "exec sp_adduser 'o''neil'");
    }
    // The entries of a list of AdminListItem as texts.
    template <class Entry, class Show>
    static std::vector<std::string> entries(intptr_t answer, Show show) {
        std::vector<std::string> out;
        auto* list = reinterpret_cast<HostList*>(answer);
        for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) {
            auto* item = static_cast<AdminListItem*>(n->item);
            // The fields of the packed item are read into values.
            uint32_t size = item->size;
            void* entry = item->entry;
            void* again = item->entryAgain;
            EXPECT_EQ(size, sizeof(AdminListItem));
            EXPECT_EQ(entry, again);
            out.push_back(show(static_cast<const Entry*>(entry)));
        }
        return out;
    }
    static std::string user(const UserEntry* u) {
        return std::string(u->name) + "|" + u->groupName + "|" + u->loginName + "|" + u->databaseName;
    }
    int32_t request(int32_t code, intptr_t argument, intptr_t entry = 0) {
        r->requestArgs[1] = argument;
        r->requestArgs[4] = entry;
        return send(code);
    }
};

// The administration menu: five items inserted at the top, and only Table
// Security for a user who is not dbo.
TEST_F(Requests, TheMenuAndTheDboAnswers) {
    struct Case {
        const char* user;
        bool dbo;
    } const cases[] = {{"dbo", true}, {"DBO", true}, {"alice", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        set(&r->userName, c.user);
        HMENU menu = CreatePopupMenu();
        AppendMenuA(menu, MF_STRING, 1, "Existing");
        r->requestArgs[0] = reinterpret_cast<intptr_t>(menu);
        EXPECT_EQ(send(72), 0);
        const struct {
            UINT id;
            const char* text;
        } items[] = {{4814, "&Commands Security..."}, {4811, "Table S&ecurity..."}, {4813, "Maintain &Users..."},
                     {4812, "Maintain &Groups..."},   {4810, "Maintain &Logins..."}};
        ASSERT_EQ(GetMenuItemCount(menu), 6);
        for (int i = 0; i < 5; ++i) {
            char text[64];
            EXPECT_EQ(GetMenuItemID(menu, i), items[i].id);
            GetMenuStringA(menu, items[i].id, text, sizeof text, MF_BYCOMMAND);
            EXPECT_STREQ(text, items[i].text);
            bool grayed = GetMenuState(menu, items[i].id, MF_BYCOMMAND) & MF_GRAYED;
            EXPECT_EQ(grayed, !c.dbo && items[i].id != 4811) << items[i].id;
        }
        DestroyMenu(menu);
        for (int32_t code : {299, 303, 307, 313}) {
            send(code);
            EXPECT_EQ(r->result, c.dbo ? 1 : 0) << code;
        }
    }
}

// The users of a database with their group and login, read from the
// columns of sp_helpuser that the server's version gives them in; the
// connection comes back to its database.
TEST_F(Requests, ListsOfUsersGroupsAndLogins) {
    connected();
    uint32_t objects = qsvm_ObjectsLive();
    for (const char* version : {"", "SQL Server 6.00.121"}) {
        SCOPED_TRACE(version);
        dbserver::test::set_version_text(kServer, version);
        send(4);
        connected();
        set(&r->databaseName, "master");
        ASSERT_EQ(send(3), 0) << message();
        request(300, reinterpret_cast<intptr_t>(database.c_str()));
        EXPECT_EQ(r->returnCode, 0) << message();
        const std::string db = "|" + database;
        EXPECT_EQ(entries<UserEntry>(r->result, user),
                  (std::vector<std::string>{"bob|clerks|bob" + db, "carol|public|carol" + db, "dbo|public|alice" + db,
                                            "o'neil|public|o'neil" + db}));
        EXPECT_STREQ(dbname(static_cast<PDBPROCESS>(r->nativeHandle)), "master");
        intptr_t list = r->result;
        request(302, list);
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
    }
    dbserver::test::set_version_text(kServer, "");

    request(304, reinterpret_cast<intptr_t>(database.c_str()));
    EXPECT_EQ(entries<GroupEntry>(r->result, [&](const GroupEntry* g) { return std::string(g->name) + "|" + g->databaseName; }),
              (std::vector<std::string>{"clerks|" + database, "public|" + database}));
    request(306, r->result);
    request(308, 0);
    std::vector<std::string> logins;
    for (const auto& row : as_sa("select name from master.dbo.syslogins")) logins.push_back(row[0]);
    EXPECT_EQ(entries<char>(r->result, [](const char* name) { return std::string(name); }), logins);
    EXPECT_EQ(logins.size(), 5u);
    request(310, r->result);
    request(302, 0);   // no list: nothing to free
    EXPECT_EQ(qsvm_ObjectsLive(), objects);

    // A database the login may not use: no list, the server's message.
    std::string error;
    ASSERT_TRUE(dbserver::admin::create_database(kServer, "closed", "sa", error)) << error;
    EXPECT_EQ(request(300, reinterpret_cast<intptr_t>("closed")), 916);
    EXPECT_EQ(r->result, 0);
}

// Every drop asks first, with the object's name as the caption; a No (or
// a missing argument) answers -1 and changes nothing.
TEST_F(Requests, DropsAskFirstAndTakeEffect) {
    connected();
    HostList* users = MssListUsers(r, database.c_str());
    HostList* groups = MssListGroups(r, database.c_str());
    auto find = [](HostList* list, const char* name) -> void* {
        for (HostListNode* n = list->first; n; n = n->next) {
            auto* item = static_cast<AdminListItem*>(n->item);
            if (strcmp(static_cast<const char*>(item->entry), name) == 0) return item->entry;
        }
        return nullptr;
    };
    const std::string in_db = "select name from sysusers order by name";

    EXPECT_EQ(request(301, reinterpret_cast<intptr_t>("carol"), 0), -1);
    EXPECT_TRUE(g_boxes.empty());
    g_answers = {IDNO};
    EXPECT_EQ(request(301, reinterpret_cast<intptr_t>("carol"), reinterpret_cast<intptr_t>(find(users, "carol"))), -1);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, "You are about to delete user carol. Are you sure?");
    EXPECT_EQ(g_boxes[0].caption, "carol");
    EXPECT_EQ(g_boxes[0].type, UINT(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));

    take_batches();
    g_answers = {IDYES, IDYES};
    EXPECT_EQ(request(301, reinterpret_cast<intptr_t>("o'neil"), reinterpret_cast<intptr_t>(find(users, "o'neil"))), 0);
    EXPECT_EQ(request(301, reinterpret_cast<intptr_t>("carol"), reinterpret_cast<intptr_t>(find(users, "carol"))), 0);
    EXPECT_EQ(take_batches(), (std::vector<std::string>{"use " + database, "sp_dropuser 'o''neil'", "use " + database,
                                                       "use " + database, "sp_dropuser 'carol'", "use " + database}));
    EXPECT_EQ(as_dbo(in_db), (Rows{{"bob"}, {"clerks"}, {"dbo"}, {"public"}}));

    // A group: No keeps its members in it; Yes moves them to public first.
    g_answers = {IDNO};
    EXPECT_EQ(request(305, reinterpret_cast<intptr_t>("clerks"), reinterpret_cast<intptr_t>(find(groups, "clerks"))), -1);
    EXPECT_EQ(as_dbo("select u.name from sysusers u join sysusers g on g.uid = u.gid where g.name = 'clerks' and u.uid < 16384"), (Rows{{"bob"}}));
    g_answers = {IDYES};
    set(&r->databaseName, "master");
    ASSERT_EQ(send(3), 0);
    EXPECT_EQ(request(305, reinterpret_cast<intptr_t>("clerks"), reinterpret_cast<intptr_t>(find(groups, "clerks"))), 0)
        << message();
    EXPECT_EQ(as_dbo("select name, gid from sysusers where uid < 16384 order by name"),
              (Rows{{"bob", "0"}, {"dbo", "0"}, {"public", "0"}}));
    EXPECT_STREQ(dbname(static_cast<PDBPROCESS>(r->nativeHandle)), "master");
    MssFreeUserList(users);
    MssFreeGroupList(groups);

    // A login: the server refuses one that is still a user somewhere; the
    // box shows its message with the login as caption.
    send(4);
    set(&r->loginId, "sa");
    set(&r->loginPassword, "sa-Pass1");
    connected();
    g_boxes.clear();
    g_answers = {IDYES, IDOK, IDYES};
    EXPECT_EQ(request(309, reinterpret_cast<intptr_t>("bob")), 15175);
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[1].text, message());
    EXPECT_EQ(g_boxes[1].caption, "bob");
    EXPECT_EQ(g_boxes[1].type, UINT(MB_ICONHAND));
    as_sa("exec sp_addlogin 'dave', 'Dave-pw1'");
    EXPECT_EQ(request(309, reinterpret_cast<intptr_t>("dave")), 0);
    EXPECT_FALSE(logs_in("dave", "Dave-pw1"));
    EXPECT_TRUE(logs_in("bob", "Bob-pw1"));
    EXPECT_EQ(request(309, 0), -1);
}

// A group whose member cannot be moved to public stays, with the member:
// the move's failure is reported and shown.
TEST_F(Requests, AGroupStaysWhenAMemberCannotBeMoved) {
    std::string error;
    ASSERT_TRUE(dbserver::admin::create_database(kServer, "shared", "sa", error));
    as_sa("use shared exec sp_addgroup 'crew' exec sp_adduser 'alice' exec sp_adduser 'bob', 'bob', 'crew'");
    connected();   // alice is a user of shared, not its dbo
    GroupEntry crew{};
    strcpy(crew.name, "crew");
    strcpy(crew.databaseName, "shared");
    g_answers = {IDYES};
    EXPECT_EQ(request(305, reinterpret_cast<intptr_t>("crew"), reinterpret_cast<intptr_t>(&crew)), 15247);
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[1].text, "User does not have permission to perform this action.");
    EXPECT_EQ(as_sa("use shared select u.name from sysusers u join sysusers g on g.uid = u.gid where g.name = 'crew' and u.uid < 16384"),
              (Rows{{"bob"}}));
    EXPECT_STREQ(dbname(static_cast<PDBPROCESS>(r->nativeHandle)), database.c_str());
}

} // namespace
} // namespace mss_test
