// The client calls: login records, connections, the command buffer, the
// batch (sent to the connection's worker), results, rows and binds,
// options and the two handlers.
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

#include <sqlite3.h>

#include "internal.h"
#include "reader.h"

struct LOGINREC {
    std::string host, user, password, app, language;
    bool secure = false;
    uint16_t packet = 0;
};

namespace {

struct Bind {
    int type = 0;
    DBINT length = 0;
    uint8_t* address = nullptr;
};

} // namespace

struct DBPROCESS {
    // Declared in this order so that the reader goes first, then the
    // worker (which ends its thread), then the session.
    std::unique_ptr<dblib::Session> session;
    std::unique_ptr<dblib::Worker> worker;
    std::unique_ptr<dblib::ResultReader> reader;

    std::string buffer;
    bool buffer_sent = false;        // the next dbcmd starts a new buffer

    size_t results_seen = 0;         // results of this batch dbresults has moved to
    bool first_delivered = false;    // dbsqlok delivered the first result's messages
    DBINT last_count = -1;
    std::vector<Bind> binds;
    std::string scratch;             // a value converted for a bind

    // The remote procedure call being put together (dbrpcinit, dbrpcparam).
    std::optional<dblib::ProcedureCall> rpc;
    // The return status and output parameters of the procedure whose end
    // dbresults read last in this batch.
    bool has_status = false;
    DBINT status = 0;
    std::vector<dblib::ResultHead::Return> returns;
    std::string new_timestamp;       // of the last update read in this batch
    // dbreadtext: the row whose value is being read, and how far.
    bool text_row = false;
    size_t text_offset = 0;
    // What dbtxptr and dbtxtimestamp answered last.
    uint8_t text_pointer[DBTXPLEN] = {};
    uint8_t text_timestamp[DBTXTSLEN] = {};

    bool options[DBNUMOPTIONS] = {};
    long textlimit = 0;              // client-side limit of text values, 0 none
    bool dead = false;
    std::string name;                // what dbname answered last
};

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

