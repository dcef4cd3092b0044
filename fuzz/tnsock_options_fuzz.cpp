// tnsock's options: the input is an option string, as twserver's -x or a
// client's stream options give it, and on a second line the value of
// TNSOCK_PORT (unset when there is none). The list optlist_parse makes of
// it is read as the plug-in's Create reads it, without opening a socket.
// What is accepted must be usable as it stands: a side, a host, a port of
// 0 to 65535 in plain decimal (never 0 for a client), a time-out within
// its bound; what is refused says so in a text that names the plug-in.

#include <cstring>

#include "fuzz_support.h"
#include "optlist.h"
#include "tnsock_options.h"

namespace {

bool plain_decimal(const std::string& text, long most) {
    if (text.empty() || text.size() > 7 || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return std::stol(text) <= most;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines = tw::fuzz::pieces_of(data, size, '\n');
    if (lines.size() > 1) setenv("TNSOCK_PORT", lines[1].c_str(), 1);
    else unsetenv("TNSOCK_PORT");
    a_opt_list* options = optlist_parse(lines[0].c_str(), nullptr, nullptr);
    if (!options) return 0;

    tnsock::Settings settings;
    std::string refusal;
    if (tnsock::read_options(options, settings, refusal)) {
        const char* client = opt_list_value(options, "_client_");
        if (settings.client != (client && std::strcmp(client, "0") != 0)) tw::fuzz::fail("the side was misread");
        if (settings.host.empty()) tw::fuzz::fail("an empty host was taken");
        if (!plain_decimal(settings.port, 65535) || (settings.client && settings.port == "0"))
            tw::fuzz::fail("a port that cannot be used was taken");
        if (settings.timeout < 0 || settings.timeout > tnsock::kMaxTimeout || settings.login_timeout < 0 ||
            settings.login_timeout > tnsock::kMaxTimeout)
            tw::fuzz::fail("a time-out beyond its bound was taken");
        if (settings.max_logins < 0 || settings.max_logins > tnsock::kMaxMaxLogins)
            tw::fuzz::fail("a bound of connections beyond its own was taken");
    } else if (refusal.rfind("tnsock: ", 0) != 0) {
        tw::fuzz::fail("a refusal without its text");
    }
    optlist_free(options);
    return 0;
}
