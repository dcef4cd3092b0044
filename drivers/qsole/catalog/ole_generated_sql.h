// Statements written into the record's generated-SQL buffer (HostSqlText)
// and handed to the host, which decides what to run. The host keeps 120
// bytes of room behind the cursor after the open and after every check;
// the writer never writes more than that between two checks: a piece that
// fits the room is written whole, a longer one (a long quoted text) in parts
// with a check after each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host_request.h"

class GeneratedSql {
public:
    // Opens the buffer with the line estimate; the statement count and the
    // list position the host counts on from are the request's arguments
    // (words 4 and 0), as the host passes them.
    GeneratedSql(HostRequest* record, int32_t lineEstimate);
    ~GeneratedSql();
    GeneratedSql(const GeneratedSql&) = delete;
    GeneratedSql& operator=(const GeneratedSql&) = delete;

    // False once the buffer could not be opened or a check or a quote of
    // the host failed; every later write is then skipped.
    bool Ok() const { return ok; }

    // One piece of the statement, then the host's room check.
    void Piece(std::string_view text);
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // before, the text between single quotes with every quote inside doubled
    // (the host's qsvm_SqlQuote), and after, as one piece. A null text is
    // the empty text.
    void Literal(const char* before, const char* text, const char* after);
    // Ends the statement and hands it over.
    void End();

    // What the host counted: the statements handed over (from the value the
    // open was given) and the place of the last one in its list.
    int16_t StatementCount() const;
    int32_t ListPosition() const;

private:
    void Check(int32_t statementEnd);

    HostRequest* record;
    HostSqlText* buffer = nullptr;
    bool ok = false;
};

// text between single quotes, every quote inside doubled (as qsvm_SqlQuote
// gives it), for statements the driver runs itself; false when the host
// has no memory for the copy.
bool QuotedLiteral(HostRequest* record, const char* text, std::string* out);
