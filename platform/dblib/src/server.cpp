// The embedded SQL server: a login's session over the SQLite files of a
// server's databases, and the batches it runs.
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <pwd.h>
#include <set>
#include <thread>

#include "internal.h"

namespace dblib {

Message server_message(int number, int severity, const std::string& text) {
    Message m;
    m.kind = kServerMessage;
    m.number = number;
    m.severity = severity;
    m.text = text;
    return m;
}

Message library_error(int number, int severity, const std::string& text) {
    Message m = server_message(number, severity, text);
    m.kind = kLibraryError;
    return m;
}

namespace {

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Sleeps up to ms, ending early on a cancel.
void cancellable_sleep(long ms, const std::atomic<bool>& cancel) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cancel.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string strip_schema(const std::string& name) {
    size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// dblib_datetime(value, small): a date value in the form the server keeps
// (yyyy-mm-dd hh:mm:ss.mmm), read in the session's date order; small
// rounds to the minute and keeps the small range.
void datetime_function(sqlite3_context* ctx, int, sqlite3_value** args) {
    const Session* session = static_cast<const Session*>(sqlite3_user_data(ctx));
    int type = sqlite3_value_type(args[0]);
    if (type == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    DBDATETIME dt{};
    bool ok;
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        // A number counts days from 1 January 1900.
        double days = sqlite3_value_double(args[0]);
        dt.dtdays = static_cast<DBINT>(std::floor(days));
        dt.dttime = static_cast<uint32_t>(std::llround((days - std::floor(days)) * 86400.0 * 300.0));
        ok = dt.dtdays >= -53690 && dt.dtdays <= 2958463;
    } else {
        const char* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
        ok = text && datetime_from_text(text, dt, session->dateformat());
    }
    if (!ok) {
        sqlite3_result_error(ctx, "Syntax error converting datetime from character string.", -1);
        return;
    }
    if (sqlite3_value_int(args[1])) {
        uint32_t minutes = (dt.dttime + 30 * 300) / (60 * 300);
        if (minutes >= 1440) {
            minutes = 0;
            ++dt.dtdays;
        }
        dt.dttime = minutes * 60 * 300;
        if (dt.dtdays < 0 || dt.dtdays > 65535) {
            sqlite3_result_error(ctx, "The conversion of a datetime value to smalldatetime resulted in an overflow.", -1);
            return;
        }
    }
    std::string out = datetime_to_text(dt);
    sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

std::string unquoted(const std::string& name) {
    if (name.size() >= 2 && (name.front() == '[' || name.front() == '"' || name.front() == '`'))
        return name.substr(1, name.size() - 2);
    return name;
}

// A raw value as SQLite gave it.
struct Raw {
    int type = SQLITE_NULL;
    int64_t i = 0;
    double d = 0;
    std::string s;
};

} // namespace

Message translate_sqlite_error(int code, const std::string& text, bool& abort_batch) {
    abort_batch = false;
    auto after = [&](const char* prefix) { return text.substr(std::strlen(prefix)); };
    auto starts = [&](const char* prefix) { return text.rfind(prefix, 0) == 0; };
    if (starts("near \"")) {
        abort_batch = true;
        std::string near = text.substr(6, text.find('"', 6) - 6);
        return server_message(102, 15, "Incorrect syntax near '" + near + "'.");
    }
    if (text == "incomplete input" || starts("unrecognized token")) {
        abort_batch = true;
        return server_message(102, 15, "Incorrect syntax near the end of the statement.");
    }
    if (starts("no such table: ")) {
        abort_batch = true;
        return server_message(208, 16, "Invalid object name '" + strip_schema(after("no such table: ")) + "'.");
    }
    if (starts("no such column: ")) {
        abort_batch = true;
        return server_message(207, 16, "Invalid column name '" + after("no such column: ") + "'.");
    }
    if (text.find(" has no column named ") != std::string::npos) {
        abort_batch = true;
        return server_message(207, 16, "Invalid column name '" +
                                           text.substr(text.find(" has no column named ") + 21) + "'.");
    }
    if (starts("no such function: ")) {
        abort_batch = true;
        return server_message(195, 15, "'" + after("no such function: ") +
                                           "' is not a recognized built-in function name.");
    }
    if ((starts("table ") || starts("view ") || starts("trigger ")) &&
        text.find(" already exists") != std::string::npos) {
        size_t a = text.find(' ') + 1;
        std::string name = text.substr(a, text.find(" already exists") - a);
        if (name.size() > 1 && name.front() == '"') name = name.substr(1, name.size() - 2);
        return server_message(2714, 16, "There is already an object named '" + strip_schema(name) +
                                            "' in the database.");
    }
    if (starts("index ") && text.find(" already exists") != std::string::npos) {
        std::string name = text.substr(6, text.find(" already exists") - 6);
        return server_message(1913, 16, "There is already an index named '" + name + "'.");
    }
    if (starts("no such index: ")) {
        return server_message(3703, 11, "Cannot drop the index '" + after("no such index: ") +
                                            "', because it does not exist in the system catalog.");
    }
    if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_ROWID) {
        std::string cols = text.substr(text.find(": ") == std::string::npos ? 0 : text.find(": ") + 2);
        return server_message(2627, 14, "Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object '" +
                                            cols.substr(0, cols.find('.')) + "'.");
    }
    if (code == SQLITE_CONSTRAINT_UNIQUE) {
        std::string cols = text.substr(text.find(": ") == std::string::npos ? 0 : text.find(": ") + 2);
        return server_message(2601, 14, "Cannot insert duplicate key row in object '" +
                                            cols.substr(0, cols.find('.')) + "' with unique index.");
    }
    if (code == SQLITE_CONSTRAINT_NOTNULL) {
        std::string tc = text.substr(text.find(": ") + 2);
        size_t dot = tc.find('.');
        return server_message(515, 16, "Cannot insert the value NULL into column '" + tc.substr(dot + 1) +
                                           "', table '" + tc.substr(0, dot) +
                                           "'; column does not allow nulls. INSERT fails.");
    }
    if (code == SQLITE_CONSTRAINT_FOREIGNKEY)
        return server_message(547, 16, "The statement conflicted with a FOREIGN KEY constraint.");
    if (code == SQLITE_CONSTRAINT_CHECK)
        return server_message(547, 16, "The statement conflicted with a CHECK constraint.");
    if (text.find(" values were supplied") != std::string::npos ||
        text.find("values for ") != std::string::npos) {
        abort_batch = true;
        return server_message(213, 16, "Insert error: column name or number of supplied values does not match table definition.");
    }
    if (starts("Syntax error converting datetime"))
        return server_message(241, 16, text);
    if (starts("The conversion of a datetime value to smalldatetime"))
        return server_message(298, 16, text);
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
        return server_message(1205, 13, "Your transaction was deadlocked with another process and has been chosen as the deadlock victim. Rerun your transaction.");
    if ((code & 0xff) == SQLITE_MISMATCH)
        return server_message(245, 16, "Syntax error converting a value to the column's data type.");
    if ((code & 0xff) == SQLITE_INTERRUPT)
        return server_message(3617, 16, "The query was cancelled.");
    return server_message(0, 16, "The statement could not be run: " + text);
}

Session::~Session() {
    if (db_) sqlite3_close(db_);
}

Session* Session::open(const std::string& server, const std::string& login,
                       const std::string& password, bool trusted, const std::string& language,
                       std::vector<Message>& messages) {
    std::string dir = server_dir(server);
    sqlite3* master = nullptr;
    if (dir.empty() || !file_exists(dir + "/master.db") ||
        sqlite3_open_v2((dir + "/master.db").c_str(), &master, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK) {
        sqlite3_close(master);
        messages.push_back(library_error(SQLECONN, EXCOMM,
                                         "Unable to connect: SQL Server is unavailable or does not exist."));
        return nullptr;
    }
    sqlite3_busy_timeout(master, 5000);

    std::string name = login;
    if (trusted) {
        struct passwd* pw = getpwuid(getuid());
        name = pw ? pw->pw_name : "";
    }
    bool ok = false;
    std::string dbname = "master", lang = "us_english";
    sqlite3_stmt* st = nullptr;
    if (!name.empty() &&
        sqlite3_prepare_v2(master, "select password, dbname, language, trusted, name from syslogins where name = ?",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            const char* hash = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (trusted) {
                ok = sqlite3_column_int(st, 3) != 0;
            } else if (hash && sodium_init() >= 0) {
                ok = crypto_pwhash_str_verify(hash, password.data(), password.size()) == 0;
            }
            dbname = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            lang = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            name = reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
        }
    }
    sqlite3_finalize(st);
    if (!ok) {
        sqlite3_close(master);
        messages.push_back(server_message(4002, 14, "Login failed"));
        messages.push_back(library_error(SQLEPWD, EXSERVER, "Login incorrect."));
        return nullptr;
    }

    Session* s = new Session;
    s->server_ = server;
    s->dir_ = dir;
    s->login_ = name;
    // The login's language, or the one the login record asks for.
    std::string wanted = language.empty() ? lang : language;
    if (sqlite3_prepare_v2(master, "select langid, dateformat, name from syslanguages where name = ?1 or alias = ?1",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, wanted.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            s->options_.langid = sqlite3_column_int(st, 0);
            s->options_.dateformat = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            lang = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(master);

    std::vector<Message> use_messages;
    if (!s->open_database(dbname, use_messages) &&
        !s->open_database("master", use_messages)) {
        messages.insert(messages.end(), use_messages.begin(), use_messages.end());
        delete s;
        return nullptr;
    }
    messages.push_back(server_message(5701, 0, "Changed database context to '" + s->database_ + "'."));
    messages.push_back(server_message(5703, 0, "Changed language setting to " + lang + "."));
    return s;
}

bool Session::open_database(const std::string& name, std::vector<Message>& messages) {
    std::string lower = lowered(name);
    std::string file = dir_ + "/" + lower + ".db";
    sqlite3* master = nullptr;
    std::string owner, proper = name;
    bool known = false;
    if (valid_name(name) && file_exists(file) &&
        sqlite3_open_v2((dir_ + "/master.db").c_str(), &master, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(master, "select name, owner from sysdatabases where name = ?", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) {
                known = true;
                proper = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                owner = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(master);
    if (!known) {
        messages.push_back(server_message(
            911, 16, "Attempt to locate entry in Sysdatabases for database '" + name +
                         "' by name failed - no entry found under that name. Make sure that the name is entered properly."));
        return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        messages.push_back(server_message(946, 14, "Cannot open database '" + name + "'."));
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_create_function(db, "dblib_datetime", 2, SQLITE_UTF8, this, datetime_function, nullptr,
                            nullptr);
    if (lower != "master") {
        std::string attach = "attach database " + literal(dir_ + "/master.db") + " as master";
        if (sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            messages.push_back(server_message(946, 14, "Cannot open database 'master'."));
            return false;
        }
    }
    if (db_) {
        if (trancount_ > 0) sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
        std::lock_guard<std::mutex> lock(db_mutex_);
        sqlite3_close(db_);
        db_ = nullptr;
    }
    trancount_ = 0;
    {
        std::lock_guard<std::mutex> lock(db_mutex_);
        db_ = db;
    }
    database_ = proper;
    db_owner_ = owner;
    return true;
}

bool Session::use(const std::string& name, std::vector<Message>& messages) {
    if (!open_database(name, messages)) return false;
    messages.push_back(server_message(5701, 0, "Changed database context to '" + database_ + "'."));
    return true;
}

void Session::interrupt() {
    std::lock_guard<std::mutex> lock(db_mutex_);
    if (db_) sqlite3_interrupt(db_);
}

std::string Session::user_name() const {
    if (lowered(login_) == "sa" || lowered(login_) == lowered(db_owner_)) return "dbo";
    return login_;
}

void Session::version(int& major, int& minor) const {
    parse_version(version_text(server_), major, minor);
}

void Session::attach(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (!valid_name(name)) continue;
        std::string file = dir_ + "/" + lowered(name) + ".db";
        if (!file_exists(file)) continue;   // the statement then names an unknown object
        sqlite3_stmt* st = nullptr;
        bool attached = false;
        if (sqlite3_prepare_v2(db_, "select 1 from pragma_database_list where name = ?", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, lowered(name).c_str(), -1, SQLITE_TRANSIENT);
            attached = sqlite3_step(st) == SQLITE_ROW;
        }
        sqlite3_finalize(st);
        if (!attached) {
            std::string sql = "attach database " + literal(file) + " as " + ident(lowered(name));
            sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
        }
    }
}

TranslateContext Session::translate_context(std::vector<std::string>* databases) const {
    TranslateContext ctx;
    ctx.version_text = version_text(server_);
    ctx.user_name = user_name();
    ctx.login = login_;
    ctx.app_name = app_;
    ctx.host_name = host_;
    ctx.database = database_;
    ctx.owners = {"dbo", login_, ctx.user_name};
    ctx.langid = options_.langid;
    ctx.trancount = trancount_;
    ctx.identity = identity_;
    ctx.rowcount = rowcount_;
    ctx.error = error_;
    ctx.servername = server_;
    ctx.databases = databases;
    return ctx;
}

void Session::sqlite_failure(Result& result, bool& abort_batch) {
    result.messages.push_back(
        translate_sqlite_error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), abort_batch));
    result.failed = true;
}

bool Session::exec_simple(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Reply Session::run(const std::string& batch, const std::atomic<bool>& cancel) {
    Reply reply;
    log_batch(server_, database_, login_, batch);
    Injection injected = take_injection(server_);
    if (injected.delay_ms > 0) cancellable_sleep(injected.delay_ms, cancel);
    reply.messages = injected.messages;
    std::vector<std::string> statements = split_batch(batch);
    for (size_t i = 0; i < statements.size() && !cancel.load(); ++i) {
        Result result;
        bool abort_batch = false;
        std::vector<Result> earlier;
        run_statement(statements[i], result, abort_batch, cancel, earlier);
        for (Result& e : earlier) reply.results.push_back(std::move(e));
        error_ = 0;
        for (const Message& m : result.messages)
            if (m.severity > 10) error_ = m.number;
        if (abort_batch && i == 0) {
            // Refused before anything ran: the whole batch fails.
            reply.aborted = true;
            reply.messages.insert(reply.messages.end(), result.messages.begin(), result.messages.end());
            reply.results.clear();
            return reply;
        }
        reply.results.push_back(std::move(result));
        if (abort_batch) break;
    }
    return reply;
}

void Session::run_statement(const std::string& text, Result& result, bool& abort_batch,
                            const std::atomic<bool>& cancel, std::vector<Result>& earlier) {
    std::vector<std::string> w = leading_words(text, 8);
    if (w.empty()) return;
    const std::string& first = w[0];
    if (first == "set") {
        if (!run_set(w, result)) abort_batch = true;
        return;
    }
    if (options_.noexec || options_.parseonly) {
        // Compiled only: a syntax error still counts.
        if (first == "begin" || first == "commit" || first == "rollback" || first == "save" ||
            first == "use" || first == "print" || first == "exec" || first == "execute")
            return;
        std::vector<std::string> others;
        TranslateContext ctx = translate_context(&others);
        sqlite3_stmt* st = nullptr;
        std::string sql = translate_statement(text, ctx);
        attach(others);
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            // Names are resolved when the statement is compiled, so unknown
            // objects count as well as syntax errors.
            sqlite_failure(result, abort_batch);
        }
        sqlite3_finalize(st);
        return;
    }
    if ((first == "begin" && w.size() > 1 && (w[1] == "tran" || w[1] == "transaction")) ||
        first == "commit" || first == "rollback" || first == "save") {
        run_transaction(w, result);
        return;
    }
    if (first == "use") {
        std::string name = w.size() > 1 ? w[1] : "";
        if (name.size() > 1 && name.front() == '[') name = name.substr(1, name.size() - 2);
        if (!use(name, result.messages)) result.failed = true;
        return;
    }
    if (first == "grant" || first == "revoke" || first == "checkpoint" || first == "dump")
        return;
    if (first == "waitfor") {
        // waitfor delay 'hh:mm:ss[.mmm]'
        size_t q = text.find('\'');
        if (w.size() > 1 && w[1] == "delay" && q != std::string::npos) {
            DBDATETIME t{};
            if (datetime_from_text("1900-01-01 " + text.substr(q + 1, text.find('\'', q + 1) - q - 1), t)) {
                cancellable_sleep(static_cast<long>(t.dttime) * 10 / 3, cancel);
                return;
            }
        }
        result.failed = true;
        abort_batch = true;
        result.messages.push_back(server_message(102, 15, "Incorrect syntax near 'waitfor'."));
        return;
    }
    if (first == "print" || first == "raiserror") {
        // The arguments are evaluated as a select list.
        std::string args = text.substr(text.find_first_not_of(" \t\r\n") + first.size());
        size_t a = args.find_first_not_of(" \t\r\n");
        if (first == "raiserror" && a != std::string::npos && args[a] == '(') {
            size_t b = args.rfind(')');
            args = args.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        }
        Result values;
        bool ignored_abort = false;
        if (!run_sqlite("select " + translate_statement(args, translate_context(nullptr)), values, ignored_abort, cancel) ||
            values.rows.empty()) {
            result.messages = values.messages;
            result.failed = true;
            abort_batch = ignored_abort;
            return;
        }
        auto text_of = [&](size_t col) -> std::string {
            if (col >= values.columns.size() || values.rows[0][col].null) return "";
            std::string out;
            const Cell& c = values.rows[0][col];
            to_bytes(values.columns[col].type, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                     static_cast<DBINT>(c.bytes.size()), SQLCHAR, 0, 0, out);
            return out;
        };
        if (first == "print") {
            result.messages.push_back(server_message(0, 0, text_of(0)));
        } else {
            Message m = server_message(50000, static_cast<int>(std::strtol(text_of(1).c_str(), nullptr, 10)),
                                       text_of(0));
            m.state = static_cast<int>(std::strtol(text_of(2).c_str(), nullptr, 10));
            result.messages.push_back(m);
        }
        return;
    }
    bool call = first == "exec" || first == "execute";
    auto argument_start = [&](size_t i) {
        if (w.size() <= i) return true;
        unsigned char c = static_cast<unsigned char>(w[i][0]);
        return c == '\'' || c == '@' || c == '-' || std::isdigit(c) ||
               ((std::isalpha(c) || c == '_') && (w.size() == i + 1 || w[i + 1] == ","));
    };
    if (call || (!is_statement_word(first) &&
                 (std::isalpha(static_cast<unsigned char>(first[0])) || first[0] == '_') &&
                 argument_start(1))) {
        // A procedure call; the first statement of a batch needs no exec.
        run_procedure(parse_procedure_call(text), result, cancel, earlier);
        return;
    }

    std::vector<std::string> others;
    std::string sql = translate_statement(text, translate_context(&others));
    attach(others);
    if (first == "truncate" && w.size() > 1 && w[1] == "table") {
        size_t at = lowered(sql).find("table");
        sql = "delete from" + sql.substr(at + 5);
    }
    if (options_.fmtonly && first != "select") return;   // described only: nothing runs
    if (first == "drop" && w.size() > 2 && w[1] == "table") {
        if (!run_sqlite(sql, result, abort_batch, cancel) && !result.messages.empty() &&
            result.messages.back().number == 208) {
            abort_batch = false;
            result.messages.back() = server_message(
                3701, 11, "Cannot drop the table '" + w[2] + "', because it does not exist in the system catalog.");
        }
        return;
    }
    if (run_sqlite(sql, result, abort_batch, cancel) && !result.failed && first == "create" &&
        w.size() > 1 && w[1] == "table")
        add_datetime_triggers(sql);
}

void Session::run_procedure(const ProcedureCall& call, Result& result,
                            const std::atomic<bool>& cancel, std::vector<Result>& earlier) {
    const std::string& name = call.name;
    test::Procedure procedure = find_procedure(server_, name);
    if (!procedure) {
        result.failed = true;
        result.messages.push_back(server_message(2812, 16, "Could not find stored procedure '" + name + "'."));
        return;
    }
    if (proc_depth_ >= 16) {
        result.failed = true;
        result.messages.push_back(server_message(217, 16, "Maximum stored procedure nesting level exceeded (limit 16)."));
        return;
    }
    test::ProcedureAnswer answer;
    try {
        answer = procedure(call.arguments);
    } catch (const std::exception& e) {
        result.failed = true;
        result.messages.push_back(server_message(0, 16, std::string("Procedure failed: ") + e.what()));
        return;
    }
    // The procedure's selects are its results; the messages of its other
    // statements go with the next of them, the rest with its end.
    std::vector<Message> pending;
    ++proc_depth_;
    for (const std::string& statement : split_batch(answer.batch)) {
        if (cancel.load()) break;
        Result inner;
        bool abort_inner = false;
        std::vector<Result> nested;
        run_statement(statement, inner, abort_inner, cancel, nested);
        for (Result& n : nested) {
            if (n.columns.empty()) {
                pending.insert(pending.end(), n.messages.begin(), n.messages.end());
                continue;
            }
            n.messages.insert(n.messages.begin(), pending.begin(), pending.end());
            pending.clear();
            earlier.push_back(std::move(n));
        }
        if (inner.select) {
            inner.messages.insert(inner.messages.begin(), pending.begin(), pending.end());
            pending.clear();
            earlier.push_back(std::move(inner));
        } else {
            pending.insert(pending.end(), inner.messages.begin(), inner.messages.end());
        }
        if (abort_inner) break;
    }
    --proc_depth_;
    result.messages = std::move(pending);
    result.has_status = true;
    result.status = answer.status;
}

void Session::add_datetime_triggers(const std::string& sql) {
    std::vector<std::string> w = leading_words(sql, 5);
    if (w.size() < 3) return;
    std::string schema = "main", table = unquoted(w[2]);
    if (w.size() > 4 && w[3] == ".") {
        schema = unquoted(w[2]);
        table = unquoted(w[4]);
    }
    std::vector<std::pair<std::string, bool>> columns;   // name, small
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, ("select name, lower(type) from pragma_table_info(" + literal(table) +
                                 ", " + literal(schema) + ")").c_str(),
                           -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            if (type == "datetime" || type == "smalldatetime")
                columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                     type == "smalldatetime");
        }
    }
    sqlite3_finalize(st);
    for (const auto& [column, small] : columns) {
        std::string set = "update " + ident(table) + " set " + ident(column) + " = dblib_datetime(new." +
                          ident(column) + ", " + (small ? "1" : "0") + ") where rowid = new.rowid; end";
        std::string base = ident(schema) + "." + ident("dblib_dt_" + table + "_" + column);
        std::string when = " when new." + ident(column) + " is not null begin ";
        std::string ins = "create trigger " + base.substr(0, base.size() - 1) + "_i\" after insert on " +
                          ident(table) + when + set;
        std::string upd = "create trigger " + base.substr(0, base.size() - 1) + "_u\" after update of " +
                          ident(column) + " on " + ident(table) + when + set;
        sqlite3_exec(db_, ins.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db_, upd.c_str(), nullptr, nullptr, nullptr);
    }
}

bool Session::run_sqlite(const std::string& sql, Result& result, bool& abort_batch,
                         const std::atomic<bool>& cancel) {
    const char* tail = sql.c_str();
    while (tail && *tail && !cancel.load()) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, tail, -1, &st, &tail);
        if (rc != SQLITE_OK) {
            sqlite_failure(result, abort_batch);
            return false;
        }
        if (!st) continue;   // blanks or a comment
        int ncols = sqlite3_column_count(st);
        std::vector<Column> columns(static_cast<size_t>(ncols));
        std::vector<bool> declared(static_cast<size_t>(ncols), false);
        for (int c = 0; c < ncols; ++c) {
            Column& col = columns[static_cast<size_t>(c)];
            const char* name = sqlite3_column_name(st, c);
            col.name = name ? name : "";
            if (const char* origin = sqlite3_column_origin_name(st, c)) col.actual = origin;
            if (const char* table = sqlite3_column_table_name(st, c)) col.table = table;
            if (const char* decl = sqlite3_column_decltype(st, c)) {
                column_type_from_decl(decl, col);
                declared[static_cast<size_t>(c)] = true;
                int notnull = 0, pk = 0, autoinc = 0;
                if (!col.table.empty() && !col.actual.empty() &&
                    sqlite3_table_column_metadata(db_, sqlite3_column_database_name(st, c),
                                                  col.table.c_str(), col.actual.c_str(), nullptr,
                                                  nullptr, &notnull, &pk, &autoinc) == SQLITE_OK) {
                    col.nullable = !notnull;
                    col.identity = autoinc != 0;
                }
            }
        }
        std::vector<std::vector<Raw>> raws;
        bool describe_only = options_.fmtonly && ncols > 0;
        while (!describe_only) {
            rc = sqlite3_step(st);
            if (rc != SQLITE_ROW) break;
            std::vector<Raw> row(static_cast<size_t>(ncols));
            for (int c = 0; c < ncols; ++c) {
                Raw& r = row[static_cast<size_t>(c)];
                r.type = sqlite3_column_type(st, c);
                if (r.type == SQLITE_INTEGER) r.i = sqlite3_column_int64(st, c);
                else if (r.type == SQLITE_FLOAT) r.d = sqlite3_column_double(st, c);
                else if (r.type == SQLITE_TEXT || r.type == SQLITE_BLOB) {
                    const void* p = r.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, c))
                                                          : sqlite3_column_blob(st, c);
                    int n = sqlite3_column_bytes(st, c);
                    if (p) r.s.assign(static_cast<const char*>(p), static_cast<size_t>(n));
                }
            }
            raws.push_back(std::move(row));
            if (cancel.load()) break;
            if (ncols > 0 && options_.rowcount > 0 &&
                raws.size() >= static_cast<size_t>(options_.rowcount))
                break;
        }
        if (!describe_only && rc != SQLITE_DONE && rc != SQLITE_ROW) {
            sqlite_failure(result, abort_batch);
            sqlite3_finalize(st);
            return false;
        }
        bool readonly = sqlite3_stmt_readonly(st);
        sqlite3_finalize(st);

