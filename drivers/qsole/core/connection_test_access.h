// Tests reach the connection's settings through this friend.
#pragma once

#include "ole_connection.h"
#include "qsvm/qsvm.h"

// Static helpers that read and set private members of a connection directly, so that a test can
// put it into a state without connecting. No setter checks its value.
struct OleConnectionTestAccess {
    static void SetNames(OleConnection* c, const char* dataSource, const char* provider, const char* dbms) {
        c->ReplaceText(&c->dataSourceName, dataSource);
        c->ReplaceText(&c->providerName, provider);
        c->ReplaceText(&c->dbmsName, dbms);
    }
    static void SetSqlSupport(OleConnection* c, int32_t bits) { c->sqlSupport = bits; }
    static void SetQuoteChars(OleConnection* c, char quote, char providerQuote) {
        c->quoteChar = quote;
        c->providerQuoteChar = providerQuote;
    }
    static void SetMaxOwnerNameLength(OleConnection* c, int32_t length) { c->maxOwnerNameLength = length; }
    // Packs five flags into one number, the first as bit 0: maskPassword and persistSensitive
    // alone give 4 + 16 = 20.
    static int32_t SecurityFlags(const OleConnection* c) {
        return c->cacheAuthentication | c->encryptPassword << 1 | c->maskPassword << 2 | c->persistEncrypted << 3 |
               c->persistSensitive << 4;
    }
    static const char* DataSourceName(const OleConnection* c) { return c->dataSourceName; }
    static const char* Password(const OleConnection* c) { return c->password; }
    // Bit 0 is the session handle and bit 1 the command handle, so both give 3.
    static int32_t ReturnHandles(const OleConnection* c) { return c->returnSessionHandle | c->returnCommandHandle << 1; }
    // Gives the connection a type list of the test's own (freed with it).
    static void SetProviderTypes(OleConnection* c, HostList* types) {
        // The old list is freed first, since the assignment drops the only pointer used here to
        // reach it.
        c->FreeProviderTypes();
        c->providerTypes = types;
    }
};
