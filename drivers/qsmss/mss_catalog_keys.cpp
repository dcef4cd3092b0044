// Indexes and keys: a table's indexes, its primary key, its foreign keys,
// the tables whose foreign keys point at it, and the columns of its unique
// key.
#include <cstring>
#include <vector>

#include "dbcs.h"
#include "mss_catalog.h"
#include "mss_catalog_records.h"
#include "mss_dispatch.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "qsvm/qsvm.h"

#define QSMSS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Key positions a host record holds.
constexpr int kMaxKeyPositions = 32;
// The unique-key column block.
constexpr size_t kKeyColumnBlock = 4161;

// The 1-based place of a column in the host's column list, by name
// (without regard to case); 0 when the list has no such column.
uint32_t PlaceInList(HostList* columns, const char* name) {
    uint32_t place = 0;
    for (HostListNode* n = columns ? columns->first : nullptr; n; n = n->next) {
        ++place;
        auto* c = static_cast<const HostColumnDef*>(n->item);
        if (c && c->name && DbcsEqualNoCase(c->name, name)) return place;
    }
    return 0;
}

// Adds the column's place to a key's positions, unless the list lacks the
// column or the key is full.
template <typename Key>
void AddKeyColumn(Key* key, HostList* columns, const char* name) {
    uint32_t place = PlaceInList(columns, name);
    if (place == 0 || key->columnCount >= kMaxKeyPositions) return;
    uint32_t numbers[kMaxKeyPositions];
    memcpy(numbers, key->columnNumbers, sizeof numbers);
    numbers[key->columnCount++] = place & 0xffff;
    memcpy(key->columnNumbers, numbers, sizeof numbers);
}

void SetKeyPosition(HostIndexDef* index, int position, uint32_t columnNumber) {
    uint32_t numbers[kMaxKeyPositions];
    memcpy(numbers, index->columnNumbers, sizeof numbers);
    numbers[position - 1] = columnNumber;
    memcpy(index->columnNumbers, numbers, sizeof numbers);
}

// " @x = 'name', @y = 'owner'", without the owner when there is none.
std::string NameAndOwner(HostRequest* r, const char* nameArg, const char* name, const char* ownerArg,
                         const char* owner) {
    std::string out = std::string(nameArg) + " = " + MssQuoted(r, name);
    if (owner && *owner) out += std::string(", ") + ownerArg + " = " + MssQuoted(r, owner);
    return out;
}

// A referencing table as request 210 gathers them: its key first (name and
// owner with a separator no name holds), as the hash table reads it.
struct ReferencingEntry {
    char key[2 * kMssNameRoom + 1];
    char name[kMssNameRoom];
    char owner[kMssNameRoom];
};

// Passes over the results without columns; true at the first result with
// columns when it has rows.
bool FirstResultWithColumns(MssCatalogQuery& q) {
    while (q.NextResult(false))
        if (dbnumcols(q.Connection()) != 0) return dbrows(q.Connection()) == SUCCEED;
    return false;
}

void EntryKey(char* key, const char* name, const char* owner) {
    snprintf(key, sizeof ReferencingEntry::key, "%s\x1f%s", name, owner);
}

} // namespace

// The key function of request 210's hash table: the entry is its key.
QSMSS_EXPORT const char* MSS_FKListHashString(const void* item) { return static_cast<const char*>(item); }

