// The declarations hold the documented values and shapes that callers and
// the provider exchange.

#include <gtest/gtest.h>

#include "oledb/api.h"

namespace {

// Pins the identifiers, numbers and struct sizes that cross the interface to callers. Most numbers
// are checked while compiling, the rest when the tests run.
TEST(Declarations, InterfaceIdsAndSetsAreDistinct) {
    const GUID ids[] = {IID_IDBInitialize, IID_IDBProperties, IID_IDBInfo,    IID_IDBCreateSession,
                        IID_IDBCreateCommand, IID_IOpenRowset, IID_IRowset,   IID_IAccessor,
                        IID_IColumnsInfo,  IID_ICommand,      IID_ICommandText, IID_IMultipleResults,
                        IID_ITransactionLocal, IID_IDataInitialize, IID_ISourcesRowset, IID_IDataConvert};
    // Starting j at i + 1 compares each pair once and no id with itself.
    for (size_t i = 0; i < std::size(ids); ++i)
        for (size_t j = i + 1; j < std::size(ids); ++j) EXPECT_FALSE(ids[i] == ids[j]) << i << " " << j;
    EXPECT_FALSE(DBPROPSET_DBINIT == DBPROPSET_DBINITALL);
}

TEST(Declarations, ValuesExchangedWithCallers) {
    // A static_assert stops the build, so a changed constant is caught before a test runs.
    static_assert(DBTYPE_STR == 129 && DBTYPE_WSTR == 130 && DBTYPE_DBTIMESTAMP == 135);
    static_assert(DBSTATUS_S_ISNULL == 3 && DBSTATUS_S_TRUNCATED == 4);
    static_assert(DBSOURCETYPE_DATASOURCE == 1 && DBSOURCETYPE_ENUMERATOR == 2);
    static_assert(ISOLATIONLEVEL_READCOMMITTED == 0x1000 && ISOLATIONLEVEL_SERIALIZABLE == 0x100000);
    static_assert(DBPROP_SERVERCURSOR == 108 && DBPROP_MULTIPLERESULTS == 196);
    static_assert(DBPROP_SUPPORTEDTXNDDL == 161 && DBPROP_SUPPORTEDTXNISOLEVELS == 113);
    static_assert(DBPROP_COL_AUTOINCREMENT == 26 && DBPROP_COL_DEFAULT == 27 && DBPROP_COL_NULLABLE == 29);
    static_assert(DBPROP_INDEX_CLUSTERED == 49 && DBPROP_INDEX_UNIQUE == 57);
    static_assert(XACTTC_SYNC == 2 && STGM_READWRITE == 2 && BIND_MAYBOTHERUSER == 1);
    // Callers lay these structs over raw buffers: a timestamp is six 2-byte fields and a 4-byte
    // fraction, a date three 2-byte fields, a numeric three single bytes and 16 of value.
    static_assert(sizeof(DBTIMESTAMP) == 16 && sizeof(DBDATE) == 6 && sizeof(DB_NUMERIC) == 19);
    // The top bit of an HRESULT marks failure, so the 0x0004 codes pass SUCCEEDED and the 0x8004
    // ones do not.
    EXPECT_EQ(DB_S_ENDOFROWSET, HRESULT(0x00040EC6));
    EXPECT_EQ(XACT_E_NOTRANSACTION, HRESULT(0x8004D00E));
    EXPECT_EQ(DB_E_CANTCANCEL, HRESULT(0x80040E15));
    EXPECT_EQ(DB_S_NORESULT, HRESULT(0x00040EC9));
    EXPECT_EQ(DB_NULLID.eKind, DWORD(DBKIND_GUID_NAME));
    EXPECT_EQ(DBCOLUMN_ISAUTOINCREMENT.uName.ulPropid, 17u);
}

} // namespace
