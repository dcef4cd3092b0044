// The consolidated database: one SQLite file holding the synchronized
// tables and the engine's own tables (named tw_...), among them the users
// with their password hashes.
#pragma once

#include <memory>
#include <string>

#include "exchange_wire.h"

struct sqlite3;

namespace twengine {

// What the connection string names: the database file and the database
// name (the file's name without its extension unless DBN gives one).
struct ConnectInfo {
    std::string file;
    std::string name;
};

// Parses "DBF=file[;DBN=name]" or a bare file name. On failure the result
// is false and problem names the offending item (never its value).
bool parse_connect_string(const char* text, ConnectInfo& info, std::string& problem);

// One connection to the database; each thread has its own.
class Store {
public:
    // Opens (and creates when missing) the database and the engine's
    // tables; null with the reason in error on failure.
    static std::unique_ptr<Store> open(const std::string& file, std::string& error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    enum class UserResult { added, changed, kept, failed };
    // Adds the user or sets the password of an existing one; a null
    // password adds a user without one or keeps the existing password.
    // Only a salted hash of the password is stored.
    UserResult set_user(const std::string& name, const std::string* password, std::string& error);

    enum class Login { accepted, refused, no_password };
    Login check_login(const std::string& name, const std::string& password);

    bool begin();
    bool commit();
    void rollback();

    // Puts the rows into the table (a row with the key of an existing one
    // replaces it); false with the reason when the table or a column is
    // not a synchronized one or a row cannot be stored.
    bool upload(const wire::Table& table, std::string& error);
    // The checks of upload without writing anything.
    bool check_upload(const wire::Table& table, std::string& error);
    // Every row of the table.
    bool download(const std::string& table, wire::Table& out, std::string& error);

    const char* last_error() const;

private:
    explicit Store(sqlite3* db) : db_(db) {}
    bool exec(const char* sql);
    // The stored name of a table the exchange may touch, or "".
    std::string synchronized_table(const std::string& name, std::string& error);
    // The statement that stores rows of the table, or "" with the reason.
    std::string insert_statement(const wire::Table& table, std::string& error);
    sqlite3* db_;
};

} // namespace twengine
