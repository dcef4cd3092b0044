// Procedures and views: the procedures the host may call (of the current
// database and of master), a procedure's parameters, and the source text
// of procedures and views.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "dbcs.h"
#include "mss_catalog.h"
#include "mss_catalog_records.h"
#include "mss_context.h"
#include "mss_dispatch.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "mss_rpc.h"
#include "mss_source_text.h"
#include "qsvm/qsvm.h"

namespace {

// The procedure record's marks that its source text has been read (the
// return value is an int status).
constexpr uint32_t kReturnStatusHostType = kHostTypeInt;

// A procedure row of sp_stored_procedures.
struct ProcedureRow {
    std::string name;
    // Stays 0 when the name came without a semicolon.
    uint32_t number = 0;
    std::string owner;
};

// The procedures of the connection's current database; false when the
// statement failed (reported).
bool ReadProcedures(HostRequest* r, std::vector<ProcedureRow>& rows) {
    // Rows read before a failure stay in the vector; only the false return marks them as
    // incomplete.
    MssCatalogQuery q(r);
    char name[kMssNameRoom] = {}, owner[kMssNameRoom] = {};
    if (q.Run("exec sp_stored_procedures")) {
        while (q.NextResult()) {
            if (!q.Bind(3, NTBSTRINGBIND, kMssNameRoom, name) || !q.Bind(2, NTBSTRINGBIND, kMssNameRoom, owner)) break;
            while (q.NextRow()) {
                ProcedureRow row;
                row.owner = owner;
                // name;number
                const char* semicolon = strchr(name, ';');
                // The text byroyalty;2 gives name byroyalty and number 2. The number tells apart
                // procedures that share one name.
                row.name = semicolon ? std::string(name, size_t(semicolon - name)) : std::string(name);
                if (semicolon) {
                    char number[128] = {};
                    // The buffer starts zeroed and its last byte is left alone, so the digits are
                    // terminated however long the rest is.
                    strncpy(number, semicolon + 1, sizeof number - 1);
                    row.number = uint32_t(strtoul(number, nullptr, 10));
                }
                rows.push_back(std::move(row));
            }
        }
    }
    if (q.Failed()) {
        ReportServerMessage(r);
        return false;
    }
    return true;
}

HostProcedureItem* NewProcedure(HostRequest* r, const ProcedureRow& row, bool inMaster) {
    auto* p = MssNewRecord<HostProcedureItem>(r, 0);
    if (!p) return nullptr;
    MssCopyName(p->name, row.name.c_str());
    // The owner is a heap block of its own, which FreeProcedures gives back before the record.
    p->owner = qsvm_HeapStrDup(r->hostHeap, row.owner.c_str(), r->heapTag);
    p->number = row.number;
    p->inMaster = inMaster ? 1 : 0;
    return p;
}

void FreeProcedures(HostRequest* r, HostList* list) {
    // Frees what the items hold and the items themselves before the list, because destroying the
    // list does not reach the owner strings.
    for (HostListNode* n = list ? list->first : nullptr; n; n = n->next) {
        auto* p = static_cast<HostProcedureItem*>(n->item);
        qsvm_HeapFree(r->hostHeap, p->owner);
        qsvm_HeapFree(r->hostHeap, p);
    }
    qsvm_ListDestroy(list);
}

// Makes a database current; a failure is reported.
bool UseDatabase(HostRequest* r, const char* name) {
    EndDescribeOnly(r);
    if (dbuse(ConnectionOf(r), name) != FAIL) return true;
    ReportServerMessage(r);
    return false;
}

// Where a procedure of master is asked about, and back.
class InMaster {
public:
    // Works by scope: the constructor moves to master and the destructor moves back. With inMaster
    // false neither does anything. Callers check returnCode afterwards, because a constructor
    // cannot return the failure.
    InMaster(HostRequest* r, bool inMaster) : record_(r), used_(false) {
        if (!inMaster) return;
        const char* current = dbname(ConnectionOf(r));
        // The way back is settled before the switch, since dbname would answer master afterwards.
        // The record's own database name comes first, then the connection's. It is kept as a
        // string because the text behind dbname belongs to the library.
        back_ = r->databaseName && *r->databaseName ? r->databaseName : current ? current : "";
        // Stays false when the switch fails, and the destructor then leaves the connection where
        // it is.
        used_ = UseDatabase(r, "master");
    }
    ~InMaster() {
        if (!used_) return;
        // The record's answer stays; a failure to go back is reported when
        // there is none.
        int32_t code = record_->returnCode;
        // The code was taken before dbuse, so an earlier error of the request is kept. After a
        // good return with no error, the server's messages about the database change are thrown
        // away.
        if (dbuse(ConnectionOf(record_), back_.c_str()) == FAIL && code == 0) ReportServerMessage(record_);
        else if (code == 0) DiscardServerMessages(record_);
    }
    InMaster(const InMaster&) = delete;
    InMaster& operator=(const InMaster&) = delete;

private:
    HostRequest* record_;
    bool used_;
    std::string back_;
};

// The text of every row's first column, whole (by its data length), in a
// heap block that grows by 256 bytes; null on failure (reported).
char* GatherText(HostRequest* r, const std::string& sql, uint32_t tag, size_t* length) {
    // The block has room for size bytes, of which used hold text; one more is kept for the
    // terminator. If no row has text, the caller gets an empty string and length 0, not null.
    size_t size = 256, used = 0;
    auto* block = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, size, tag));
    if (!block) return nullptr;
    block[0] = 0;
    MssCatalogQuery q(r);
    bool ok = q.Run(sql);
    while (ok && q.NextResult()) {
        while (ok && q.NextRow()) {
            // The column is read by its data length and not through a bound buffer, so a long
            // piece of text is not cut and its trailing blanks stay. Joining the pieces depends on
            // that.
            DBINT n = dbdatlen(q.Connection(), 1);
            const uint8_t* data = dbdata(q.Connection(), 1);
            // A null or empty piece adds nothing and is passed over.
            if (n <= 0 || !data) continue;
            if (used + size_t(n) + 1 > size) {
                // Rounds the missing bytes up to whole steps of 256. With size 256, used 250 and a
                // piece of 255, 506 bytes are needed; 250 are missing, which is one step, so the
                // block grows to 512.
                size_t grown = size + ((used + size_t(n) + 1 - size + 255) / 256) * 256;
                auto* bigger = static_cast<char*>(qsvm_HeapRealloc(r->hostHeap, block, grown));
                if (!bigger) {
                    ok = false;
                    break;
                }
                block = bigger;
                size = grown;
            }
            memcpy(block + used, data, size_t(n));
            used += size_t(n);
            // The data comes without a terminator, so one is set after each piece; the growth test
            // has counted it.
            block[used] = 0;
        }
    }
    // Text gathered before a failure is dropped, so a caller does not mistake part of a source for
    // the whole.
    if (!ok || q.Failed()) {
        if (q.Failed()) ReportServerMessage(r);
        qsvm_HeapFree(r->hostHeap, block);
        return nullptr;
    }
    *length = used;
    return block;
}

