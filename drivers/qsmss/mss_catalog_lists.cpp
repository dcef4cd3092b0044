// Table, column and database lists, object and column ids, and the
// built-in default expressions.
#include <cstdio>
#include <cstring>

#include "mss_catalog.h"
#include "mss_catalog_records.h"
#include "mss_context.h"
#include "mss_dispatch.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "mss_types.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"

namespace {

// The built-in default expressions: the keyword the host writes and the
// text the server keeps for it. The last pair is two empty texts.
struct DefaultExpression {
    // Goes to the host: MssDefaultValueList hands it out, and ReadDefault puts it in place of the
    // matching server text.
    const char* keyword;
    // Compared byte for byte with the text from syscomments, so case, blanks and the outer
    // parentheses have to be as the server stores them.
    const char* server;
};
// One table serves both directions: ReadDefault looks up the server text and takes the keyword,
// MssDefaultValueList hands out the keywords in this order. The empty pair at the end is one more
// list entry for the host; the lookup passes over it.
const DefaultExpression kDefaults[] = {
    {"USER", "(user_name(null))"},
    {"SYSTEM_USER", "(suser_name(null))"},
    {"SUSER_ID()", "(suser_id(null))"},
    {"USER_ID()", "(user_id(null))"},
    {"HOST_ID()", "(host_id())"},
    {"HOST_NAME()", "(host_name())"},
    {"DB_ID()", "(db_id(null))"},
    {"DB_NAME()", "(db_name(null))"},
    {"CURRENT_TIMESTAMP", "(getdate())"},
    {"NULL", "(null)"},
    {"", ""},
};

// Size of the heap block for a default's text, terminator included. ReadDefault binds a buffer one
// byte shorter, so a text of at most 253 bytes arrives and fits the block.
constexpr size_t kDefaultTextSize = 255;

// The table records of sp_tables' rows (table name, type, owner), appended
// to the list; the number appended. A failure is reported.
uint32_t ReadTables(HostRequest* r, const std::string& sql, HostList* list) {
    MssCatalogQuery q(r);
    char name[kMssNameRoom] = {}, type[kMssNameRoom] = {}, owner[kMssNameRoom] = {};
    uint32_t count = 0;
    bool ok = true;
    if (q.Run(sql)) {
        while (ok && q.NextResult()) {
            // Binds belong to one result set, so they are made again after each NextResult and
            // before its first NextRow.
            if (!q.Bind(3, NTBSTRINGBIND, kMssNameRoom, name) || !q.Bind(4, NTBSTRINGBIND, kMssNameRoom, type) ||
                !q.Bind(2, NTBSTRINGBIND, kMssNameRoom, owner))
                break;
            while (q.NextRow()) {
                // The row becomes a record at once, because the next NextRow overwrites the three
                // buffers.
                HostTableDef* t = MssNewTable(r, name, owner, type);
                if (!t || qsvm_ListAppend(list, t) != 0) {
                    // A record the list did not take still belongs to this function, so it is
                    // freed here. Clearing ok also ends the outer loop, which break alone would
                    // not do.
                    MssFreeTable(r, t);
                    ok = false;
                    break;
                }
                ++count;
            }
        }
    }
    if (q.Failed()) ReportServerMessage(r);
    return count;
}

// A list of tables: all of them, or those whose names match the record's
// statement text ([owner.]name).
HostList* TableList(HostRequest* r, bool filtered) {
    if (!ConnectedContext(r)) return nullptr;
    HostList* list = qsvm_ListCreate(r->hostHeap, 0);
    if (!list) return nullptr;
    std::string sql = "exec sp_tables ";
    // A filtered request without a statement text keeps the plain statement and so lists all
    // tables.
    if (filtered && r->statementText) {
        const char* text = r->statementText;
        // The multi-byte search steps over double-byte characters whole, so a trail byte is not
        // taken for the dot.
        const char* dot = reinterpret_cast<const char*>(_mbschr(reinterpret_cast<const unsigned char*>(text), '.'));
        // The first dot splits the text: dbo.orders gives owner dbo and name orders, a.b.c gives
        // owner a and name b.c, and orders alone leaves the owner empty.
        std::string name = dot ? std::string(dot + 1) : std::string(text);
        std::string owner = dot ? std::string(text, size_t(dot - text)) : std::string();
        sql += "@table_name = " + MssQuoted(r, name.c_str());
        // An owner in the text wins over the record's ownerName, which counts only when there is
        // no dot. The test is on the dot, not on the owner, so .orders sends an empty owner.
        if (dot) sql += ", @table_owner = " + MssQuoted(r, owner.c_str());
        else if (r->ownerName && *r->ownerName) sql += ", @table_owner = " + MssQuoted(r, r->ownerName);
    }
    // No table found counts as no list, so a list that leaves this function has at least one item.
    // MssTableWithAttributes relies on that.
    if (ReadTables(r, sql, list) == 0 || r->returnCode != 0) {
        qsvm_TableListFree(r->hostHeap, list);
        return nullptr;
    }
    return list;
}

// The server type token of sp_columns' values, as the data-type table
// knows them; a timestamp has none.
int TokenOf(int serverType, DBINT length, DBINT precision, int odbcType, const char* typeName, bool* timestamp) {
    *timestamp = false;
    // Some values stand for more than one token; then length, precision, odbcType or the type name
    // decides. A value without a case goes through unchanged.
    switch (serverType) {
    case 1: return 47;
    case 5: return 48;
    case 6:
    // Length 1, 2 or 4 picks the token: 38 with length 2 gives 52. With another length the value
    // itself comes back, so 38 with length 8 stays 38.
    case 38: return length == 1 ? 48 : length == 2 ? 52 : length == 4 ? 56 : serverType;
    case 21:
    case 110: return length == 12 ? 122 : 60;
    case 22:
    // Here precision decides, not length: 111 with precision 16 gives 58, with 23 it gives 61.
    case 111: return precision == 16 ? 58 : 61;
    case 23:
    case 109: return length == 4 ? 59 : 62;
    case 37:
    case 45:
        // The number alone does not tell a timestamp from other columns of these two values, so
        // the type name does. The 0 returned with the flag is no token; the caller has to look at
        // the flag first.
        if (strcmp(typeName, "timestamp") == 0) {
            *timestamp = true;
            return 0;
        }
        return strcmp(typeName, "binary") == 0 ? 45 : 37;
    case 39: return odbcType == 1 ? 47 : 39;
    case 55:
    case 106: return 106;
    case 63:
    case 108: return 108;
    default: return serverType;
    }
}

// Reads the column's default from syscomments; a server text of the
// built-in expressions comes back as its keyword.
void ReadDefault(HostRequest* r, const HostTableDef* table, HostColumnDef* column) {
    // The join goes from the column's cdefault to the text with that id in syscomments. The column
    // is picked by name within its table's object id, since other tables may have a column of the
    // same name. Without a matching row the column keeps the defaultText it has.
    std::string sql = "select x.text, y.cdefault from syscomments x, syscolumns y where x.id = y.cdefault and y.name = " +
                      MssQuoted(r, column->name) +
                      " and y.id = OBJECT_ID(" + MssQuoted(r, MssObjectName(table->owner, table->name).c_str()) + ") ";
    MssCatalogQuery q(r);
    char text[kDefaultTextSize - 1] = {};
    if (q.Run(sql)) {
        while (q.NextResult()) {
            if (!q.Bind(1, NTBSTRINGBIND, sizeof text, text)) break;
            while (q.NextRow()) {
                if (!text[0]) continue;
                auto* block = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, kDefaultTextSize, r->heapTag));
                if (!block) continue;
                // Zeroing the block and copying one byte less than its size leaves a terminator in
                // place, which strncpy alone does not promise.
                memset(block, 0, kDefaultTextSize);
                const char* value = text;
                // The text (getdate()) becomes CURRENT_TIMESTAMP, while (0) matches no entry and
                // is kept as it came. Either way value points at memory the column does not own,
                // hence the copy into the block.
                for (const DefaultExpression& d : kDefaults)
                    if (d.server[0] && strcmp(text, d.server) == 0) value = d.keyword;
                strncpy(block, value, kDefaultTextSize - 1);
                // The column owns its text, so a block it already holds is freed before the field
                // is overwritten.
                qsvm_HeapFree(r->hostHeap, column->defaultText);
                column->defaultText = block;
            }
        }
    }
    if (q.Failed()) ReportServerMessage(r);
}

} // namespace

