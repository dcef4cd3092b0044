// dbladmin: sets up an embedded SQL server under the stand-in root.
//
//   dbladmin SERVER create
//   dbladmin SERVER database NAME [OWNER]
//   dbladmin SERVER login NAME [--database DB] [--language LANGUAGE] [--trusted]
//
// The login's password is read from the first line of standard input, so
// that it never shows in the command line; --trusted without a password
// makes a login for integrated security only.
#include <cstdio>
#include <iostream>
#include <string>

#include "dblib/admin.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: dbladmin SERVER create\n"
                 "       dbladmin SERVER database NAME [OWNER]\n"
                 "       dbladmin SERVER login NAME [--database DB] [--language LANGUAGE] [--trusted]\n"
                 "       (the password is read from standard input)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string server = argv[1], command = argv[2], error;
    bool ok = false;
    if (command == "create" && argc == 3) {
        ok = dblib::admin::create_server(server, error);
    } else if (command == "database" && (argc == 4 || argc == 5)) {
        ok = dblib::admin::create_database(server, argv[3], argc == 5 ? argv[4] : "sa", error);
    } else if (command == "login" && argc >= 4) {
        dblib::admin::LoginOptions options;
        for (int i = 4; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--trusted") options.trusted = true;
            else if (a == "--database" && i + 1 < argc) options.default_database = argv[++i];
            else if (a == "--language" && i + 1 < argc) options.language = argv[++i];
            else return usage();
        }
        std::string password;
        std::getline(std::cin, password);
        if (!password.empty() && password.back() == '\r') password.pop_back();
        if (password.empty() && !options.trusted) {
            std::fprintf(stderr, "dbladmin: a login needs a password on standard input\n");
            return 1;
        }
        ok = dblib::admin::add_login(server, argv[3], password, options, error);
        std::fill(password.begin(), password.end(), '\0');
    } else {
        return usage();
    }
    if (!ok) {
        std::fprintf(stderr, "dbladmin: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
