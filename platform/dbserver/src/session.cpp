// The session's calls of session.h, on the session's class (server.h).
#include "dbserver/session.h"

#include "server.h"

namespace dbserver {

Session* open_session(const std::string& server, const std::string& login, const std::string& password,
                      bool trusted, const std::string& language, std::vector<Message>& messages) {
    return Session::open(server, login, password, trusted, language, messages);
}

void close_session(Session* session) { delete session; }

void run(Session& session, const std::string& batch, const std::atomic<bool>& cancel, BatchSink& out) {
    session.run(batch, cancel, out);
}

void run(Session& session, const std::vector<Statement>& statements, const std::atomic<bool>& cancel,
         BatchSink& out) {
    session.run(statements, cancel, out);
}

void run(Session& session, const ProcedureCall& call, const std::atomic<bool>& cancel, BatchSink& out) {
    session.run(call, cancel, out);
}

bool use(Session& session, const std::string& name, std::vector<Message>& messages) {
    return session.use(name, messages);
}

const std::string& server_name(const Session& session) { return session.server(); }

std::string database(const Session& session) { return session.database(); }

void set_client(Session& session, const std::string& app, const std::string& host) {
    session.set_client(app, host);
}

void version(const Session& session, int& major, int& minor) { session.version(major, minor); }

bool write_text(Session& session, const std::string& table, const std::string& column, int64_t row,
                const uint8_t* value, size_t length, std::vector<Message>& messages) {
    return session.write_text(table, column, row, value, length, messages);
}

} // namespace dbserver
