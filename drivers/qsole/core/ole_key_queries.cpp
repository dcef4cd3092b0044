// The key and index questions of the host (requests 10, 61, 182, 199, 200
// and 210): the host's index and key records built from the INDEXES,
// PRIMARY_KEYS and FOREIGN_KEYS schema rowsets. A key or index has room
// for 32 columns; further columns are not stored and not counted.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dbcs.h"
#include "ole_catalog_query.h"
#include "ole_connection.h"
#include "ole_module.h"
#include "ole_schema_rows.h"
#include "ole_text.h"
#include "ole_wide.h"
#include "qsvm/qsvm.h"
#include "w32/resource.h"

namespace {

constexpr int32_t kIndexRowsPerFetch = 25;
constexpr int32_t kKeyColumns = 32;
constexpr size_t kNameSize = 129;
constexpr size_t kKeyNamesSize = 4161; // 4160 bytes of names and the final empty one
constexpr size_t kStatementCopy = 560;

// A primary-key row's place in the key; a row without one sorts last.
uint32_t KeyOrdinal(const PrimaryKeyRow& row) {
    constexpr size_t kOrdinalStatus = 4; // the status words follow the bound columns
    // An ordinal of 0 counts as missing too, since places start at 1. UINT32_MAX puts such rows
    // behind the numbered ones: ordinals 2, none, 1 sort as 1, 2, none.
    return row.status[kOrdinalStatus] == DBSTATUS_S_ISNULL || row.ordinal == 0 ? UINT32_MAX : row.ordinal;
}

// The first column of that name in the host's column list and its 1-based
// position there; null and 0 when it has none.
const HostColumnDef* FindColumn(const HostList* columns, const char* name, uint32_t* position) {
    uint32_t k = 0;
    for (HostListNode* n = columns ? columns->first : nullptr; n; n = n->next) {
        // Counted before the entry is tested, so an entry that is null or has no name still takes
        // up a position and the later columns keep their true places in the list.
        ++k;
        auto* column = static_cast<const HostColumnDef*>(n->item);
        if (column && column->name && OleSameText(column->name, name)) {
            *position = k;
            return column;
        }
    }
    *position = 0;
    // Position 0 is free to mean "not found" because real positions start at 1; the callers test
    // for it.
    return nullptr;
}

// For callers that need the place alone. The variable may start unset because FindColumn writes it
// whether or not it finds the name.
uint32_t PositionOf(const HostList* columns, const char* name) {
    uint32_t position;
    FindColumn(columns, name, &position);
    return position;
}

// The list in requestArgs word 2 goes before the one of the table definition in word 1. Null is a
// valid answer: FindColumn treats it as an empty list.
const HostList* ColumnsOf(const HostRequest* r) {
    if (auto* list = reinterpret_cast<const HostList*>(r->requestArgs[2])) return list;
    auto* table = reinterpret_cast<const HostTableDef*>(r->requestArgs[1]);
    return table ? table->columns : nullptr;
}

// Leaves an empty string when the resource cannot be loaded, so the caller's buffer holds a
// terminated text either way.
void LoadText(UINT id, char* out, size_t size) {
    if (LoadStringA(DriverInstance(), id, out, int(size)) <= 0) out[0] = 0;
}

// A zeroed record from the host's heap, or null when there is no memory. The builders below rely
// on the zeros: column counts start at 0, and flags they do not set stay off. T must be a plain
// structure, as no constructor runs.
template <class T>
T* NewRecord(HostRequest* r, uint32_t tag) {
    auto* record = static_cast<T*>(qsvm_HeapAlloc(r->hostHeap, sizeof(T), tag));
    if (record) memset(record, 0, sizeof *record);
    return record;
}

} // namespace

// --- Indexes -------------------------------------------------------------------------------