        // Expression columns take their type from their values.
        for (int c = 0; c < ncols; ++c) {
            if (declared[static_cast<size_t>(c)]) continue;
            Column& col = columns[static_cast<size_t>(c)];
            int kind = SQLITE_NULL;
            size_t longest = 1;
            bool wide = false;
            for (const auto& row : raws) {
                const Raw& r = row[static_cast<size_t>(c)];
                if (r.type == SQLITE_NULL) continue;
                if (kind == SQLITE_NULL || (kind == SQLITE_INTEGER && r.type == SQLITE_FLOAT)) kind = r.type;
                if (r.type == SQLITE_INTEGER && (r.i > INT32_MAX || r.i < INT32_MIN)) wide = true;
                longest = std::max(longest, r.s.size());
            }
            if (kind == SQLITE_INTEGER && !wide) { col.type = SQLINT4; col.length = 4; col.usertype = 7; }
            else if (kind == SQLITE_INTEGER) { col.type = SQLNUMERIC; col.length = 19; col.precision = 19; col.usertype = 10; }
            else if (kind == SQLITE_FLOAT) { col.type = SQLFLT8; col.length = 8; col.usertype = 8; }
            else if (kind == SQLITE_BLOB) { col.type = SQLVARBINARY; col.length = static_cast<int>(longest); col.usertype = 4; }
            else { col.type = SQLVARCHAR; col.length = static_cast<int>(longest); col.usertype = 2; }
        }
        // Values in the server's format of their column's type.
        std::vector<Row> rows;
        rows.reserve(raws.size());
        for (const auto& raw : raws) {
            Row row(static_cast<size_t>(ncols));
            for (int c = 0; c < ncols; ++c) {
                const Raw& r = raw[static_cast<size_t>(c)];
                const Column& col = columns[static_cast<size_t>(c)];
                Cell& cell = row[static_cast<size_t>(c)];
                if (r.type == SQLITE_NULL) continue;
                std::string src;
                int srctype = SQLCHAR;
                if (r.type == SQLITE_INTEGER) src = std::to_string(r.i);
                else if (r.type == SQLITE_FLOAT) { srctype = SQLFLT8; src.assign(reinterpret_cast<const char*>(&r.d), sizeof r.d); }
                else if (r.type == SQLITE_BLOB) { srctype = SQLBINARY; src = r.s; }
                else src = r.s;
                if ((col.type == SQLBINARY || col.type == SQLVARBINARY || col.type == SQLIMAGE) &&
                    r.type == SQLITE_TEXT)
                    srctype = SQLBINARY;   // text kept in a binary column is its bytes
                if (!to_bytes(srctype, reinterpret_cast<const uint8_t*>(src.data()),
                              static_cast<DBINT>(src.size()), col.type, col.precision, col.scale,
                              cell.bytes)) {
                    result.messages.push_back(server_message(
                        245, 16, "Syntax error converting the value '" + (srctype == SQLCHAR ? src : std::string("?")) +
                                     "' to a column of data type of column '" + col.name + "'."));
                    result.failed = true;
                    return false;
                }
                cell.null = false;
                if (col.type == SQLCHAR && cell.bytes.size() < static_cast<size_t>(col.length))
                    cell.bytes.append(static_cast<size_t>(col.length) - cell.bytes.size(), ' ');
                if ((col.type == SQLTEXT || col.type == SQLIMAGE) &&
                    cell.bytes.size() > static_cast<size_t>(options_.textsize))
                    cell.bytes.resize(static_cast<size_t>(options_.textsize));
            }
            rows.push_back(std::move(row));
        }
        if (ncols > 0) {
            result.select = true;
            result.columns = std::move(columns);
            result.rows = std::move(rows);
            rowcount_ = static_cast<DBINT>(result.rows.size());
            result.count = options_.nocount ? -1 : rowcount_;
        } else if (!readonly) {
            std::vector<std::string> verb = leading_words(sql, 1);
            if (!verb.empty() && (verb[0] == "insert" || verb[0] == "update" || verb[0] == "delete")) {
                rowcount_ = sqlite3_changes(db_);
                result.count = options_.nocount ? -1 : rowcount_;
                if (verb[0] == "insert") identity_ = sqlite3_last_insert_rowid(db_);
            }
        }
    }
    return true;
}

