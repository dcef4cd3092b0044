/*
 * Builds SQL text in a buffer lent by the host and hands each finished statement back to it.
 * Format and Literal prepare their text and pass it to Piece, which copies it in at the cursor and
 * lets the host check the room; End terminates the statement and hands it over. The first failure
 * clears ok and nothing sets it again, so a caller can write a whole statement and test Ok once at
 * the end.
 */
#include "ole_generated_sql.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qsvm/qsvm.h"

GeneratedSql::GeneratedSql(HostRequest* r, int32_t lineEstimate) : record(r) {
    ok = qsvm_SqlTextOpen(record, lineEstimate, int32_t(record->requestArgs[0]), int16_t(record->requestArgs[4]),
                          &buffer) == 0 &&
         buffer;
}

GeneratedSql::~GeneratedSql() {
    if (buffer) qsvm_SqlTextClose(record, buffer);
}

void GeneratedSql::Check(int32_t statementEnd) {
    if (ok && qsvm_SqlTextCheck(record, statementEnd, buffer) != 0) ok = false;
}

void GeneratedSql::Piece(std::string_view text) {
    if (!ok) return;
    // A piece that fits the room a check keeps is not split.
    if (text.size() > size_t(buffer->limit - buffer->cursor) && buffer->cursor != buffer->statementStart) Check(0);
    // With 120 bytes of room after each check, a text of 300 bytes goes in as 120, 120 and 60.
    while (ok && !text.empty()) {
        size_t room = size_t(buffer->limit - buffer->cursor);
        if (room == 0) {
            Check(0);
            continue;
        }
        size_t n = std::min(room, text.size());
        memcpy(buffer->cursor, text.data(), n);
        buffer->cursor += n;
        text.remove_prefix(n);
        if (!text.empty()) Check(0);
    }
    Check(0);
}

void GeneratedSql::Format(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // At most 127 characters fit; a longer result fails the whole statement, because a truncated
    // piece would still look like valid SQL.
    if (n < 0 || size_t(n) >= sizeof text) {
        ok = false;
        return;
    }
    Piece(std::string_view(text, size_t(n)));
}

void GeneratedSql::Literal(const char* before, const char* text, const char* after) {
    if (!ok) return;
    std::string piece = before;
    if (!QuotedLiteral(record, text, &piece)) {
        ok = false;
        return;
    }
    piece += after;
    Piece(piece);
}

void GeneratedSql::End() {
    if (!ok) return;
    // Room for the terminator, which ends the statement's text.
    if (buffer->cursor == buffer->limit) Check(0);
    if (!ok) return;
    *buffer->cursor = 0;
    Check(1);
    if (ok && qsvm_SqlTextHandOver(record, buffer) != 0) ok = false;
}

int16_t GeneratedSql::StatementCount() const { return buffer ? buffer->statementCount : 0; }

int32_t GeneratedSql::ListPosition() const { return buffer ? buffer->listPosition : 0; }

bool QuotedLiteral(HostRequest* record, const char* text, std::string* out) {
    char* quoted = nullptr;
    if (qsvm_SqlQuote(record, text ? text : "", &quoted) != 0 || !quoted) return false;
    *out += '\'';
    *out += quoted;
    *out += '\'';
    // The quoted copy lies on the host's heap and has to go back there once its text is in out.
    qsvm_HeapFree(record->hostHeap, quoted);
    return true;
}
