#include "mss_rewrite.h"

#include <cstdio>
#include <cstring>

#include "dblib/dblib.h"
#include "mss_catalog.h"
#include "mss_context.h"
#include "mss_dispatch.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_types.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"

namespace {

bool IsExecBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A plain word ends at a space, "=", "," or the end (tabs and line ends do
// not end it).
const char* PlainWordEnd(const char* q) {
    while (*q && *q != ' ' && *q != '=' && *q != ',') ++q;
    return q;
}

// The end of the token at p, or null for a quoted token never closed.
const char* TokenEnd(const char* p) {
    if (*p == '=' || *p == ',') return p + 1;
    const char* q = p;
    if (q[0] == '\'' && q[1] != '\'') {
        // Closed by a quote neither preceded nor followed by another, or by
        // a blank behind a quote and before a comma.
        for (++q;; ++q) {
            if (!*q) return nullptr;
            if (*q == '\'' && q[-1] != '\'' && q[1] != '\'') {
                ++q;
                break;
            }
            if (*q == ' ' && q[-1] == '\'' && q[1] == ',') break;
        }
    } else if (q[0] == '"' && q[1] != '"') {
        for (++q;; ++q) {
            if (!*q) return nullptr;
            if (*q == '"' && q[1] == '"') {
                ++q;
                continue;
            }
            if (*q == '"') {
                ++q;
                break;
            }
        }
    }
    // After its closing quote a token goes on as a plain word.
    return PlainWordEnd(q);
}

bool EqualNoCase(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

// The final ", " of a list becomes a blank.
void EndList(std::string& text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ", ") == 0) text.erase(text.size() - 2, 1);
}

// A rewrite stops being possible when the counter of parameter variables
// would need more than three digits.
constexpr int kMaxParameterCounter = 1000;

} // namespace

int32_t NextExecToken(const char** position, const char* keyword) {
    const char* p = *position;
    for (;;) {
        while (*p && IsExecBlank(*p)) ++p;
        *position = p;
        if (!*p) return 0;
        const char* end = TokenEnd(p);
        if (!end) return -1;
        int32_t length = int32_t(end - p);
        if (!keyword) return length;
        size_t k = strlen(keyword);
        if (size_t(length) >= k && _strnicmp(p, keyword, k) == 0) return length;
        p = end;
        if (*p == '=' || *p == ',') ++p;
    }
}