// A new block (heap tag 0) of the text with its line breaks normalised.
char* NormalisedBlock(HostRequest* r, const char* text, size_t length) {
    std::string lines = MssNormalisedLines(text, length);
    // Sized from the normalised text, whose length may differ from the input's. The input stays
    // with the caller, who has to free it.
    auto* block = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, lines.size() + 1, 0));
    if (block) memcpy(block, lines.c_str(), lines.size() + 1);
    return block;
}

std::string ProcedureObject(HostRequest* r, const HostProcedureItem* p) {
    // Owner and name are joined first and then quoted together, because OBJECT_ID takes them as
    // one string.
    return MssQuoted(r, MssObjectName(p->owner, p->name).c_str());
}

// The source text of a procedure (heapTag), unformatted; null on failure.
char* ProcedureText(HostRequest* r, const HostProcedureItem* p, size_t* length) {
    // OBJECT_ID looks in the current database, so master has to be current while the text is read.
    // The object goes out of scope after GatherText has returned, and the old database comes back
    // then.
    InMaster master(r, p->inMaster != 0);
    // A failed switch ends here; otherwise the query would look in the wrong database.
    if (r->returnCode != 0) return nullptr;
    char number[16];
    snprintf(number, sizeof number, "%u", unsigned(p->number));
    return GatherText(r,
                      "select text  from dbo.syscomments where id = OBJECT_ID(" + ProcedureObject(r, p) +
                          ") and number = " + number,
                      r->heapTag, length);
}

