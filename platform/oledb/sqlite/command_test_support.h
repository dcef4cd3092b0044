// The fixture of the tests of the SQLite provider's commands: a data source
// initialized over a fresh database file, a session, a command, and a
// second connection that checks what the commands wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "provider_test_support.h"

namespace oledb_test {

// Gives each test a ready command and a direct SQLite connection to the same file. Tests run texts
// with run or exec and read results back through rows_of, or through cells on the direct
// connection. To compare the provider with SQLite, through_provider and in_sqlite reduce one text
// to an Outcome each, with twin_with supplying a second database of the same schema for the direct
// run.
class CommandTest : public oledb_test::ProviderTest {
protected:
    // Builds the chain data source, session, command, each made from the one before. A failed
    // ASSERT leaves only SetUp, and the pointers not reached stay null.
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
    // Runs even when SetUp stopped early, hence the null checks; sqlite3_close accepts null
    // itself. Release goes from the command back to the data source, and the base fixture is torn
    // down last.
    void TearDown() override {
        if (command) command->Release();
        if (session) session->Release();
        if (init) init->Release();
        sqlite3_close(db);
        ProviderTest::TearDown();
    }

    // Replaces the command's text on each call and hands back Execute's result unjudged, so tests
    // can also expect failures.
    HRESULT run(const char16_t* text, REFIID iid, IUnknown** out, DBROWCOUNT* affected = nullptr,
                DBPARAMS* params = nullptr) {
        EXPECT_EQ(S_OK, command->SetCommandText(DBGUID_DEFAULT, text));
        return command->Execute(nullptr, iid, params, affected, out);
    }
    void exec(const char16_t* text) {
        IUnknown* none = nullptr;
        // IID_NULL asks for no rowset. The text is narrowed character by character for the failure
        // message, which is readable for ASCII only.
        ASSERT_EQ(S_OK, run(text, IID_NULL, &none)) << std::string(text, text + std::char_traits<char16_t>::length(text));
    }

    // Every row of a rowset, each value as text (NULL for a null).
    static std::vector<std::vector<std::string>> rows_of(IRowset* rowset, size_t columns) {
        com::Ptr<IAccessor> accessor;
        rowset->QueryInterface(IID_IAccessor, accessor.out_void());
        std::vector<DBBINDING> b(columns);
        // Each column takes 80 bytes of the row buffer: status at 0, length at 8, value at 16 with
        // 64 bytes, which hold 63 characters and the terminator. For the second column these
        // offsets are 80, 88 and 96.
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
            // Fetches three rows at a time, so longer results take several calls. The null handles
            // pointer makes the provider allocate the array, which is freed below.
            HRESULT hr = rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 3, &got, &handles);
            EXPECT_TRUE(SUCCEEDED(hr));
            for (DBCOUNTITEM r = 0; r < got; ++r) {
                std::vector<char> data(columns * 80);
                EXPECT_TRUE(SUCCEEDED(rowset->GetData(handles[r], h, data.data())));
                std::vector<std::string> row;
                for (size_t k = 0; k < columns; ++k) {
                    DBSTATUS st;
                    // The buffer is plain bytes, so the status is copied out rather than read
                    // through a cast pointer. The value part is used only when the status is not
                    // null.
                    memcpy(&st, &data[k * 80], sizeof st);
                    row.push_back(st == DBSTATUS_S_ISNULL ? "NULL" : &data[k * 80 + 16]);
                }
                out.push_back(row);
            }
            // The row handles are released while their array still exists; only then is the array
            // itself freed.
            if (got) rowset->ReleaseRows(got, handles, nullptr, nullptr, nullptr);
            CoTaskMemFree(handles);
            // The end is tested after the rows are read, since DB_S_ENDOFROWSET can come with
            // rows: five rows arrive as three, then two with that status. The test for no rows
            // also stops the loop after a failure.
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
        // Compares all four fields, so two failures are equal only with the same message and
        // native error. Fields that do not apply keep their defaults on both sides.
        bool operator==(const Outcome&) const = default;
    };
    // GoogleTest prints outcomes with this when a comparison fails.
    friend std::ostream& operator<<(std::ostream& out, const Outcome& o) {
        return out << (o.ok ? "ran, " + std::to_string(o.affected) + " rows" : "failed: " + o.message);
    }

    // prepared: ICommandPrepare::Prepare before the execution.
    Outcome through_provider(const std::u16string& text, bool prepared = false) {
        // Clears the thread's error object, so that a message read below cannot be left over from
        // an earlier call.
        SetErrorInfo(0, nullptr);
        IUnknown* none = nullptr;
        DBROWCOUNT affected = 0;
        Outcome o;
        if (prepared) {
            com::Ptr<ICommandPrepare> prepare;
            EXPECT_EQ(S_OK, command->QueryInterface(IID_ICommandPrepare, prepare.out_void()));
            EXPECT_EQ(S_OK, command->SetCommandText(DBGUID_DEFAULT, text.c_str()));
            // With preparation, an error in the text can already appear here. It counts as the
            // outcome, and Execute is not called.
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
        // Compiles only the first statement of the text and steps it once. Only SQLITE_DONE counts
        // as success, so this suits statements that return no rows.
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare16_v2(on, text.c_str(), -1, &s, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(s);
        Outcome o;
        o.ok = rc == SQLITE_DONE;
        // SQLite keeps this count from the last INSERT, UPDATE or DELETE, so after a CREATE TABLE
        // it is still the earlier number.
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
        // The table name goes into the SQL unquoted, and the table must have a rowid. That order
        // makes the lists of two databases comparable; cells follow one another without row
        // breaks, so two rows of three columns give six entries.
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(on, (std::string("select * from ") + table + " order by rowid").c_str(),
                                                -1, &s, nullptr));
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int k = 0; k < sqlite3_column_count(s); ++k) {
                char real[64];
                switch (sqlite3_column_type(s, k)) {
                case SQLITE_NULL: out.push_back("null"); break;
                case SQLITE_INTEGER: out.push_back("integer " + std::to_string(sqlite3_column_int64(s, k))); break;
                case SQLITE_FLOAT:
                    // Hexadecimal floating point loses no bits: 0.5 becomes "real 0x1p-1", and
                    // values that differ only in the last bit stay different.
                    snprintf(real, sizeof real, "real %a", sqlite3_column_double(s, k));
                    out.push_back(real);
                    break;
                case SQLITE_TEXT:
                    // The byte count sets the length, so text with an embedded zero character is
                    // kept whole.
                    out.push_back("text '" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, k)),
                                                         size_t(sqlite3_column_bytes(s, k))) + "'");
                    break;
                default: {
                    std::string hex = "blob ";
                    auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, k));
                    // Writes the high half of each byte, then the low half, so 0x3f becomes "3f".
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
        // Runs each schema statement twice, through the provider's command and directly on the
        // twin. The caller owns the returned connection and must close it, as TearDown closes only
        // db.
        sqlite3* twin = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_open(dir.file("twin.db").c_str(), &twin));
        for (const auto& statement : schema) {
            exec(statement.c_str());
            EXPECT_TRUE(in_sqlite(twin, statement).ok);
        }
        return twin;
    }

    // All four start as null, which is how TearDown knows what SetUp reached.
    IDBInitialize* init = nullptr;
    IUnknown* session = nullptr;
    ICommandText* command = nullptr;
    sqlite3* db = nullptr; // a second connection that checks what the commands wrote
};

} // namespace oledb_test

using oledb_test::CommandTest;
