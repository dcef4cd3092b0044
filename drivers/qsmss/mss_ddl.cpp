/*
 * Writes Transact-SQL DDL from the host's table, index and key records and hands the text over
 * through an MssSqlWriter. An entry point finds its records in requestArgs, builds the text and
 * then finishes it; nothing is handed over for a definition that BadDefinition refuses. The two
 * Append methods instead reopen the last statement in statementList, so one with a closing
 * parenthesis must already be there, and put a longer one in its place. DdlReplaceDefaults also
 * queries the server, for the names of the constraints it drops, and so needs a live connection.
 * Methods that make several statements look at returnCode in between and stop at the first error.
 */
#include "mss_ddl.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dblib/dblib.h"
#include "dbcs.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "mss_sql_writer.h"
#include "mss_types.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"

namespace {

// The one nullMode value that gives NOT NULL; every other value gives NULL.
constexpr uint32_t kNotNull = 21;
constexpr uint32_t kTimestampCode = 14;
// Type codes from here up are written with IDENTITY and never with a DEFAULT.
constexpr uint32_t kFirstIdentityCode = 20;
// Also the size of the array a key's column numbers are copied into, so the count clamp and the
// copy both depend on it.
constexpr int32_t kMaxKeyColumns = 32;
constexpr size_t kTypeTextSize = 64;
constexpr size_t kConstraintNameSize = 129; // 128 characters and the terminator
constexpr int kDefaultStatus = 5;            // sysconstraints.status & 0xf of a DEFAULT

// The items of a host list, walked inline so that the host's cursor stays.
template <class T, class F>
void ForEach(const HostList* list, F f) {
    // The step to the next node is read after f returns, so f must not remove or free the node it
    // is called for. A null list counts as empty.
    for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) f(static_cast<T*>(n->item));
}

uint32_t CountOf(const HostList* list) { return list ? list->count : 0; }

HostTableDef* FirstTable(const HostRequest* r) { return FirstTableArgument(r); }

// The table's first index: the one requests 140 and 145 are about.
const HostIndexDef* FirstIndex(const HostTableDef* table) {
    return table && table->indexes && table->indexes->first ? static_cast<HostIndexDef*>(table->indexes->first->item)
                                                            : nullptr;
}

// The cap keeps the 16-bit cast from turning negative: 40000 lines become 32767, where the bare
// cast would give -25536.
int32_t Estimate(uint32_t lines) { return int32_t(int16_t(std::min<uint32_t>(lines, 32767))); }

// An error already in returnCode stays, so the host sees the first cause and not this general
// message.
void BadDefinition(HostRequest* r) {
    if (r->returnCode == 0) LoadRequestMessage(r, kMssBadDefinition);
}

// The column clause of CREATE TABLE and ALTER TABLE ADD.
void ColumnClause(MssSqlWriter& w, const HostColumnDef* c, bool create) {
    w.Name(c->name).Put(" ");
    char type[kTypeTextSize];
    // Length and scale travel in one 32-bit value, length in the low half and scale in the high
    // half: length 10 with scale 2 is 0x0002000A. The masks keep a negative or oversized length
    // from spilling into the scale.
    if (FormatTypeName(c->typeCode, (c->length & 0xffff) | ((c->scale & 0xffff) << 16), type, sizeof type))
        w.Put(type);
    else if (create)
        w.Put("?????");
    if (c->typeCode >= kFirstIdentityCode) w.Put(" IDENTITY");
    w.Put(c->nullMode == kNotNull ? " NOT NULL" : " NULL");
    // Identity and timestamp columns get their values from the server.
    if (c->defaultText && c->typeCode < kFirstIdentityCode && c->typeCode != kTimestampCode)
        w.Put(" DEFAULT ").Put(c->defaultText);
}