// The host type of a parameter's server type; name is the descriptor's.
uint32_t ParameterHostType(int type, const char* name, int length) {
    // 55 and 63 are the decimal and numeric of older servers.
    constexpr int kOldDecimal = 55, kOldNumeric = 63;
    // Types of different sizes or ages share a host type: the money types and the old and new
    // exact numerics are all decimal to the host. MssProcedureParameters then fills in length,
    // precision and scale for those.
    switch (type) {
    case SQLDATETIM4:
    case SQLDATETIME:
    case SQLDATETIMN: return kHostTypeDateTime;
    case SQLFLT4: return kHostTypeReal;
    case SQLFLT8:
    case SQLFLTN: return kHostTypeDouble;
    case SQLBINARY:
        return strcasecmp(name, "timestamp") == 0 && length == 8 ? kHostTypeRowVersion : kHostTypeBinary;
    case SQLIMAGE:
    case SQLVARBINARY: return kHostTypeBinary;
    case SQLTEXT: return kHostTypeLongText;
    case kOldDecimal:
    case SQLMONEY:
    case kOldNumeric:
    case SQLDECIMAL:
    case SQLNUMERIC:
    case SQLMONEYN:
    case SQLMONEY4: return kHostTypeDecimal;
    case SQLINTN:
    case SQLINT4: return kHostTypeInt;
    case SQLINT2: return kHostTypeSmallint;
    case SQLINT1: return kHostTypeTinyint;
    case SQLBIT: return kHostTypeBit;
    // Character types come here, and so does a type without a case of its own.
    default: return kHostTypeChar;
    }
}

} // namespace

void MssProcedureList(HostRequest* r) {
    MssContext* c = ConnectedContext(r);
    if (!c) return;
    HostList* list = qsvm_ListCreate(r->hostHeap, 0);
    if (!list) return;
    std::vector<ProcedureRow> rows;
    bool ok = ReadProcedures(r, rows);
    for (const ProcedureRow& row : rows) {
        HostProcedureItem* p = NewProcedure(r, row, false);
        if (!p || qsvm_ListAppend(list, p) != 0) {
            qsvm_HeapFree(r->hostHeap, p);
            ok = false;
            break;
        }
    }
    // The second pass runs only if the first one succeeded and the connection does not hide system
    // procedures.
    if (ok && !c->hideSystemProcs) {
        // The system procedures of master. A pass that fails leaves the
        // current database's procedures as they are.
        std::vector<ProcedureRow> master;
        bool read = false;
        {
            // The inner block brings the old database back before the results are judged. A
            // failure to go back therefore shows in returnCode at the test below.
            InMaster in(r, true);
            read = r->returnCode == 0 && ReadProcedures(r, master);
        }
        if (read && r->returnCode == 0) {
            // Only the entries from the current database are compared. The limit keeps the search
            // from running into the rows of master appended during this loop.
            uint32_t before = qsvm_ListCount(list);
            for (const ProcedureRow& row : master) {
                // Name and number together identify a procedure here, and the owner is not
                // compared. When the current database is master itself, its rows match entries
                // that are already listed and add no second one.
                std::string key = row.name + ";" + std::to_string(row.number);
                bool seen = false;
                uint32_t i = 0;
                for (HostListNode* n = list->first; n && i < before && !seen; n = n->next, ++i) {
                    auto* p = static_cast<HostProcedureItem*>(n->item);
                    if (key == std::string(p->name) + ";" + std::to_string(p->number)) {
                        p->inMaster = 1;
                        seen = true;
                    }
                }
                if (seen) continue;
                HostProcedureItem* p = NewProcedure(r, row, true);
                if (!p || qsvm_ListAppend(list, p) != 0) {
                    qsvm_HeapFree(r->hostHeap, p);
                    break;
                }
            }
        } else if (qsvm_ListCount(list) != 0) {
            // The error of the master pass is cleared only when the first pass gave something to
            // show. With an empty list it stays, and the host gets the message and no result.
            r->returnCode = 0;
            r->messageText[0] = 0;
        }
    }
    if (!ok || qsvm_ListCount(list) == 0 || r->returnCode != 0) {
        FreeProcedures(r, list);
        return;
    }
    r->result = reinterpret_cast<intptr_t>(list);
}

