// Commands of the SQLite provider over a real database file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "provider_test_support.h"

namespace {

class CommandTest : public oledb_test::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        init = open();
        ASSERT_NE(nullptr, init);
        auto* factory = query<IDBCreateSession>(init, IID_IDBCreateSession);
        ASSERT_EQ(S_OK, factory->CreateSession(nullptr, IID_IUnknown, &session));
        factory->Release();
        auto* creation = query<IDBCreateCommand>(session, IID_IDBCreateCommand);
        ASSERT_EQ(S_OK, creation->CreateCommand(nullptr, IID_ICommandText, reinterpret_cast<IUnknown**>(&command)));
        creation->Release();
        ASSERT_EQ(SQLITE_OK, sqlite3_open(db_path.c_str(), &db));
    }
    void TearDown() override {
        if (command) command->Release();
        if (session) session->Release();
        if (init) init->Release();
        sqlite3_close(db);
        ProviderTest::TearDown();
    }

    HRESULT run(const char16_t* text, REFIID iid, IUnknown** out, DBROWCOUNT* affected = nullptr,
                DBPARAMS* params = nullptr) {
        EXPECT_EQ(S_OK, command->SetCommandText(DBGUID_DEFAULT, text));
        return command->Execute(nullptr, iid, params, affected, out);
    }
    void exec(const char16_t* text) {
        IUnknown* none = nullptr;
        ASSERT_EQ(S_OK, run(text, IID_NULL, &none)) << std::string(text, text + std::char_traits<char16_t>::length(text));
    }

    // Every row of a rowset, each value as text (NULL for a null).
    static std::vector<std::vector<std::string>> rows_of(IRowset* rowset, size_t columns) {
        com::Ptr<IAccessor> accessor;
        rowset->QueryInterface(IID_IAccessor, accessor.out_void());
        std::vector<DBBINDING> b(columns);
        for (size_t k = 0; k < columns; ++k) {
            b[k] = DBBINDING{};
            b[k].iOrdinal = k + 1;
            b[k].obStatus = k * 80;
            b[k].obLength = k * 80 + 8;
            b[k].obValue = k * 80 + 16;
            b[k].cbMaxLen = 64;
            b[k].dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
            b[k].wType = DBTYPE_STR;
        }
        HACCESSOR h = 0;
        EXPECT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_ROWDATA, columns, b.data(), 0, &h, nullptr));
        std::vector<std::vector<std::string>> out;
        for (;;) {
            DBCOUNTITEM got = 0;
            HROW* handles = nullptr;
            HRESULT hr = rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 3, &got, &handles);
            EXPECT_TRUE(SUCCEEDED(hr));
            for (DBCOUNTITEM r = 0; r < got; ++r) {
                std::vector<char> data(columns * 80);
                EXPECT_TRUE(SUCCEEDED(rowset->GetData(handles[r], h, data.data())));
                std::vector<std::string> row;
                for (size_t k = 0; k < columns; ++k) {
                    DBSTATUS st;
                    memcpy(&st, &data[k * 80], sizeof st);
                    row.push_back(st == DBSTATUS_S_ISNULL ? "NULL" : &data[k * 80 + 16]);
                }
                out.push_back(row);
            }
            if (got) rowset->ReleaseRows(got, handles, nullptr, nullptr, nullptr);
            CoTaskMemFree(handles);
            if (hr == DB_S_ENDOFROWSET || got == 0) break;
        }
        accessor->ReleaseAccessor(h, nullptr);
        return out;
    }


    // What a text does: whether it ran, its message and native error when
    // it failed, the rows it affected when it ran.
    struct Outcome {
        bool ok = false;
        std::string message;
        LONG native = 0;
        long long affected = 0;
        bool operator==(const Outcome&) const = default;
    };
    friend std::ostream& operator<<(std::ostream& out, const Outcome& o) {
        return out << (o.ok ? "ran, " + std::to_string(o.affected) + " rows" : "failed: " + o.message);
    }

    // prepared: ICommandPrepare::Prepare before the execution.
    Outcome through_provider(const std::u16string& text, bool prepared = false) {
        SetErrorInfo(0, nullptr);
        IUnknown* none = nullptr;
        DBROWCOUNT affected = 0;
        Outcome o;
        if (prepared) {
            com::Ptr<ICommandPrepare> prepare;
            EXPECT_EQ(S_OK, command->QueryInterface(IID_ICommandPrepare, prepare.out_void()));
            EXPECT_EQ(S_OK, command->SetCommandText(DBGUID_DEFAULT, text.c_str()));
            if (FAILED(prepare->Prepare(1))) {
                o.message = oledb_test::last_error(nullptr, &o.native);
                return o;
            }
            o.ok = SUCCEEDED(command->Execute(nullptr, IID_NULL, nullptr, &affected, &none));
        } else {
            o.ok = SUCCEEDED(run(text.c_str(), IID_NULL, &none, &affected));
        }
        if (o.ok) o.affected = affected;
        else o.message = oledb_test::last_error(nullptr, &o.native);
        return o;
    }

    // The same text compiled and run by SQLite itself.
    static Outcome in_sqlite(sqlite3* on, const std::u16string& text) {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare16_v2(on, text.c_str(), -1, &s, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(s);
        Outcome o;
        o.ok = rc == SQLITE_DONE;
        if (o.ok) o.affected = sqlite3_changes64(on);
        else o.message = sqlite3_errmsg(on), o.native = sqlite3_extended_errcode(on);
        sqlite3_finalize(s);
        return o;
    }

    // Every cell of a table, exactly: its storage class and its value (a
    // real to the bit).
    static std::vector<std::string> cells(sqlite3* on, const char* table) {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(on, (std::string("select * from ") + table + " order by rowid").c_str(),
                                                -1, &s, nullptr));
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int k = 0; k < sqlite3_column_count(s); ++k) {
                char real[64];
                switch (sqlite3_column_type(s, k)) {
                case SQLITE_NULL: out.push_back("null"); break;
                case SQLITE_INTEGER: out.push_back("integer " + std::to_string(sqlite3_column_int64(s, k))); break;
                case SQLITE_FLOAT:
                    snprintf(real, sizeof real, "real %a", sqlite3_column_double(s, k));
                    out.push_back(real);
                    break;
                case SQLITE_TEXT:
                    out.push_back("text '" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, k)),
                                                         size_t(sqlite3_column_bytes(s, k))) + "'");
                    break;
                default: {
                    std::string hex = "blob ";
                    auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, k));
                    for (int i = 0; i < sqlite3_column_bytes(s, k); ++i) hex += "0123456789abcdef"[p[i] >> 4], hex += "0123456789abcdef"[p[i] & 15];
                    out.push_back(hex);
                }
                }
            }
        }
        sqlite3_finalize(s);
        return out;
    }

    // A second database whose tables are made with the same statements,
    // for SQLite to run the texts on.
    sqlite3* twin_with(const std::vector<std::u16string>& schema) {
        sqlite3* twin = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_open(dir.file("twin.db").c_str(), &twin));
        for (const auto& statement : schema) {
            exec(statement.c_str());
            EXPECT_TRUE(in_sqlite(twin, statement).ok);
        }
        return twin;
    }

    IDBInitialize* init = nullptr;
    IUnknown* session = nullptr;
    ICommandText* command = nullptr;
    sqlite3* db = nullptr; // a second connection that checks what the commands wrote
};