// The names of a key's columns, ", " between them; false when a column
// number names no column of the key's table.
bool KeyColumns(MssSqlWriter& w, const HostTableDef* table, int32_t count, const uint32_t* numbers) {
    // A negative count is taken as 0, and one above 32 stops at the end of the caller's array.
    count = std::clamp(count, 0, kMaxKeyColumns);
    for (int32_t i = 0; i < count; ++i) {
        const HostColumnDef* column = nullptr;
        uint32_t n = 0;
        // Column numbers are 1-based positions in the table's column list, since n goes up before
        // it is compared. Numbers 3, 1 therefore give the third column's name and then the
        // first's: key order, not table order. Number 0 matches nothing.
        ForEach<const HostColumnDef>(table->columns, [&](const HostColumnDef* c) {
            if (++n == numbers[i]) column = c;
        });
        // Names before the bad number are already in the writer by now, so a caller has to test
        // the result before it finishes the statement.
        if (!column) return false;
        if (i) w.Put(", ");
        w.Name(column->name);
    }
    return true;
}

template <class Key>
bool KeyColumns(MssSqlWriter& w, const Key* key) {
    // The record is packed: its numbers are copied out, not read in place.
    uint32_t numbers[kMaxKeyColumns];
    // All 32 numbers (128 bytes) are copied whatever columnCount says, so the key record must have
    // room for that many.
    memcpy(numbers, key->columnNumbers, sizeof numbers);
    return key->table && KeyColumns(w, key->table, key->columnCount, numbers);
}

// ok collects the result over several keys: it can only go from true to false. No referenced
// columns are written, which makes the server use the referenced table's primary key.
void ForeignKeyClause(MssSqlWriter& w, const HostForeignKeyDef* key, bool& ok) {
    w.Name(key->name).Put(" FOREIGN KEY (");
    ok = KeyColumns(w, key) && ok;
    w.Put(")").Put(" REFERENCES ");
    if (key->refOwner[0]) w.Name(key->refOwner).Put(".");
    w.Name(key->refTable);
}

// The text of the last statement handed over up to its last ")"
// (excluded); false when there is none.
bool LastStatement(const HostRequest* r, std::string& text) {
    const HostList* list = r->statementList;
    const auto* statement = list && list->last ? static_cast<const HostStatement*>(list->last->item) : nullptr;
    const char* s = statement ? statement->text : nullptr;
    if (!s) return false;
    const char* close = nullptr;
    // Over a lead byte the walk moves two bytes, so a trail byte is never looked at as a character
    // of its own. The p[1] test keeps a lone lead byte at the end from carrying p past the
    // terminator. Parentheses of types such as varchar(10) do no harm, because the last match
    // wins.
    for (const char* p = s; *p; p += IsMultiByteCodePage() && _ismbblead(static_cast<unsigned char>(*p)) && p[1] ? 2 : 1)
        if (*p == ')') close = p;
    if (!close) return false;
    text.assign(s, size_t(close - s));
    return true;
}

// Takes the last statement out of statementList, to be handed over again
// with what was added to it; nobody holds it any more.
void DropLastStatement(HostRequest* r) {
    // The list must hold at least one statement; both callers know that from LastStatement. The
    // remove call works on the list's cursor, which is why the cursor is moved to the last node
    // first. The text is freed before the record that holds its pointer.
    HostList* list = r->statementList;
    list->cursor = list->last;
    auto* statement = static_cast<HostStatement*>(qsvm_ListRemoveCurrent(list));
    qsvm_HeapFree(r->hostHeap, statement->text);
    qsvm_HeapFree(r->hostHeap, statement);
}

// Hands the statement over in place of the last one.
void ReplaceLastStatement(HostRequest* r, MssSqlWriter& w) {
    // The old statement goes only once the new text has ended well; on a failure it stays in the
    // list untouched.
    if (!w.End()) return;
    DropLastStatement(r);
    w.HandOver();
}

} // namespace

HostTableDef* FirstTableArgument(const HostRequest* r) {
    auto* list = reinterpret_cast<const HostList*>(r->requestArgs[1]);
    return list && list->first ? static_cast<HostTableDef*>(list->first->item) : nullptr;
}