void MssProcedureSource(HostRequest* r) {
    if (!ConnectedContext(r)) return;
    auto* p = reinterpret_cast<const HostProcedureItem*>(r->requestArgs[1]);
    if (!p) return LoadRequestMessage(r, kMssNeedsRecord);
    size_t length = 0;
    char* text = ProcedureText(r, p, &length);
    if (!text) return;
    // For a call the raw text goes out as it is, in the block tagged with the record's heapTag.
    // Otherwise the host gets a normalised copy and the raw block is freed.
    if (r->procedureCall) {
        r->result = reinterpret_cast<intptr_t>(text);
        return;
    }
    char* lines = NormalisedBlock(r, text, length);
    qsvm_HeapFree(r->hostHeap, text);
    r->result = reinterpret_cast<intptr_t>(lines);
}

void MssProcedureParameters(HostRequest* r) {
    // Done before the checks, so a request that fails leaves no descriptors of an earlier one
    // behind.
    qsvm_DescriptorsFree(r);
    if (!ConnectedContext(r)) return;
    auto* p = reinterpret_cast<HostProcedureItem*>(r->requestArgs[1]);
    if (!p) return LoadRequestMessage(r, kMssNeedsRecord);
    char* source = nullptr;
    const char* declarations = nullptr;   // from CREATE PROC on
    if (r->procedureCall) {
        size_t length = 0;
        // Fetched because the query on syscolumns below asks for nothing that tells outputs from
        // inputs; that has to be found in the declaration.
        source = ProcedureText(r, p, &length);
        if (!source) {
            // Without the text every parameter is taken as an input.
            r->returnCode = 0;
            r->messageText[0] = 0;
        } else {
            // A procedure whose text could be read is given a return value, its int status.
            p->returnHostType = kReturnStatusHostType;
            p->hasReturnValue = 1;
            // The source and, further down, each parameter name are put in upper case so that the
            // search ignores case. The text is a private copy, so it can be changed in place.
            DbcsStrUpper(source);
            // The shorter word also finds CREATE PROCEDURE. If neither is there the pointer stays
            // null, and no parameter is marked as output.
            declarations = strstr(source, "CREATE PROC");
        }
    }
    {
        // A second switch of its own: the one inside ProcedureText has already gone back, so the
        // two do not nest.
        InMaster master(r, p->inMaster != 0);
        char number[16];
        snprintf(number, sizeof number, "%u", unsigned(p->number));
        MssCatalogQuery q(r);
        char name[kMssNameRoom] = {};
        int16_t type = 0, length = 0, colid = 0, precision = 0, scale = 0;
        // A failed switch to master shows in returnCode, and the query is then not run.
        if (r->returnCode == 0 &&
            q.Run("select name, type, length, colid, prec, scale from dbo.syscolumns where id = OBJECT_ID(" +
                  ProcedureObject(r, p) + ") and number = " + number)) {
            while (q.NextResult()) {
                // Created with the first result set, before its rows, so a procedure without
                // parameters gets an empty list and not a missing one.
                if (!r->resultDescriptors && !(r->resultDescriptors = qsvm_ListCreate(r->hostHeap, r->heapTag))) break;
                if (!q.Bind(1, NTBSTRINGBIND, kMssNameRoom, name) || !q.Bind(2, SMALLBIND, 0, &type) ||
                    !q.Bind(3, SMALLBIND, 0, &length) || !q.Bind(4, SMALLBIND, 0, &colid) ||
                    !q.Bind(5, SMALLBIND, 0, &precision) || !q.Bind(6, SMALLBIND, 0, &scale))
                    break;
                while (q.NextRow()) {
                    // For a call the host names a parameter without its @.
                    const char* shown = r->procedureCall && name[0] ? name + 1 : name;
                    // For a call, @au_id is shown as au_id. The search in the source still uses
                    // the full name with its @.
                    HostColumnDef* d = MssNewColumn(r, shown);
                    if (!d || qsvm_ListAppend(r->resultDescriptors, d) != 0) {
                        MssFreeColumn(r, d);
                        break;
                    }
                    if (declarations) {
                        std::string upper = name;
                        DbcsStrUpper(upper.data());
                        const char* behind = MssFindParameter(declarations, upper.c_str());
                        // MssFindParameter gives the place behind the name, and only a positive
                        // answer from there marks an output; not finding the name leaves an input.
                        if (behind && ParamDeclaresOutput(behind) > 0) d->isOutput = 1;
                    }
                    // Widened with its sign first, so a length of -1 becomes 4294967295 and the
                    // host can still read it as -1.
                    d->length = uint32_t(int32_t(length));
                    d->columnNumber = uint32_t(int32_t(colid));
                    d->hostType = ParameterHostType(type, shown, length);
                    if (d->hostType == kHostTypeDecimal) {
                        // A decimal gets a fixed length of 19 in place of the server's byte
                        // length, and the server's precision and scale.
                        d->length = 19;
                        d->precision = uint32_t(precision);
                        d->scale = uint32_t(scale);
                    }
                }
            }
        }
        if (q.Failed()) ReportServerMessage(r);
    }
    // Freed only now because declarations points into this block and is used for each row.
    qsvm_HeapFree(r->hostHeap, source);
    // The answer is in resultDescriptors, so the result itself carries nothing.
    r->result = 0;
}

void MssViewSource(HostRequest* r) {
    if (!ConnectedContext(r)) return;
    // The -1 asks for an object id, not a column id.
    int32_t id = MssObjectIdOf(r, r->statementText ? r->statementText : "", -1);
    // Tested before the id, because a failed query can also give 0 and its message must not be
    // replaced by the one for an unknown object.
    if (r->returnCode != 0) return;
    if (id == 0) return MssLoadMessage(r, kMssNoObjectId);
    char number[16];
    snprintf(number, sizeof number, "%ld", static_cast<long>(id));
    size_t length = 0;
    // The text of that object, whoever asks.
    char* text = GatherText(r, std::string("select text from dbo.syscomments where id = ") + number, 0, &length);
    if (!text) return;
    long at = MssViewQueryOffset(text);
    // A negative offset means no query was found, and the host then gets an empty text. Otherwise
    // the text from the offset on is used: with length 40 and offset 17, the last 23 bytes.
    const char* query = at < 0 ? "" : text + at;
    char* lines = NormalisedBlock(r, query, at < 0 ? 0 : length - size_t(at));
    // Freed after the copy is made, since query points into this block.
    qsvm_HeapFree(r->hostHeap, text);
    r->result = reinterpret_cast<intptr_t>(lines);
}
