/*
 * Turns the client parameter block into a checked Settings, or into one reported message and a
 * result code. settings_read owns two item lists and hands them to read_settings, which checks the
 * flags, has read_items fill the lists from the connection text and the options file, and then
 * picks each setting from them in order of precedence. Values are copied into the Settings, so the
 * lists can be wiped as soon as read_settings returns, whether it succeeded or failed.
 */
#include "client_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "conn_text.h"
#include "w32/files.h"

namespace tntools {

namespace {

using tnparms::Item;

// Compares without regard to ASCII case, through same_name, so "dbf" passes where "DBF" is listed.
bool known(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (tnparms::same_name(name, n)) return true;
    return false;
}

// A port: 1 to 65535 in decimal digits.
bool port_number(const std::string& text) {
    // At most five digits reach strtol, so the conversion cannot overflow a long; signs and blanks
    // are refused here too. "65536" gets through this line and fails the range test below, while
    // "00080" is accepted as 80.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

// The first of the values that is given.
void take(std::string& to, std::initializer_list<const std::string*> from) {
    // Null pointers, which find returns for an absent name, and empty values both count as not
    // given. When nothing is given the target keeps what it had, which is how the default host in
    // Settings survives.
    for (const std::string* value : from)
        if (value && !value->empty()) {
            to = *value;
            return;
        }
}

// The file's name without its directory and extension.
std::string stem(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    // Only the last extension goes: "/data/shop.v2.db" gives "shop.v2". A name whose only dot
    // comes first, such as ".shop", is kept whole, so the result is not empty for it.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Wipes the values of the items (they may hold a password) and empties
// the list.
void wipe_items(std::vector<Item>& items) {
    for (Item& item : items) tnparms::wipe(item.value);
    items.clear();
}

// Fills both lists and the masked texts meant for display. On failure the lists may already hold
// some items, passwords among them; wiping them is left to settings_read.
int read_items(const a_client_parms* parms, std::vector<Item>& connect, std::vector<Item>& extended,
               Settings& out, Reporter& report) {
    std::string problem;
    if (parms->connectString && *parms->connectString) {
        // A line break does not separate items here, and a text without '=' may stand for the file
        // name. The options file below is parsed the other way round: line breaks separate, and a
        // lone name is refused.
        if (!tnparms::parse(parms->connectString, false, true, connect, problem)) {
            report.error(kMsgBadConnect, problem.c_str());
            return TNTOOLS_BAD_SETTINGS;
        }
        for (const Item& item : connect)
            if (!known(item.name, {"DBF", "DBN", "UID", "PWD", "HOST", "PORT"})) {
                report.error(kMsgUnknownConnectItem, item.name.c_str());
                return TNTOOLS_BAD_SETTINGS;
            }
        out.connect_shown = tnparms::masked(connect);
    }
    if (parms->eValue) {
        std::string text;
        bool read = w32::read_regular(parms->eValue, kExtendedFileMax, text, &problem);
        bool parsed = read && tnparms::parse(text, true, false, extended, problem);
        // The raw file text may contain a password, so it is wiped before either error return. The
        // two outcomes are kept in flags until then, and problem holds the message of whichever
        // step failed.
        tnparms::wipe(text);
        if (!read) {
            report.error(kMsgExtendedFile, parms->eValue, problem.c_str());
            return TNTOOLS_BAD_SETTINGS;
        }
        if (!parsed) {
            report.error(kMsgBadExtended, problem.c_str());
            return TNTOOLS_BAD_SETTINGS;
        }
        for (const Item& item : extended)
            if (!known(item.name, {"host", "port", "timeout", "user", "password"})) {
                report.error(kMsgUnknownExtendedItem, item.name.c_str());
                return TNTOOLS_BAD_SETTINGS;
            }
        out.extended_shown = tnparms::masked(extended);
    }
    return TNTOOLS_DONE;
}

int read_settings(const a_client_parms* parms, std::vector<Item>& connect, std::vector<Item>& extended,
                  Settings& out, Reporter& report) {
    // The null test must come first, and the version is compared before any other field of the
    // block is read.
    if (!parms || parms->version != CLIENT_PARMS_VERSION) {
        report.error(kMsgBadConnect, "the parameter block is not of this version");
        return TNTOOLS_BAD_SETTINGS;
    }
    // Options whose work this client cannot do: carrying on without it
    // would surprise the person who asked for it.
    if ((parms->flags3 & CLIENT_F3_NEW_PASSWORD) || parms->mnValue) {
        report.error(kMsgNotSupported, "-mn");
        return TNTOOLS_BAD_SETTINGS;
    }
    if (parms->flags1 & CLIENT_F1_UPLOAD_FILE) {
        report.error(kMsgNotSupported, (parms->flags2 & CLIENT_F2_SEND) ? "-hob" : "-hof");
        return TNTOOLS_BAD_SETTINGS;
    }
    bool upload_only = parms->flags2 & CLIENT_F2_UPLOAD_ONLY, download_only = parms->flags2 & CLIENT_F2_DOWNLOAD_ONLY;
    if (upload_only && download_only) {
        report.error(kMsgUploadAndDownload);
        return TNTOOLS_BAD_SETTINGS;
    }
    // Each direction is switched off only by the opposite flag, so with neither flag set both stay
    // on.
    out.upload = !download_only;
    out.download = !upload_only;
    out.ping = parms->flags2 & CLIENT_F2_PING;
    out.show_connect = (parms->flags1 & CLIENT_F1_VERBOSE) && !(parms->flags4 & CLIENT_F4_HIDE_CONNECT);
    out.show_details = (parms->flags1 & CLIENT_F1_VERBOSE) && !(parms->flags4 & CLIENT_F4_HIDE_DETAILS);
    if (parms->iValue) out.statements = parms->iValue;
    // The single publication comes first, then the array in its own order. Null entries are
    // skipped, a null array ends the loop at once whatever the count says, and a name given in
    // both places is listed twice.
    if (const char* first = parms->publication) out.publications.emplace_back(first);
    for (int32_t i = 0; parms->publications && i < parms->publicationCount; ++i)
        if (parms->publications[i]) out.publications.emplace_back(parms->publications[i]);

    // Relies on TNTOOLS_DONE being zero: any other result is passed straight on, its message
    // already reported.
    if (int result = read_items(parms, connect, extended, out, report)) return result;

    std::string mp = parms->mpValue ? parms->mpValue : "";
    take(out.database, {tnparms::find(connect, "DBF")});
    take(out.user, {tnparms::find(connect, "UID"), tnparms::find(extended, "user")});
    // With an empty -mp and PWD={} in the connection parameters, both are passed over and the
    // password of the options file is used.
    take(out.password, {&mp, tnparms::find(connect, "PWD"), tnparms::find(extended, "password")});
    tnparms::wipe(mp);
    take(out.host, {tnparms::find(connect, "HOST"), tnparms::find(extended, "host")});
    take(out.port, {tnparms::find(connect, "PORT"), tnparms::find(extended, "port")});
    take(out.timeout, {tnparms::find(extended, "timeout")});
    // Only the port that won is checked. With PORT=2439 in the connection parameters, a port=abc
    // in the options file is never looked at.
    if (!out.port.empty() && !port_number(out.port)) {
        report.error(kMsgBadPort, out.port.c_str());
        return TNTOOLS_BAD_SETTINGS;
    }
    if (!out.timeout.empty() && out.timeout.find_first_not_of("0123456789") != std::string::npos) {
        report.error(kMsgBadExtended, "the timeout is not a number of seconds");
        return TNTOOLS_BAD_SETTINGS;
    }

    // What is missing the person can give in the connection dialog.
    if (out.database.empty() && !out.ping) {
        report.error(kMsgNoDatabase);
        return TNTOOLS_ASK_CONNECTION;
    }
    if (out.user.empty()) {
        report.error(kMsgNoUser);
        return TNTOOLS_ASK_CONNECTION;
    }
    if (out.password.empty()) {
        report.error(kMsgNoPassword, out.user.c_str());
        return TNTOOLS_ASK_CONNECTION;
    }
    take(out.site, {tnparms::find(connect, "DBN")});
    // The argument overwrites DBN, and the derived name is used only when both are empty. For a
    // database "/data/shop.db" that name is "shop"; a ping without a database falls back to the
    // user.
    if (parms->argument && *parms->argument) out.site = parms->argument;
    if (out.site.empty()) out.site = out.database.empty() ? out.user : stem(out.database);
    return TNTOOLS_DONE;
}

} // namespace

// Copying is deleted in the class, so no second Settings can hold a password this destructor does
// not reach.
Settings::~Settings() { tnparms::wipe(password); }

// Kept apart from read_settings so that its many early returns all pass through the two wipes.
// After a failure, out may be partly filled.
int settings_read(const a_client_parms* parms, Settings& out, Reporter& report) {
    std::vector<Item> connect, extended;
    int result = read_settings(parms, connect, extended, out, report);
    wipe_items(connect);
    wipe_items(extended);
    return result;
}

} // namespace tntools