bool Session::run_set(const std::vector<std::string>& w, Result& result) {
    auto syntax = [&](const std::string& near) {
        result.failed = true;
        result.messages.push_back(server_message(102, 15, "Incorrect syntax near '" + near + "'."));
        return false;
    };
    if (w.size() < 2) return syntax("set");
    const std::string& opt = w[1];
    std::string value = w.size() > 2 ? w[2] : "";
    auto on_off = [&](bool& flag) {
        if (value == "on") flag = true;
        else if (value == "off") flag = false;
        else return syntax(value.empty() ? opt : value);
        return true;
    };
    bool ignored = false;
    static const std::set<std::string> longer = {"transaction", "identity_insert", "statistics"};
    if (w.size() > 3 && !longer.count(opt)) return syntax(w[3]);
    if (opt == "fmtonly") return on_off(options_.fmtonly);
    if (opt == "noexec") return on_off(options_.noexec);
    if (opt == "parseonly") return on_off(options_.parseonly);
    if (opt == "nocount") return on_off(options_.nocount);
    if (opt == "showplan") return on_off(options_.showplan);
    if (opt == "textsize") {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return syntax(value.empty() ? opt : value);
        long n = std::strtol(value.c_str(), nullptr, 10);
        options_.textsize = n <= 0 ? 4096 : n;
        return true;
    }
    if (opt == "transaction") {
        std::string level;
        for (size_t i = 4; i < w.size(); ++i) level += (level.empty() ? "" : " ") + w[i];
        if (w.size() < 5 || w[2] != "isolation" || w[3] != "level" ||
            (level != "read uncommitted" && level != "read committed" &&
             level != "repeatable read" && level != "serializable"))
            return syntax(w.size() > 4 ? w[4] : opt);
        options_.isolation = level;
        return true;
    }
    if (opt == "rowcount") {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return syntax(value.empty() ? opt : value);
        options_.rowcount = std::strtol(value.c_str(), nullptr, 10);
        return true;
    }
    if (opt == "datefirst" || opt == "lock_timeout" ||
        opt == "deadlock_priority" || opt == "identity_insert" || opt == "statistics")
        return true;
    if (opt == "dateformat") {
        if (value != "mdy" && value != "dmy" && value != "ymd" && value != "ydm" &&
            value != "myd" && value != "dym")
            return syntax(value.empty() ? opt : value);
        options_.dateformat = value;
        return true;
    }
    static const std::set<std::string> flags = {
        "quoted_identifier", "ansi_nulls", "ansi_warnings", "ansi_padding", "ansi_defaults",
        "arithabort", "arithignore", "concat_null_yields_null", "implicit_transactions",
        "xact_abort", "ansi_null_dflt_on", "ansi_null_dflt_off", "cursor_close_on_commit",
        "forceplan", "numeric_roundabort", "nocount", "remote_proc_transactions"};
    if (flags.count(opt)) return on_off(ignored);
    result.failed = true;
    result.messages.push_back(server_message(195, 15, "'" + opt + "' is not a recognized SET option."));
    return false;
}