void MssIndexList(HostRequest* r) {
    if (!ConnectedContext(r)) return;
    auto* table = reinterpret_cast<HostTableDef*>(r->requestArgs[1]);
    if (!table) return LoadRequestMessage(r, kMssNeedsRecord);
    HostList* list = qsvm_ListCreate(r->hostHeap, r->heapTag);
    if (!list) return;
    uint32_t count = 0;
    {
        MssCatalogQuery q(r);
        char index[kMssNameRoom] = {}, column[kMssNameRoom] = {}, tableName[kMssNameRoom] = {};
        char collation[2] = {};
        int16_t type = 0, nonUnique = 0, position = 0;
        HostIndexDef* current = nullptr;
        bool ok = true;
        if (q.Run("sp_statistics " + NameAndOwner(r, "@table_name", table->name, "@table_owner", table->owner)) &&
            q.NextResult() && q.Bind(6, NTBSTRINGBIND, kMssNameRoom, index) &&
            q.Bind(9, NTBSTRINGBIND, kMssNameRoom, column) && q.Bind(3, NTBSTRINGBIND, kMssNameRoom, tableName) &&
            q.Bind(7, SMALLBIND, 0, &type) && q.Bind(4, SMALLBIND, 0, &nonUnique) &&
            q.Bind(8, SMALLBIND, 0, &position) && q.Bind(10, CHARBIND, 1, collation)) {
            for (;;) {
                // A null index name reads as empty.
                index[0] = 0;
                if (!q.NextRow()) break;
                if (type == 0) continue;   // the table's statistics
                if (!current || !DbcsEqualNoCase(current->name, index)) {
                    if (current) {
                        qsvm_ListAppend(list, current);
                        ++count;
                    }
                    current = MssNewRecord<HostIndexDef>(r, r->heapTag);
                    if (!current) {
                        ok = false;
                        break;
                    }
                    MssCopyName(current->name, index);
                    current->isUnique = nonUnique == 0 ? 1 : 0;
                    current->isClustered = type == 1 ? 1 : 0;
                    current->fromServer = 1;
                }
                // A key position the record cannot hold is left out.
                if (position < 1 || position > kMaxKeyPositions) continue;
                ++current->columnCount;
                if (!DbcsEqualNoCase(table->name, tableName)) continue;
                for (HostListNode* n = table->columns ? table->columns->first : nullptr; n; n = n->next) {
                    auto* c = static_cast<const HostColumnDef*>(n->item);
                    if (c && c->name && DbcsEqualNoCase(c->name, column)) {
                        SetKeyPosition(current, position, c->columnNumber);
                        break;
                    }
                }
            }
            if (current && ok) {
                qsvm_ListAppend(list, current);
                ++count;
            }
        }
        if (q.Failed()) ReportServerMessage(r);
    }
    // The indexes of constraints are the constraints' (the host writes
    // them as constraints); a failure here changes nothing.
    if (count != 0) {
        MssCatalogQuery q(r);
        char name[kMssNameRoom] = {};
        std::string sql = "SELECT OBJECT_NAME(constid) FROM sysconstraints x WHERE  x.id = OBJECT_ID(" +
                          MssQuoted(r, MssObjectName(table->owner, table->name).c_str()) + ") ";
        if (q.Run(sql)) {
            while (q.NextResult()) {
                if (!q.Bind(1, NTBSTRINGBIND, kMssNameRoom, name)) break;
                while (q.NextRow()) {
                    if (!name[0]) continue;
                    for (auto* x = static_cast<HostIndexDef*>(qsvm_ListFirst(list)); x;
                         x = static_cast<HostIndexDef*>(qsvm_ListNext(list))) {
                        if (strcmp(x->name, name) != 0) continue;
                        qsvm_HeapFree(r->hostHeap, qsvm_ListRemoveCurrent(list));
                        --count;
                        break;
                    }
                }
            }
        }
    }
    if (count != 0) DiscardServerMessages(r);
    if (count == 0) {
        qsvm_ListDestroyAll(list);
        return;
    }
    table->indexCount = count;
    r->result = reinterpret_cast<intptr_t>(list);
}

