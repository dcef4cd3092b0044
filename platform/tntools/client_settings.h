// What a synchronization needs, read from the client parameter block: the
// connection parameters (-c or the connection dialog), the extended
// options (-e file), the password (-mp), the publications (-n) and the
// flags.
//
// Connection parameters: DBF (the remote database file), DBN (its name),
// UID (the synchronization user), PWD (the password), HOST and PORT (the
// server); a text without '=' is the file name alone. Extended options:
// host, port, timeout, user, password. Each setting comes from the first
// place that gives it: -mp (the password only), the connection
// parameters, the extended options, the default.
#pragma once

#include <string>
#include <vector>

#include "client_parms.h"
#include "client_report.h"

namespace tntools {

struct Settings {
    std::string database;         // DBF
    std::string site;             // the argument, else DBN, else the file's name
    std::string user;
    std::string password;
    std::string host = "127.0.0.1";
    std::string port;             // "" for tnsock's default
    std::string timeout;          // "" for tnsock's default
    std::vector<std::string> publications;
    std::string statements;       // -i file
    std::string connect_shown;    // the connection parameters, secrets masked
    std::string extended_shown;   // the extended options, secrets masked
    bool upload = true;
    bool download = true;
    bool ping = false;            // -p: only log in
    bool show_connect = false;    // -vc
    bool show_details = false;    // -vp

    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    ~Settings();
};

// Fills the settings from the block; TNTOOLS_DONE, or the result of the
// failure after its message went to the reporter (TNTOOLS_ASK_CONNECTION
// when a parameter is missing, so that the program asks for it).
int settings_read(const a_client_parms* parms, Settings& out, Reporter& report);

// The largest extended options file read, and the largest -i file.
constexpr size_t kExtendedFileMax = 65536;
constexpr size_t kStatementFileMax = 16u << 20;

} // namespace tntools