// Hands a message or error to the installed handler; the handler's answer
// for errors, INT_CANCEL without one.
int deliver(DBPROCESS* dbproc, const dblib::Message& m) {
    if (m.kind == dblib::kLibraryError) {
        DBERRHANDLE_PROC h = err_handler();
        return h ? h(dbproc, m.severity, m.number, -1, m.text.c_str(), nullptr) : INT_CANCEL;
    }
    if (DBMSGHANDLE_PROC h = msg_handler()) {
        std::string server = dbproc && dbproc->session ? dbproc->session->server() : "";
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

const dblib::ResultHead* current(DBPROCESS* d) { return d ? d->reader->head() : nullptr; }

const dblib::Column* column(DBPROCESS* d, int col) {
    const dblib::ResultHead* r = current(d);
    if (!r || col < 1 || col > static_cast<int>(r->columns.size())) return nullptr;
    return &r->columns[static_cast<size_t>(col - 1)];
}

const dblib::RowBlock::Cell* cell(DBPROCESS* d, int col) {
    const dblib::ResultHead* r = current(d);
    if (!r || col < 1 || col > static_cast<int>(r->columns.size())) return nullptr;
    return d->reader->cell(static_cast<size_t>(col - 1));
}

// Bytes of a value after the client's text limit.
size_t value_length(DBPROCESS* d, const dblib::Column& c, size_t n) {
    if ((c.type == SQLTEXT || c.type == SQLIMAGE) && d->textlimit > 0)
        n = std::min(n, static_cast<size_t>(d->textlimit));
    return n;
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
    explicit_bzero(d->buffer.data(), d->buffer.size());
    d->buffer.clear();
}

void append_command(DBPROCESS* d, const std::string& text) {
    if (d->buffer_sent) {
        wipe_buffer(d);
        d->buffer_sent = false;
    }
    d->buffer += text;
}

bool is_char(int type) { return type == SQLCHAR || type == SQLVARCHAR || type == SQLTEXT; }
bool is_binary(int type) { return type == SQLBINARY || type == SQLVARBINARY || type == SQLIMAGE; }

} // namespace

namespace dblib {

int bind_server_type(int vartype) {
    static const int kDest[] = {0, SQLINT1, SQLINT2, SQLINT4, SQLCHAR, SQLBINARY, SQLBIT,
                                SQLDATETIME, SQLMONEY, SQLFLT8, SQLCHAR, SQLCHAR, SQLCHAR,
                                SQLBINARY, SQLFLT4, SQLMONEY4, SQLDATETIM4, SQLDECIMAL,
                                SQLNUMERIC, SQLDECIMAL, SQLNUMERIC};
    return vartype >= TINYBIND && vartype <= SRCNUMERICBIND ? kDest[vartype] : 0;
}

// A value whose column has the bind's own type is copied as it stands; any
// other is converted once.
DBINT store_bound(DBPROCESS* d, int vartype, DBINT varlen, uint8_t* address, const Column& c,
                  const char* value, size_t n, bool is_null) {
    const Bind b{vartype, varlen, address};
    const int dest = bind_server_type(b.type);
    const char* bytes = value;
    size_t size = 0;
    size_t source_length = 0;
    if (!is_null) {
        size = source_length = value_length(d, c, n);
        bool decimal = dest == SQLDECIMAL || dest == SQLNUMERIC;
        bool same = !decimal && (dest == c.type || (dest == SQLCHAR && is_char(c.type)) ||
                                 (dest == SQLBINARY && is_binary(c.type)));
        if (!same) {
            uint8_t precision = 0, scale = 0;
            if (b.type == DECIMALBIND || b.type == NUMERICBIND) {
                wanted_precision(b.address, precision, scale);
            } else if (b.type == SRCDECIMALBIND || b.type == SRCNUMERICBIND) {
                precision = c.precision;
                scale = c.scale;
            }
            if (to_bytes(c.type, reinterpret_cast<const uint8_t*>(value), static_cast<DBINT>(size),
                         dest, precision, scale, d->scratch)) {
                bytes = d->scratch.data();
                size = d->scratch.size();
            } else {
                deliver(d, library_error(10016, EXCONVERSION, "Attempt to convert data stopped by syntax error in source field."));
                is_null = true;
                size = 0;
            }
        }
    }
    uint8_t* out = b.address;
    size_t len = static_cast<size_t>(b.length);
    switch (b.type) {
    case CHARBIND:
        if (len == 0) { std::memcpy(out, bytes, size); break; }
        std::memcpy(out, bytes, std::min(len, size));
        if (size < len) std::memset(out + size, ' ', len - size);
        break;
    case STRINGBIND:
        if (len == 0) { std::memcpy(out, bytes, size); out[size] = 0; break; }
        std::memcpy(out, bytes, std::min(len - 1, size));
        if (size < len - 1) std::memset(out + size, ' ', len - 1 - size);
        out[len - 1] = 0;
        break;
    case NTBSTRINGBIND: {
        size_t k = size;
        while (k > 0 && bytes[k - 1] == ' ') --k;
        if (len > 0) k = std::min(k, len - 1);
        std::memcpy(out, bytes, k);
        out[k] = 0;
        break;
    }
    case VARYCHARBIND: case VARYBINBIND: {
        // The length word, then the bytes; without a length the variable
        // holds 256 bytes after the word.
        size_t room = len == 0 ? 256 : len - 2;
        DBSMALLINT k = static_cast<DBSMALLINT>(std::min(room, size));
        std::memcpy(out, &k, 2);
        std::memcpy(out + 2, bytes, static_cast<size_t>(k));
        break;
    }
    case BINARYBIND:
        if (len == 0) { std::memcpy(out, bytes, size); break; }
        std::memcpy(out, bytes, std::min(len, size));
        if (size < len) std::memset(out + size, 0, len - size);
        break;
    default: {
        int fixed = dblib::fixed_length(dest);
        if (is_null || size < static_cast<size_t>(fixed)) {
            std::memset(out, 0, static_cast<size_t>(fixed));
            if (is_null && (b.type == DECIMALBIND || b.type == NUMERICBIND)) {
                out[0] = c.precision ? c.precision : 18;
                out[1] = c.scale;
                out[2] = 1;
            }
        } else {
            std::memcpy(out, bytes, static_cast<size_t>(fixed));
        }
    }
    }
    return is_null ? 0 : static_cast<DBINT>(source_length);
}

bool valid_bind(int vartype, DBINT varlen) {
    bool varying = vartype == VARYCHARBIND || vartype == VARYBINBIND;
    return vartype >= TINYBIND && vartype <= SRCNUMERICBIND && varlen >= 0 && !(varying && varlen == 1);
}

void fill_dbcol(const Column& c, DBCOL& info) {
    std::memset(reinterpret_cast<char*>(&info) + sizeof(DBINT), 0, sizeof(DBCOL) - sizeof(DBINT));
    std::snprintf(info.Name, sizeof info.Name, "%s", c.name.c_str());
    std::snprintf(info.ActualName, sizeof info.ActualName, "%s", c.actual.c_str());
    std::snprintf(info.TableName, sizeof info.TableName, "%s", c.table.c_str());
    info.Type = static_cast<int16_t>(c.type);
    info.UserType = c.usertype;
    info.MaxLength = c.length;
    info.Precision = c.precision;
    info.Scale = c.scale;
    info.VarLength = c.type == SQLVARCHAR || c.type == SQLVARBINARY || c.type == SQLTEXT ||
                     c.type == SQLIMAGE || c.nullable;
    info.Null = c.nullable ? 1 : 0;
    info.CaseSensitive = 0;
    info.Updatable = c.table.empty() ? 0 : 1;
    info.Identity = c.identity ? 1 : 0;
}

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
    dblib::Session* session = dblib::Session::open(server, login->user, login->password,
                                                   login->secure, login->language, messages);
    DBPROCESS* d = nullptr;
    if (session) {
        session->set_client(login->app, login->host);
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
    dbproc->name = dbproc->session->database();
    return dbproc->name.c_str();
}

RETCODE dbuse(PDBPROCESS dbproc, const char* name) {
    if (!dbproc || !name || dbproc->dead || !ready_for_new_operation(dbproc)) return FAIL;
    dblib::log_batch(*dbproc->session, std::string("use ") + name);
    dblib::close_cursors(dbproc);
    std::vector<dblib::Message> messages;
    bool ok = dbproc->session->use(name, messages);
    for (const dblib::Message& m : messages) deliver(dbproc, m);
    return ok ? SUCCEED : FAIL;
}

RETCODE dbprocinfo(PDBPROCESS dbproc, LPDBPROCINFO info) {
    if (!dbproc || !info || info->SizeOfStruct != static_cast<DBINT>(sizeof(DBPROCINFO)))
        return FAIL;
    std::memset(reinterpret_cast<char*>(info) + sizeof(DBINT), 0, sizeof(DBPROCINFO) - sizeof(DBINT));
    int major, minor;
    dbproc->session->version(major, minor);
    info->ServerType = 1;
    info->ServerMajor = static_cast<uint16_t>(major);
    info->ServerMinor = static_cast<uint16_t>(minor);
    std::snprintf(info->ServerName, sizeof info->ServerName, "%s", dbproc->session->server().c_str());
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
// for a batch that returns no rows and whose answer the caller waits for,
// run on the caller's thread (no hand-over to pay for each statement).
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

// Results and rows.

RETCODE dbresults(PDBPROCESS dbproc) {
    if (!dbproc || dbproc->reader->sent()) return FAIL;
    dbproc->text_row = false;
    if (!dbproc->reader->active()) return NO_MORE_RESULTS;
    dbproc->binds.clear();
    dbproc->reader->skip_rows();
    take_end(dbproc);
    if (!dbproc->reader->next_result()) return NO_MORE_RESULTS;
    const dblib::ResultHead& r = *dbproc->reader->head();
    if (dbproc->results_seen++ > 0 || !dbproc->first_delivered) deliver_all(dbproc, r.messages);
    dbproc->last_count = r.streams ? -1 : r.count;
    if (!r.new_timestamp.empty()) dbproc->new_timestamp = r.new_timestamp;
    if (r.has_status) {
        dbproc->has_status = true;
        dbproc->status = r.status;
        dbproc->returns = r.returns;
    }
    return r.failed ? FAIL : SUCCEED;
}

RETCODE dbcmdrow(PDBPROCESS dbproc) {
    const dblib::ResultHead* r = current(dbproc);
    return r && r->select ? SUCCEED : FAIL;
}

RETCODE dbrows(PDBPROCESS dbproc) {
    const dblib::ResultHead* r = current(dbproc);
    return r && r->has_rows ? SUCCEED : FAIL;
}

DBINT dbcount(PDBPROCESS dbproc) {
    if (!dbproc) return -1;
    // The count of a select whose rows are not all read is known when its
    // end has been handed over already.
    const dblib::ResultHead* r = current(dbproc);
    if (r && r->streams && !dbproc->reader->rows_done()) return dbproc->reader->end_count().value_or(-1);
    return dbproc->last_count;
}

int dbnumcols(PDBPROCESS dbproc) {
    const dblib::ResultHead* r = current(dbproc);
    return r ? static_cast<int>(r->columns.size()) : 0;
}

const char* dbcolname(PDBPROCESS dbproc, int col) {
    const dblib::Column* c = column(dbproc, col);
    return c ? c->name.c_str() : nullptr;
}

int dbcoltype(PDBPROCESS dbproc, int col) {
    const dblib::Column* c = column(dbproc, col);
    return c ? c->type : -1;
}

DBINT dbcollen(PDBPROCESS dbproc, int col) {
    const dblib::Column* c = column(dbproc, col);
    return c ? c->length : -1;
}

RETCODE dbcolinfo(PDBHANDLE handle, int type, DBINT col, DBINT computeid, LPDBCOL info) {
    if ((type != CI_REGULAR && type != CI_CURSOR) || computeid != 0 || !info ||
        info->SizeOfStruct != static_cast<DBINT>(sizeof(DBCOL)))
        return FAIL;
    if (type == CI_CURSOR) return dblib::cursor_colinfo(static_cast<DBCURSOR*>(handle), col, *info);
    const dblib::Column* c = column(static_cast<DBPROCESS*>(handle), static_cast<int>(col));
    if (!c) return FAIL;
    dblib::fill_dbcol(*c, *info);
    return SUCCEED;
}

RETCODE dbbind(PDBPROCESS dbproc, int col, int vartype, DBINT varlen, uint8_t* varaddr) {
    const dblib::Column* c = column(dbproc, col);
    if (!c || !varaddr || !dblib::valid_bind(vartype, varlen)) {
        if (dbproc) library_error(dbproc, 10015, EXPROGRAM, "Bind of a result column failed: no such column or bind type.");
        return FAIL;
    }
    if (dbproc->binds.size() < static_cast<size_t>(col)) dbproc->binds.resize(static_cast<size_t>(col));
    dbproc->binds[static_cast<size_t>(col - 1)] = Bind{vartype, varlen, varaddr};
    return SUCCEED;
}

STATUS dbnextrow(PDBPROCESS dbproc) {
    const dblib::ResultHead* r = current(dbproc);
    if (!r) return dbproc ? NO_MORE_ROWS : FAIL;
    dbproc->text_row = false;
    dblib::ResultReader& reader = *dbproc->reader;
    if (!reader.next_row()) return take_end(dbproc) ? FAIL : NO_MORE_ROWS;
    for (size_t i = 0; i < dbproc->binds.size(); ++i) {
        const Bind& b = dbproc->binds[i];
        if (!b.address) continue;
        const dblib::RowBlock::Cell* v = reader.cell(i);
        dblib::store_bound(dbproc, b.type, b.length, b.address, r->columns[i], v ? reader.data(*v) : nullptr,
                           v ? v->length : 0, !v || v->null);
    }
    return REG_ROW;
}

uint8_t* dbdata(PDBPROCESS dbproc, int col) {
    const dblib::RowBlock::Cell* v = cell(dbproc, col);
    if (!v || v->null) return nullptr;
    return reinterpret_cast<uint8_t*>(const_cast<char*>(dbproc->reader->data(*v)));
}

DBINT dbdatlen(PDBPROCESS dbproc, int col) {
    const dblib::RowBlock::Cell* v = cell(dbproc, col);
    if (!v) return -1;
    if (v->null) return 0;
    return static_cast<DBINT>(value_length(dbproc, *column(dbproc, col), v->length));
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
    v.null = datalen == 0 || !value;
    if (!v.null) v.bytes.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(datalen == -1 ? fixed : datalen));
    dblib::test::ProcedureArgument a;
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

int dbhasretstat(PDBPROCESS dbproc) { return dbproc && dbproc->has_status ? 1 : 0; }

DBINT dbretstatus(PDBPROCESS dbproc) { return dbproc && dbproc->has_status ? dbproc->status : 0; }

namespace {

const dblib::ResultHead::Return* return_value(PDBPROCESS dbproc, int number) {
    if (!dbproc || number < 1 || static_cast<size_t>(number) > dbproc->returns.size()) return nullptr;
    return &dbproc->returns[static_cast<size_t>(number - 1)];
}

} // namespace

int dbnumrets(PDBPROCESS dbproc) { return dbproc ? static_cast<int>(dbproc->returns.size()) : 0; }

uint8_t* dbretdata(PDBPROCESS dbproc, int number) {
    const dblib::ResultHead::Return* r = return_value(dbproc, number);
    if (!r || r->null) return nullptr;
    return reinterpret_cast<uint8_t*>(const_cast<char*>(r->bytes.data()));
}

DBINT dbretlen(PDBPROCESS dbproc, int number) {
    const dblib::ResultHead::Return* r = return_value(dbproc, number);
    if (!r) return -1;
    return r->null ? 0 : static_cast<DBINT>(r->bytes.size());
}

int dbrettype(PDBPROCESS dbproc, int number) {
    const dblib::ResultHead::Return* r = return_value(dbproc, number);
    return r ? r->type : -1;
}

char* dbretname(PDBPROCESS dbproc, int number) {
    const dblib::ResultHead::Return* r = return_value(dbproc, number);
    return r ? const_cast<char*>(r->name.c_str()) : nullptr;
}

// The timestamp an update gave its row (browse mode), once its result has
// been read.

int dbtsnewlen(PDBPROCESS dbproc) { return dbproc ? static_cast<int>(dbproc->new_timestamp.size()) : 0; }

LPDBBINARY dbtsnewval(PDBPROCESS dbproc) {
    if (!dbproc || dbproc->new_timestamp.empty()) return nullptr;
    return reinterpret_cast<LPDBBINARY>(dbproc->new_timestamp.data());
}

// Text and image values: a text pointer names a value by its table, its
// column and its row (the row's id, which a select of text or image columns
// of one table carries unseen); dbwritetext writes a value by its pointer
// and dbreadtext reads the current result's value in pieces.

namespace {

// The check half of a text pointer: the table and column it belongs to.
uint64_t pointer_check(std::string table, std::string column) {
    uint64_t h = 1469598103934665603ull;
    for (char c : dblib::lowered(table) + "." + dblib::lowered(column)) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

void put64(uint8_t* out, uint64_t v) {
    for (int k = 0; k < 8; ++k) out[k] = static_cast<uint8_t>(v >> (8 * k));
}

uint64_t get64(const uint8_t* in) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | in[k];
    return v;
}

// The row id of the current row when its column is a text or image
// column with a pointer.
bool row_of_text(PDBPROCESS d, int col, const dblib::Column*& column, int64_t& row) {
    const dblib::ResultHead* r = current(d);
    column = ::column(d, col);
    if (!r || !column || r->hidden != 1 || !d->reader->at_row() ||
        (column->type != SQLTEXT && column->type != SQLIMAGE) || column->table.empty())
        return false;
    dblib::RawValue id = d->reader->raw_cell(r->columns.size());
    if (id.type != SQLITE_INTEGER) return false;
    row = id.i;
    return true;
}

// A name without its brackets or quotes.
std::string bare(std::string name) {
    if (name.size() >= 2 && (name.front() == '[' || name.front() == '"')) name = name.substr(1, name.size() - 2);
    return name;
}

} // namespace

LPDBBINARY dbtxptr(PDBPROCESS dbproc, int column) {
    const dblib::Column* c;
    int64_t row;
    if (!dbproc || !row_of_text(dbproc, column, c, row)) return nullptr;
    put64(dbproc->text_pointer, static_cast<uint64_t>(row));
    put64(dbproc->text_pointer + 8, pointer_check(c->table, c->actual));
    return dbproc->text_pointer;
}

LPDBBINARY dbtxtimestamp(PDBPROCESS dbproc, int column) {
    const dblib::Column* c;
    int64_t row;
    if (!dbproc || !row_of_text(dbproc, column, c, row)) return nullptr;
    put64(dbproc->text_timestamp, pointer_check(c->table, c->actual) ^ static_cast<uint64_t>(row));
    return dbproc->text_timestamp;
}

RETCODE dbwritetext(PDBPROCESS dbproc, const char* objname, LPCDBBINARY textptr, DBTINYINT textptrlen,
                    LPCDBBINARY, int, DBINT size, const uint8_t* text) {
    // The value comes whole with the call (dbmoretext is not served).
    if (!dbproc || !objname || !textptr || textptrlen != DBTXPLEN || size < 0 || (size > 0 && !text)) {
        if (dbproc) library_error(dbproc, 10017, EXPROGRAM, "dbwritetext: a text pointer and the whole value are needed.");
        return FAIL;
    }
    dblib::Session* session = dblib::session_for_new_operation(dbproc);
    if (!session) return FAIL;
    // table.column, or with the owner and database in front.
    std::string name = objname;
    size_t dot = name.rfind('.');
    std::string column = bare(dot == std::string::npos ? "" : name.substr(dot + 1));
    std::string table = dot == std::string::npos ? "" : name.substr(0, dot);
    if (size_t before = table.rfind('.'); before != std::string::npos) table = table.substr(before + 1);
    table = bare(table);
    dblib::log_batch(*session, "writetext " + name + " (" + std::to_string(size) + " bytes)");
    std::vector<dblib::Message> messages;
    bool ok = false;
    if (table.empty() || column.empty() || get64(textptr + 8) != pointer_check(table, column)) {
        messages.push_back(dblib::server_message(7123, 16, "Invalid text pointer value for " + name + "."));
    } else {
        ok = session->write_text(table, column, static_cast<int64_t>(get64(textptr)), text, static_cast<size_t>(size),
                                 messages);
    }
    deliver_all(dbproc, messages);
    return ok ? SUCCEED : FAIL;
}

STATUS dbreadtext(PDBPROCESS dbproc, void* buf, DBINT bufsize) {
    if (!dbproc || bufsize < 0 || (!buf && bufsize > 0)) return -1;
    const dblib::ResultHead* r = current(dbproc);
    if (!r || r->columns.empty()) return -1;
    dblib::ResultReader& reader = *dbproc->reader;
    if (!dbproc->text_row) {
        // The next row's value, read as it came without converting it.
        if (!reader.next_row(false)) return take_end(dbproc) ? -1 : NO_MORE_ROWS;
        dbproc->text_row = true;
        dbproc->text_offset = 0;
    }
    const dblib::Column& c = r->columns[0];
    dblib::RawValue v = reader.raw_cell(0);
    const char* bytes = v.p;
    size_t n = v.n;
    if (v.type != SQLITE_TEXT && v.type != SQLITE_BLOB) {   // the value in its column's type
        dblib::RowBlock one;
        one.reset(1);
        std::string failed;
        n = 0;
        if (v.type != SQLITE_NULL && dblib::append_value(v, c, r->textsize, one, failed)) {
            dbproc->scratch.assign(one.data(one.cell(0, 0)), one.cell(0, 0).length);
            bytes = dbproc->scratch.data();
            n = dbproc->scratch.size();
        }
    }
    n = value_length(dbproc, c, n);
    if (dbproc->text_offset >= n) {
        dbproc->text_row = false;   // the end of this value
        return 0;
    }
    size_t k = std::min(static_cast<size_t>(bufsize), n - dbproc->text_offset);
    std::memcpy(buf, bytes + dbproc->text_offset, k);
    dbproc->text_offset += k;
    return static_cast<STATUS>(k);
}