bool RewriteExecText(const char* text, const ParamTypeLookup& lookup, ExecRewrite& out) {
    out = ExecRewrite{};
    if (!text) return false;
    const char* p = text;
    // The exec keyword and the procedure name or a return-status variable.
    int32_t n = NextExecToken(&p, nullptr);
    if (n <= 0) return false;
    const char* probe = p + n;
    n = NextExecToken(&probe, nullptr);
    if (n <= 0) return false;
    const bool status = *probe == '@';
    probe += n;
    const bool outputs = NextExecToken(&probe, "out") > 0;
    if (!status && !outputs) return false;

    int counter = 0;
    bool declared = false;
    std::string declaredNames = ",";
    std::string procedure;
    auto token = [&](std::string& t) {
        int32_t length = NextExecToken(&p, nullptr);
        if (length > 0) {
            t.assign(p, size_t(length));
            p += length;
        }
        return length;
    };
    auto copy = [&](const std::string& t) {
        out.execText += t;
        out.execText += ' ';
    };
    auto declare = [&](const std::string& variable, const std::string& type) {
        // A variable named twice is declared once.
        std::string key = variable;
        _strlwr(key.data());
        if (declaredNames.find("," + key + ",") != std::string::npos) return;
        declaredNames += key + ",";
        out.declareText += variable + " " + type + ", ";
        out.resultText += variable + ", ";
        declared = true;
    };

    std::string t;
    token(t); // exec or execute
    copy(t);
    token(t);
    if (t[0] == '@') {
        ++counter;
        declare(t, "int");
        copy(t);
        if ((n = token(t)) < 0) return false; // normally "="
        if (n > 0) {
            copy(t);
            if ((n = token(t)) < 0) return false;
            if (n > 0) {
                procedure = t;
                copy(t);
            }
        }
    } else {
        procedure = t;
        copy(t);
    }

    if (!outputs) {
        // Only the status is wanted: the arguments stay as they are.
        const char* rest = p;
        if (NextExecToken(&rest, nullptr) != 0) out.execText += rest;
        out.execText += ' ';
    } else {
        // The owner (the segment before the name's last point) and the
        // name, for the parameters' types.
        std::string owner, name = procedure;
        if (size_t dot = procedure.rfind('.'); dot != std::string::npos) {
            name = procedure.substr(dot + 1);
            std::string before = procedure.substr(0, dot);
            size_t previous = before.rfind('.');
            owner = previous == std::string::npos ? before : before.substr(previous + 1);
        }
        int state = 1;
        std::string parameter, value;
        bool variable = false;
        for (;;) {
            n = token(t);
            if (n < 0) return false;
            if (n == 0) break;
            switch (state) {
            case 1:
                if (++counter >= kMaxParameterCounter) return false;
                if (t[0] == '@') {
                    parameter = t;
                    state = 2;
                }
                copy(t);
                break;
            case 2:
                if (t.size() != 1 || (t != "," && t != "=")) return false;
                state = t == "," ? 1 : 3;
                copy(t);
                break;
            case 3:
                value = t;
                variable = t[0] == '@';
                state = 4;
                break;
            case 4:
                state = 5;
                if (t == ",") {
                    if (variable) return false;
                    out.execText += value + ", ";
                    state = 1;
                } else if (EqualNoCase(t, "output") || EqualNoCase(t, "out")) {
                    std::string target = value;
                    if (!variable) {
                        char numbered[16];
                        snprintf(numbered, sizeof numbered, "@P%03d", counter);
                        target = numbered;
                        out.assignText += target + " = " + value + ", ";
                    }
                    std::string type = lookup ? lookup(owner, name, parameter) : std::string();
                    declare(target, type.empty() ? "int" : type);
                    out.execText += target + " output ";
                } else {
                    return false;
                }
                break;
            default:
                if (t != ",") return false;
                copy(t);
                state = 1;
                break;
            }
        }
        if (state == 3) return false;
        if (state == 4) {
            // The statement ended after an input value.
            if (variable) return false;
            out.execText += value + " ";
        }
    }
    if (!declared) return false;
    out.declareText = "DECLARE " + out.declareText;
    EndList(out.declareText);
    out.resultText = "SELECT " + out.resultText;
    EndList(out.resultText);
    if (!out.assignText.empty()) {
        out.assignText = "SELECT " + out.assignText;
        EndList(out.assignText);
    }
    return true;
}

intptr_t RewriteBuffers(HostRequest* r, MssContext* c, int mode) {
    char** buffers[] = {&c->procDeclareText, &c->procAssignText, &c->procExecText, &c->procResultText};
    if (mode == 1) {
        for (char** b : buffers) {
            *b = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, c->procTextSize, 0));
            if (!*b) {
                RewriteBuffers(r, c, 2);
                return -1;
            }
            memset(*b, ' ', c->procTextSize);
            (*b)[c->procTextSize - 1] = 0;
        }
        return intptr_t(c->procTextSize);
    }
    for (char** b : buffers) {
        if (*b) qsvm_HeapFree(r->hostHeap, *b);
        *b = nullptr;
    }
    c->flags &= uint8_t(~(kMssProcAssigns | kMssProcRewritten));
    return -1;
}

