// Generated SQL written into the host's buffer (HostSqlText) as the host
// asks: never more than the 120 bytes of room it keeps behind the cursor
// between two checks, a long piece in parts, each statement ended with a
// check and handed over, the buffer closed on every path. Names are
// written delimited, texts as quoted literals, so that no name or text can
// change what a statement does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host_request.h"

// The longest name the server holds.
constexpr size_t kMssMaxNameLength = 128;

// Whether the server can hold a name: 1 to 128 characters.
bool IsServerName(const char* name);
// A name delimited as [name], a "]" in it doubled.
std::string DelimitedName(std::string_view name);
// [owner].[name], or [name] without an owner (null or empty).
std::string QualifiedName(const char* owner, const char* name);
// A text as a literal in single quotes, a quote in it doubled.
std::string QuotedLiteral(std::string_view text);

class MssSqlWriter {
public:
    // Opens the record's buffer with the line estimate; the record's
    // requestArgs[0] and the low 16 bits of requestArgs[4] go to the host
    // with it. A buffer the host cannot open answers 999 with a message.
    MssSqlWriter(HostRequest* record, int32_t lineEstimate);
    // Closes the buffer; statements ended and not handed over are dropped.
    ~MssSqlWriter();
    MssSqlWriter(const MssSqlWriter&) = delete;
    MssSqlWriter& operator=(const MssSqlWriter&) = delete;

    // False once anything failed: the host's buffer, or a name refused.
    bool Ok() const { return buffer_ && ok_; }

    MssSqlWriter& Put(std::string_view text);
    // A name the server can hold, delimited; any other is refused: the
    // record answers 999 with a message naming it, and nothing written
    // from then on is handed over.
    MssSqlWriter& Name(const char* name);
    // Whether a name can be written, refused as Name refuses it; with
    // optional, a null or empty name (no owner) is accepted too.
    bool Accepts(const char* name, bool optional = false);
    // [owner].[name] (names refused as Name refuses them).
    MssSqlWriter& Qualified(const char* owner, const char* name);
    // A text as a quoted literal (empty for null).
    MssSqlWriter& Literal(const char* text);

    // Ends the statement written since the last end (the host's check with
    // 1); it is handed over with the next HandOver.
    bool End();
    // Hands the ended statements to the host's statementList.
    bool HandOver();
    // End and HandOver, then the next statement starts at the buffer's base.
    bool Finish();
    // Records a failure of the request's own: nothing more is handed over.
    void Fail() { ok_ = false; }

private:
    bool Check(int32_t statementEnd);

    HostRequest* record_;
    HostSqlText* buffer_ = nullptr;
    bool ok_ = true;
};