void DdlCreateTable(HostRequest* r) {
    HostTableDef* table = FirstTable(r);
    if (!table) return BadDefinition(r);
    MssSqlWriter w(r, Estimate(CountOf(table->columns) + 10));
    w.Put("CREATE TABLE ").Qualified(table->owner, table->name).Put(" (");
    bool first = true;
    // The columns are not const here: a column's typeCode may be overwritten in the host's own
    // record, and it has to happen before ColumnClause reads it.
    ForEach<HostColumnDef>(table->columns, [&](HostColumnDef* c) {
        // Without a server the types come from the host's.
        if (!r->nativeHandle && r->keepColumnTypes == 0) c->typeCode = TypeNameIdForHostType(c->hostType);
        if (!first) w.Put(",");
        first = false;
        ColumnClause(w, c, true);
    });
    w.Put(")");
    w.Finish();
}

void DdlAddColumns(HostRequest* r) {
    HostTableDef* table = FirstTable(r);
    if (!table) return BadDefinition(r);
    MssSqlWriter w(r, Estimate(CountOf(table->columns) + 10));
    // One ADD serves all the columns, which follow it separated by commas.
    w.Put("ALTER TABLE ").Qualified(table->owner, table->name).Put("   ADD ");
    bool first = true;
    ForEach<const HostColumnDef>(table->columns, [&](const HostColumnDef* c) {
        if (!first) w.Put(",");
        first = false;
        ColumnClause(w, c, false);
    });
    w.Finish();
}

void DdlDropTable(HostRequest* r) {
    HostTableDef* table = FirstTable(r);
    if (!table) return BadDefinition(r);
    MssSqlWriter w(r, 10);
    w.Put(table->isView ? "DROP VIEW " : "DROP TABLE ").Qualified(table->owner, table->name);
    w.Finish();
}

void DdlCreateIndex(HostRequest* r) {
    HostTableDef* table = FirstTable(r);
    // FirstIndex takes a null table, so the one test below covers a missing table as well as a
    // missing index.
    const HostIndexDef* index = FirstIndex(table);
    if (!index) return BadDefinition(r);
    MssSqlWriter w(r, Estimate(CountOf(table->columns) + 10));
    w.Put("CREATE ");
    if (index->isUnique) w.Put("UNIQUE ");
    if (index->isClustered) w.Put("CLUSTERED ");
    w.Put("INDEX ").Name(index->name).Put(" ON ").Qualified(table->owner, table->name).Put(" (");
    // The host passes the key columns as the table's columns.
    bool first = true;
    ForEach<const HostColumnDef>(table->columns, [&](const HostColumnDef* c) {
        if (!first) w.Put(",");
        first = false;
        w.Name(c->name).Put(" ");
    });
    w.Put(")");
    w.Finish();
}

void DdlDropIndex(HostRequest* r) {
    HostTableDef* table = FirstTable(r);
    const HostIndexDef* index = FirstIndex(table);
    if (!index) return BadDefinition(r);
    MssSqlWriter w(r, 10);
    w.Put("DROP INDEX ").Qualified(table->owner, table->name).Put(".").Name(index->name);
    w.Finish();
}

void DdlRenameTable(HostRequest* r) {
    HostTableDef* table = FirstTable(r);
    if (!table) return BadDefinition(r);
    MssSqlWriter w(r, 10);
    // sp_rename takes the names as quoted literals, the old one delimited
    // inside it; they are names the server can hold.
    if (!w.Accepts(table->owner, true) || !w.Accepts(table->oldName) || !w.Accepts(table->name)) return;
    // The new name goes in without brackets, because sp_rename takes its second argument as the
    // bare name and brackets would become part of it. Renaming a]b of dbo to c gives EXECUTE
    // sp_rename '[dbo].[a]]b]', 'c'.
    w.Put("EXECUTE sp_rename ")
        .Literal(QualifiedName(table->owner, table->oldName).c_str())
        .Put(", ")
        .Literal(table->name);
    w.Finish();
}

