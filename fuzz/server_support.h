// The embedded server the targets of qsmss run against: made under the
// stand-in root with one database and one login (its password hashed the
// quick way, as the tests do), with the batch log off.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbserver/admin.h"
#include "dbserver/testhook.h"

namespace tw::fuzz {

inline void MakeServer(const char* server, const char* database, const char* login, const char* password) {
    std::string error;
    dbserver::admin::LoginOptions quick;
    quick.quick_hash = true;
    if (!dbserver::admin::create_server(server, error) || !dbserver::admin::create_database(server, database, login, error) ||
        !dbserver::admin::add_login(server, login, password, quick, error)) {
        std::fprintf(stderr, "no server: %s\n", error.c_str());
        std::abort();
    }
    dbserver::test::keep_batch_log(false);
}

} // namespace tw::fuzz
