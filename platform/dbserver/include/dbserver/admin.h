// Setting up an embedded SQL server: its directory and master database,
// databases and logins. Used by the dbladmin tool and by tests; the
// server itself never creates a login on its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dbserver::admin {

#define DBSERVER_API __attribute__((visibility("default")))

// Creates servers/<server>/ under the stand-in root with its master
// database (logins, languages, databases). An existing server is left as
// it is. False with a reason in error.
DBSERVER_API bool create_server(const std::string& server, std::string& error);

// Creates an empty database owned by the login owner ("sa" when empty).
DBSERVER_API bool create_database(const std::string& server, const std::string& name,
                               const std::string& owner, std::string& error);

struct LoginOptions {
    std::string default_database = "master";
    std::string language = "us_english";
    bool trusted = false;   // may log in with integrated security, no password
    bool quick_hash = false; // cheapest hash parameters (tests only)
};

// Adds a login, or sets every setting of an existing one (password,
// default database, language, trusted) to the options. The password is
// kept only as a salted hash.
DBSERVER_API bool add_login(const std::string& server, const std::string& name,
                         const std::string& password, const LoginOptions& options,
                         std::string& error);

// What a login is to become: a setting left unset stays as it is (a new
// login starts from master, us_english, not trusted). An empty password
// means none, which only a trusted login may have.
struct LoginChange {
    std::optional<std::string> password;
    std::optional<std::string> default_database;
    std::optional<std::string> language;
    std::optional<bool> trusted;
    bool quick_hash = false; // cheapest hash parameters (tests only)
};

// The login after a change, and what changed.
struct LoginState {
    bool created = false;
    std::vector<std::string> changed; // "password", "default database", "language", "trusted"
    std::string default_database;     // as the server names them
    std::string language;
    bool trusted = false;
};

// Creates or changes a login. The default database must be one of the
// server's and the language one it knows (by name or alias); a new login
// needs a password unless it is trusted. Unless the login owns its default
// database (or is sa), it becomes a user there, in the group public, so
// that it may work where its connections start. False with a reason in
// error.
DBSERVER_API bool set_login(const std::string& server, const std::string& name, const LoginChange& change,
                         LoginState& state, std::string& error);

// Whether the server, or the database on it, has been created.
DBSERVER_API bool server_exists(const std::string& server);
DBSERVER_API bool database_exists(const std::string& server, const std::string& name);

// The version text the server answers for @@version.
DBSERVER_API std::string default_version_text();

} // namespace dbserver::admin