TEST_F(CommandTest, StatementsRunInOrderAndTheQueryGivesTheRowset) {
    exec(u"create table t(id integer primary key, name varchar(20) not null, amount decimal(10,2), born date)");
    DBROWCOUNT affected = 0;
    IUnknown* none = nullptr;
    ASSERT_EQ(S_OK, run(u"insert into t(name, amount, born) values ('ann', 12.5, '1990-04-01'), ('bob', null, null)",
                        IID_NULL, &none, &affected));
    EXPECT_EQ(2, affected);
    EXPECT_EQ(nullptr, none);

    IRowset* rowset = nullptr;
    ASSERT_EQ(S_OK, run(u"update t set amount = 3 where name = 'bob'; select name, amount, born, id, 1 + 1 as two "
                        u"from t order by id",
                        IID_IRowset, reinterpret_cast<IUnknown**>(&rowset), &affected));
    ASSERT_NE(nullptr, rowset);
    EXPECT_EQ(DB_COUNTUNAVAILABLE, affected);
    auto rows = rows_of(rowset, 5);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"ann", "12.50", "1990-04-01", "1", "2"}), rows[0]);
    EXPECT_EQ((std::vector<std::string>{"bob", "3.00", "NULL", "2", "2"}), rows[1]);

    com::Ptr<IColumnsInfo> info;
    ASSERT_EQ(S_OK, rowset->QueryInterface(IID_IColumnsInfo, info.out_void()));
    DBORDINAL count = 0;
    DBCOLUMNINFO* columns = nullptr;
    OLECHAR* names = nullptr;
    ASSERT_EQ(S_OK, info->GetColumnInfo(&count, &columns, &names));
    ASSERT_EQ(5u, count);
    EXPECT_EQ(std::u16string(u"name"), columns[0].pwszName);
    EXPECT_EQ(DBTYPE_STR, columns[0].wType);
    EXPECT_EQ(20u, columns[0].ulColumnSize);
    EXPECT_FALSE(columns[0].dwFlags & DBCOLUMNFLAGS_ISNULLABLE);
    EXPECT_EQ(DBTYPE_NUMERIC, columns[1].wType);
    EXPECT_EQ(10, columns[1].bPrecision);
    EXPECT_EQ(2, columns[1].bScale);
    EXPECT_TRUE(columns[1].dwFlags & DBCOLUMNFLAGS_ISNULLABLE);
    EXPECT_TRUE(columns[1].dwFlags & DBCOLUMNFLAGS_ISFIXEDLENGTH);
    EXPECT_EQ(DBTYPE_DBDATE, columns[2].wType);
    EXPECT_EQ(DBTYPE_I4, columns[3].wType);
    EXPECT_EQ(DBTYPE_I8, columns[4].wType) << "an expression takes the type of its values";
    CoTaskMemFree(columns);
    CoTaskMemFree(names);

    // The columns rowset tells that the row id is given by the database.
    com::Ptr<IColumnsRowset> meta;
    ASSERT_EQ(S_OK, rowset->QueryInterface(IID_IColumnsRowset, meta.out_void()));
    DBORDINAL available = 0;
    DBID* ids = nullptr;
    ASSERT_EQ(S_OK, meta->GetAvailableColumns(&available, &ids));
    IRowset* described = nullptr;
    ASSERT_EQ(S_OK, meta->GetColumnsRowset(nullptr, available, ids, IID_IRowset, 0, nullptr,
                                           reinterpret_cast<IUnknown**>(&described)));
    CoTaskMemFree(ids);
    auto metaRows = rows_of(described, 12);
    ASSERT_EQ(5u, metaRows.size());
    EXPECT_EQ("name", metaRows[0][3]);
    EXPECT_EQ("False", metaRows[0][11]); // ISAUTOINCREMENT of name
    EXPECT_EQ("True", metaRows[3][11]);  // of the INTEGER PRIMARY KEY
    described->Release();
    rowset->Release();
}

TEST_F(CommandTest, MultipleResultsInOrderWithTheirCounts) {
    exec(u"create table t(a int)");
    IMultipleResults* results = nullptr;
    ASSERT_EQ(S_OK, run(u"insert into t values (1), (2), (3); select a from t; delete from t where a > 1",
                        IID_IMultipleResults, reinterpret_cast<IUnknown**>(&results)));
    DBROWCOUNT affected = 0;
    IUnknown* rowset = nullptr;
    ASSERT_EQ(S_OK, results->GetResult(nullptr, 0, IID_IRowset, &affected, &rowset));
    EXPECT_EQ(3, affected);
    EXPECT_EQ(nullptr, rowset);
    ASSERT_EQ(S_OK, results->GetResult(nullptr, 0, IID_IRowset, &affected, &rowset));
    ASSERT_NE(nullptr, rowset);
    EXPECT_EQ(3u, rows_of(static_cast<IRowset*>(rowset), 1).size()) << "rows as they were when the query ran";
    rowset->Release();
    ASSERT_EQ(S_OK, results->GetResult(nullptr, 0, IID_IRowset, &affected, &rowset));
    EXPECT_EQ(2, affected);
    EXPECT_EQ(DB_S_NORESULT, results->GetResult(nullptr, 0, IID_IRowset, &affected, &rowset));
    results->Release();
}

TEST_F(CommandTest, FailuresCarryTheirSqlState) {
    EXPECT_EQ(DB_E_NOCOMMAND, command->Execute(nullptr, IID_NULL, nullptr, nullptr, nullptr));
    com::Ptr<ICommandPrepare> prepare;
    ASSERT_EQ(S_OK, command->QueryInterface(IID_ICommandPrepare, prepare.out_void()));
    ASSERT_EQ(S_OK, command->SetCommandText(DBGUID_DEFAULT, u"select * from missing"));
    EXPECT_EQ(DB_E_ERRORSINCOMMAND, prepare->Prepare(0));

    std::string state;
    LONG native = 0;
    EXPECT_NE(std::string::npos, oledb_test::last_error(&state, &native).find("no such table"));
    EXPECT_EQ("42S02", state);
    EXPECT_EQ(SQLITE_ERROR, native);
}

TEST_F(CommandTest, PreparedColumnsAndParameters) {
    exec(u"create table t(a int, b varchar(10))");
    ASSERT_EQ(S_OK, command->SetCommandText(DBGUID_DEFAULT, u"insert into t values (?, ?)"));
    com::Ptr<ICommandWithParameters> withParameters;
    ASSERT_EQ(S_OK, command->QueryInterface(IID_ICommandWithParameters, withParameters.out_void()));
    DB_UPARAMS count = 0;
    DBPARAMINFO* info = nullptr;
    OLECHAR* names = nullptr;
    ASSERT_EQ(S_OK, withParameters->GetParameterInfo(&count, &info, &names));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(DBPARAMFLAGS_ISINPUT, info[0].dwFlags & DBPARAMFLAGS_ISINPUT);
    CoTaskMemFree(info);
    CoTaskMemFree(names);

    struct Row {
        DBSTATUS s1;
        DBLENGTH l1;
        int32_t a;
        DBSTATUS s2;
        DBLENGTH l2;
        char b[16];
    } row{};
    DBBINDING b[2] = {};
    b[0].iOrdinal = 1;
    b[0].obStatus = offsetof(Row, s1);
    b[0].obLength = offsetof(Row, l1);
    b[0].obValue = offsetof(Row, a);
    b[0].wType = DBTYPE_I4;
    b[1] = b[0];
    b[1].iOrdinal = 2;
    b[1].obStatus = offsetof(Row, s2);
    b[1].obLength = offsetof(Row, l2);
    b[1].obValue = offsetof(Row, b);
    b[1].wType = DBTYPE_STR;
    b[1].cbMaxLen = sizeof row.b;
    for (auto& x : b) x.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS, x.eParamIO = DBPARAMIO_INPUT;
    com::Ptr<IAccessor> accessor;
    ASSERT_EQ(S_OK, command->QueryInterface(IID_IAccessor, accessor.out_void()));
    HACCESSOR h = 0;
    ASSERT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_PARAMETERDATA, 2, b, sizeof row, &h, nullptr));
    row = {DBSTATUS_S_OK, 4, 42, DBSTATUS_S_OK, 5, "forty"};
    DBPARAMS params{&row, 1, h};
    DBROWCOUNT affected = 0;
    ASSERT_EQ(S_OK, command->Execute(nullptr, IID_NULL, &params, &affected, nullptr));
    EXPECT_EQ(1, affected);
    row.s2 = DBSTATUS_S_ISNULL;
    row.a = 7;
    ASSERT_EQ(S_OK, command->Execute(nullptr, IID_NULL, &params, &affected, nullptr));
    accessor->ReleaseAccessor(h, nullptr);

    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "select a, b from t order by a desc", -1, &s, nullptr);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
    EXPECT_EQ(42, sqlite3_column_int(s, 0));
    EXPECT_STREQ("forty", reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
    EXPECT_EQ(SQLITE_NULL, sqlite3_column_type(s, 1));
    sqlite3_finalize(s);

    // A prepared query describes its columns before it runs.
    com::Ptr<ICommandPrepare> prepare;
    ASSERT_EQ(S_OK, command->QueryInterface(IID_ICommandPrepare, prepare.out_void()));
    ASSERT_EQ(S_OK, command->SetCommandText(DBGUID_DEFAULT, u"select b, a from t"));
    com::Ptr<IColumnsInfo> columnsInfo;
    ASSERT_EQ(S_OK, command->QueryInterface(IID_IColumnsInfo, columnsInfo.out_void()));
    DBORDINAL n = 0;
    DBCOLUMNINFO* columns = nullptr;
    OLECHAR* strings = nullptr;
    EXPECT_EQ(DB_E_NOTPREPARED, columnsInfo->GetColumnInfo(&n, &columns, &strings));
    ASSERT_EQ(S_OK, prepare->Prepare(1));
    ASSERT_EQ(S_OK, columnsInfo->GetColumnInfo(&n, &columns, &strings));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(DBTYPE_STR, columns[0].wType);
    EXPECT_EQ(10u, columns[0].ulColumnSize);
    EXPECT_EQ(DBTYPE_I4, columns[1].wType);
    CoTaskMemFree(columns);
    CoTaskMemFree(strings);
}