HRESULT OleConnection::ListIndexes(HostList** out) {
    *out = nullptr;
    auto* table = reinterpret_cast<HostTableDef*>(record->requestArgs[1]);
    CatalogQuery query(this, record, kIndexRowsPerFetch);
    // Without a table, or when the rowset does not open, the answer is a null list with S_OK.
    if (!table || !query.Open(&OleSession::OpenIndexesRowset)) return S_OK;
    HostHeap* host = record->hostHeap;
    HostList* list = qsvm_ListCreate(host, record->heapTag);
    if (!list) return E_OUTOFMEMORY;
    const HostList* columns = ColumnsOf(record);
    // With identifierCase 4 or 8 names stay as the provider spells them; with other values they
    // are folded to lower case before the host sees them.
    bool keepCase = identifierCase == 4 || identifierCase == 8;
    HostIndexDef* index = nullptr;
    IndexRow row;
    while (query.Next(&row)) {
        uint32_t ordinal = row.ordinalPosition;
        if (ordinal == 0) continue; // statistics, not an index
        // Ordinal 1 starts a new index and the rows after it are added to that one. This needs the
        // rows of an index to come together with ordinal 1 first: 1, 2, 1 gives two indexes, of
        // two columns and of one.
        if (ordinal == 1) {
            index = NewRecord<HostIndexDef>(record, record->heapTag);
            // A record that did not get into the list has to be freed here. Fail makes
            // query.failure() report the error, so the check after the loop discards the whole
            // list instead of returning a part of it.
            if (!index || qsvm_ListAppend(list, index) != 0) {
                qsvm_HeapFree(host, index);
                query.Fail(E_OUTOFMEMORY);
                break;
            }
        }
        // Rows that come before the first ordinal 1 have no index to belong to.
        if (!index) continue;
        OleWideToAnsi(heap, row.indexName, index->name, kNameSize);
        OleWideToAnsi(heap, row.indexSchema, index->owner, sizeof index->owner);
        if (!keepCase) {
            DbcsStrLower(index->name);
            DbcsStrLower(index->owner);
        }
        // The flags are set and not cleared again, so one row with the property is enough for the
        // whole index. The ascending mark, too, is one for the index and not one for each column.
        if (SchemaTrue(row.unique)) index->isUnique = 1;
        if (SchemaTrue(row.clustered)) index->isClustered = 1;
        if (row.collation == DB_COLLATION_ASC) index->ascending = 1;
        if (row.primaryKey) index->isPrimaryKey = 'Y';
        // The ordinal is used as a subscript below: 32 fills columnNumbers[31], the last place,
        // and 33 would write behind the array.
        if (ordinal > uint32_t(kKeyColumns)) continue; // no room in the record
        // Counted before the column is looked up, so a column that is not found still has its
        // place in the index, with the number 0 left by the zeroed record.
        if (index->columnCount < kKeyColumns) ++index->columnCount;
        char name[257], tableName[kNameSize];
        OleWideToAnsi(heap, row.columnName, name, sizeof name);
        OleWideToAnsi(heap, row.tableName, tableName, sizeof tableName);
        if (!OleSameText(tableName, table->name)) continue;
        uint32_t position;
        // An index stores the column's own columnNumber. The primary and foreign keys below store
        // its position in the list instead, and the two need not be equal.
        if (const HostColumnDef* column = FindColumn(columns, name, &position))
            index->columnNumbers[ordinal - 1] = column->columnNumber;
    }
    // A table without indexes is no error: the list is given up and S_OK goes back with a null
    // answer. table->indexCount is then left as it was.
    if (FAILED(query.failure()) || list->count == 0) {
        qsvm_ListDestroyAll(list);
        return query.failure();
    }
    table->indexCount = list->count;
    *out = list;
    return S_OK;
}

// --- Primary key -------------------------------------------------------------------------------

HRESULT OleConnection::HasPrimaryKey(int32_t* flag) {
    *flag = 0;
    CatalogQuery query(this, record, 0);
    if (!query.Open(&OleSession::OpenPrimaryKeysRowset)) return S_OK;
    PrimaryKeyRow row;
    // One row proves that there is a key, so the rest are not read. A rowset that does not open
    // leaves the flag at 0.
    if (query.Next(&row)) *flag = 1;
    return query.failure();
}