void DdlRenameColumns(HostRequest* r) {
    HostTableDef* table = FirstTable(r);
    if (!table) return BadDefinition(r);
    MssSqlWriter w(r, Estimate(CountOf(table->columns) + 10));
    if (!w.Accepts(table->owner, true) || !w.Accepts(table->name)) return;
    ForEach<const HostColumnDef>(table->columns, [&](const HostColumnDef* c) {
        // This return leaves only the lambda, so the walk goes on with the next column. Each
        // accepted column gets a statement of its own.
        if (!w.Accepts(c->oldName) || !w.Accepts(c->name)) return;
        w.Put("EXECUTE sp_rename ")
            .Literal((QualifiedName(table->owner, table->name) + "." + DelimitedName(c->oldName)).c_str())
            .Put(", ")
            .Literal(c->name)
            .Put(", 'COLUMN'");
        w.Finish();
    });
}

// Adds the key inside the CREATE TABLE text. "CREATE TABLE [t] ([id] int NOT NULL)" loses its last
// parenthesis and becomes "CREATE TABLE [t] ([id] int NOT NULL , CONSTRAINT [pk] PRIMARY KEY
// CLUSTERED ([id]))".
void DdlAppendPrimaryKey(HostRequest* r) {
    const auto* key = reinterpret_cast<const HostPrimaryKeyDef*>(r->requestArgs[1]);
    std::string text;
    if (!key || !key->table || !LastStatement(r, text)) return BadDefinition(r);
    // One line for each 120 characters of old text and each key column, plus 4: 600 characters and
    // 2 columns give 11.
    MssSqlWriter w(r, Estimate(uint32_t(uint16_t(key->columnCount + int32_t(text.size() / 120))) + 4));
    // The statement again from its start, a blank where its ")" stood.
    w.Put(text).Put(" ").Put(", CONSTRAINT ").Name(key->name).Put(" PRIMARY KEY ");
    w.Put(key->isClustered ? " CLUSTERED " : " NONCLUSTERED ").Put("(");
    bool ok = KeyColumns(w, key);
    // The first parenthesis closes the key's columns, the second the CREATE TABLE list that
    // LastStatement cut open.
    w.Put(")").Put(")");
    if (!ok) return BadDefinition(r);
    ReplaceLastStatement(r, w);
}

void DdlAppendForeignKeys(HostRequest* r) {
    const auto* keys = reinterpret_cast<const HostList*>(r->requestArgs[1]);
    std::string text;
    // With no keys in the list, the text only gets its closing parenthesis back.
    if (!LastStatement(r, text)) return BadDefinition(r);
    uint32_t lines = uint32_t(text.size() + 1) / 120 + 10;
    ForEach<const HostForeignKeyDef>(keys, [&](const HostForeignKeyDef* k) { lines += uint32_t(k->columnCount) + 3; });
    MssSqlWriter w(r, Estimate(uint16_t(lines)));
    w.Put(text);
    bool ok = true;
    ForEach<const HostForeignKeyDef>(keys, [&](const HostForeignKeyDef* k) {
        w.Put(", CONSTRAINT ");
        ForeignKeyClause(w, k, ok);
    });
    w.Put(")");
    // One key with an unknown column refuses them all, and the statement already in the list stays
    // as it was.
    if (!ok) return BadDefinition(r);
    ReplaceLastStatement(r, w);
}

// Serves primary and foreign keys alike. The null test matters because callers pass a key's table
// without looking at it.
void DdlDropConstraint(HostRequest* r, const HostTableDef* table, const char* name) {
    if (!table) return BadDefinition(r);
    MssSqlWriter w(r, 5);
    w.Put("ALTER TABLE ").Qualified(table->owner, table->name).Put(" DROP CONSTRAINT ").Name(name);
    w.Finish();
}

