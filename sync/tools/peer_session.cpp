// One synchronization session from the client side.

#include "peer_session.h"

#include <algorithm>
#include <sqlite3.h>

#include "engine_bind.h"

namespace wire = twengine::wire;

namespace {

// Frames the client takes in: at most this large.
constexpr uint32_t kFrameLimit = 64u << 20;

// The reason text of an R or X frame.
std::string reason_of(const std::string& payload) {
    // A payload whose string cannot be read still gives a text, so a refused session never ends
    // with an empty reason here.
    std::string text;
    wire::Reader reader(payload);
    return reader.str(text) ? text : std::string("(no reason given)");
}

// Sends one frame and reads the answer; false (with the reason) when the
// answer is not `expected`.
bool ask(const wire::Link& link, uint8_t kind, const std::string& payload, uint8_t expected,
         std::string& answer, a_peer_outcome& outcome) {
    // On a mismatch the answer holds the payload of the frame that did come, which is where a
    // refusal's reason is read from. Callers reuse one answer string for all their requests, so it
    // is only valid until the next call.
    uint8_t got = 0;
    if (!link.send(kind, payload) || !link.receive(kFrameLimit, got, answer)) {
        outcome.reason = "the connection ended";
        return false;
    }
    if (got == expected) return true;
    if (got == wire::kRefused || got == wire::kFailed) outcome.reason = reason_of(answer);
    else outcome.reason = std::string("unexpected frame ") + char(got);
    return false;
}

// Goes through the session in its fixed order: greeting, login, uploads, downloads, end. The
// greeting is written without a frame and no answer is awaited; the login's answer is the first
// thing read. The first failure stops the run with its reason set, and tables downloaded by then
// stay in the outcome, so a caller must look at ok before using them.
bool run(const wire::Link& link, const a_peer_session& session, a_peer_outcome& outcome) {
    if (!link.write(wire::kHello, sizeof wire::kHello)) {
        outcome.reason = "the connection ended";
        return false;
    }
    std::string answer;
    if (!ask(link, wire::kLogin, wire::Writer().str(session.user).str(session.password).data(), wire::kAccepted,
             answer, outcome))
        return false;
    for (const wire::Table& table : session.uploads)
        if (!ask(link, wire::kUpload, wire::Writer().table(table).data(), wire::kAccepted, answer, outcome))
            return false;
    for (const std::string& name : session.downloads) {
        // The rows come in one or more frames, ended by the row count.
        wire::Table table;
        // Stays empty when the request cannot be sent, and an empty problem is reported as a lost
        // connection.
        std::string problem;
        if (!link.send(wire::kDownload, wire::Writer().str(name).data()) ||
            !wire::receive_download(link, kFrameLimit, table, problem)) {
            outcome.reason = problem.empty() ? "the connection ended" : "the rows of " + name + ": " + problem;
            return false;
        }
        outcome.tables.push_back(std::move(table));
    }
    // The answer to the end frame carries two counts, uploaded first, and they must be read in
    // that order.
    if (!ask(link, wire::kEnd, "", wire::kDone, answer, outcome)) return false;
    wire::Reader reader(answer);
    if (!reader.u32(outcome.uploaded) || !reader.u32(outcome.downloaded)) {
        outcome.reason = "the counts of the session could not be read";
        return false;
    }
    return true;
}

} // namespace

// Each step runs only if the one before gave a handle, so a failure falls through to the reason
// and then to the release of what was made. The release goes in reverse order: connection, stream,
// context. The options are only passed on; the caller still frees them.
a_peer_outcome peer_synchronize(const a_stream_entries* entries, const a_opt_list* options,
                                const a_peer_session& session) {
    a_peer_outcome outcome;
    // Starts as zeros so that an empty text can be told from an error message. It is read after
    // the last of the three calls, so it has to outlive them all.
    char text[100] = {};
    a_stream_error error{0, 0, text, sizeof text};
    a_stream_context context = entries->Register(&error);
    a_stream_handle stream = context ? entries->Create(context, options) : nullptr;
    a_stream_conn connection = stream ? entries->Open(context, stream) : nullptr;
    if (connection) {
        outcome.ok = run(wire::Link{entries, connection}, session, outcome);
        entries->Close(connection);
    } else {
        outcome.reason = text[0] ? text : "no connection";
    }
    if (stream) entries->Destroy(stream);
    if (context) entries->Unregister(context);
    return outcome;
}

// With first 5 and count 2 the rows are (5, "row 5") and (6, "row 6"). A count of zero or less
// gives a table with its columns and no rows. The values in a row follow the order of the column
// names.
wire::Table peer_rows(const std::string& table, int64_t first, int64_t count) {
    wire::Table t;
    t.name = table;
    t.columns = {"id", "note"};
    for (int64_t id = first; id < first + count; ++id) {
        wire::Value key;
        key.type = wire::Value::integer;
        key.integer_value = id;
        wire::Value note;
        note.type = wire::Value::text;
        note.bytes = "row " + std::to_string(id);
        t.rows.push_back({key, note});
    }
    return t;
}

// An existing table of that name counts as success whatever its columns are, since the statement
// then changes nothing.
bool peer_make_table(const std::string& database, const std::string& name, std::string& error) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        // The name is quoted as an identifier, its quotes doubled.
        std::string quoted = "\"";
        // A name such as a"b becomes "a""b", so a quote in it cannot end the identifier early.
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += '"';
        std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted + " (id INTEGER PRIMARY KEY, note TEXT)";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    // The message belongs to the handle and must be copied before the close. A failed open can
    // leave a handle too, so the close runs in either case.
    if (rc != SQLITE_OK) error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// Loads the engine, starts its global part, then an instance, and undoes them in reverse. False
// can come from any of these steps, and when the library does not load neither callback is called.
bool peer_add_user(const std::string& database, const std::string& name, const std::string& password,
                   a_engine_text_fn message, a_engine_text_fn error) {
    a_engine_api* api = engine_load(SYNC_ENGINE_LIBRARY);
    if (!api) return false;
    const a_engine_entries& e = api->entries;
    // The parameters only point into this string, so it must live, unchanged, until the engine is
    // shut down.
    std::string connect = "DBF=" + database;
    a_engine_parms parms{};
    parms.connectString = connect.data();
    parms.uploadSize = 524288;
    parms.workerCount = 1;
    parms.isolation = 1;
    parms.charsetId = -3;
    parms.msgCallback = message;
    parms.errorCallback = error;
    // Texts for a log file only: a peer keeps none.
    parms.logCallback = [](const char*) -> uint16_t { return 1; };
    bool done = false;
    if (a_engine_global* global = e.InitGlobal(&parms)) {
        if (a_engine_instance* instance = e.Init(global, &parms)) {
            // Each char becomes one UTF-16 unit without any decoding, so ASCII names and passwords
            // arrive unchanged. An empty password is passed as null with length 0.
            std::u16string user(name.begin(), name.end());
            std::u16string secret(password.begin(), password.end());
            done = e.User(instance, user.data(), int32_t(user.size()), secret.empty() ? nullptr : secret.data(),
                          int32_t(secret.size())) != 0;
            std::fill(secret.begin(), secret.end(), u'\0');
            e.Fini(instance);
        }
        e.FiniGlobal(global);
    }
    engine_unload(api);
    return done;
}