// Builds one record from all rows of the rowset: column positions are gathered first, then sorted
// and copied into the record. The record passes to the caller only when it holds at least one
// column.
HRESULT OleConnection::GetPrimaryKey(HostPrimaryKeyDef** out) {
    *out = nullptr;
    CatalogQuery query(this, record, 0);
    if (!query.Open(&OleSession::OpenPrimaryKeysRowset)) return S_OK;
    auto* key = NewRecord<HostPrimaryKeyDef>(record, 0);
    if (!key) return E_OUTOFMEMORY;
    key->table = reinterpret_cast<HostTableDef*>(record->requestArgs[1]);
    OleCopyText(key->tableOwner, sizeof key->tableOwner, record->ownerName ? record->ownerName : record->userName);
    bool keepCase = identifierCase == 4 || identifierCase == 8;
    if (!keepCase) DbcsStrLower(key->tableOwner);
    // A null list is allowed. No column is found in it then, and the empty key is dropped at the
    // end.
    const HostList* columns = reinterpret_cast<const HostList*>(record->requestArgs[2]);
    // The columns go in the key's order (ORDINAL), whatever order the rows
    // come in; rows without an ordinal keep their place after those with one.
    std::vector<std::pair<uint32_t, uint32_t>> keyed; // ordinal, position in the column list
    PrimaryKeyRow row;
    while (query.Next(&row)) {
        // The name is written again for each row, so the last row's stands. A key the provider
        // leaves unnamed gets a text from the driver's resources.
        if (row.pkName[0]) OleWideToAnsi(heap, row.pkName, key->name, kNameSize);
        else LoadText(kMsgPrimaryKey, key->name, kNameSize);
        char name[257];
        OleWideToAnsi(heap, row.columnName, name, sizeof name);
        // A column the host's list lacks is left out, and the ones after it move up. Rows B
        // (ordinal 2, position 1) and A (ordinal 1, position 3) are kept as {2,1}, {1,3} and end
        // up as columnNumbers 3, 1.
        if (uint32_t position = PositionOf(columns, name)) keyed.push_back({KeyOrdinal(row), position});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& k : keyed)
        if (key->columnCount < kKeyColumns) key->columnNumbers[key->columnCount++] = k.second;
    // No row, or no column known to the host, means no key: the record is freed and the answer
    // stays null, with S_OK unless reading failed.
    if (FAILED(query.failure()) || key->columnCount == 0) {
        qsvm_HeapFree(record->hostHeap, key);
        return query.failure();
    }
    *out = key;
    return S_OK;
}

// --- Foreign keys ---------------------------------------------------------------------------------