TEST_F(CommandTest, RowDataStatusesAndBatches) {
    exec(u"create table t(n int, s varchar(30))");
    exec(u"with recursive c(x) as (select 1 union all select x + 1 from c where x < 25) "
         u"insert into t select x, 'row number ' || x from c");
    IRowset* rowset = nullptr;
    ASSERT_EQ(S_OK, run(u"select n, s from t order by n", IID_IRowset, reinterpret_cast<IUnknown**>(&rowset)));
    DBCOUNTITEM got = 0;
    HROW* handles = nullptr;
    ASSERT_EQ(S_OK, rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 10, &got, &handles));
    EXPECT_EQ(10u, got);

    com::Ptr<IAccessor> accessor;
    rowset->QueryInterface(IID_IAccessor, accessor.out_void());
    struct Row {
        DBSTATUS s;
        DBLENGTH l;
        char text[8];
    } row{};
    DBBINDING b{};
    b.iOrdinal = 2;
    b.obStatus = offsetof(Row, s);
    b.obLength = offsetof(Row, l);
    b.obValue = offsetof(Row, text);
    b.cbMaxLen = sizeof row.text;
    b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
    b.wType = DBTYPE_STR;
    HACCESSOR h = 0;
    ASSERT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_ROWDATA, 1, &b, 0, &h, nullptr));
    EXPECT_EQ(DB_S_ERRORSOCCURRED, rowset->GetData(handles[0], h, &row));
    EXPECT_EQ(DBSTATUS_S_TRUNCATED, row.s);
    EXPECT_EQ(12u, row.l);
    EXPECT_STREQ("row num", row.text);
    ASSERT_EQ(S_OK, rowset->ReleaseRows(got, handles, nullptr, nullptr, nullptr));
    EXPECT_EQ(DB_E_BADROWHANDLE, rowset->GetData(handles[0], h, &row));

    DBBINDING bad = b;
    bad.iOrdinal = 9;
    HACCESSOR h2 = 0;
    DBBINDSTATUS st = 0;
    EXPECT_EQ(DB_E_ERRORSOCCURRED, accessor->CreateAccessor(DBACCESSOR_ROWDATA, 1, &bad, 0, &h2, &st));
    EXPECT_EQ(DBBINDSTATUS_BADORDINAL, st);

    ASSERT_EQ(S_OK, rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 10, &got, &handles));
    rowset->ReleaseRows(got, handles, nullptr, nullptr, nullptr);
    EXPECT_EQ(DB_S_ENDOFROWSET, rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 10, &got, &handles));
    EXPECT_EQ(5u, got);
    rowset->ReleaseRows(got, handles, nullptr, nullptr, nullptr);
    CoTaskMemFree(handles);
    handles = nullptr;
    EXPECT_EQ(DB_S_ENDOFROWSET, rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 10, &got, &handles));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(nullptr, handles);
    accessor->ReleaseAccessor(h, nullptr);
    rowset->Release();
}

// An empty text, which SQLite hands over as no bytes at all, is read as
// the empty text into narrow and wide bindings.
TEST_F(CommandTest, AnEmptyTextIsReadAsTheEmptyText) {
    exec(u"create table t(s varchar(10))");
    exec(u"insert into t values ('')");
    IRowset* rowset = nullptr;
    ASSERT_EQ(S_OK, run(u"select s from t", IID_IRowset, reinterpret_cast<IUnknown**>(&rowset)));
    EXPECT_EQ(rows_of(rowset, 1), (std::vector<std::vector<std::string>>{{""}}));
    rowset->Release();
}

// Reads the first column of a row as an integer.
int64_t integer_at(IRowset* rowset, HROW row) {
    com::Ptr<IAccessor> accessor;
    rowset->QueryInterface(IID_IAccessor, accessor.out_void());
    struct {
        DBSTATUS s;
        DBLENGTH l;
        int64_t v;
    } data{};
    DBBINDING b{};
    b.iOrdinal = 1;
    b.obStatus = offsetof(decltype(data), s);
    b.obLength = offsetof(decltype(data), l);
    b.obValue = offsetof(decltype(data), v);
    b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
    b.wType = DBTYPE_I8;
    HACCESSOR h = 0;
    EXPECT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_ROWDATA, 1, &b, 0, &h, nullptr));
    HRESULT hr = rowset->GetData(row, h, &data);
    accessor->ReleaseAccessor(h, nullptr);
    return hr == S_OK ? data.v : -1;
}

TEST_F(CommandTest, QueriesAreReadAsTheRowsAreFetched) {
    exec(u"create table t(n int)");
    exec(u"with recursive c(x) as (select 1 union all select x + 1 from c where x < 30) insert into t select x from c");
    // Two rowsets of one text at once step statements of their own; rows
    // held while the query steps on keep their values.
    IRowset* a = nullptr;
    IRowset* b = nullptr;
    ASSERT_EQ(S_OK, run(u"select n from t order by n", IID_IRowset, reinterpret_cast<IUnknown**>(&a)));
    ASSERT_EQ(S_OK, run(u"select n from t order by n", IID_IRowset, reinterpret_cast<IUnknown**>(&b)));
    DBCOUNTITEM got = 0;
    HROW first[4] = {};
    HROW* handles = first;
    ASSERT_EQ(S_OK, a->GetNextRows(DB_NULL_HCHAPTER, 0, 4, &got, &handles));
    ASSERT_EQ(4u, got);
    HROW other[2] = {};
    handles = other;
    ASSERT_EQ(S_OK, b->GetNextRows(DB_NULL_HCHAPTER, 2, 2, &got, &handles));
    EXPECT_EQ(3, integer_at(b, other[0]));
    HROW next[3] = {};
    handles = next;
    ASSERT_EQ(S_OK, a->GetNextRows(DB_NULL_HCHAPTER, 0, 3, &got, &handles));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(k + 1, integer_at(a, first[k])) << "held row " << k;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(k + 5, integer_at(a, next[k]));
    EXPECT_EQ(4, integer_at(b, other[1]));
    a->ReleaseRows(4, first, nullptr, nullptr, nullptr);
    EXPECT_EQ(-1, integer_at(a, first[0])) << "a released row is gone";
    a->ReleaseRows(3, next, nullptr, nullptr, nullptr);
    b->ReleaseRows(2, other, nullptr, nullptr, nullptr);
    b->Release();

    // The rest of the rows, then the query again from its start.
    handles = nullptr;
    EXPECT_EQ(DB_S_ENDOFROWSET, a->GetNextRows(DB_NULL_HCHAPTER, 0, 100, &got, &handles));
    EXPECT_EQ(23u, got);
    EXPECT_EQ(30, integer_at(a, handles[22]));
    a->ReleaseRows(got, handles, nullptr, nullptr, nullptr);
    CoTaskMemFree(handles);
    ASSERT_EQ(S_OK, a->RestartPosition(DB_NULL_HCHAPTER));
    handles = first;
    ASSERT_EQ(S_OK, a->GetNextRows(DB_NULL_HCHAPTER, 0, 1, &got, &handles));
    EXPECT_EQ(1, integer_at(a, first[0]));
    a->ReleaseRows(1, first, nullptr, nullptr, nullptr);
    a->Release();

    // A failure further on in the rows is the answer of the fetch that meets it.
    ASSERT_EQ(S_OK, run(u"select n from t where case when n = 20 then abs(-9223372036854775807 - 1) else 1 end",
                        IID_IRowset, reinterpret_cast<IUnknown**>(&a)));
    handles = nullptr;
    ASSERT_EQ(S_OK, a->GetNextRows(DB_NULL_HCHAPTER, 0, 10, &got, &handles));
    a->ReleaseRows(got, handles, nullptr, nullptr, nullptr);
    CoTaskMemFree(handles);
    handles = nullptr;
    EXPECT_TRUE(FAILED(a->GetNextRows(DB_NULL_HCHAPTER, 0, 20, &got, &handles)));
    EXPECT_EQ(0u, got);
    EXPECT_NE(std::string::npos, oledb_test::last_error().find("integer overflow"));
    a->Release();

    // A query that other statements follow keeps the rows of the moment it ran.
    ASSERT_EQ(S_OK, run(u"select n from t where n <= 3; delete from t", IID_IRowset, reinterpret_cast<IUnknown**>(&a)));
    EXPECT_EQ(3u, rows_of(a, 1).size());
    a->Release();
}