void LookupParamType(HostRequest* r, const char* procedure, const char* parameter) {
    r->result = 0;
    MssContext* c = ContextOf(r);
    MssHandler objectId = MssFindHandler(59);
    if (!c || !c->workArea || !objectId || !procedure || !parameter) return;
    PDBPROCESS dbproc = ConnectionOf(r);

    // The procedure's object id from request 59 (-1: an object's id of the
    // name, with ownerName as its owner). Its fields are borrowed and given
    // back; a lookup that fails is no failure of the request.
    std::string name = procedure;
    char* text = r->statementText;
    intptr_t number = r->requestArgs[1];
    int32_t code = r->requestCode;
    r->statementText = name.data();
    r->requestArgs[1] = -1;
    r->requestCode = 59;
    objectId(r);
    intptr_t id = r->returnCode == 0 ? r->result : 0;
    r->statementText = text;
    r->requestArgs[1] = number;
    r->requestCode = code;
    r->result = 0;
    if (r->returnCode != 0) {
        r->returnCode = 0;
        r->messageText[0] = 0;
        DiscardServerMessages(r);
    }
    if (id == 0) return;

    char* quoted = nullptr;
    if (qsvm_SqlQuote(r, parameter, &quoted) != 0) return;
    std::string query_text = "select type, length, prec, scale from syscolumns where id = " +
                             std::to_string(uint32_t(id)) + " and name = '" + quoted + "'";
    qsvm_HeapFree(r->hostHeap, quoted);
    DBSMALLINT type = 0, length = 0, precision = 0, scale = 0;
    bool found = false;
    MssCatalogQuery query(r);
    if (query.Run(query_text)) {
        while (query.NextResult()) {
            if (!query.Bind(1, SMALLBIND, 0, &type) || !query.Bind(2, SMALLBIND, 0, &length) ||
                !query.Bind(3, SMALLBIND, 0, &precision) || !query.Bind(4, SMALLBIND, 0, &scale))
                break;
            // The last row counts.
            while (query.NextRow()) found = true;
        }
    }
    if (query.Failed()) {
        dbcancel(dbproc);
        DiscardServerMessages(r);
        return;
    }
    uint32_t typeCode = found ? TypeCodeForToken(type) : 0;
    if (typeCode == 0) return;
    uint32_t lengthArg = typeCode == 18 || typeCode == 19 ? (uint32_t(uint16_t(scale)) << 16) + uint16_t(precision)
                                                         : uint32_t(uint16_t(length));
    if (FormatTypeName(typeCode, lengthArg, c->workArea, kMssWorkAreaSize)) r->result = reinterpret_cast<intptr_t>(c->workArea);
}

void RewriteExecStatement(HostRequest* r, const char* text) {
    MssContext* c = ContextOf(r);
    if (!c || !text) return;
    c->flags &= uint8_t(~(kMssProcAssigns | kMssProcRewritten));
    while (IsExecBlank(*text)) ++text;
    auto lookup = [r](const std::string& owner, const std::string& name, const std::string& parameter) {
        // The owner stands in ownerName for the lookup only.
        char* kept = r->ownerName;
        std::string ownerText = owner;
        r->ownerName = owner.empty() ? nullptr : ownerText.data();
        LookupParamType(r, name.c_str(), parameter.c_str());
        r->ownerName = kept;
        std::string type = r->result ? reinterpret_cast<const char*>(r->result) : "";
        r->result = 0;
        return type;
    };
    ExecRewrite batch;
    if (!RewriteExecText(text, lookup, batch)) return;
    // Each buffer holds its text whatever the statement's length.
    size_t size = strlen(text) + 255;
    for (const std::string* t : {&batch.declareText, &batch.assignText, &batch.execText, &batch.resultText})
        while (size <= t->size()) size *= 2;
    c->procTextSize = uint32_t(size);
    if (RewriteBuffers(r, c, 1) < 0) return;
    memcpy(c->procDeclareText, batch.declareText.c_str(), batch.declareText.size() + 1);
    memcpy(c->procAssignText, batch.assignText.c_str(), batch.assignText.size() + 1);
    memcpy(c->procExecText, batch.execText.c_str(), batch.execText.size() + 1);
    memcpy(c->procResultText, batch.resultText.c_str(), batch.resultText.size() + 1);
    c->flags |= kMssDirectExec | kMssProcRewritten;
    if (!batch.assignText.empty()) c->flags |= kMssProcAssigns;
}

void ExecRunRewritten(HostRequest* r, const char*) {
    MssContext* c = ContextOf(r);
    if (!c || !c->procExecText) return;
    PDBPROCESS dbproc = ConnectionOf(r);
    dbcmd(dbproc, c->procDeclareText);
    if (c->flags & kMssProcAssigns) dbcmd(dbproc, c->procAssignText);
    dbcmd(dbproc, c->procExecText);
    dbcmd(dbproc, c->procResultText);
    if (dbsqlexec(dbproc) == FAIL || TakeWorstMessage(r)) {
        CancelAndFlush(r);
        ReportServerMessage(r);
        RewriteBuffers(r, c, 2);
        return;
    }
    // Results without columns are read away; the first with columns (the
    // procedure's first result set, or the row of the output values) stays
    // pending for the describe and fetch.
    for (;;) {
        RETCODE rc = dbresults(dbproc);
        if (rc == NO_MORE_RESULTS) break;
        if (rc == FAIL) {
            CancelAndFlush(r);
            ReportServerMessage(r);
            break;
        }
        if (dbnumcols(dbproc) != 0) break;
        ReadAllRows(dbproc);
    }
    RewriteBuffers(r, c, 2);
}