HRESULT OleConnection::ListForeignKeys(HostList** out) {
    *out = nullptr;
    CatalogQuery query(this, record, 0);
    if (!query.Open(&OleSession::OpenForeignKeysOfTableRowset)) return S_OK;
    HostHeap* host = record->hostHeap;
    HostList* list = qsvm_ListCreate(host, record->heapTag);
    if (!list) return E_OUTOFMEMORY;
    const HostList* columns = reinterpret_cast<const HostList*>(record->requestArgs[2]);
    bool keepCase = identifierCase == 4 || identifierCase == 8;
    HostForeignKeyDef* key = nullptr;
    ForeignKeyRow row;
    while (query.Next(&row)) {
        // As with the indexes, ordinal 1 opens a new key and later rows add their column to it, so
        // the rows of a key must come together. What is the same for the whole key is read from
        // this first row alone.
        if (row.ordinal == 1) {
            key = NewRecord<HostForeignKeyDef>(record, 0);
            if (!key || qsvm_ListAppend(list, key) != 0) {
                qsvm_HeapFree(host, key);
                query.Fail(E_OUTOFMEMORY);
                break;
            }
            key->table = reinterpret_cast<HostTableDef*>(record->requestArgs[1]);
            OleCopyText(key->tableOwner, sizeof key->tableOwner, record->ownerName);
            // A referenced table that comes without a schema is taken to belong to the user.
            if (row.status[0] != DBSTATUS_S_ISNULL && row.pkTableSchema[0])
                OleWideToAnsi(heap, row.pkTableSchema, key->refOwner, sizeof key->refOwner);
            else
                OleCopyText(key->refOwner, sizeof key->refOwner, record->userName);
            OleWideToAnsi(heap, row.pkTableName, key->refTable, sizeof key->refTable);
            char rule[32];
            OleWideToAnsi(heap, row.deleteRule, rule, sizeof rule);
            // The rules exclude each other, so at most one mark is set; a rule text not listed
            // here leaves all of them at zero.
            if (OleSameText(rule, "CASCADE")) key->deleteRuleFlags[0] = 1;
            else if (OleSameText(rule, "SET DEFAULT")) key->deleteRuleFlags[1] = 1;
            else if (OleSameText(rule, "SET NULL")) key->deleteRuleFlags[2] = 1;
            else if (OleSameText(rule, "NO ACTION")) key->noActionRule = 1;
            if (row.fkName[0]) OleWideToAnsi(heap, row.fkName, key->name, kNameSize);
            else LoadText(kMsgForeignKey, key->name, kNameSize);
            // Folding comes after the names are filled in, so that the substitutes, the user's
            // name and the resource text, are folded as well.
            if (!keepCase) {
                DbcsStrLower(key->tableOwner);
                DbcsStrLower(key->refOwner);
                DbcsStrLower(key->refTable);
                DbcsStrLower(key->name);
            }
        }
        if (!key || key->columnCount >= kKeyColumns) continue;
        char name[257];
        OleWideToAnsi(heap, row.fkColumnName, name, sizeof name);
        // Columns are stored in the order the rows arrive, without sorting. Unlike in the primary
        // key, an unknown column keeps a place: with five columns in the list it is stored as 6,
        // with no list as 1.
        uint32_t position = PositionOf(columns, name);
        // A column the host's list lacks is one past its end.
        key->columnNumbers[key->columnCount++] = position ? position : (columns ? columns->count : 0) + 1;
    }
    if (FAILED(query.failure()) || list->count == 0) {
        qsvm_ListDestroyAll(list);
        return query.failure();
    }
    *out = list;
    return S_OK;
}

// Lists the tables whose foreign keys point at this one, one entry for each row read; rows that
// name the same table are not merged. Success always gives a list, if need be an empty one, where
// the other list builders answer null.
HRESULT OleConnection::ListReferencingTables(HostList** out) {
    *out = nullptr;
    HostHeap* host = record->hostHeap;
    HostList* list = qsvm_ListCreate(host, record->heapTag);
    if (!list) return E_OUTOFMEMORY;
    CatalogQuery query(this, record, 0);
    if (query.Open(&OleSession::OpenReferencingKeysRowset)) {
        bool keepCase = identifierCase == 4 || identifierCase == 8;
        ForeignKeyRow row;
        while (query.Next(&row)) {
            auto* table = NewRecord<HostTableDef>(record, record->heapTag);
            if (!table || qsvm_ListAppend(list, table) != 0) {
                qsvm_HeapFree(host, table);
                query.Fail(E_OUTOFMEMORY);
                break;
            }
            // The owner is an allocation of its own on the host's heap, apart from the table
            // record, and so needs its own release when the list is discarded.
            table->owner = OleWideToAnsiCopy(host, row.fkTableSchema, record->heapTag);
            OleWideToAnsi(heap, row.fkTableName, table->name, kNameSize);
            if (!keepCase) {
                DbcsStrLower(table->owner);
                DbcsStrLower(table->name);
            }
        }
    } else if (record->returnCode != 0) {
        // A rowset that did not open counts as a failure when the record carries a return code;
        // with a return code of 0 the empty list is the answer.
        query.Fail(E_FAIL);
    }
    if (FAILED(query.failure())) {
        // The owners go first, while the list's nodes can still be followed to them.
        for (HostListNode* n = list->first; n; n = n->next)
            qsvm_HeapFree(host, static_cast<HostTableDef*>(n->item)->owner);
        qsvm_ListDestroyAll(list);
        return query.failure();
    }
    *out = list; // also when nobody refers to the table
    return S_OK;
}