TEST_F(CommandTest, ExpressionsAreTypedFromTheFirstRows) {
    exec(u"create table t(n int)");
    exec(u"with recursive c(x) as (select 1 union all select x + 1 from c where x < 150) insert into t select x from c");
    IRowset* rowset = nullptr;
    ASSERT_EQ(S_OK, run(u"select case when n = 150 then 'a longer text' else 'short' end from t order by n", IID_IRowset,
                        reinterpret_cast<IUnknown**>(&rowset)));
    com::Ptr<IColumnsInfo> info;
    ASSERT_EQ(S_OK, rowset->QueryInterface(IID_IColumnsInfo, info.out_void()));
    DBORDINAL count = 0;
    DBCOLUMNINFO* columns = nullptr;
    OLECHAR* names = nullptr;
    ASSERT_EQ(S_OK, info->GetColumnInfo(&count, &columns, &names));
    EXPECT_EQ(DBTYPE_WSTR, columns[0].wType);
    EXPECT_EQ(5u, columns[0].ulColumnSize) << "the size of the texts of the rows read ahead";
    CoTaskMemFree(columns);
    CoTaskMemFree(names);
    auto rows = rows_of(rowset, 1);
    ASSERT_EQ(150u, rows.size());
    EXPECT_EQ("short", rows[0][0]);
    EXPECT_EQ("a longer text", rows[149][0]) << "a binding with room gets the whole value";
    rowset->Release();
}

// A single-row insert of literals runs on a compiled statement of its shape
// with the literals bound; it must store exactly what its text stores, in
// every column affinity.
// A text handed over in UTF-8 runs as it is, reads back in UTF-16, and an
// empty one leaves the command without a text.
TEST_F(CommandTest, TextsInUtf8RunAndReadBackInUtf16) {
    auto* utf8 = query<ICommandTextUtf8>(command, IID_ICommandTextUtf8);
    ASSERT_NE(nullptr, utf8);
    const char* texts[] = {"create table u(a text)", "insert into u values ('gr\xc3\xb6\xc3\x9f" "e')"};
    for (const char* text : texts) {
        ASSERT_EQ(S_OK, utf8->SetCommandTextUtf8(DBGUID_DEFAULT, text));
        EXPECT_EQ(S_OK, command->Execute(nullptr, IID_NULL, nullptr, nullptr, nullptr)) << text;
    }
    LPOLESTR back = nullptr;
    ASSERT_EQ(S_OK, command->GetCommandText(nullptr, &back));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(back)), u"insert into u values ('gr\u00f6\u00dfe')");
    CoTaskMemFree(back);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "select a from u", -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "gr\xc3\xb6\xc3\x9f" "e");
    sqlite3_finalize(st);
    EXPECT_EQ(DB_E_DIALECTNOTSUPPORTED, utf8->SetCommandTextUtf8(GUID_NULL, "select 1"));
    ASSERT_EQ(S_OK, utf8->SetCommandTextUtf8(DBGUID_DEFAULT, ""));
    EXPECT_EQ(DB_E_NOCOMMAND, command->Execute(nullptr, IID_NULL, nullptr, nullptr, nullptr));
    utf8->Release();
}

TEST_F(CommandTest, InsertsOfLiteralsStoreWhatTheirTextStores) {
    sqlite3* twin = twin_with({u"create table t(i integer, r real, n numeric, x text, b blob, v varchar(10), d date)",
                               u"create table s(i integer, r real, x text, b blob, a any) strict"});
    const char16_t* literals[] = {
        u"0", u"-0", u"+7", u"- 7", u"-/* a */7", u"42", u"007", u"000000000000000000000000042",
        u"2147483648", u"9223372036854775807", u"-9223372036854775808", u"9223372036854775808",
        u"-9223372036854775809", u"18446744073709551616", u"123456789012345678901234567890",
        u"0x10", u"-0x10", u"+0X7fffffffffffffff", u"0xFFFFFFFFFFFFFFFF", u"0x8000000000000000", u"0x00000000000000000001",
        u"1.5", u"-1.5", u"-0.0", u"0.0", u".5", u"-.5", u"5.", u"1e3", u"1E-3", u"-2.5e+10", u"0.1", u"1.0",
        u"3.14159265358979323846264338327950288", u"123456789.123456789", u"1e308", u"1.7976931348623157e308",
        u"1e309", u"-1e309", u"2.2250738585072014e-308", u"4.9e-324", u"1e-400", u"9007199254740993.0",
        u"'12'", u"'1.50'", u"' 12 '", u"'1e3'", u"'-0'", u"'0x10'", u"'9223372036854775808'", u"'abc'", u"'it''s'",
        u"''", u"'two\nlines'", u"'gr\u00f6\u00dfe \u65e5\u672c'", u"x''", u"X'00ff'", u"x'414243'", u"NULL", u"null",
        // Not literals that the shortcut takes: these take the normal path.
        u"1 + 1", u"-'5'", u"- -5", u"(3)", u"abs(-3)", u"cast(1 as text)", u"true",
        // Texts SQLite refuses.
        u"0x10000000000000000", u"-0x8000000000000000", u"1x", u"1e", u"'open", u"x'abc'",
    };
    for (const char16_t* literal : literals) {
        std::u16string l = literal;
        for (const char* table : {"t", "s"}) {
            int columns = table[0] == 't' ? 7 : 5;
            std::u16string text = u"insert into " + oledb_test::u16(table) + u" values (";
            for (int k = 0; k < columns; ++k) text += (k ? u", " : u"") + l;
            text += u")";
            Outcome ours = through_provider(text), theirs = in_sqlite(twin, text);
            EXPECT_EQ(theirs, ours) << std::string(text.begin(), text.end());
            EXPECT_EQ(cells(twin, table), cells(db, table)) << std::string(text.begin(), text.end());
            std::string clear = std::string("delete from ") + table;
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(twin, clear.c_str(), nullptr, nullptr, nullptr));
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, clear.c_str(), nullptr, nullptr, nullptr));
        }
    }
    sqlite3_close(twin);
}

