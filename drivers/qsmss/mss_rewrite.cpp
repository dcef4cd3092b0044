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

namespace {

// The reading of one exec statement into the four texts of its batch.
class ExecReader {
public:
    ExecReader(const char* text, const ParamTypeLookup& lookup, ExecRewrite& out)
        : p_(text), lookup_(lookup), out_(out) {}

    // The exec keyword and the procedure name, or a return-status variable,
    // its "=" and the name. False when the text cannot be read.
    bool ReadHead(std::string* procedure);
    // The rest as it stands, when only the status is wanted.
    void CopyRest();
    // The arguments, each output one given a variable of its own. False
    // when the text cannot be read so.
    bool ReadArguments(const std::string& procedure);
    // The finished texts; false when nothing was declared.
    bool Finish();

private:
    // Where the arguments' reading stands.
    enum State { kArgument, kAfterName, kValue, kAfterValue, kAfterOutput };

    int32_t Token(std::string& t) {
        int32_t length = NextExecToken(&p_, nullptr);
        if (length > 0) {
            t.assign(p_, size_t(length));
            p_ += length;
        }
        return length;
    }
    void Copy(const std::string& t) {
        out_.execText += t;
        out_.execText += ' ';
    }
    void Declare(const std::string& variable, const std::string& type);
    void Output(const std::string& owner, const std::string& name, const std::string& parameter,
                const std::string& value, bool variable);

    const char* p_;
    const ParamTypeLookup& lookup_;
    ExecRewrite& out_;
    int counter_ = 0;
    bool declared_ = false;
    std::string declaredNames_ = ",";
};

void ExecReader::Declare(const std::string& variable, const std::string& type) {
    // A variable named twice is declared once.
    std::string key = variable;
    _strlwr(key.data());
    if (declaredNames_.find("," + key + ",") != std::string::npos) return;
    declaredNames_ += key + ",";
    out_.declareText += variable + " " + type + ", ";
    out_.resultText += variable + ", ";
    declared_ = true;
}

bool ExecReader::ReadHead(std::string* procedure) {
    std::string t;
    Token(t); // exec or execute
    Copy(t);
    Token(t);
    if (t[0] != '@') {
        *procedure = t;
        Copy(t);
        return true;
    }
    ++counter_;
    Declare(t, "int");
    Copy(t);
    int32_t n = Token(t); // normally "="
    if (n < 0) return false;
    if (n > 0) {
        Copy(t);
        if ((n = Token(t)) < 0) return false;
        if (n > 0) {
            *procedure = t;
            Copy(t);
        }
    }
    return true;
}

void ExecReader::CopyRest() {
    const char* rest = p_;
    if (NextExecToken(&rest, nullptr) != 0) out_.execText += rest;
    out_.execText += ' ';
}

// An output argument: a variable passes as it is; a value is assigned to
// a numbered variable first. Each is declared with the parameter's type.
void ExecReader::Output(const std::string& owner, const std::string& name, const std::string& parameter,
                        const std::string& value, bool variable) {
    std::string target = value;
    if (!variable) {
        char numbered[16];
        snprintf(numbered, sizeof numbered, "@P%03d", counter_);
        target = numbered;
        out_.assignText += target + " = " + value + ", ";
    }
    std::string type = lookup_ ? lookup_(owner, name, parameter) : std::string();
    Declare(target, type.empty() ? "int" : type);
    out_.execText += target + " output ";
}

bool ExecReader::ReadArguments(const std::string& procedure) {
    // The owner (the segment before the name's last point) and the name,
    // for the parameters' types.
    std::string owner, name = procedure;
    if (size_t dot = procedure.rfind('.'); dot != std::string::npos) {
        name = procedure.substr(dot + 1);
        std::string before = procedure.substr(0, dot);
        size_t previous = before.rfind('.');
        owner = previous == std::string::npos ? before : before.substr(previous + 1);
    }
    State state = kArgument;
    std::string t, parameter, value;
    bool variable = false;
    for (;;) {
        int32_t n = Token(t);
        if (n < 0) return false;
        if (n == 0) break;
        switch (state) {
        case kArgument:
            if (++counter_ >= kMaxParameterCounter) return false;
            if (t[0] == '@') {
                parameter = t;
                state = kAfterName;
            }
            Copy(t);
            break;
        case kAfterName:
            if (t.size() != 1 || (t != "," && t != "=")) return false;
            state = t == "," ? kArgument : kValue;
            Copy(t);
            break;
        case kValue:
            value = t;
            variable = t[0] == '@';
            state = kAfterValue;
            break;
        case kAfterValue:
            state = kAfterOutput;
            if (t == ",") {
                if (variable) return false;
                out_.execText += value + ", ";
                state = kArgument;
            } else if (EqualNoCase(t, "output") || EqualNoCase(t, "out")) {
                Output(owner, name, parameter, value, variable);
            } else {
                return false;
            }
            break;
        case kAfterOutput:
            if (t != ",") return false;
            Copy(t);
            state = kArgument;
            break;
        }
    }
    if (state == kValue) return false;
    if (state == kAfterValue) {
        // The statement ended after an input value.
        if (variable) return false;
        out_.execText += value + " ";
    }
    return true;
}

bool ExecReader::Finish() {
    if (!declared_) return false;
    out_.declareText = "DECLARE " + out_.declareText;
    EndList(out_.declareText);
    out_.resultText = "SELECT " + out_.resultText;
    EndList(out_.resultText);
    if (!out_.assignText.empty()) {
        out_.assignText = "SELECT " + out_.assignText;
        EndList(out_.assignText);
    }
    return true;
}

} // namespace

bool RewriteExecText(const char* text, const ParamTypeLookup& lookup, ExecRewrite& out) {
    out = ExecRewrite{};
    if (!text) return false;
    // The statement is rewritten only for a return-status variable or an
    // output argument.
    const char* probe = text;
    int32_t n = NextExecToken(&probe, nullptr);
    if (n <= 0) return false;
    probe += n;
    n = NextExecToken(&probe, nullptr);
    if (n <= 0) return false;
    const bool status = *probe == '@';
    probe += n;
    const bool outputs = NextExecToken(&probe, "out") > 0;
    if (!status && !outputs) return false;

    ExecReader reader(text, lookup, out);
    std::string procedure;
    if (!reader.ReadHead(&procedure)) return false;
    if (!outputs) reader.CopyRest();
    else if (!reader.ReadArguments(procedure)) return false;
    return reader.Finish();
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