void MssTableList(HostRequest* r) {
    // Request 7 lists every table; 8 those the statement text names.
    r->result = reinterpret_cast<intptr_t>(TableList(r, r->requestCode != kRequestAllTables));
}

void MssTableWithAttributes(HostRequest* r) {
    HostList* list = TableList(r, true);
    // The first item can be read without a test because TableList gives no empty list. Attributes
    // are read for that one table, even if the name matched several.
    if (list && !r->catalogChecked) MssReadTableAttributes(r, static_cast<HostTableDef*>(list->first->item));
    // A failure while reading the attributes withdraws the list as well, so the host gets no
    // half-read record.
    if (list && r->returnCode != 0) {
        qsvm_TableListFree(r->hostHeap, list);
        list = nullptr;
    }
    r->result = reinterpret_cast<intptr_t>(list);
}

void MssColumnList(HostRequest* r) {
    MssContext* c = ConnectedContext(r);
    if (!c) return;
    auto* table = reinterpret_cast<HostTableDef*>(r->requestArgs[1]);
    if (!table) return LoadRequestMessage(r, kMssNeedsRecord);
    const bool attributes = r->requestArgs[0] != 0;
    // The table's attributes are read before the column list exists, so a failure here can return
    // without anything to free.
    if (attributes && !r->catalogChecked) {
        MssReadTableAttributes(r, table);
        table->attributesRead = 1;
        if (r->returnCode != 0) return;
    }
    HostList* list = qsvm_ListCreate(r->hostHeap, 0);
    if (!list) return;
    // The server's own type comes in column 13 from servers before 6.5.
    const int typeColumn = c->serverVersion < 65 ? 13 : 19;
    // The table's name is no pattern here: this table's columns only.
    std::string sql = "sp_columns @table_name = " + MssQuoted(r, MssPatternOf(table->name).c_str());
    if (table->owner && *table->owner) sql += ", @table_owner = " + MssQuoted(r, MssPatternOf(table->owner).c_str());
    uint32_t count = 0;
    bool ok = true;
    {
        // The query object ends with this block, before ReadDefault and MssReadColumnAttributes do
        // their own reading for the same request.
        MssCatalogQuery q(r);
        int16_t nullable = 0, serverType = 0, odbcType = 0, scale = 0;
        DBINT length = 0, precision = 0;
        char name[kMssNameRoom] = {}, typeName[kMssNameRoom] = {};
        if (q.Run(sql)) {
            while (ok && q.NextResult()) {
                if (!q.Bind(11, SMALLBIND, 0, &nullable) || !q.Bind(typeColumn, SMALLBIND, 0, &serverType) ||
                    !q.Bind(8, INTBIND, 0, &length) || !q.Bind(4, NTBSTRINGBIND, kMssNameRoom, name) ||
                    !q.Bind(5, SMALLBIND, 0, &odbcType) || !q.Bind(6, NTBSTRINGBIND, kMssNameRoom, typeName) ||
                    !q.Bind(7, INTBIND, 0, &precision) || !q.Bind(9, SMALLBIND, 0, &scale))
                    break;
                while (q.NextRow()) {
                    HostColumnDef* col = MssNewColumn(r, name);
                    if (!col || qsvm_ListAppend(list, col) != 0) {
                        MssFreeColumn(r, col);
                        // With ok cleared, the code after the query drops the whole list. A list
                        // cut short would look complete to the host.
                        ok = false;
                        break;
                    }
                    // Columns are numbered from 1 in the order the rows arrive; the same counter
                    // later gives the table's columnCount.
                    col->columnNumber = ++count;
                    col->table = table;
                    bool timestamp;
                    int token = TokenOf(serverType, length, precision, odbcType, typeName, &timestamp);
                    // A timestamp has no token to look up, so its type code and host type are set
                    // directly. For the others the token leads to the type code and that to the
                    // row of the type table; without a row the host type is 0.
                    if (timestamp) {
                        col->typeCode = 14;
                        col->hostType = kHostTypeRowVersion;
                    } else {
                        col->typeCode = TypeCodeForToken(token);
                        const MssTypeRow* row = FindTypeRow(col->typeCode);
                        col->hostType = row ? row->hostType : 0;
                    }
                    const MssTypeRow* row = FindTypeRow(col->typeCode);
                    // Only types with a default length in the type table are marked as having one.
                    // The length comes from precision (column 7), not from the variable length
                    // (column 8), which TokenOf uses.
                    if (row && row->defaultLength != 0) {
                        col->hasLength = 1;
                        col->length = uint32_t(precision);
                        col->scale = uint32_t(scale);
                    }
                    // The mode is 21 for a column that takes no nulls and 20 for one that does.
                    // Token 50 gets 21 whatever the server says.
                    col->nullMode = token == 50 || nullable == 0 ? 21 : 20;
                    // These two lines override the general length and scale, so they have to stay
                    // after them.
                    if (token == 60 || token == 110 || token == 122) col->scale = 4;
                    if (token == 35) col->length = 32767;
                    // In a system table whose name does not begin with qs, each column is a system
                    // column. In one that does, only the columns MssIsCatalogColumnName knows are.
                    if (table->isSystem)
                        col->isSystem = strncmp(table->name, "qs", 2) != 0 ||
                                        MssIsCatalogColumnName(col->name, table->name);
                    bool integer = token == 48 || token == 52 || token == 56;
                    // An identity has to be a whole number, so the two exact types qualify only
                    // with scale 0.
                    bool exact = (token == 106 || token == 108) && scale == 0;
                    if (nullable == 0 && (integer || exact) && typeName[0] &&
                        (strstr(typeName, "identity") || strstr(typeName, "IDENTITY"))) {
                        col->isIdentity = 1;
                        // Identity columns get type codes of their own, from 20 to 24: token 56
                        // gives 22, token 106 gives 21. Being 20 or more, they are left out when
                        // defaults are read below.
                        col->typeCode = token == 48 ? 24 : token == 52 ? 23 : token == 56 ? 22 : token == 108 ? 20 : 21;
                    }
                }
            }
        }
        if (q.Failed()) ReportServerMessage(r);
    }
    // Defaults are read for the whole list first, then the other attributes. Both loops stop at
    // the first failure, and the test below then drops the list.
    if (ok && attributes && r->returnCode == 0 && !r->catalogChecked) {
        for (HostListNode* n = list->first; n && r->returnCode == 0; n = n->next) {
            auto* col = static_cast<HostColumnDef*>(n->item);
            // Code 14 is the timestamp set above, and codes from 20 up are identities; neither is
            // asked for a default.
            if (col->typeCode != 14 && col->typeCode < 20) ReadDefault(r, table, col);
        }
        for (HostListNode* n = list->first; n && r->returnCode == 0; n = n->next)
            MssReadColumnAttributes(r, table->name, table->owner, static_cast<HostColumnDef*>(n->item));
    }
    // The host gets the full list or none. No column at all also counts as none, and the table's
    // columnCount is then left untouched.
    if (!ok || count == 0 || r->returnCode != 0) {
        MssFreeColumnList(r, list);
        return;
    }
    table->columnCount = int32_t(count);
    r->result = reinterpret_cast<intptr_t>(list);
}

