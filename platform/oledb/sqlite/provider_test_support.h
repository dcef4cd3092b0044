// A real SQLite file in a temporary directory and the provider's objects
// over it; every test checks that the COM objects it made were released.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "oledb/api.h"
#include "oledb/sqlite_provider.h"
#include "test_support.h"

namespace oledb_test {

inline std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Runs SQL on a file with SQLite itself, as another program would.
inline void exec_sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

struct Prop {
    DBPROPID id;
    VARIANT value;
};

inline Prop text_prop(DBPROPID id, const std::u16string& text) {
    Prop p{id, {}};
    VariantInit(&p.value);
    p.value.vt = VT_BSTR;
    p.value.bstrVal = SysAllocString(text.c_str());
    return p;
}

inline Prop int_prop(DBPROPID id, LONG value) {
    Prop p{id, {}};
    VariantInit(&p.value);
    p.value.vt = VT_I4;
    p.value.lVal = value;
    return p;
}

// SetProperties of one set; the values are cleared afterwards.
inline HRESULT set_props(IDBProperties* props, REFGUID set, std::vector<Prop> list,
                         std::vector<DBPROPSTATUS>* status = nullptr) {
    std::vector<DBPROP> dbprops(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        dbprops[i] = DBPROP{};
        dbprops[i].dwPropertyID = list[i].id;
        dbprops[i].dwOptions = DBPROPOPTIONS_REQUIRED;
        dbprops[i].vValue = list[i].value;
    }
    DBPROPSET s{dbprops.data(), ULONG(dbprops.size()), set};
    HRESULT hr = props->SetProperties(1, &s);
    for (auto& p : dbprops) {
        if (status) status->push_back(p.dwStatus);
        VariantClear(&p.vValue);
    }
    return hr;
}

// One property of a set, as a VARIANT the caller clears.
inline HRESULT get_prop(IDBProperties* props, REFGUID set, DBPROPID id, VARIANT* value) {
    DBPROPIDSET ids{&id, 1, set};
    ULONG count = 0;
    DBPROPSET* sets = nullptr;
    HRESULT hr = props->GetProperties(1, &ids, &count, &sets);
    VariantInit(value);
    if (sets) {
        if (count && sets[0].cProperties) {
            *value = sets[0].rgProperties[0].vValue;
            CoTaskMemFree(sets[0].rgProperties);
        }
        CoTaskMemFree(sets);
    }
    return hr;
}

inline std::u16string text_of(const VARIANT& v) {
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal) : std::u16string(u"<not text>");
}

// The text of the thread's error object and its SQLSTATE.
inline std::string last_error(std::string* sql_state = nullptr, LONG* native = nullptr) {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return "";
    std::string out;
    IErrorRecords* records = nullptr;
    if (info->QueryInterface(IID_IErrorRecords, reinterpret_cast<void**>(&records)) == S_OK) {
        IErrorInfo* first = nullptr;
        if (records->GetErrorInfo(0, 0x409, &first) == S_OK) {
            BSTR d = nullptr;
            first->GetDescription(&d);
            if (d) {
                for (const OLECHAR* p = d; *p; ++p) out.push_back(char(*p));
                SysFreeString(d);
            }
            first->Release();
        }
        IUnknown* custom = nullptr;
        if (records->GetCustomErrorObject(0, IID_ISQLErrorInfo, &custom) == S_OK && custom) {
            ISQLErrorInfo* sql = nullptr;
            if (custom->QueryInterface(IID_ISQLErrorInfo, reinterpret_cast<void**>(&sql)) == S_OK) {
                BSTR state = nullptr;
                LONG n = 0;
                sql->GetSQLInfo(&state, &n);
                if (sql_state && state)
                    for (const OLECHAR* p = state; *p; ++p) sql_state->push_back(char(*p));
                if (native) *native = n;
                SysFreeString(state);
                sql->Release();
            }
            custom->Release();
        }
        records->Release();
    }
    info->Release();
    return out;
}

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        oledbsvc_set_test_hooks(nullptr);
        db_path = dir.file("test.db");
        objects_before = com::live_objects();
        blocks_before = com::live_task_blocks();
    }
    void TearDown() override {
        oledbsvc_set_test_hooks(nullptr);
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(com::live_objects(), objects_before) << "COM objects left alive";
        EXPECT_EQ(com::live_task_blocks(), blocks_before) << "task memory left";
        CoUninitialize();
    }

    // A new, uninitialised data source of the provider.
    IDBInitialize* new_data_source() {
        IDBInitialize* init = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TWSQLITE, nullptr, CLSCTX_INPROC_SERVER, IID_IDBInitialize,
                                   reinterpret_cast<void**>(&init)),
                  S_OK);
        return init;
    }

    // A data source over db_path, initialised; extra DBINIT properties may be given.
    IDBInitialize* open(std::vector<Prop> extra = {}) {
        IDBInitialize* init = new_data_source();
        if (!init) return nullptr;
        IDBProperties* props = nullptr;
        init->QueryInterface(IID_IDBProperties, reinterpret_cast<void**>(&props));
        extra.insert(extra.begin(), text_prop(DBPROP_INIT_DATASOURCE, u16(db_path)));
        EXPECT_EQ(set_props(props, DBPROPSET_DBINIT, extra), S_OK);
        props->Release();
        HRESULT hr = init->Initialize();
        EXPECT_EQ(hr, S_OK) << last_error();
        return init;
    }

    template <class I>
    I* query(IUnknown* from, REFIID iid) {
        I* out = nullptr;
        EXPECT_EQ(from->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
        return out;
    }

    tw::test::TempDir dir;
    std::string db_path;
    long objects_before = 0;
    long blocks_before = 0;
};