void DdlAddPrimaryKey(HostRequest* r, const HostPrimaryKeyDef* key) {
    if (!key->table) return BadDefinition(r);
    // A negative columnCount is raised to 0 first, as the unsigned cast would make it a huge line
    // count.
    MssSqlWriter w(r, Estimate(uint32_t(std::max(int32_t(key->columnCount), 0)) + 10));
    w.Put("ALTER TABLE ").Qualified(key->table->owner, key->table->name).Put(" ADD CONSTRAINT ").Name(key->name);
    w.Put(" PRIMARY KEY ").Put(key->isClustered ? " CLUSTERED " : " NONCLUSTERED ").Put("(");
    bool ok = KeyColumns(w, key);
    w.Put(")");
    if (!ok) return BadDefinition(r);
    w.Finish();
}

void DdlAddForeignKey(HostRequest* r, const HostForeignKeyDef* key) {
    if (!key->table) return BadDefinition(r);
    MssSqlWriter w(r, Estimate(uint32_t(std::max(int32_t(key->columnCount), 0)) + 10));
    w.Put("ALTER TABLE ").Qualified(key->table->owner, key->table->name).Put(" ADD CONSTRAINT ");
    bool ok = true;
    ForeignKeyClause(w, key, ok);
    if (!ok) return BadDefinition(r);
    w.Finish();
}

// Either key may be null. The drop comes first because a table can hold only one primary key, and
// the add is left out when the drop failed or the new key has no columns.
void DdlReplacePrimaryKey(HostRequest* r) {
    const auto* added = reinterpret_cast<const HostPrimaryKeyDef*>(r->requestArgs[1]);
    const auto* dropped = reinterpret_cast<const HostPrimaryKeyDef*>(r->requestArgs[4]);
    if (dropped) DdlDropConstraint(r, dropped->table, dropped->name);
    if (added && added->columnCount != 0 && r->returnCode == 0) DdlAddPrimaryKey(r, added);
}

// Names are compared with regard to case here, though keys are paired without it, so a name that
// changed only in case counts as a difference. Only the column numbers in use are compared; what
// lies after them in the array does not matter.
bool SameForeignKey(const HostForeignKeyDef& a, const HostForeignKeyDef& b) {
    if (strcmp(a.name, b.name) != 0 || a.columnCount != b.columnCount) return false;
    int32_t n = std::clamp(int32_t(a.columnCount), 0, kMaxKeyColumns);
    return memcmp(a.columnNumbers, b.columnNumbers, size_t(n) * sizeof a.columnNumbers[0]) == 0 &&
           strncmp(a.refTable, b.refTable, sizeof a.refTable) == 0 &&
           strncmp(a.refOwner, b.refOwner, sizeof a.refOwner) == 0 &&
           memcmp(a.deleteRuleFlags, b.deleteRuleFlags, sizeof a.deleteRuleFlags) == 0 &&
           a.noActionRule == b.noActionRule;
}

void DdlReplaceForeignKeys(HostRequest* r) {
    auto* added = reinterpret_cast<HostList*>(r->requestArgs[1]);
    auto* dropped = reinterpret_cast<HostList*>(r->requestArgs[4]);
    // Partners left from an earlier request would pair keys wrongly, so they are cleared before
    // the pairing sets any.
    ForEach<HostForeignKeyDef>(dropped, [](HostForeignKeyDef* k) { k->partner = nullptr; });
    // Keys pair by name, without regard to case.
    ForEach<HostForeignKeyDef>(added, [&](HostForeignKeyDef* k) {
        k->partner = nullptr;
        ForEach<HostForeignKeyDef>(dropped, [&](HostForeignKeyDef* old) {
            if (!k->partner && DbcsEqualNoCase(k->name, old->name)) {
                k->partner = old;
                old->partner = k;
            }
        });
    });
    // Old keys without a partner go first, before anything is added. With old keys fk_a and fk_b,
    // and new keys fk_b (changed) and fk_c, the order is: drop fk_a, drop fk_b, add fk_b, add
    // fk_c.
    ForEach<HostForeignKeyDef>(dropped, [&](HostForeignKeyDef* old) {
        if (!old->partner && r->returnCode == 0) DdlDropConstraint(r, old->table, old->name);
    });
    ForEach<HostForeignKeyDef>(added, [&](HostForeignKeyDef* k) {
        if (r->returnCode != 0) return;
        if (!k->partner) return DdlAddForeignKey(r, k);
        // The changed mark forces a replacement even when both records say the same; it is cleared
        // once acted on.
        if (SameForeignKey(*k, *k->partner) && !k->changed) return;
        k->changed = 0;
        DdlDropConstraint(r, k->partner->table, k->partner->name);
        if (r->returnCode == 0) DdlAddForeignKey(r, k);
    });
}