void MssHasPrimaryKey(HostRequest* r) {
    r->returnCode = 0;
    r->result = 0;
    if (!ConnectedContext(r)) return;
    auto* table = reinterpret_cast<HostTableDef*>(r->requestArgs[1]);
    if (!table) return LoadRequestMessage(r, kMssNeedsRecord);
    std::string sql = "sp_pkeys " + MssQuoted(r, table->name);
    if (table->owner && *table->owner) sql += ", " + MssQuoted(r, table->owner);
    MssCatalogQuery q(r);
    if (q.Run(sql) && q.NextResult()) r->result = 1;
    // Nothing is reported.
    DiscardServerMessages(r);
}

void MssPrimaryKey(HostRequest* r) {
    if (!ConnectedContext(r) || !r->statementText) return;
    auto* columns = reinterpret_cast<HostList*>(r->requestArgs[2]);
    // One owner for every question about the key, and the record's.
    const char* owner = MssKeyOwner(r);
    HostPrimaryKeyDef* key = nullptr;
    char reported[kMssNameRoom] = {};
    {
        MssCatalogQuery q(r);
        char column[kMssNameRoom] = {}, name[kMssNameRoom] = {};
        std::string sql = "sp_pkeys  " + MssQuoted(r, r->statementText);
        if (owner) sql += ", " + MssQuoted(r, owner);
        if (q.Run(sql) && q.NextResult() && q.Bind(4, NTBSTRINGBIND, kMssNameRoom, column) &&
            q.Bind(6, NTBSTRINGBIND, kMssNameRoom, name) && q.Bind(2, NTBSTRINGBIND, kMssNameRoom, reported)) {
            while (q.NextRow()) {
                if (!key) {
                    key = MssNewRecord<HostPrimaryKeyDef>(r, r->heapTag);
                    if (!key) break;
                    MssCopyName(key->name, name[0] ? name : "primary");
                    // Without an owner asked for, the owner the server
                    // reports for the table: the clustered question below
                    // and the key's DDL name the table by it, and "public",
                    // a group, owns no table.
                    const char* keyOwner = owner ? owner : reported[0] ? reported : "public";
                    MssCopyName(key->tableOwner, keyOwner);
                }
                AddKeyColumn(key, columns, column);
            }
        }
    }
    if (key) {
        MssCatalogQuery q(r);
        char index[kMssNameRoom] = {};
        int16_t type = 0;
        if (q.Run("sp_statistics " + NameAndOwner(r, "@table_name", r->statementText, "@table_owner",
                                                  key->tableOwner)) &&
            q.NextResult() && q.Bind(6, NTBSTRINGBIND, kMssNameRoom, index) && q.Bind(7, SMALLBIND, 0, &type)) {
            for (;;) {
                index[0] = 0;
                if (!q.NextRow()) break;
                if (strcmp(index, key->name) == 0) key->isClustered = type == 1 ? 1 : 0;
            }
        }
    }
    // Nothing is reported, and nothing is left for a later request to report.
    DiscardServerMessages(r);
    r->returnCode = 0;
    r->messageText[0] = 0;
    r->result = reinterpret_cast<intptr_t>(key);
}