// Failures of such inserts are the text's own: the constraint named, the
// unknown table or column, the count of values; so are the rows affected.
TEST_F(CommandTest, InsertsOfLiteralsFailAsTheirTextFails) {
    sqlite3* twin = twin_with({u"create table c(id integer primary key, name varchar(10) not null unique, "
                               u"qty int constraint qty_positive check (qty > 0), note text check (length(note) < 5))",
                               u"create table a(id integer primary key autoincrement, v)"});
    std::u16string many = u"insert into c values (1";
    for (int k = 0; k < 40000; ++k) many += u", 1";
    many += u")";
    const std::u16string texts[] = {
        u"insert into c values (1, 'a', 1, 'n')",
        u"insert into c values (1, 'b', 1, 'n')",
        u"insert into c values (2, 'a', 1, 'n')",
        u"insert into c values (2, NULL, 1, 'n')",
        u"insert into c values (2, 'b', -1, 'n')",
        u"insert into c values (2, 'b', 1, 'a long note')",
        u"insert into c values (2, 'b', 1)",
        u"insert into c (id, name, qty, note, nope) values (2, 'b', 1, 'n', 0)",
        u"insert into nope values (1)",
        u"insert into main.nope values (1)",
        u"insert into c values (2, 'b', 9223372036854775808, 'n')",
        u"insert or ignore into c values (1, 'z', 5, 'n')",
        u"insert or replace into c values (1, 'z', 5, 'n')",
        u"replace into c (id, name, qty) values (3, 'y', 1.5)",
        u"insert into a (v) values ('first')",
        u"insert into a values (NULL, x'01'); -- the id is given",
        many,
    };
    // Each text once as it is executed and once prepared first.
    for (bool prepared : {false, true}) {
        for (const auto& text : texts) {
            Outcome ours = through_provider(text, prepared), theirs = in_sqlite(twin, text);
            EXPECT_EQ(theirs, ours) << std::string(text.begin(), text.begin() + std::min<size_t>(text.size(), 80))
                                    << (prepared ? " (prepared)" : "");
        }
    }
    EXPECT_EQ(cells(twin, "c"), cells(db, "c"));
    EXPECT_EQ(cells(twin, "a"), cells(db, "a"));
    sqlite3_close(twin);
}

} // namespace

namespace {

// A stored procedure: made by its CREATE PROCEDURE text, called through the
// call escape with a return value, an input, an input-output and an output
// parameter; its query comes back as a result and the outputs through the
// parameter accessor.
TEST_F(CommandTest, StoredProceduresRunWithTheirParametersAndResults) {
    exec(u"create table stock(name varchar(20), qty int)");
    exec(u"create procedure dbo.add_stock(in @name varchar(20), inout @count int, out @note varchar(40)) "
         u"returns int as "
         u"insert into stock(name, qty) values (@name, @count); "
         u"set @count = @count * 2; "
         u"set @note = 'added ' || @name || ';'; "
         u"select name, qty from stock order by name; "
         u"return (select count(*) from stock)");
    IUnknown* none = nullptr;
    EXPECT_EQ(DB_E_ERRORSINCOMMAND, run(u"create procedure add_stock(@x int) as select 1", IID_NULL, &none));
    EXPECT_EQ("There is already a procedure named add_stock.", oledb_test::last_error());

    auto* accessor = query<IAccessor>(command, IID_IAccessor);
    struct Row {
        DBSTATUS status[4];
        DBLENGTH length[4];
        int32_t result;
        char name[24];
        int32_t count;
        char note[44];
    } row{};
    DBBINDING b[4] = {};
    const DBBYTEOFFSET values[4] = {offsetof(Row, result), offsetof(Row, name), offsetof(Row, count),
                                    offsetof(Row, note)};
    const DBTYPE types[4] = {DBTYPE_I4, DBTYPE_STR, DBTYPE_I4, DBTYPE_STR};
    const DBLENGTH sizes[4] = {4, sizeof row.name, 4, sizeof row.note};
    const DBPARAMIO io[4] = {DBPARAMIO_OUTPUT, DBPARAMIO_INPUT, DBPARAMIO_INPUT | DBPARAMIO_OUTPUT, DBPARAMIO_OUTPUT};
    for (int k = 0; k < 4; ++k) {
        b[k].iOrdinal = DBORDINAL(k + 1);
        b[k].obStatus = offsetof(Row, status) + k * sizeof(DBSTATUS);
        b[k].obLength = offsetof(Row, length) + k * sizeof(DBLENGTH);
        b[k].obValue = values[k];
        b[k].dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
        b[k].eParamIO = io[k];
        b[k].cbMaxLen = sizes[k];
        b[k].wType = types[k];
    }
    HACCESSOR h = 0;
    ASSERT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_PARAMETERDATA, 4, b, sizeof row, &h, nullptr));
    strcpy(row.name, "bolt");
    row.length[1] = 4;
    row.count = 21;
    DBPARAMS params{&row, 1, h};
    IUnknown* results = nullptr;
    ASSERT_EQ(S_OK, run(u"{ ? = call add_stock(?, ?, ?) }", IID_IMultipleResults, &results, nullptr, &params))
        << oledb_test::last_error();
    EXPECT_EQ(row.result, 1);
    EXPECT_EQ(row.count, 42) << row.status[2];
    EXPECT_STREQ(row.note, "added bolt;");
    EXPECT_EQ(row.status[3], DBSTATUS(DBSTATUS_S_OK));
    auto* multiple = static_cast<IMultipleResults*>(results);
    std::vector<std::vector<std::vector<std::string>>> seen;
    for (;;) {
        IUnknown* rowset = nullptr;
        HRESULT hr = multiple->GetResult(nullptr, 0, IID_IRowset, nullptr, &rowset);
        if (hr == DB_S_NORESULT) break;
        ASSERT_EQ(S_OK, hr);
        if (rowset) {
            seen.push_back(rows_of(static_cast<IRowset*>(rowset), 2));
            rowset->Release();
        }
    }
    multiple->Release();
    EXPECT_EQ(seen, (std::vector<std::vector<std::vector<std::string>>>{{{"bolt", "21"}}}));

    // DEFAULT leaves a parameter null; the output of a null is null.
    row = Row{};
    ASSERT_EQ(S_OK, accessor->ReleaseAccessor(h, nullptr));
    b[1].iOrdinal = 1;
    b[2].iOrdinal = 2;
    b[3].iOrdinal = 3;
    ASSERT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_PARAMETERDATA, 3, b + 1, sizeof row, &h, nullptr));
    strcpy(row.name, "nut");
    row.length[1] = 3;
    row.status[2] = DBSTATUS_S_ISNULL;
    params = DBPARAMS{&row, 1, h};
    ASSERT_EQ(S_OK, run(u"{call add_stock(?, ?, ?)}", IID_NULL, &none, nullptr, &params)) << oledb_test::last_error();
    EXPECT_EQ(row.status[2], DBSTATUS(DBSTATUS_S_ISNULL));
    EXPECT_STREQ(row.note, "added nut;");
    accessor->ReleaseAccessor(h, nullptr);
    accessor->Release();

    EXPECT_EQ(DB_E_ERRORSINCOMMAND, run(u"{call no_such()}", IID_NULL, &none));
    EXPECT_EQ("There is no procedure named no_such.", oledb_test::last_error());
    EXPECT_EQ(DB_E_ERRORSINCOMMAND, run(u"{ ? = call add_stock(?, ?, ?)", IID_NULL, &none));
    exec(u"drop procedure add_stock");
    EXPECT_EQ(DB_E_ERRORSINCOMMAND, run(u"{call add_stock(?, ?, ?)}", IID_NULL, &none));
}


// A consumer's stream over bytes; it may fail once it has given some.
class BytesStream : public com::Object<BytesStream, ISequentialStream> {
public:
    explicit BytesStream(std::string bytes, size_t failAt = std::string::npos)
        : bytes_(std::move(bytes)), failAt_(failAt) {}
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
        *read = 0;
        if (at_ >= failAt_) return STG_E_READFAULT;
        size_t n = std::min<size_t>(size, std::min(bytes_.size(), failAt_) - at_);
        memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        *read = ULONG(n);
        return n < size ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

private:
    std::string bytes_;
    size_t failAt_;
    size_t at_ = 0;
};

std::string pattern(size_t n, int step) {
    std::string out(n, '\0');
    for (size_t k = 0; k < n; ++k) out[k] = char('a' + (k * size_t(step)) % 26);
    return out;
}

// Everything a stream gives, read in pieces of the given size.
std::string drain(ISequentialStream* stream, ULONG piece) {
    std::string out;
    std::vector<char> buffer(piece);
    for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(buffer.data(), piece, &got);
        EXPECT_TRUE(SUCCEEDED(hr));
        out.append(buffer.data(), got);
        if (got == 0 || FAILED(hr)) return out;
    }
}

class ChangeableRowsTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        exec(u"create table docs(id integer primary key, name varchar(20), body text, data blob)");
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "insert into docs values (?, ?, ?, ?)", -1, &stmt, nullptr);
        for (int id : {1, 2}) {
            std::string body = pattern(8192, id), data = pattern(5000, id + 2);
            sqlite3_bind_int(stmt, 1, id);
            sqlite3_bind_text(stmt, 2, id == 1 ? "one" : "two", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 3, body.data(), int(body.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(stmt, 4, data.data(), int(data.size()), SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
    }
    HRESULT open_changeable(const char16_t* text, IRowset** rowset) {
        com::Ptr<ICommandProperties> props;
        EXPECT_EQ(S_OK, command->QueryInterface(IID_ICommandProperties, props.out_void()));
        DBPROP p[2] = {};
        p[0].dwPropertyID = DBPROP_IRowsetChange;
        p[0].vValue.vt = VT_BOOL;
        p[0].vValue.boolVal = VARIANT_TRUE;
        p[1].dwPropertyID = DBPROP_UPDATABILITY;
        p[1].vValue.vt = VT_I4;
        p[1].vValue.lVal = DBPROPVAL_UP_CHANGE | DBPROPVAL_UP_INSERT;
        DBPROPSET set{p, 2, DBPROPSET_ROWSET};
        EXPECT_EQ(S_OK, props->SetProperties(1, &set));
        return run(text, IID_IRowset, reinterpret_cast<IUnknown**>(rowset));
    }
    std::string stored(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        std::string out = "NULL";
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
            out.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)), size_t(sqlite3_column_bytes(stmt, 0)));
        sqlite3_finalize(stmt);
        return out;
    }
    static DBBINDING stream_binding(DBORDINAL ordinal, DBBYTEOFFSET at, DBOBJECT* object) {
        DBBINDING b{};
        b.iOrdinal = ordinal;
        b.obStatus = at;
        b.obLength = at + 8;
        b.obValue = at + 16;
        b.pObject = object;
        b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
        b.wType = DBTYPE_IUNKNOWN;
        b.cbMaxLen = sizeof(void*);
        return b;
    }
    struct StreamPart {
        DBSTATUS status;
        uint32_t pad;
        DBLENGTH length;
        ISequentialStream* stream;
    };
};

TEST_F(ChangeableRowsTest, LongValuesReadAsStreamsInPieces) {
    IRowset* rowset = nullptr;
    ASSERT_EQ(S_OK, open_changeable(u"select * from docs where id >= 1 order by id", &rowset)) << oledb_test::last_error();
    com::Ptr<IRowset> held(rowset);
    // The rowid the rowset reads by is not one of its columns.
    auto* info = query<IColumnsInfo>(rowset, IID_IColumnsInfo);
    DBORDINAL count = 0;
    DBCOLUMNINFO* columns = nullptr;
    OLECHAR* strings = nullptr;
    ASSERT_EQ(S_OK, info->GetColumnInfo(&count, &columns, &strings));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(columns[0].iOrdinal, 1u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(columns[0].pwszName)), u"id");
    CoTaskMemFree(columns);
    CoTaskMemFree(strings);
    info->Release();

    auto* accessor = query<IAccessor>(rowset, IID_IAccessor);
    DBOBJECT object{0, IID_ISequentialStream};
    DBBINDING b[2] = {stream_binding(3, 0, &object), stream_binding(4, sizeof(StreamPart), &object)};
    HACCESSOR h = 0;
    ASSERT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_ROWDATA, 2, b, 2 * sizeof(StreamPart), &h, nullptr));
    for (int id : {1, 2}) {
        SCOPED_TRACE(id);
        DBCOUNTITEM got = 0;
        HROW* rows = nullptr;
        ASSERT_EQ(S_OK, rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 1, &got, &rows));
        StreamPart parts[2] = {};
        ASSERT_EQ(S_OK, rowset->GetData(rows[0], h, parts));
        EXPECT_EQ(parts[0].length, 8192u);
        EXPECT_EQ(parts[1].length, 5000u);
        EXPECT_EQ(drain(parts[0].stream, 4096), pattern(8192, id));
        EXPECT_EQ(drain(parts[1].stream, 1000), pattern(5000, id + 2));
        parts[0].stream->Release();
        parts[1].stream->Release();
        rowset->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
        CoTaskMemFree(rows);
    }
    accessor->ReleaseAccessor(h, nullptr);
    accessor->Release();
}

TEST_F(ChangeableRowsTest, ChangesAreStoredWholeOrNotAtAll) {
    IRowset* rowset = nullptr;
    ASSERT_EQ(S_OK, open_changeable(u"select name, body, data from docs where id = 2", &rowset))
        << oledb_test::last_error();
    com::Ptr<IRowset> held(rowset);
    auto* change = query<IRowsetChange>(rowset, IID_IRowsetChange);
    auto* accessor = query<IAccessor>(rowset, IID_IAccessor);
    DBOBJECT object{0, IID_ISequentialStream};
    struct Row {
        StreamPart body, data;
        DBSTATUS nameStatus;
        uint32_t pad;
        DBLENGTH nameLength;
        char name[24];
    };
    DBBINDING b[3] = {stream_binding(2, offsetof(Row, body), &object),
                      stream_binding(3, offsetof(Row, data), &object), {}};
    b[2].iOrdinal = 1;
    b[2].obStatus = offsetof(Row, nameStatus);
    b[2].obLength = offsetof(Row, nameLength);
    b[2].obValue = offsetof(Row, name);
    b[2].cbMaxLen = sizeof Row{}.name;
    b[2].dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
    b[2].wType = DBTYPE_STR;
    HACCESSOR h = 0;
    ASSERT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_ROWDATA, 3, b, sizeof(Row), &h, nullptr));
    DBCOUNTITEM got = 0;
    HROW* rows = nullptr;
    ASSERT_EQ(S_OK, rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 1, &got, &rows));

    // A stream that fails part way: nothing of the change is stored.
    Row row{};
    std::string data = pattern(9000, 5);
    row.body.stream = new BytesStream("caf\xe9");
    row.data.stream = new BytesStream(data, 4096);
    row.data.length = data.size();
    strcpy(row.name, "renamed");
    row.nameLength = 7;
    EXPECT_TRUE(FAILED(change->SetData(rows[0], h, &row)));
    EXPECT_EQ(stored("select name from docs where id = 2"), "two");
    EXPECT_EQ(stored("select data from docs where id = 2"), pattern(5000, 4));

    // The whole change: the text from ANSI, the binary value in pieces.
    row.body.stream = new BytesStream("caf\xe9");
    row.data.stream = new BytesStream(data);
    ASSERT_EQ(S_OK, change->SetData(rows[0], h, &row)) << oledb_test::last_error();
    EXPECT_EQ(stored("select name from docs where id = 2"), "renamed");
    EXPECT_EQ(stored("select body from docs where id = 2"), "caf\xc3\xa9");
    EXPECT_EQ(stored("select typeof(body) from docs where id = 2"), "text");
    EXPECT_EQ(stored("select data from docs where id = 2"), data);
    // The row held reads as it now is.
    Row back{};
    ASSERT_EQ(S_OK, rowset->GetData(rows[0], h, &back));
    EXPECT_STREQ(back.name, "renamed");
    EXPECT_EQ(drain(back.body.stream, 3), "caf\xe9");
    back.body.stream->Release();
    back.data.stream->Release();
    rowset->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
    CoTaskMemFree(rows);

    // A new row.
    Row fresh{};
    fresh.body.status = DBSTATUS_S_ISNULL;
    fresh.data.status = DBSTATUS_S_ISNULL;
    strcpy(fresh.name, "three");
    fresh.nameLength = 5;
    HROW made = 0;
    ASSERT_EQ(S_OK, change->InsertRow(DB_NULL_HCHAPTER, h, &fresh, &made)) << oledb_test::last_error();
    EXPECT_EQ(stored("select name from docs where id = 3"), "three");
    EXPECT_EQ(stored("select body from docs where id = 3"), "NULL");
    rowset->ReleaseRows(1, &made, nullptr, nullptr, nullptr);

    accessor->ReleaseAccessor(h, nullptr);
    accessor->Release();
    change->Release();
}