void DdlReplaceDefaults(HostRequest* r) {
    HostTableDef* table = FirstTable(r);
    if (!table) return BadDefinition(r);
    PDBPROCESS dbproc = ConnectionOf(r);
    if (!dbproc) return LoadRequestMessage(r, kMssNeedsConnection);
    EndDescribeOnly(r);
    MssSqlWriter w(r, Estimate(CountOf(table->columns) * 4 + 5));
    if (!w.Accepts(table->owner, true) || !w.Accepts(table->name)) return;
    std::string qualified = QualifiedName(table->owner, table->name);
    // A return inside the lambda ends just one column's turn; this flag makes the remaining
    // columns pass without touching the connection.
    bool failed = false;
    ForEach<const HostColumnDef>(table->columns, [&](const HostColumnDef* c) {
        if (failed || !w.Accepts(c->name)) return;
        // The column's default constraint now, by the server's catalog;
        // both names go in as literals.
        std::string lookup =
            "select c.constid, c.status, o.name from sysconstraints c, sysobjects o, syscolumns s where c.id = "
            "OBJECT_ID(" +
            QuotedLiteral(qualified) + ") and o.id = c.constid and s.cdefault = o.id and s.name = " +
            QuotedLiteral(c->name) + " and c.status & 15 = " + std::to_string(kDefaultStatus);
        dbcmd(dbproc, lookup.c_str());
        if (dbsqlexec(dbproc) == FAIL) {
            failed = true;
            return;
        }
        // DB-Library wants every result set of a batch taken before the next command goes out on
        // the same connection, and the next column sends one.
        for (RETCODE rc = dbresults(dbproc); rc != NO_MORE_RESULTS; rc = dbresults(dbproc)) {
            if (rc == FAIL) {
                failed = true;
                return;
            }
            if (!dbcmdrow(dbproc) || !dbrows(dbproc)) continue;
            char name[kConstraintNameSize] = {};
            // Column 3 of the select list is o.name. Each dbnextrow writes into this buffer, so it
            // has to outlive the row loop.
            if (dbbind(dbproc, 3, NTBSTRINGBIND, sizeof name, reinterpret_cast<BYTE*>(name)) == FAIL) {
                failed = true;
                return;
            }
            for (STATUS s = dbnextrow(dbproc); s != NO_MORE_ROWS && s != FAIL; s = dbnextrow(dbproc)) {
                if (!name[0]) continue;
                w.Put("ALTER TABLE ").Put(qualified).Put(" DROP CONSTRAINT ").Name(name);
                // Closes this statement within the writer only; nothing reaches the host before
                // HandOver at the end.
                w.End();
            }
        }
        // The new default comes after the drops, since a column can have only one. A column
        // without defaultText just loses its old default.
        if (c->defaultText) {
            w.Put("ALTER TABLE ").Put(qualified).Put(" ADD DEFAULT ").Put(c->defaultText).Put(" FOR ").Name(c->name);
            w.End();
        }
    });
    if (failed) {
        // Nothing of the request is handed over.
        w.Fail();
        ReportServerMessage(r);
        // The lookup may have stopped partway through its results, which would block the next
        // command on this connection.
        CancelAndFlush(r);
        return;
    }
    w.HandOver();
}