void MssColumnWithAttributes(HostRequest* r) {
    if (!ConnectedContext(r)) return;
    auto* given = reinterpret_cast<const HostColumnDef*>(r->requestArgs[1]);
    if (!given) return LoadRequestMessage(r, kMssNeedsRecord);
    // The host's record is only read. The answer is a copy, which this function has to free as
    // long as no list has taken it.
    HostColumnDef* col = MssCopyColumn(r, given);
    if (!col) return;
    // A table name in the statement text replaces the one in the copy. If the copy ends up without
    // a table name, no attributes are read.
    if (r->statementText) {
        MssCopyName(col->tableName, r->statementText);
    }
    if (!r->catalogChecked && col->tableName[0]) MssReadColumnAttributes(r, col->tableName, r->ownerName, col);
    // A failed read leaves list null, so it shares the cleanup below with a failed list creation
    // and a failed append.
    HostList* list = r->returnCode == 0 ? qsvm_ListCreate(r->hostHeap, 0) : nullptr;
    if (!list || qsvm_ListAppend(list, col) != 0) {
        qsvm_ListDestroy(list);
        MssFreeColumn(r, col);
        return;
    }
    r->result = reinterpret_cast<intptr_t>(list);
}

void MssDatabaseList(HostRequest* r) {
    MssContext* c = ConnectedContext(r);
    if (!c) return;
    // The names go into one block, each with its terminator, and an empty name closes it. With
    // master and pubs, used goes to 7 and then 12, and the closing zero at offset 12 makes 13
    // bytes.
    size_t size = 256, used = 0;
    auto* block = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, size, 0));
    if (!block) return;
    block[0] = 0;
    MssCatalogQuery q(r);
    char name[kMssNameRoom] = {};
    bool ok = true;
    // From version 70 on, the statement itself leaves out databases the login cannot enter; older
    // servers are asked through sp_databases.
    if (q.Run(c->serverVersion >= 70 ? "select name from master.dbo.sysdatabases where has_dbaccess(name) = 1"
                                     : "sp_databases")) {
        while (ok && q.NextResult()) {
            if (!q.Bind(1, NTBSTRINGBIND, kMssNameRoom, name)) break;
            while (q.NextRow()) {
                size_t length = strlen(name);
                // The name, its terminator and the closing empty name.
                if (used + length + 2 > size) {
                    // One step of 256 is enough because used stays below size and a name has at
                    // most 255 bytes. That holds while kMssNameRoom is no larger than 256.
                    auto* grown = static_cast<char*>(qsvm_HeapRealloc(r->hostHeap, block, size + 256));
                    if (!grown) {
                        ok = false;
                        break;
                    }
                    block = grown;
                    size += 256;
                }
                memcpy(block + used, name, length + 1);
                used += length + 1;
            }
        }
    }
    if (q.Failed()) ReportServerMessage(r);
    // Without a single name the block is freed and the result stays unset, rather than pointing at
    // an empty list.
    if (used == 0) {
        qsvm_HeapFree(r->hostHeap, block);
        return;
    }
    block[used] = 0;
    r->result = reinterpret_cast<intptr_t>(block);
}