TEST_F(ChangeableRowsTest, OnlyQueriesOfOneTableCanChange) {
    exec(u"create table notes(id integer, text varchar(10))");
    IRowset* rowset = nullptr;
    for (const char16_t* text : {u"select d.name, n.text from docs d join notes n on n.id = d.id",
                                 u"select count(*) from docs", u"update docs set name = 'x'",
                                 u"select name from docs; delete from docs"}) {
        EXPECT_EQ(DB_E_ERRORSOCCURRED, open_changeable(text, &rowset));
        EXPECT_EQ(oledb_test::last_error(),
                  "The rows of this command cannot be changed: it must be one query whose columns all read one table.");
    }
    EXPECT_EQ(stored("select count(*) from docs"), "2");
    // Without asking, a rowset does not offer changes.
    com::Ptr<ICommandProperties> props;
    ASSERT_EQ(S_OK, command->QueryInterface(IID_ICommandProperties, props.out_void()));
    DBPROP p[2] = {};
    p[0].dwPropertyID = DBPROP_IRowsetChange;
    p[1].dwPropertyID = DBPROP_UPDATABILITY;
    DBPROPSET set{p, 2, DBPROPSET_ROWSET};
    ASSERT_EQ(S_OK, props->SetProperties(1, &set));
    IRowset* plain = nullptr;
    ASSERT_EQ(S_OK, run(u"select name from docs", IID_IRowset, reinterpret_cast<IUnknown**>(&plain)));
    com::Ptr<IRowset> held(plain);
    IRowsetChange* change = nullptr;
    EXPECT_EQ(E_NOINTERFACE, plain->QueryInterface(IID_IRowsetChange, reinterpret_cast<void**>(&change)));
}


// Bookmarks: asked for through DBPROP_BOOKMARKS or DBPROP_IRowsetLocate, a
// command's rowsets have a bookmark column 0 before their own columns, and
// each row's bookmark is its position in the result from 1.
class BookmarkTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        exec(u"create table t(a int, b varchar(10))");
        exec(u"insert into t values (10, 'p'), (20, 'q'), (30, 'r'), (40, 's'), (50, 't')");
    }
    void ask(DBPROPID id) {
        com::Ptr<ICommandProperties> props;
        ASSERT_EQ(S_OK, command->QueryInterface(IID_ICommandProperties, props.out_void()));
        DBPROP p{};
        p.dwPropertyID = id;
        p.dwOptions = DBPROPOPTIONS_REQUIRED;
        p.vValue.vt = VT_BOOL;
        p.vValue.boolVal = VARIANT_TRUE;
        DBPROPSET set{&p, 1, DBPROPSET_ROWSET};
        ASSERT_EQ(S_OK, props->SetProperties(1, &set));
    }
    // Each column's ordinal, type, size and bookmark flag: "0 21 8 bookmark".
    static std::vector<std::string> columns_of(IUnknown* object) {
        com::Ptr<IColumnsInfo> info;
        EXPECT_EQ(S_OK, object->QueryInterface(IID_IColumnsInfo, info.out_void()));
        DBORDINAL count = 0;
        DBCOLUMNINFO* columns = nullptr;
        OLECHAR* strings = nullptr;
        EXPECT_EQ(S_OK, info->GetColumnInfo(&count, &columns, &strings));
        std::vector<std::string> out;
        for (DBORDINAL k = 0; k < count; ++k) {
            const DBCOLUMNINFO& c = columns[k];
            std::string line = std::to_string(c.iOrdinal) + " " + std::to_string(c.wType) + " " +
                               std::to_string(c.ulColumnSize);
            if (c.dwFlags & DBCOLUMNFLAGS_ISBOOKMARK) {
                line += " bookmark";
                DBID id = dbcolumn_bookmark_id();
                EXPECT_TRUE(c.columnid.eKind == id.eKind && c.columnid.uGuid.guid == id.uGuid.guid &&
                            c.columnid.uName.ulPropid == id.uName.ulPropid);
            }
            out.push_back(line);
        }
        CoTaskMemFree(columns);
        CoTaskMemFree(strings);
        return out;
    }
    // The bookmark bound as a number and as its bytes, and column a, of
    // the rows fetched after skipping some, two a call: "bookmark:a".
    static std::vector<std::string> bookmarks_of(IRowset* rowset, DBROWOFFSET skip) {
        struct Row {
            DBSTATUS s0;
            uint64_t number;
            DBSTATUS s1;
            uint8_t bytes[8];
            DBLENGTH l1;
            DBSTATUS s2;
            int32_t a;
        };
        DBBINDING b[3] = {};
        b[0].iOrdinal = 0, b[0].wType = DBTYPE_UI8, b[0].cbMaxLen = 8;
        b[0].obStatus = offsetof(Row, s0), b[0].obValue = offsetof(Row, number);
        b[0].dwPart = DBPART_VALUE | DBPART_STATUS;
        b[1].iOrdinal = 0, b[1].wType = DBTYPE_BYTES, b[1].cbMaxLen = 8;
        b[1].obStatus = offsetof(Row, s1), b[1].obValue = offsetof(Row, bytes), b[1].obLength = offsetof(Row, l1);
        b[1].dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
        b[2].iOrdinal = 1, b[2].wType = DBTYPE_I4, b[2].cbMaxLen = 4;
        b[2].obStatus = offsetof(Row, s2), b[2].obValue = offsetof(Row, a);
        b[2].dwPart = DBPART_VALUE | DBPART_STATUS;
        com::Ptr<IAccessor> accessor;
        EXPECT_EQ(S_OK, rowset->QueryInterface(IID_IAccessor, accessor.out_void()));
        HACCESSOR h = 0;
        EXPECT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_ROWDATA, 3, b, sizeof(Row), &h, nullptr));
        std::vector<std::string> out;
        for (DBROWOFFSET offset = skip;; offset = 0) {
            DBCOUNTITEM got = 0;
            HROW* handles = nullptr;
            HRESULT hr = rowset->GetNextRows(DB_NULL_HCHAPTER, offset, 2, &got, &handles);
            EXPECT_TRUE(SUCCEEDED(hr));
            for (DBCOUNTITEM r = 0; r < got; ++r) {
                Row row{};
                EXPECT_EQ(S_OK, rowset->GetData(handles[r], h, &row));
                uint64_t bytes;
                memcpy(&bytes, row.bytes, 8);
                EXPECT_EQ(row.number, bytes);
                EXPECT_EQ(row.l1, 8u);
                out.push_back(std::to_string(row.number) + ":" + std::to_string(row.a));
            }
            if (got) rowset->ReleaseRows(got, handles, nullptr, nullptr, nullptr);
            CoTaskMemFree(handles);
            if (hr == DB_S_ENDOFROWSET || got == 0) break;
        }
        accessor->ReleaseAccessor(h, nullptr);
        return out;
    }
};

