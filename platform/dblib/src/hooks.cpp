// State of the test hooks, and the log of batches received.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "dblib/admin.h"
#include "dblib/testhook.h"
#include "internal.h"

namespace dblib {
namespace {

// Holds what tests plant for the library to pick up, and the batches it logs, in one state behind
// one mutex. The functions in test fill or clear it; the others read it while the library works.
// Injections and errors are used up when taken, while version texts and procedures stay until
// replaced or reset. Each function locks for its whole access, so none of them may call another
// while holding the lock.
struct HookState {
    std::mutex mutex;
    std::map<std::string, Injection> injections;
    std::map<std::string, std::string> versions;
    std::vector<Message> errors;
    std::vector<test::LoggedBatch> log;
    std::map<std::string, test::Procedure> procedures;   // server|name
};

// Destroyed when the library is freed (the driver loads and frees it with
// each use), after every connection has been closed and its worker joined;
// an allocation kept here would be lost at each unload.
HookState& hooks() {
    // Built by the first call; the language makes other threads wait until that is done.
    static HookState state;
    return state;
}

// Setters and readers both fold names here; a lookup that skipped it could miss its entry.
std::string key(const std::string& server) { return lowered(server); }

} // namespace

// One use only: the messages and the delay leave together, and the next call gets an empty
// Injection.
Injection take_injection(const std::string& server) {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.injections.find(key(server));
    if (it == h.injections.end()) return {};
    Injection out = std::move(it->second);
    h.injections.erase(it);
    return out;
}

std::optional<Message> take_injected_error() {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.errors.empty()) return std::nullopt;
    Message m = h.errors.front();
    // Oldest first, one a call, whatever the server.
    h.errors.erase(h.errors.begin());
    return m;
}

void log_batch(const std::string& server, const std::string& database, const std::string& login,
               const std::string& text) {
    // Redacted before anything is stored, so both the log and the file get only this text.
    std::string redacted = redact_batch(text);
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.log.push_back({server, database, login, redacted});
    // A long-running process keeps the latest batches only.
    constexpr size_t kKept = 10000;
    // With 10001 entries the one at the front goes.
    if (h.log.size() > kKept) h.log.erase(h.log.begin(), h.log.begin() + (h.log.size() - kKept));
    // A person or an end-to-end test may ask for the log in a file.
    if (const char* path = std::getenv("DBLIB_BATCH_LOG"); path && *path) {
        // Still under the mutex, so entries of two threads do not mix.
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "[%s %s %s]\n%s\n", server.c_str(), database.c_str(), login.c_str(),
                         redacted.c_str());
            std::fclose(f);
        }
    }
}

test::Procedure find_procedure(const std::string& server, const std::string& name) {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.procedures.find(key(server) + "|" + key(name));
    // A copy, so the caller can use it after the lock is gone; an unknown name gives an empty
    // Procedure.
    return it == h.procedures.end() ? test::Procedure() : it->second;
}

std::string version_text(const std::string& server) {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.versions.find(key(server));
    if (it != h.versions.end()) return it->second;
    return admin::default_version_text();
}

namespace test {

void inject_message(const std::string& server, int number, int severity, const std::string& text) {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Adds to the entry still waiting: two messages and a delay set before the next take arrive as
    // one Injection.
    h.injections[key(server)].messages.push_back(server_message(number, severity, text));
}

void inject_delay(const std::string& server, int milliseconds) {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Unlike messages, a second delay replaces the first.
    h.injections[key(server)].delay_ms = milliseconds;
}

void inject_error(int number, int severity, const std::string& text) {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.errors.push_back(library_error(number, severity, text));
}

void set_version_text(const std::string& server, const std::string& text) {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Empty text brings back the default version.
    if (text.empty()) h.versions.erase(key(server));
    else h.versions[key(server)] = text;
}

void register_procedure(const std::string& server, const std::string& name, Procedure procedure) {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.procedures[key(server) + "|" + key(name)] = std::move(procedure);
}

std::vector<LoggedBatch> batch_log() {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Copied under the lock, so a test can walk it while batches are still being logged.
    return h.log;
}

void clear_batch_log() {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.log.clear();
}

// Clears the state in memory; a file written through DBLIB_BATCH_LOG stays as it is.
void reset() {
    HookState& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.injections.clear();
    h.versions.clear();
    h.errors.clear();
    h.log.clear();
    h.procedures.clear();
}

} // namespace test
} // namespace dblib