// A negative number asks for the id of the object called name. Otherwise number is a table's
// object id, and the answer is the id of the column called name in it.
int32_t MssObjectIdOf(HostRequest* r, const char* name, int32_t number) {
    MssContext* c = ContextOf(r);
    if (!c || !c->workArea) return 0;
    std::string sql;
    if (number < 0) {
        // The name as the host wrote it; with an owner, both as names.
        if (r->ownerName && r->ownerName[0] && r->ownerName[0] != ' ')
            sql = "select object_id(" + MssQuoted(r, MssObjectName(r->ownerName, name).c_str()) + ")";
        else
            sql = "select object_id(" + MssQuoted(r, name) + ")";
    } else {
        // The column's name goes through the work area, which it may not
        // overrun.
        std::string quoted = MssQuoted(r, name);
        snprintf(c->workArea, kMssWorkAreaSize, "%s", quoted.c_str());
        char id[16];
        snprintf(id, sizeof id, "%lu", static_cast<unsigned long>(uint32_t(number)));
        sql = std::string("select colid from syscolumns where name = ") + c->workArea + " and id = " + id;
    }
    MssCatalogQuery q(r);
    // Each row's value is copied to answer, so the last row counts and no row leaves 0.
    DBINT value = 0, answer = 0;
    if (q.Run(sql)) {
        while (q.NextResult()) {
            if (!q.Bind(1, INTBIND, 0, &value)) break;
            while (q.NextRow()) answer = value;
        }
    }
    // A failure can also end in 0, so a caller that must tell it from an unknown name checks
    // returnCode, as MssViewSource does.
    if (q.Failed()) ReportServerMessage(r);
    return answer;
}

void MssObjectId(HostRequest* r) {
    if (!ConnectedContext(r)) return;
    r->result = MssObjectIdOf(r, r->statementText ? r->statementText : "", int32_t(r->requestArgs[1]));
}

// Needs no connection, since the list comes from kDefaults alone. It has 11 entries, the last an
// empty string.
void MssDefaultValueList(HostRequest* r) {
    HostList* list = qsvm_ListCreate(r->hostHeap, r->heapTag);
    if (!list) return;
    for (const DefaultExpression& d : kDefaults) {
        char* text = qsvm_HeapStrDup(r->hostHeap, d.keyword, r->heapTag);
        // Items are heap copies of the keywords. One that was not appended is freed by itself, as
        // the list does not know it; then the partial list is given up.
        if (!text || qsvm_ListAppend(list, text) != 0) {
            qsvm_HeapFree(r->hostHeap, text);
            qsvm_ListDestroyAll(list);
            return;
        }
    }
    r->result = reinterpret_cast<intptr_t>(list);
}
