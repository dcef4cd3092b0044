// Running the catalog's statements, and the names that go into them.
#include <cstring>
#include <iterator>

#include "mss_catalog.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "qsvm/qsvm.h"

MssCatalogQuery::MssCatalogQuery(HostRequest* r) : record_(r), dbproc_(ConnectionOf(r)) {}

MssCatalogQuery::~MssCatalogQuery() {
    if (!sent_ || done_) return;
    ReadAllRows(dbproc_);
    for (RETCODE rc = dbresults(dbproc_); rc != NO_MORE_RESULTS && rc != FAIL; rc = dbresults(dbproc_))
        ReadAllRows(dbproc_);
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
        for (const char* p = text; *p; ++p) {
            out += *p;
            if (*p == '\'') out += '\'';
        }
    }
    return "'" + out + "'";
}

std::string MssBracketed(const char* name) {
    std::string out = "[";
    for (const char* p = name ? name : ""; *p; ++p) {
        out += *p;
        if (*p == ']') out += ']';
    }
    return out + "]";
}

std::string MssPatternOf(const char* name) {
    std::string out;
    for (const char* p = name ? name : ""; *p; ++p) {
        if (*p == '%' || *p == '_' || *p == '[') out += std::string("[") + *p + "]";
        else out += *p;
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

namespace {

const char* const kCatalogTables[] = {"qscattbl", "qscatcol", "qscatedt", "qscatfmt", "qscatvld"};

struct CatalogColumn {
    const char* column;
    const char* table;
};

// Every column of the five catalog tables as their creation texts make
// them.
const CatalogColumn kCatalogColumns[] = {
    {"qst_tnam", "qscattbl"}, {"qst_tid", "qscattbl"},  {"qst_ownr", "qscattbl"}, {"qst_cmnt", "qscattbl"},
    {"qsd_fhgt", "qscattbl"}, {"qsd_fwgt", "qscattbl"}, {"qsd_fitl", "qscattbl"}, {"qsd_funl", "qscattbl"},
    {"qsd_fchr", "qscattbl"}, {"qsd_fptc", "qscattbl"}, {"qsd_ffce", "qscattbl"}, {"qsh_fhgt", "qscattbl"},
    {"qsh_fwgt", "qscattbl"}, {"qsh_fitl", "qscattbl"}, {"qsh_funl", "qscattbl"}, {"qsh_fchr", "qscattbl"},
    {"qsh_fptc", "qscattbl"}, {"qsh_ffce", "qscattbl"}, {"qsl_fhgt", "qscattbl"}, {"qsl_fwgt", "qscattbl"},
    {"qsl_fitl", "qscattbl"}, {"qsl_funl", "qscattbl"}, {"qsl_fchr", "qscattbl"}, {"qsl_fptc", "qscattbl"},
    {"qsl_ffce", "qscattbl"}, {"qsc_tnam", "qscatcol"}, {"qsc_tid", "qscatcol"},  {"qsc_ownr", "qscatcol"},
    {"qsc_cnam", "qscatcol"}, {"qsc_cid", "qscatcol"},  {"qsc_cmnt", "qscatcol"}, {"qsc_labl", "qscatcol"},
    {"qsc_lpos", "qscatcol"}, {"qsc_hdr", "qscatcol"},  {"qsc_hpos", "qscatcol"}, {"qsc_jtfy", "qscatcol"},
    {"qsc_mask", "qscatcol"}, {"qsc_case", "qscatcol"}, {"qsc_hght", "qscatcol"}, {"qsc_wdth", "qscatcol"},
    {"qsc_ptrn", "qscatcol"}, {"qsc_bmap", "qscatcol"}, {"qsc_init", "qscatcol"}, {"qsc_edit", "qscatcol"},
    {"qsc_tag", "qscatcol"},  {"qse_name", "qscatedt"}, {"qse_seqn", "qscatedt"}, {"qse_type", "qscatedt"},
    {"qse_flag", "qscatedt"}, {"qse_work", "qscatedt"}, {"qse_edit", "qscatedt"}, {"qse_cntr", "qscatedt"},
    {"qsf_name", "qscatfmt"}, {"qsf_frmt", "qscatfmt"}, {"qsf_type", "qscatfmt"}, {"qsf_cntr", "qscatfmt"},
    {"qsv_name", "qscatvld"}, {"qsv_vald", "qscatvld"}, {"qsv_type", "qscatvld"}, {"qsv_cntr", "qscatvld"},
    {"qsv_msg", "qscatvld"},
};
static_assert(std::size(kCatalogColumns) == 61);

} // namespace

bool MssIsCatalogTableName(const char* name) {
    if (!name) return false;
    for (const char* t : kCatalogTables)
        if (strcmp(name, t) == 0) return true;
    return false;
}

bool MssIsCatalogColumnName(const char* column, const char* table) {
    if (!column || !table) return false;
    for (const CatalogColumn& c : kCatalogColumns)
        if (strcmp(column, c.column) == 0 && strcmp(table, c.table) == 0) return true;
    return false;
}
