// The client calls: the library and its handlers, login records and
// connections, options, the command buffer, the batch (sent to the
// connection's worker) and remote procedure calls. Reading the results
// back is in results.cpp.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "connection.h"
#include "internal.h"
#include "reader.h"

struct LOGINREC {
    std::string host, user, password, app, language;
    bool secure = false;
    uint16_t packet = 0;
};

using namespace dblib::client;

namespace {

std::mutex g_mutex;                  // the handlers, the limit and the open set
DBERRHANDLE_PROC g_err = nullptr;
DBMSGHANDLE_PROC g_msg = nullptr;
int16_t g_maxprocs = 25;
// A plain object, destroyed when the library is freed: the driver loads and
// frees the library, and a set allocated here would be lost each time.
std::set<DBPROCESS*> g_open;

DBERRHANDLE_PROC err_handler() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_err;
}

DBMSGHANDLE_PROC msg_handler() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_msg;
}

} // namespace

namespace dblib::client {

// Hands a message or error to the installed handler; the handler's answer
// for errors, INT_CANCEL without one.
int deliver(DBPROCESS* dbproc, const dblib::Message& m) {
    if (m.kind == dblib::kLibraryError) {
        DBERRHANDLE_PROC h = err_handler();
        return h ? h(dbproc, m.severity, m.number, -1, m.text.c_str(), nullptr) : INT_CANCEL;
    }
    if (DBMSGHANDLE_PROC h = msg_handler()) {
        std::string server = dbproc && dbproc->session ? dbserver::server_name(*dbproc->session) : "";
        h(dbproc, m.number, m.state, m.severity, m.text.c_str(), server.c_str(), m.proc.c_str(),
          static_cast<DBUSMALLINT>(m.line));
    }
    return 0;
}

void deliver_all(DBPROCESS* dbproc, const std::vector<dblib::Message>& messages) {
    for (const dblib::Message& m : messages) deliver(dbproc, m);
}

int library_error(DBPROCESS* dbproc, int number, int severity, const char* text) {
    return deliver(dbproc, dblib::library_error(number, severity, text));
}

// The end of the current result's rows, when it has been read: its
// messages go to the handler, its count is the connection's.
bool take_end(DBPROCESS* d) {
    std::optional<dblib::ResultEnd> end = d->reader->take_end();
    if (!end) return false;
    deliver_all(d, end->messages);
    d->last_count = end->count;
    return end->failed;
}

bool is_char(int type) { return type == SQLCHAR || type == SQLVARCHAR || type == SQLTEXT; }
bool is_binary(int type) { return type == SQLBINARY || type == SQLVARBINARY || type == SQLIMAGE; }

} // namespace dblib::client

namespace {

bool results_pending(DBPROCESS* d) {
    dblib::ResultReader& r = *d->reader;
    if (r.sent()) return true;
    if (!r.active()) return false;
    // A failed result lets the next batch go; the rest is read away.
    if (const dblib::ResultHead* h = r.head(); h && h->failed) return false;
    bool pending = r.pending();
    take_end(d);
    return pending;
}

// Reads away what is left of the batch.
void drop_reply(DBPROCESS* d) {
    d->reader->drain();
    d->binds.clear();
}

// Refuses a new operation while results are unread; otherwise drops the
// reply read last.
bool ready_for_new_operation(DBPROCESS* d) {
    if (results_pending(d)) {
        library_error(d, SQLERPND, EXPROGRAM,
                      "Attempt to initiate a new SQL Server operation with results pending.");
        return false;
    }
    drop_reply(d);
    return true;
}

bool digits_only(const char* s) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Empties the command buffer; what it held (a statement may carry a
// password) is overwritten first.
void wipe_buffer(DBPROCESS* d) {
    // Every request of a driver frees the buffer, most of them empty.
    if (d->buffer.empty()) return;
    explicit_bzero(d->buffer.data(), d->buffer.size());
    d->buffer.clear();
}

void append_command(DBPROCESS* d, std::string_view text) {
    if (d->buffer_sent) {
        wipe_buffer(d);
        d->buffer_sent = false;
    }
    d->buffer += text;
}

} // namespace

namespace dblib {

Session* session_for_new_operation(DBPROCESS* d) {
    if (!d || d->dead || !ready_for_new_operation(d)) return nullptr;
    return d->session.get();
}

int deliver_message(DBPROCESS* d, const Message& m) { return deliver(d, m); }
} // namespace dblib

// Library and handlers.

const char* dbinit(void) { return "DB-Library version 6.50 (embedded server)"; }

void dbexit(void) {
    std::vector<DBPROCESS*> open;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        open.assign(g_open.begin(), g_open.end());
    }
    for (DBPROCESS* d : open) dbclose(d);
}