void MssForeignKeys(HostRequest* r) {
    if (!ConnectedContext(r) || !r->statementText) return;
    auto* columns = reinterpret_cast<HostList*>(r->requestArgs[2]);
    const char* owner = MssKeyOwner(r);
    HostList* list = nullptr;
    bool failed = false;
    {
        MssCatalogQuery q(r);
        char refOwner[kMssNameRoom] = {}, refTable[kMssNameRoom] = {}, column[kMssNameRoom] = {},
             name[kMssNameRoom] = {}, fkOwner[kMssNameRoom] = {};
        int16_t position = 0, updateRule = 0, deleteRule = 0;
        if (q.Run("sp_fkeys " + NameAndOwner(r, "@fktable_name", r->statementText, "@fktable_owner", owner)) &&
            FirstResultWithColumns(q)) {
            failed = !(q.Bind(2, NTBSTRINGBIND, kMssNameRoom, refOwner) &&
                       q.Bind(3, NTBSTRINGBIND, kMssNameRoom, refTable) &&
                       q.Bind(8, NTBSTRINGBIND, kMssNameRoom, column) && q.Bind(9, SMALLBIND, 0, &position) &&
                       q.Bind(10, SMALLBIND, 0, &updateRule) && q.Bind(11, SMALLBIND, 0, &deleteRule) &&
                       q.Bind(12, NTBSTRINGBIND, kMssNameRoom, name) &&
                       q.Bind(6, NTBSTRINGBIND, kMssNameRoom, fkOwner));
            while (!failed && q.NextRow()) {
                if (!list && !(list = qsvm_ListCreate(r->hostHeap, r->heapTag))) break;
                // The key of that name, wherever its rows stand.
                HostForeignKeyDef* key = nullptr;
                for (HostListNode* n = list->first; n && !key; n = n->next)
                    if (DbcsEqualNoCase(static_cast<HostForeignKeyDef*>(n->item)->name, name))
                        key = static_cast<HostForeignKeyDef*>(n->item);
                if (!key) {
                    key = MssNewRecord<HostForeignKeyDef>(r, r->heapTag);
                    if (!key || qsvm_ListAppend(list, key) != 0) {
                        qsvm_HeapFree(r->hostHeap, key);
                        failed = true;
                        break;
                    }
                    MssCopyName(key->name, name);
                    key->table = reinterpret_cast<HostTableDef*>(r->requestArgs[1]);
                    MssCopyName(key->tableOwner, owner ? owner : fkOwner);
                    MssCopyName(key->refTable, refTable);
                    MssCopyName(key->refOwner, refOwner);
                    key->deleteRuleFlags[0] = 1;
                }
                AddKeyColumn(key, columns, column);
            }
            failed = failed || q.RowFailed();
        }
    }
    // Nothing is reported, and nothing is left for a later request to report.
    DiscardServerMessages(r);
    r->returnCode = 0;
    r->messageText[0] = 0;
    if (failed) {
        qsvm_ListDestroyAll(list);
        list = nullptr;
    }
    r->result = reinterpret_cast<intptr_t>(list);
}

namespace {

// The table record of one referencing table; false when the server does
// not know the table.
bool LookUpReferencingTable(HostRequest* r, const ReferencingEntry& entry, HostList* answer) {
    MssCatalogQuery q(r);
    char type[kMssNameRoom] = {};
    bool found = false;
    std::string sql = "exec sp_tables @table_name = " + MssQuoted(r, MssPatternOf(entry.name).c_str()) +
                      ", @table_owner = " + MssQuoted(r, MssPatternOf(entry.owner).c_str());
    if (q.Run(sql) && q.NextResult() && q.Bind(4, NTBSTRINGBIND, kMssNameRoom, type)) {
        while (q.NextRow()) {
            HostTableDef* t = MssNewTable(r, entry.name, entry.owner, type);
            if (!t || qsvm_ListAppend(answer, t) != 0) {
                MssFreeTable(r, t);
                return false;
            }
            found = true;
        }
    }
    return found;
}

} // namespace

