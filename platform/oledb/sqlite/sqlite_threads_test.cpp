// One session of the SQLite provider used from several threads at once:
// its commands and their rowsets each run on a thread of their own, over
// the session's one connection.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "command_test_support.h"
#include "provider_test_support.h"

namespace {

using oledb_test::CommandTest;

constexpr int kRows = 1500;

// The rows of a query read with the provider's one-call read of the next
// row, each as (id, name).
std::vector<std::pair<long, std::string>> read_next_data(IRowset* rowset) {
    std::vector<std::pair<long, std::string>> out;
    com::Ptr<IAccessor> accessor;
    com::Ptr<IRowsetNextData> next;
    EXPECT_EQ(S_OK, rowset->QueryInterface(IID_IAccessor, accessor.out_void()));
    EXPECT_EQ(S_OK, rowset->QueryInterface(IID_IRowsetNextData, next.out_void()));
    if (!accessor || !next) return out;
    struct Row {
        DBSTATUS idStatus, nameStatus;
        DBLENGTH idLength, nameLength;
        int32_t id;
        char name[32];
    };
    DBBINDING b[2] = {};
    b[0].iOrdinal = 1;
    b[0].obStatus = offsetof(Row, idStatus);
    b[0].obLength = offsetof(Row, idLength);
    b[0].obValue = offsetof(Row, id);
    b[0].cbMaxLen = 4;
    b[0].wType = DBTYPE_I4;
    b[1].iOrdinal = 2;
    b[1].obStatus = offsetof(Row, nameStatus);
    b[1].obLength = offsetof(Row, nameLength);
    b[1].obValue = offsetof(Row, name);
    b[1].cbMaxLen = sizeof Row::name;
    b[1].wType = DBTYPE_STR;
    for (DBBINDING& x : b) {
        x.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
        x.dwMemOwner = DBMEMOWNER_CLIENTOWNED;
    }
    HACCESSOR h = 0;
    EXPECT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_ROWDATA, 2, b, sizeof(Row), &h, nullptr));
    Row row{};
    HRESULT hr;
    while ((hr = next->GetNextData(h, &row)) == S_OK) out.emplace_back(row.id, row.name);
    EXPECT_EQ(hr, DB_S_ENDOFROWSET);
    accessor->ReleaseAccessor(h, nullptr);
    return out;
}

// Four threads query the same table through commands of their own (two
// read with GetNextRows and GetData, two in one call a row), a fifth
// inserts, a sixth reads a long text cut to its buffer: each sees its
// rows whole, and the inserts are all there.
TEST_F(CommandTest, ThreadsShareASessionOneCallAtATime) {
    exec(u"create table t(id integer, name varchar(20))");
    exec(u"create table log(n integer)");
    exec(u"create table notes(id integer primary key, body text)");
    exec(u"with recursive c(x) as (select 1 union all select x + 1 from c where x < 1500) "
         u"insert into t select x, 'name-' || x from c");
    exec(u"insert into notes values (1, printf('%.*c', 20000, 'n'))");
    std::atomic<int> wrong{0};
    auto make_command = [&]() -> ICommandText* {
        com::Ptr<IDBCreateCommand> creation;
        ICommandText* made = nullptr;
        if (FAILED(session->QueryInterface(IID_IDBCreateCommand, creation.out_void())) ||
            FAILED(creation->CreateCommand(nullptr, IID_ICommandText, reinterpret_cast<IUnknown**>(&made))))
            return nullptr;
        return made;
    };
    // A query run four times on a command of the thread's own; check
    // looks at each of its rowsets.
    auto query = [&](const char16_t* text, auto check) {
        ICommandText* mine = make_command();
        if (!mine) return ++wrong, void();
        for (int round = 0; round < 4; ++round) {
            IUnknown* result = nullptr;
            mine->SetCommandText(DBGUID_DEFAULT, text);
            if (FAILED(mine->Execute(nullptr, IID_IRowset, nullptr, nullptr, &result)) || !result) {
                ++wrong;
                continue;
            }
            auto* rowset = static_cast<IRowset*>(result);
            if (!check(rowset)) ++wrong;
            rowset->Release();
        }
        mine->Release();
    };
    auto whole = [](const std::vector<std::pair<long, std::string>>& rows) {
        if (rows.size() != size_t(kRows)) return false;
        for (size_t k = 0; k < rows.size(); ++k)
            if (rows[k].first != long(k + 1) || rows[k].second != "name-" + std::to_string(k + 1)) return false;
        return true;
    };
    auto byHandles = [&](IRowset* rowset) {
        std::vector<std::pair<long, std::string>> rows;
        for (auto& r : rows_of(rowset, 2)) rows.emplace_back(std::stol(r[0]), r[1]);
        return whole(rows);
    };
    auto inOneCall = [&](IRowset* rowset) { return whole(read_next_data(rowset)); };
    auto cut = [&](IRowset* rowset) {
        auto rows = rows_of(rowset, 1);
        return rows.size() == 1 && rows[0][0] == std::string(63, 'n');
    };
    auto insert = [&] {
        ICommandText* mine = make_command();
        if (!mine) return ++wrong, void();
        for (int k = 0; k < 200; ++k) {
            std::u16string text = u"insert into log values (" + oledb_test::u16(std::to_string(k)) + u")";
            IUnknown* none = nullptr;
            mine->SetCommandText(DBGUID_DEFAULT, text.c_str());
            if (FAILED(mine->Execute(nullptr, IID_NULL, nullptr, nullptr, &none))) ++wrong;
        }
        mine->Release();
    };
    const char16_t* names = u"select id, name from t order by id";
    std::vector<std::thread> threads;
    threads.emplace_back([&] { query(names, byHandles); });
    threads.emplace_back([&] { query(names, inOneCall); });
    threads.emplace_back([&] { query(names, byHandles); });
    threads.emplace_back([&] { query(names, inOneCall); });
    threads.emplace_back(insert);
    threads.emplace_back([&] { query(u"select body from notes", cut); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "select count(*) from log", -1, &s, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
    EXPECT_EQ(sqlite3_column_int(s, 0), 200);
    sqlite3_finalize(s);
}

} // namespace