DBERRHANDLE_PROC dberrhandle(DBERRHANDLE_PROC handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DBERRHANDLE_PROC old = g_err;
    g_err = handler;
    return old;
}

DBMSGHANDLE_PROC dbmsghandle(DBMSGHANDLE_PROC handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DBMSGHANDLE_PROC old = g_msg;
    g_msg = handler;
    return old;
}

RETCODE dbsetmaxprocs(int16_t maxprocs) {
    if (maxprocs < 1) return FAIL;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_maxprocs = maxprocs;
    return SUCCEED;
}

int16_t dbgetmaxprocs(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_maxprocs;
}

// Login records and connections.

PLOGINREC dblogin(void) { return new (std::nothrow) LOGINREC; }

void dbfreelogin(PLOGINREC login) {
    if (!login) return;
    // The password does not stay in freed memory.
    std::fill(login->password.begin(), login->password.end(), '\0');
    delete login;
}

RETCODE dbsetlname(PLOGINREC login, const char* value, int item) {
    if (!login) return FAIL;
    std::string v = value ? value : "";
    switch (item) {
    case DBSETHOST: login->host = v; break;
    case DBSETUSER: login->user = v; break;
    case DBSETPWD: login->password = v; break;
    case DBSETAPP: login->app = v; break;
    case DBSETLANG: login->language = v; break;
    case DBSETSECURE: login->secure = true; break;
    case DBVER42: case DBVER60: case DBSETID: case DBSETLOGINTIME: case DBSETFALLBACK: break;
    default: return FAIL;
    }
    return SUCCEED;
}

RETCODE dbsetlpacket(PLOGINREC login, uint16_t packetsize) {
    if (!login) return FAIL;
    login->packet = packetsize;
    return SUCCEED;
}

PDBPROCESS dbopen(PLOGINREC login, const char* servername) {
    if (!login) return nullptr;
    size_t open_count;
    int16_t limit;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        open_count = g_open.size();
        limit = g_maxprocs;
    }
    if (static_cast<long>(open_count) >= limit) {
        library_error(nullptr, 10011, EXRESOURCE, "Maximum number of DBPROCESSes already allocated.");
        return nullptr;
    }
    std::string server;
    if (servername && *servername && strcasecmp(servername, "(local)") != 0) server = servername;
    else if (const char* env = std::getenv("DSQUERY"); env && *env) server = env;
    else server = "local";

    std::vector<dblib::Message> messages;
    dblib::Session* session = dbserver::open_session(server, login->user, login->password,
                                                   login->secure, login->language, messages);
    DBPROCESS* d = nullptr;
    if (session) {
        dbserver::set_client(*session, login->app, login->host);
        d = new DBPROCESS;
        d->session.reset(session);
        d->worker = std::make_unique<dblib::Worker>(*session);
        d->reader = std::make_unique<dblib::ResultReader>(*d->worker);
    }
    for (const dblib::Message& m : messages) deliver(session ? d : nullptr, m);
    if (d) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_open.insert(d);
    }
    return d;
}

