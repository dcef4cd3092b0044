// Setting up an embedded SQL server: its directory and master database,
// databases and logins. Used by the dbladmin tool and by tests; the
// server itself never creates a login on its own.
#pragma once

#include <string>

namespace dblib::admin {

#define DBLIB_API __attribute__((visibility("default")))

// Creates servers/<server>/ under the stand-in root with its master
// database (logins, languages, databases). An existing server is left as
// it is. False with a reason in error.
DBLIB_API bool create_server(const std::string& server, std::string& error);

// Creates an empty database owned by the login owner ("sa" when empty).
DBLIB_API bool create_database(const std::string& server, const std::string& name,
                               const std::string& owner, std::string& error);

struct LoginOptions {
    std::string default_database = "master";
    std::string language = "us_english";
    bool trusted = false;   // may log in with integrated security, no password
    bool quick_hash = false; // cheapest hash parameters (tests only)
};

// Adds a login, or sets the password of an existing one. The password is
// kept only as a salted hash.
DBLIB_API bool add_login(const std::string& server, const std::string& name,
                         const std::string& password, const LoginOptions& options,
                         std::string& error);

// The version text the server answers for @@version.
DBLIB_API std::string default_version_text();

} // namespace dblib::admin