TEST_F(BookmarkTest, AskedForTheyAreColumnZeroWithEachRowsPosition) {
    const std::vector<std::string> plain = {"1 3 4", "2 129 10"};
    std::vector<std::string> marked = plain;
    marked.insert(marked.begin(), "0 21 8 bookmark");
    for (DBPROPID id : {DBPROP_BOOKMARKS, DBPROP_IRowsetLocate}) {
        SCOPED_TRACE(id);
        ask(id);
        // The prepared command describes the rowset it will give.
        com::Ptr<ICommandPrepare> prepare;
        ASSERT_EQ(S_OK, command->QueryInterface(IID_ICommandPrepare, prepare.out_void()));
        ASSERT_EQ(S_OK, command->SetCommandText(DBGUID_DEFAULT, u"select a, b from t order by a"));
        ASSERT_EQ(S_OK, prepare->Prepare(0));
        EXPECT_EQ(columns_of(command), marked);
        IRowset* rowset = nullptr;
        ASSERT_EQ(S_OK, command->Execute(nullptr, IID_IRowset, nullptr, nullptr, reinterpret_cast<IUnknown**>(&rowset)));
        com::Ptr<IRowset> held(rowset);
        EXPECT_EQ(columns_of(rowset), marked);
        com::Ptr<IColumnsInfo> info;
        ASSERT_EQ(S_OK, rowset->QueryInterface(IID_IColumnsInfo, info.out_void()));
        DBID ids[2] = {dbcolumn_bookmark_id(), {}};
        ids[1].eKind = DBKIND_NAME;
        ids[1].uName.pwszName = const_cast<LPOLESTR>(u"b");
        DBORDINAL ordinals[2] = {9, 9};
        EXPECT_EQ(S_OK, info->MapColumnIDs(2, ids, ordinals));
        EXPECT_EQ(ordinals[0], 0u);
        EXPECT_EQ(ordinals[1], 2u);
        // Rows streamed from the statement, one skipped: their positions.
        EXPECT_EQ(bookmarks_of(rowset, 1), (std::vector<std::string>{"2:20", "3:30", "4:40", "5:50"}));
        ASSERT_EQ(S_OK, rowset->RestartPosition(DB_NULL_HCHAPTER));
        EXPECT_EQ(bookmarks_of(rowset, 0).front(), "1:10");
        // Unasked again, there is no column 0.
        held.reset();
        com::Ptr<ICommandProperties> props;
        ASSERT_EQ(S_OK, command->QueryInterface(IID_ICommandProperties, props.out_void()));
        DBPROP p{};
        p.dwPropertyID = id;
        DBPROPSET set{&p, 1, DBPROPSET_ROWSET};
        ASSERT_EQ(S_OK, props->SetProperties(1, &set));
        ASSERT_EQ(S_OK, run(u"select a, b from t", IID_IRowset, reinterpret_cast<IUnknown**>(&rowset)));
        held = com::Ptr<IRowset>(rowset);
        EXPECT_EQ(columns_of(rowset), plain);
        com::Ptr<IAccessor> accessor;
        ASSERT_EQ(S_OK, rowset->QueryInterface(IID_IAccessor, accessor.out_void()));
        DBBINDING b{};
        b.wType = DBTYPE_UI8;
        b.cbMaxLen = 8;
        b.dwPart = DBPART_VALUE;
        HACCESSOR h = 0;
        DBBINDSTATUS status = 0;
        EXPECT_EQ(DB_E_ERRORSOCCURRED, accessor->CreateAccessor(DBACCESSOR_ROWDATA, 1, &b, 0, &h, &status));
        EXPECT_EQ(status, DBBINDSTATUS_BADORDINAL);
    }
}

// Every result of a command has bookmarks from 1, a query's rows read whole
// when other statements follow; the columns rowset lists the bookmark first.
TEST_F(BookmarkTest, EveryResultCountsItsOwnRows) {
    ask(DBPROP_BOOKMARKS);
    IMultipleResults* results = nullptr;
    ASSERT_EQ(S_OK, run(u"select a from t where a < 30 order by a; select a from t where a > 30 order by a desc",
                        IID_IMultipleResults, reinterpret_cast<IUnknown**>(&results)));
    com::Ptr<IMultipleResults> heldResults(results);
    std::vector<std::vector<std::string>> seen;
    for (;;) {
        IUnknown* rowset = nullptr;
        if (results->GetResult(nullptr, 0, IID_IRowset, nullptr, &rowset) != S_OK || !rowset) break;
        com::Ptr<IUnknown> held(rowset);
        seen.push_back(bookmarks_of(static_cast<IRowset*>(rowset), 0));
        if (seen.size() > 1) continue;
        com::Ptr<IColumnsRowset> columnsRowset;
        ASSERT_EQ(S_OK, rowset->QueryInterface(IID_IColumnsRowset, columnsRowset.out_void()));
        IUnknown* meta = nullptr;
        ASSERT_EQ(S_OK, columnsRowset->GetColumnsRowset(nullptr, 0, nullptr, IID_IRowset, 0, nullptr, &meta));
        auto listed = oledb_test::read_rows(meta);
        meta->Release();
        ASSERT_EQ(listed.size(), 2u);
        // DBCOLUMN_NUMBER and DBCOLUMN_FLAGS of the bookmark, then of a.
        EXPECT_EQ(listed[0][4], u"0");
        EXPECT_EQ(listed[0][10], u"17");
        EXPECT_EQ(listed[0][3], u"<null>");
        EXPECT_EQ(listed[1][4], u"1");
        EXPECT_EQ(listed[1][3], u"a");
    }
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"1:10", "2:20"}, {"1:50", "2:40"}}));
}

// A change through an accessor that binds the bookmark stores the other
// values; a row the rowset inserted has no position, so no bookmark.
TEST_F(ChangeableRowsTest, TheBookmarkIsNoStoredValue) {
    com::Ptr<ICommandProperties> props;
    ASSERT_EQ(S_OK, command->QueryInterface(IID_ICommandProperties, props.out_void()));
    DBPROP p{};
    p.dwPropertyID = DBPROP_BOOKMARKS;
    p.vValue.vt = VT_BOOL;
    p.vValue.boolVal = VARIANT_TRUE;
    DBPROPSET set{&p, 1, DBPROPSET_ROWSET};
    ASSERT_EQ(S_OK, props->SetProperties(1, &set));
    IRowset* rowset = nullptr;
    ASSERT_EQ(S_OK, open_changeable(u"select id, name from docs order by id", &rowset)) << oledb_test::last_error();
    com::Ptr<IRowset> held(rowset);
    auto* change = query<IRowsetChange>(rowset, IID_IRowsetChange);
    auto* accessor = query<IAccessor>(rowset, IID_IAccessor);
    struct Row {
        DBSTATUS s0;
        uint32_t mark;
        DBSTATUS s1;
        int32_t id;
        DBSTATUS s2;
        char name[24];
    } row{};
    DBBINDING b[3] = {};
    b[0].iOrdinal = 0, b[0].wType = DBTYPE_UI4, b[0].cbMaxLen = 4;
    b[0].obStatus = offsetof(Row, s0), b[0].obValue = offsetof(Row, mark);
    b[1].iOrdinal = 1, b[1].wType = DBTYPE_I4, b[1].cbMaxLen = 4;
    b[1].obStatus = offsetof(Row, s1), b[1].obValue = offsetof(Row, id);
    b[2].iOrdinal = 2, b[2].wType = DBTYPE_STR, b[2].cbMaxLen = sizeof row.name;
    b[2].obStatus = offsetof(Row, s2), b[2].obValue = offsetof(Row, name);
    for (DBBINDING& x : b) x.dwPart = DBPART_VALUE | DBPART_STATUS;
    HACCESSOR h = 0;
    ASSERT_EQ(S_OK, accessor->CreateAccessor(DBACCESSOR_ROWDATA, 3, b, sizeof row, &h, nullptr));
    DBCOUNTITEM got = 0;
    HROW* rows = nullptr;
    ASSERT_EQ(S_OK, rowset->GetNextRows(DB_NULL_HCHAPTER, 1, 1, &got, &rows));
    ASSERT_EQ(S_OK, rowset->GetData(rows[0], h, &row));
    EXPECT_EQ(row.mark, 2u);
    EXPECT_EQ(row.id, 2);
    strcpy(row.name, "second");
    row.mark = 99;
    ASSERT_EQ(S_OK, change->SetData(rows[0], h, &row)) << oledb_test::last_error();
    EXPECT_EQ(stored("select name from docs where id = 2"), "second");
    row = Row{};
    ASSERT_EQ(S_OK, rowset->GetData(rows[0], h, &row));
    EXPECT_EQ(row.mark, 2u) << "the row keeps its position";
    rowset->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
    CoTaskMemFree(rows);
    row = Row{};
    row.id = 3;
    strcpy(row.name, "third");
    HROW inserted = 0;
    ASSERT_EQ(S_OK, change->InsertRow(DB_NULL_HCHAPTER, h, &row, &inserted)) << oledb_test::last_error();
    EXPECT_EQ(stored("select name from docs where id = 3"), "third");
    EXPECT_EQ(DB_S_ERRORSOCCURRED, rowset->GetData(inserted, h, &row));
    EXPECT_EQ(row.s0, DBSTATUS_E_UNAVAILABLE);
    EXPECT_EQ(row.id, 3);
    rowset->ReleaseRows(1, &inserted, nullptr, nullptr, nullptr);
    accessor->ReleaseAccessor(h, nullptr);
    accessor->Release();
    change->Release();
}

} // namespace