void dbclose(PDBPROCESS dbproc) {
    if (!dbproc) return;
    dbproc->reader->cancel();
    dblib::close_cursors(dbproc);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_open.erase(dbproc);
    }
    delete dbproc;
}

int dbdead(PDBPROCESS dbproc) { return !dbproc || dbproc->dead; }

const char* dbname(PDBPROCESS dbproc) {
    if (!dbproc) return nullptr;
    dbproc->name = dbserver::database(*dbproc->session);
    return dbproc->name.c_str();
}

RETCODE dbuse(PDBPROCESS dbproc, const char* name) {
    if (!dbproc || !name || dbproc->dead || !ready_for_new_operation(dbproc)) return FAIL;
    dblib::log_batch(*dbproc->session, std::string("use ") + name);
    dblib::close_cursors(dbproc);
    std::vector<dblib::Message> messages;
    bool ok = dbserver::use(*dbproc->session, name, messages);
    for (const dblib::Message& m : messages) deliver(dbproc, m);
    return ok ? SUCCEED : FAIL;
}

RETCODE dbprocinfo(PDBPROCESS dbproc, LPDBPROCINFO info) {
    if (!dbproc || !info || info->SizeOfStruct != static_cast<DBINT>(sizeof(DBPROCINFO)))
        return FAIL;
    std::memset(reinterpret_cast<char*>(info) + sizeof(DBINT), 0, sizeof(DBPROCINFO) - sizeof(DBINT));
    int major, minor;
    dbserver::version(*dbproc->session, major, minor);
    info->ServerType = 1;
    info->ServerMajor = static_cast<uint16_t>(major);
    info->ServerMinor = static_cast<uint16_t>(minor);
    std::snprintf(info->ServerName, sizeof info->ServerName, "%s", dbserver::server_name(*dbproc->session).c_str());
    std::snprintf(info->NetLibName, sizeof info->NetLibName, "%s", "embedded");
    return SUCCEED;
}

// Options.

namespace {

// The server's SET option behind an on/off client option, or nullptr.
const char* set_option(int option) {
    switch (option) {
    case DBNOEXEC: return "noexec";
    case DBPARSEONLY: return "parseonly";
    case DBSHOWPLAN: return "showplan";
    case DBNOCOUNT: return "nocount";
    case DBARITHABORT: return "arithabort";
    case DBARITHIGNORE: return "arithignore";
    case DBQUOTEDIDENT: return "quoted_identifier";
    default: return nullptr;
    }
}

} // namespace

RETCODE dbsetopt(PDBPROCESS dbproc, int option, const char* param) {
    if (!dbproc || option < 0 || option >= DBNUMOPTIONS) return FAIL;
    std::string set;
    if (const char* name = set_option(option)) set = std::string("set ") + name + " on ";
    switch (option) {
    case DBTEXTSIZE:
        if (!digits_only(param)) return FAIL;
        set = std::string("set textsize ") + param + " ";
        break;
    case DBROWCOUNT:
        if (!digits_only(param)) return FAIL;
        set = std::string("set rowcount ") + param + " ";
        break;
    case DBTEXTLIMIT:
        if (!digits_only(param)) return FAIL;
        dbproc->textlimit = std::strtol(param, nullptr, 10);
        break;
    default: break;
    }
    if (!set.empty()) append_command(dbproc, set);
    dbproc->options[option] = true;
    return SUCCEED;
}

RETCODE dbclropt(PDBPROCESS dbproc, int option, const char*) {
    if (!dbproc || option < 0 || option >= DBNUMOPTIONS) return FAIL;
    std::string set;
    if (const char* name = set_option(option)) set = std::string("set ") + name + " off ";
    switch (option) {
    case DBTEXTSIZE: set = "set textsize 0 "; break;
    case DBROWCOUNT: set = "set rowcount 0 "; break;
    case DBTEXTLIMIT: dbproc->textlimit = 0; break;
    default: break;
    }
    if (!set.empty()) append_command(dbproc, set);
    dbproc->options[option] = false;
    return SUCCEED;
}