void MssReferencingTables(HostRequest* r) {
    if (!ConnectedContext(r) || !r->statementText) return;
    const char* owner = MssKeyOwner(r);
    HostList* answer = qsvm_ListCreate(r->hostHeap, 0);
    if (!answer) return;
    std::vector<ReferencingEntry*> entries;
    HostHashTable* hash = nullptr;
    bool failed = false;
    {
        MssCatalogQuery q(r);
        char fkOwner[kMssNameRoom] = {}, fkTable[kMssNameRoom] = {};
        char previous[sizeof ReferencingEntry::key] = {};
        if (q.Run("sp_fkeys " + NameAndOwner(r, "@pktable_name", r->statementText, "@pktable_owner", owner)) &&
            FirstResultWithColumns(q)) {
            failed = !(q.Bind(6, NTBSTRINGBIND, kMssNameRoom, fkOwner) &&
                       q.Bind(7, NTBSTRINGBIND, kMssNameRoom, fkTable));
            while (!failed && q.NextRow()) {
                if (!hash && !(hash = qsvm_HashCreate(259, MSS_FKListHashString, 1, 0, r->hostHeap, r->heapTag))) {
                    failed = true;
                    break;
                }
                char key[sizeof ReferencingEntry::key];
                EntryKey(key, fkTable, fkOwner);
                bool repeated = DbcsEqualNoCase(key, previous);
                strcpy(previous, key);
                if (repeated || qsvm_HashFind(hash, key)) continue;
                auto* entry = MssNewRecord<ReferencingEntry>(r, r->heapTag);
                if (!entry || qsvm_HashInsert(hash, entry) != 0) {
                    qsvm_HeapFree(r->hostHeap, entry);
                    failed = true;
                    break;
                }
                strcpy(entry->key, key);
                MssCopyName(entry->name, fkTable);
                MssCopyName(entry->owner, fkOwner);
                entries.push_back(entry);
            }
            failed = failed || q.RowFailed();
        }
    }
    if (failed) DiscardServerMessages(r);
    if (hash) {
        // Each table is looked up in the order the keys came; after a table
        // the server does not know, nothing is answered.
        qsvm_ListDestroy(answer);
        answer = qsvm_ListCreate(r->hostHeap, r->heapTag);
        for (ReferencingEntry* entry : entries) {
            if (answer && !LookUpReferencingTable(r, *entry, answer)) {
                qsvm_TableListFree(r->hostHeap, answer);
                answer = nullptr;
            }
            qsvm_HeapFree(r->hostHeap, entry);
        }
        qsvm_HashDestroy(hash);
    }
    r->result = reinterpret_cast<intptr_t>(answer);
}

void MssUniqueKeyColumns(HostRequest* r) {
    if (!ConnectedContext(r) || !r->statementText) return;
    std::string object = MssQuoted(r, MssObjectName(r->ownerName, r->statementText).c_str());
    auto query = [&](const char* status) {
        return "SELECT     DB_NAME(), USER_NAME(o.uid), o.name, INDEX_COL(" + object +
               ",indid,colid), x.name FROM       sysindexes x, syscolumns c, sysobjects o WHERE      x.id = OBJECT_ID(" +
               object + ") AND      x.id = o.id AND      x.id = c.id AND      x.status & " + status + " = " + status +
               " AND      c.colid <= keycnt AND      x.indid > 0 ORDER BY  colid ";
    };
    char* block = nullptr;
    size_t used = 0;
    bool failed = false;
    // The primary key's index (status bits 2 unique and 2048 primary key),
    // else any unique index.
    for (const char* status : {"2050", "2"}) {
        MssCatalogQuery q(r);
        char index[kMssNameRoom] = {}, column[kMssNameRoom] = {}, first[kMssNameRoom] = {};
        if (q.Run(query(status)) && q.NextResult() && q.Bind(5, NTBSTRINGBIND, kMssNameRoom, index) &&
            q.Bind(4, NTBSTRINGBIND, kMssNameRoom, column)) {
            while (q.NextRow()) {
                // The columns of one index: several unique indexes come
                // mixed in key-position order.
                if (!first[0]) strcpy(first, index);
                if (strcmp(first, index) != 0) continue;
                if (!block) {
                    block = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, kKeyColumnBlock, r->heapTag));
                    if (!block) break;
                    memset(block, 0, kKeyColumnBlock);
                }
                size_t length = strlen(column);
                if (used + length + 2 > kKeyColumnBlock) break;
                memcpy(block + used, column, length + 1);
                used += length + 1;
            }
        }
        failed = q.Failed();
        if (block || failed) break;
    }
    if (failed) ReportServerMessage(r);
    r->result = reinterpret_cast<intptr_t>(block);
}