void Session::run_transaction(const std::vector<std::string>& w, Result& result) {
    const std::string& first = w[0];
    auto fail = [&](int number, const std::string& text) {
        result.messages.push_back(server_message(number, 16, text));
    };
    if (first == "begin") {
        if (trancount_ == 0 && !exec_simple("begin")) {
            bool abort_batch;
            sqlite_failure(result, abort_batch);
            return;
        }
        ++trancount_;
        return;
    }
    if (first == "save") {
        if (trancount_ == 0) {
            fail(628, "Cannot issue SAVE TRANSACTION when there is no active transaction.");
            return;
        }
        if (w.size() > 2) exec_simple(("savepoint " + ident(w[2])).c_str());
        return;
    }
    if (first == "commit") {
        if (trancount_ == 0) {
            fail(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
            return;
        }
        if (trancount_ == 1 && !exec_simple("commit")) {
            bool abort_batch;
            sqlite_failure(result, abort_batch);
            return;
        }
        --trancount_;
        return;
    }
    // rollback [tran[saction]] [name]
    if (trancount_ == 0) {
        fail(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        return;
    }
    size_t name_at = (w.size() > 1 && (w[1] == "tran" || w[1] == "transaction")) ? 2 : 1;
    if (w.size() > name_at && w[name_at] != "work" && w[name_at] != ";") {
        std::string sql = "rollback to " + ident(w[name_at]);
        if (exec_simple(sql.c_str())) return;   // back to a save point
    }
    exec_simple("rollback");
    trancount_ = 0;
}

} // namespace dblib
