// Running the catalog's statements, and the names that go into them.
#include <cstring>
#include <iterator>

#include "mss_catalog.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "qsvm/qsvm.h"
#include "qsvm/sql_quote.h"
#include "w32/mbstring.h"

MssCatalogQuery::MssCatalogQuery(HostRequest* r) : record_(r), dbproc_(ConnectionOf(r)) {}

// The rows left are skipped, not read: reading them would write into the
// variables they were bound to, which a caller declares after the query
// and which are gone by now.
MssCatalogQuery::~MssCatalogQuery() {
    if (!sent_ || done_) return;
    dbcanquery(dbproc_);
    for (RETCODE rc = dbresults(dbproc_); rc != NO_MORE_RESULTS && rc != FAIL; rc = dbresults(dbproc_))
        dbcanquery(dbproc_);
}

bool MssCatalogQuery::Run(const std::string& text) {
    // Describe-only mode would describe the statement rather than run it.
    EndDescribeOnly(record_);
    dbcmd(dbproc_, text.c_str());
    if (dbsqlexec(dbproc_) == FAIL) {
        failed_ = true;
        return false;
    }
    sent_ = true;
    // An error the server sent with the batch fails it; the message stays
    // for the report. Anything milder is dropped.
    if (MssQueuedMessage* m = TakeWorstMessage(record_)) {
        if (m->severity > 10) {
            failed_ = true;
            return false;
        }
        FreeQueuedMessage(MessageSlotOf(record_), m);
    }
    return true;
}

bool MssCatalogQuery::NextResult(bool withRows) {
    if (!sent_ || done_) return false;
    // What is left of the result before is read away first.
    ReadAllRows(dbproc_);
    for (;;) {
        RETCODE rc = dbresults(dbproc_);
        if (rc == NO_MORE_RESULTS) {
            done_ = true;
            return false;
        }
        if (rc == FAIL) {
            failed_ = true;
            done_ = true;
            return false;
        }
        if (!withRows || (dbcmdrow(dbproc_) == SUCCEED && dbrows(dbproc_) == SUCCEED)) return true;
        ReadAllRows(dbproc_);
    }
}

bool MssCatalogQuery::Bind(int column, int type, DBINT length, void* target) {
    if (dbbind(dbproc_, column, type, length, static_cast<uint8_t*>(target)) != FAIL) return true;
    failed_ = true;
    return false;
}

bool MssCatalogQuery::NextRow() {
    STATUS s = dbnextrow(dbproc_);
    if (s == NO_MORE_ROWS) return false;
    if (s == FAIL) {
        rowFailed_ = true;
        return false;
    }
    return true;
}

void MssCatalogQuery::SkipRows() { ReadAllRows(dbproc_); }

std::string MssQuoted(HostRequest* r, const char* text) {
    if (!text) return "''";
    char* copy = nullptr;
    std::string out;
    if (qsvm_SqlQuote(r, text, &copy) == 0 && copy) {
        out = copy;
        qsvm_HeapFree(r->hostHeap, copy);
    } else {
        // Without the host's copy the quotes are doubled here.
        qsvm_AppendEscaped(out, text, '\'');
    }
    return "'" + out + "'";
}

std::string MssBracketed(const char* name) { return qsvm_Quoted(name ? name : "", '['); }

std::string MssPatternOf(const char* name) {
    std::string out;
    for (const char* p = name ? name : ""; *p; ++p) {
        // A double-byte character is copied whole: its trail byte may be
        // "_" or "[", which are not wildcards there.
        if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && _ismbbtrail(static_cast<unsigned char>(p[1]))) {
            out.append(p, 2);
            ++p;
        } else if (*p == '%' || *p == '_' || *p == '[') {
            out += std::string("[") + *p + "]";
        } else {
            out += *p;
        }
    }
    return out;
}

std::string MssObjectName(const char* owner, const char* name) {
    if (owner && *owner) return MssBracketed(owner) + "." + MssBracketed(name);
    return MssBracketed(name);
}

const char* MssKeyOwner(const HostRequest* r) {
    if (r->ownerName && *r->ownerName) return r->ownerName;
    if (r->userName && *r->userName) return r->userName;
    return nullptr;
}
