// A connection (DBPROCESS) as the client calls see it, and the helpers the
// calls that send a batch (client.cpp) and those that read its results
// back (results.cpp) share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "reader.h"

namespace dblib::client {

struct Bind {
    int type = 0;
    DBINT length = 0;
    uint8_t* address = nullptr;
    // How dbnextrow stores a value that is not null, chosen once when the
    // column is bound: its bytes as they stand (the column has the bind's
    // fixed-length type), or a char column's text without its trailing
    // blanks (NTBSTRINGBIND); anything else goes through store_bound.
    enum Plan : uint8_t { General, Fixed, Trimmed };
    Plan plan = General;
    uint8_t fixed = 0;   // Fixed: the type's length
};

} // namespace dblib::client

struct DBPROCESS {
    // Declared in this order so that the reader goes first, then the
    // worker (which ends its thread), then the session.
    dbserver::SessionHandle session;
    std::unique_ptr<dblib::Worker> worker;
    std::unique_ptr<dblib::ResultReader> reader;

    std::string buffer;
    bool buffer_sent = false;        // the next dbcmd starts a new buffer

    size_t results_seen = 0;         // results of this batch dbresults has moved to
    bool first_delivered = false;    // dbsqlok delivered the first result's messages
    DBINT last_count = -1;
    std::vector<dblib::client::Bind> binds;
    std::string scratch;             // a value converted for a bind

    // The remote procedure call being put together (dbrpcinit, dbrpcparam).
    std::optional<dblib::ProcedureCall> rpc;
    // The return status and output parameters of the procedure whose end
    // dbresults read last in this batch.
    bool has_status = false;
    DBINT status = 0;
    std::vector<dblib::ResultHead::Return> returns;
    std::string new_timestamp;       // of the last update read in this batch
    // dbreadtext: the row whose value is being read, and how far.
    bool text_row = false;
    size_t text_offset = 0;
    // What dbtxptr and dbtxtimestamp answered last.
    uint8_t text_pointer[DBTXPLEN] = {};
    uint8_t text_timestamp[DBTXTSLEN] = {};

    bool options[DBNUMOPTIONS] = {};
    long textlimit = 0;              // client-side limit of text values, 0 none
    bool dead = false;
    std::string name;                // what dbname answered last
};

namespace dblib::client {

// Hands a message or error to the installed handler; the handler's answer
// for errors, INT_CANCEL without one.
int deliver(DBPROCESS* dbproc, const dblib::Message& m);
void deliver_all(DBPROCESS* dbproc, const std::vector<dblib::Message>& messages);
// Raises a library error of the connection.
int library_error(DBPROCESS* dbproc, int number, int severity, const char* text);
// The current result, one of its columns and the current row's value of it
// (columns from 1), or null.
inline const dblib::ResultHead* current(DBPROCESS* d) { return d ? d->reader->head() : nullptr; }
inline const dblib::Column* column(DBPROCESS* d, int col) {
    const dblib::ResultHead* r = current(d);
    if (!r || col < 1 || col > static_cast<int>(r->columns.size())) return nullptr;
    return &r->columns[static_cast<size_t>(col - 1)];
}
inline const dblib::RowBlock::Cell* cell(DBPROCESS* d, int col) {
    return column(d, col) ? d->reader->cell(static_cast<size_t>(col - 1)) : nullptr;
}
// Bytes of a value after the client's text limit.
inline size_t value_length(DBPROCESS* d, const dblib::Column& c, size_t n) {
    if ((c.type == SQLTEXT || c.type == SQLIMAGE) && d->textlimit > 0)
        n = std::min(n, static_cast<size_t>(d->textlimit));
    return n;
}
// Takes the end of the current result's rows when it has been read;
// answers whether the result failed.
bool take_end(DBPROCESS* d);
bool is_char(int type);
bool is_binary(int type);

} // namespace dblib::client