// Every row of a rowset, each column bound as wide text (null as "<null>").
inline std::vector<std::vector<std::u16string>> read_rows(IUnknown* rowset_unknown) {
    std::vector<std::vector<std::u16string>> out;
    IRowset* rowset = nullptr;
    IColumnsInfo* info = nullptr;
    IAccessor* accessor = nullptr;
    rowset_unknown->QueryInterface(IID_IRowset, reinterpret_cast<void**>(&rowset));
    rowset->QueryInterface(IID_IColumnsInfo, reinterpret_cast<void**>(&info));
    rowset->QueryInterface(IID_IAccessor, reinterpret_cast<void**>(&accessor));
    DBORDINAL count = 0;
    DBCOLUMNINFO* columns = nullptr;
    OLECHAR* strings = nullptr;
    EXPECT_EQ(info->GetColumnInfo(&count, &columns, &strings), S_OK);
    const size_t width = 512;
    std::vector<DBBINDING> bindings(count);
    for (DBORDINAL i = 0; i < count; ++i) {
        DBBINDING& b = bindings[i];
        b = DBBINDING{};
        b.iOrdinal = i + 1;
        b.obStatus = i * (width + 16);
        b.obLength = b.obStatus + sizeof(DBSTATUS) + 4;
        b.obValue = b.obLength + sizeof(DBLENGTH);
        b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
        b.wType = DBTYPE_WSTR;
        b.cbMaxLen = width - 16;
    }
    HACCESSOR handle = 0;
    EXPECT_EQ(accessor->CreateAccessor(DBACCESSOR_ROWDATA, count, bindings.data(), 0, &handle, nullptr), S_OK);
    std::vector<BYTE> buffer(count * (width + 16));
    for (;;) {
        DBCOUNTITEM got = 0;
        HROW* rows = nullptr;
        HRESULT hr = rowset->GetNextRows(DB_NULL_HCHAPTER, 0, 3, &got, &rows);
        EXPECT_TRUE(SUCCEEDED(hr));
        for (DBCOUNTITEM r = 0; r < got; ++r) {
            EXPECT_TRUE(SUCCEEDED(rowset->GetData(rows[r], handle, buffer.data())));
            std::vector<std::u16string> row;
            for (const auto& b : bindings) {
                DBSTATUS status;
                std::memcpy(&status, buffer.data() + b.obStatus, sizeof status);
                if (status == DBSTATUS_S_ISNULL) row.push_back(u"<null>");
                else row.push_back(reinterpret_cast<const char16_t*>(buffer.data() + b.obValue));
            }
            out.push_back(row);
        }
        if (got) rowset->ReleaseRows(got, rows, nullptr, nullptr, nullptr);
        CoTaskMemFree(rows);
        if (hr == DB_S_ENDOFROWSET || got == 0) break;
    }
    accessor->ReleaseAccessor(handle, nullptr);
    CoTaskMemFree(columns);
    CoTaskMemFree(strings);
    accessor->Release();
    info->Release();
    rowset->Release();
    return out;
}

} // namespace oledb_test
