// twpeer: a small peer of the synchronization server, for trying it by
// hand and for the end-to-end tests until twclient exists.
//
//   twpeer user DATABASE NAME      adds the user NAME, or sets its password
//   twpeer table DATABASE NAME     makes the table NAME (id INTEGER PRIMARY
//                                  KEY, note TEXT) when it is missing
//   twpeer sync [-h HOST] [-p PORT] -u USER -t TABLE [-n ROWS] [-f FIRST]
//                                  uploads ROWS rows (ids FIRST ...) into the
//                                  table and downloads it whole
//
// Passwords are read from the first line of standard input, never from the
// command line. DATABASE is the consolidated database's file.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sqlite3.h>
#include <string>

#include <algorithm>
#include "optlist.h"
#include "peer_session.h"
#include "stream_bind.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int usage() {
    fputs("Usage: twpeer user DATABASE NAME\n"
          "       twpeer table DATABASE NAME\n"
          "       twpeer sync [-h HOST] [-p PORT] -u USER -t TABLE [-n ROWS] [-f FIRST]\n"
          "A password is read from the first line of standard input.\n",
          stderr);
    return kUsage;
}

std::string read_password() {
    std::string line;
    std::getline(std::cin, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

uint16_t print_message(const char* text) {
    printf("%s\n", text ? text : "");
    return 1;
}

uint16_t print_error(const char* text) {
    fprintf(stderr, "%s\n", text ? text : "");
    return 1;
}

int add_user(const std::string& database, const std::string& name) {
    std::string password = read_password();
    bool done = peer_add_user(database, name, password, print_message, print_error);
    std::fill(password.begin(), password.end(), '\0');
    return done ? 0 : kFailed;
}

int make_table(const std::string& database, const std::string& name) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        // The name is quoted as an identifier, its quotes doubled.
        std::string quoted = "\"";
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += '"';
        std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted + " (id INTEGER PRIMARY KEY, note TEXT)";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) fprintf(stderr, "The table %s could not be made: %s\n", name.c_str(), sqlite3_errmsg(db));
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : kFailed;
}

int synchronize(int argc, char** argv) {
    std::string host = "127.0.0.1", port, user, table;
    long rows = 3, first = 1;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc || option.size() != 2 || option[0] != '-') return usage();
        const char* value = argv[++i];
        switch (option[1]) {
        case 'h': host = value; break;
        case 'p': port = value; break;
        case 'u': user = value; break;
        case 't': table = value; break;
        case 'n': rows = strtol(value, nullptr, 10); break;
        case 'f': first = strtol(value, nullptr, 10); break;
        default: return usage();
        }
    }
    if (user.empty() || table.empty() || rows < 0) return usage();
    a_peer_session session;
    session.user = user;
    session.password = read_password();
    if (rows > 0) session.uploads.push_back(peer_rows(table, first, rows));
    session.downloads.push_back(table);

    a_stream_api* api = stream_load("tnsock.dll");
    if (!api) {
        fputs("The stream plug-in tnsock.dll could not be loaded.\n", stderr);
        return kFailed;
    }
    a_opt_list* options = optlist_parse("_client_=1", nullptr, nullptr);
    bool made = options && optlist_add(options, "host", host.c_str()) &&
                (port.empty() || optlist_add(options, "port", port.c_str()));
    a_peer_outcome outcome;
    if (made) outcome = peer_synchronize(&api->entries, options, session);
    else outcome.reason = "out of memory";
    optlist_free(options);
    stream_unload(api);
    std::fill(session.password.begin(), session.password.end(), '\0');
    if (!outcome.ok) {
        fprintf(stderr, "The synchronization failed: %s\n", outcome.reason.c_str());
        return kFailed;
    }
    printf("Uploaded %u rows, downloaded %u rows.\n", outcome.uploaded, outcome.downloaded);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command == "sync") return synchronize(argc, argv);
    if (argc != 4) return usage();
    if (command == "user") return add_user(argv[2], argv[3]);
    if (command == "table") return make_table(argv[2], argv[3]);
    return usage();
}
