// dbladmin: sets up an embedded SQL server under the stand-in root and
// says what it did.
//
//   dbladmin SERVER create
//   dbladmin SERVER database NAME [OWNER]
//   dbladmin SERVER login NAME [--database DB] [--language LANGUAGE] [--trusted | --untrusted]
//
// The login's password is read from the first line of standard input (with
// a prompt and no echo at a terminal), so that it never shows in the
// command line. Running login again changes only what it is given: an
// empty password line keeps the password, and the default database,
// language and trust stay unless named.
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "dbserver/admin.h"

namespace {

const char kUsage[] =
    "usage: dbladmin SERVER create\n"
    "       dbladmin SERVER database NAME [OWNER]\n"
    "       dbladmin SERVER login NAME [--database DB] [--language LANGUAGE] [--trusted | --untrusted]\n"
    "The password of a login is read from standard input; an empty line keeps the\n"
    "password of an existing login. A login changes only in what is given.\n"
    "A trusted login may connect with integrated security, without a password: the\n"
    "server then takes the login named after the OS account that connects.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

std::string os_account() {
    struct passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// The longest password line read; a longer one (or an input that never
// ends a line, such as a device) is refused rather than read on.
constexpr size_t kMaxPasswordLine = 1024;

// The first line of standard input; at a terminal after a prompt and
// without echo. False when the line is longer than kMaxPasswordLine.
bool read_password(const std::string& prompt, std::string& password) {
    termios saved{};
    bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fputs(prompt.c_str(), stderr);
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    password.clear();
    bool fits = true;
    for (int c; (c = std::getchar()) != EOF && c != '\n';) {
        if (password.size() == kMaxPasswordLine) {
            fits = false;
            break;
        }
        password += static_cast<char>(c);
    }
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (!fits) std::fill(password.begin(), password.end(), '\0');
    return fits;
}

std::string describe(const dbserver::admin::LoginState& state) {
    std::string text = "default database " + state.default_database + ", language " + state.language;
    if (state.trusted) text += ", trusted";
    return text;
}

int login(const std::string& server, const std::string& name, int argc, char** argv) {
    dbserver::admin::LoginChange change;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--trusted") change.trusted = true;
        else if (a == "--untrusted") change.trusted = false;
        else if (a == "--database" && i + 1 < argc) change.default_database = argv[++i];
        else if (a == "--language" && i + 1 < argc) change.language = argv[++i];
        else return usage();
    }
    std::string error;
    if (!dbserver::admin::server_exists(server)) {
        std::fprintf(stderr, "dbladmin: no server named %s (create it first)\n", server.c_str());
        return 1;
    }
    std::string password;
    if (!read_password("Password for the login " + name + " (empty keeps the current one): ", password)) {
        std::fprintf(stderr, "dbladmin: the password line is longer than %zu bytes\n", kMaxPasswordLine);
        return 1;
    }
    if (!password.empty()) change.password = password;
    dbserver::admin::LoginState state;
    bool ok = dbserver::admin::set_login(server, name, change, state, error);
    std::fill(password.begin(), password.end(), '\0');
    if (change.password) std::fill(change.password->begin(), change.password->end(), '\0');
    if (!ok) {
        std::fprintf(stderr, "dbladmin: %s\n", error.c_str());
        return 1;
    }
    if (state.created) {
        std::printf("created login %s on server %s: %s\n", name.c_str(), server.c_str(), describe(state).c_str());
    } else if (state.changed.empty()) {
        std::printf("login %s on server %s is unchanged: %s\n", name.c_str(), server.c_str(), describe(state).c_str());
    } else {
        std::string what;
        for (const std::string& c : state.changed) what += (what.empty() ? "" : ", ") + c;
        std::printf("changed login %s on server %s (%s): %s\n", name.c_str(), server.c_str(), what.c_str(),
                    describe(state).c_str());
    }
    std::string account = os_account();
    if (state.trusted && account != name)
        std::printf("note: integrated security takes the login named after the OS account that connects; "
                    "only an account named %s can use this login without a password (you are %s)\n",
                    name.c_str(), account.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 3) return usage();
    std::string server = argv[1], command = argv[2], error;
    if (command == "create" && argc == 3) {
        bool existed = dbserver::admin::server_exists(server);
        if (!dbserver::admin::create_server(server, error)) {
            std::fprintf(stderr, "dbladmin: %s\n", error.c_str());
            return 1;
        }
        std::printf(existed ? "server %s exists already; left as it is\n" : "created server %s\n", server.c_str());
        return 0;
    }
    if (command == "database" && (argc == 4 || argc == 5)) {
        std::string name = argv[3], owner = argc == 5 ? argv[4] : "sa";
        bool existed = dbserver::admin::database_exists(server, name);
        if (!dbserver::admin::create_database(server, name, owner, error)) {
            std::fprintf(stderr, "dbladmin: %s\n", error.c_str());
            return 1;
        }
        if (existed) std::printf("database %s exists already on server %s; left as it is\n", name.c_str(), server.c_str());
        else std::printf("created database %s on server %s, owned by %s\n", name.c_str(), server.c_str(), owner.c_str());
        return 0;
    }
    if (command == "login" && argc >= 4) return login(server, argv[3], argc - 4, argv + 4);
    return usage();
}