// --- Row-identifying columns -----------------------------------------------------------------------

HRESULT OleConnection::GetKeyColumnNames(char** out) {
    *out = nullptr;
    // The table name, as the openers read it, is a copy of statementText.
    char table[kStatementCopy];
    OleCopyText(table, sizeof table, record->statementText);
    // The openers are pointed at the local copy for the length of this call. The word must be put
    // back before returning, or the record would keep an address in a dead stack frame; no return
    // may be added before that.
    intptr_t savedArgument = record->requestArgs[1];
    record->requestArgs[1] = reinterpret_cast<intptr_t>(table);
    HostHeap* host = record->hostHeap;
    char* block = nullptr;
    size_t used = 0;
    bool full = false;
    // Adds a name and its final zero to the block. "ID" and "LINE" bring used to 3 and then 8, and
    // the zero at offset 8 is the empty name that ends the list. The block is made with the first
    // name, so a null block means that no name was found.
    auto append = [&](const char16_t* wide) {
        if (full) return;
        if (!block) {
            block = static_cast<char*>(qsvm_HeapAlloc(host, kKeyNamesSize, record->heapTag));
            if (!block) return;
            // The zeros supply the empty name at the end, which is not written separately.
            memset(block, 0, kKeyNamesSize);
        }
        char name[257];
        size_t length = OleWideToAnsi(heap, wide, name, sizeof name);
        // The last byte is kept back for the empty name. With used at 4150 a name of 9 characters
        // still fits, reaching 4160; one of 10 does not. Once full is set, shorter names are
        // refused too, so the list has no gap in the middle.
        if (used + length + 1 > kKeyNamesSize - 1) {
            full = true; // a name that does not fit ends the list
            return;
        }
        memcpy(block + used, name, length + 1);
        used += length + 1;
    };
    HRESULT hr = S_OK;
    {
        // The enclosing braces end this query before the one on the indexes is made for the same
        // record.
        CatalogQuery query(this, record, 0);
        if (query.Open(&OleSession::OpenPrimaryKeysRowset)) {
            // In the key's order, as GetPrimaryKey places them.
            std::vector<std::pair<uint32_t, std::u16string>> keyed;
            PrimaryKeyRow row;
            while (query.Next(&row)) keyed.push_back({KeyOrdinal(row), row.columnName});
            // The stable sort keeps rows without an ordinal in the order they arrived.
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& k : keyed) append(k.second.c_str());
        }
        hr = query.failure();
        // An opening that failed shows in returnCode. Without this test it would look like a table
        // with no primary key, and the index columns would be given instead.
        if (SUCCEEDED(hr) && record->returnCode != 0) hr = E_FAIL;
    }
    if (SUCCEEDED(hr) && !block) {
        // No primary key: the columns of the first unique index.
        CatalogQuery query(this, record, 0);
        if (query.Open(&OleSession::OpenIndexesRowset)) {
            IndexRow row;
            char16_t first[kSchemaTextChars] = {};
            bool chosen = false;
            while (query.Next(&row)) {
                // Passes over statistics rows and indexes that allow duplicates; neither
                // identifies a row.
                if (row.ordinalPosition == 0 || !SchemaTrue(row.unique)) continue;
                // The first unique index met is remembered by name, and rows of other indexes are
                // then ignored even if they come in between. Its columns are added in the order of
                // the rows.
                if (!chosen) {
                    memcpy(first, row.indexName, sizeof first);
                    chosen = true;
                }
                if (OleSameWide(first, row.indexName)) append(row.columnName);
            }
        }
        hr = query.failure();
        if (SUCCEEDED(hr) && record->returnCode != 0) hr = E_FAIL;
    }
    record->requestArgs[1] = savedArgument;
    // Names gathered before the failure are discarded, so the caller does not get a partial key.
    if (FAILED(hr)) {
        qsvm_HeapFree(host, block);
        return hr;
    }
    *out = block;
    // With neither a primary key nor a unique index the answer is null, and still S_OK.
    return S_OK;
}