int dbisopt(PDBPROCESS dbproc, int option, const char*) {
    if (!dbproc || option < 0 || option >= DBNUMOPTIONS) return 0;
    return dbproc->options[option];
}

// The command buffer and the batch.

RETCODE dbcmd(PDBPROCESS dbproc, const char* text) {
    if (!dbproc || !text || dbproc->dead) return FAIL;
    append_command(dbproc, text);
    return SUCCEED;
}

RETCODE dbfcmd(PDBPROCESS dbproc, const char* format, ...) {
    if (!dbproc || !format || dbproc->dead) return FAIL;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return FAIL;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(n));
    append_command(dbproc, text);
    return SUCCEED;
}

void dbfreebuf(PDBPROCESS dbproc) {
    if (!dbproc) return;
    wipe_buffer(dbproc);
    dbproc->buffer_sent = false;
}

namespace {

// Sends the command buffer to the server: to the connection's worker, or,
// for a batch whose answer the caller waits for, run on the caller's thread
// (no hand-over to another thread to pay for each statement): at once when
// it returns no rows, else in turns with the reading of its answer.
RETCODE send_batch(PDBPROCESS dbproc, bool waiting) {
    if (!dbproc || dbproc->dead || !ready_for_new_operation(dbproc)) return FAIL;
    dbproc->last_count = -1;
    dbproc->buffer_sent = !dbproc->options[DBNOAUTOFREE];
    dblib::log_batch(*dbproc->session, dbproc->buffer);
    dbproc->results_seen = 0;
    dbproc->first_delivered = false;
    dbproc->has_status = false;
    dbproc->returns.clear();
    dbproc->new_timestamp.clear();
    if (waiting) {
        std::vector<dblib::Statement> statements = dblib::split_batch(dbproc->buffer);
        if (dblib::returns_no_rows(statements)) {
            dbproc->reader->run_here(statements);
            return SUCCEED;
        }
        // Read once: the statements go on as they were split.
        dbproc->reader->start_here(dbproc->buffer, std::move(statements));
        return SUCCEED;
    }
    dbproc->reader->start(dbproc->buffer);
    return SUCCEED;
}

} // namespace

RETCODE dbsqlsend(PDBPROCESS dbproc) { return send_batch(dbproc, false); }

int dbdataready(PDBPROCESS dbproc) {
    if (!dbproc) return 1;
    return dbproc->reader->ready() ? 1 : 0;
}

RETCODE dbsqlok(PDBPROCESS dbproc) {
    if (!dbproc || !dbproc->reader->sent()) return FAIL;
    dblib::Item opening = dbproc->reader->open();
    if (std::optional<dblib::Message> e = dblib::take_injected_error()) {
        int answer = deliver(dbproc, *e);
        if (!(e->number == SQLETIME && answer == INT_CONTINUE)) {
            drop_reply(dbproc);
            return FAIL;
        }
    }
    deliver_all(dbproc, opening.head.messages);
    if (opening.head.failed) {
        drop_reply(dbproc);
        return FAIL;
    }
    if (const dblib::ResultHead* first = dbproc->reader->upcoming()) {
        deliver_all(dbproc, first->messages);
        dbproc->first_delivered = true;
    }
    return SUCCEED;
}

RETCODE dbsqlexec(PDBPROCESS dbproc) {
    if (send_batch(dbproc, true) != SUCCEED) return FAIL;
    return dbsqlok(dbproc);
}

RETCODE dbcancel(PDBPROCESS dbproc) {
    if (!dbproc) return FAIL;
    dbproc->reader->cancel();
    dbproc->binds.clear();
    return SUCCEED;
}

RETCODE dbcanquery(PDBPROCESS dbproc) {
    if (!current(dbproc)) return dbproc ? SUCCEED : FAIL;
    dbproc->reader->skip_rows();
    take_end(dbproc);
    return SUCCEED;
}

// Conversions.

int dbconvert(PDBPROCESS, int srctype, const uint8_t* src, DBINT srclen, int desttype,
              uint8_t* dest, DBINT destlen) {
    return dblib::convert(srctype, src, srclen, desttype, dest, destlen);
}

RETCODE dbdatecrack(PDBPROCESS, LPDBDATEREC daterec, LPCDBDATETIME datetime) {
    if (!daterec || !datetime) return FAIL;
    dblib::crack_date(*datetime, *daterec);
    return SUCCEED;
}

// Remote procedure calls: the call is put together, then sent as a batch
// is; its results are read with dbsqlok and dbresults, and once its end has
// been read, its return status and output parameters.

RETCODE dbrpcinit(PDBPROCESS dbproc, const char* name, DBSMALLINT) {
    if (!dbproc || dbproc->dead || !name || !*name) return FAIL;
    dbproc->rpc.emplace();
    dbproc->rpc->name = name;
    return SUCCEED;
}

RETCODE dbrpcparam(PDBPROCESS dbproc, const char* name, uint8_t status, int type, DBINT maxlen, DBINT datalen,
                   const uint8_t* value) {
    if (!dbproc || !dbproc->rpc) return FAIL;
    const int fixed = dblib::fixed_length(type);
    const bool known = fixed > 0 || is_char(type) || is_binary(type);
    if (!known || datalen < -1 || (datalen == -1 && fixed < 0) || (datalen > 0 && !value)) return FAIL;
    dblib::ProcedureCall::Value v;
    v.type = type;
    v.maxlen = maxlen;
    // Without a value the parameter is null, and so is a fixed-length one
    // of length 0; a text or binary value of length 0 is the empty one.
    v.null = !value || (datalen == 0 && fixed > 0);
    if (!v.null) v.bytes.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(datalen == -1 ? fixed : datalen));
    dbserver::test::ProcedureArgument a;
    a.name = name ? name : "";
    a.output = (status & DBRPCRETURN) != 0;
    a.null = v.null;
    dbproc->rpc->arguments.push_back(std::move(a));
    dbproc->rpc->values.push_back(std::move(v));
    return SUCCEED;
}

RETCODE dbrpcsend(PDBPROCESS dbproc) {
    if (!dbproc || dbproc->dead || !dbproc->rpc || !ready_for_new_operation(dbproc)) return FAIL;
    dblib::ProcedureCall call = std::move(*dbproc->rpc);
    dbproc->rpc.reset();
    // The log shows the call as an exec statement (passwords masked).
    std::string text = "exec " + call.name;
    for (size_t i = 0; i < call.values.size(); ++i) {
        const dblib::ProcedureCall::Value& v = call.values[i];
        std::string value = "NULL";
        if (!v.null) {
            std::string bytes;
            if (is_binary(v.type)) {
                static const char digits[] = "0123456789abcdef";
                value = "0x";
                for (unsigned char c : v.bytes) value += {digits[c >> 4], digits[c & 15]};
            } else if (dblib::to_bytes(v.type, reinterpret_cast<const uint8_t*>(v.bytes.data()),
                                       static_cast<DBINT>(v.bytes.size()), SQLCHAR, 0, 0, bytes)) {
                value = dblib::literal(bytes);
            }
        }
        text += (i ? ", " : " ") + (call.arguments[i].name.empty() ? "" : call.arguments[i].name + " = ") + value +
                (call.arguments[i].output ? " output" : "");
    }
    dblib::log_batch(*dbproc->session, text);
    dbproc->last_count = -1;
    dbproc->results_seen = 0;
    dbproc->first_delivered = false;
    dbproc->has_status = false;
    dbproc->returns.clear();
    dbproc->reader->start(call);
    return SUCCEED;
}
