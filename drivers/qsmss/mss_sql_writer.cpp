#include "mss_sql_writer.h"

#include <cstdio>
#include <cstring>

#include "mss_module.h"
#include "qsvm/qsvm.h"
#include "qsvm/sql_quote.h"
#include "w32/codepage.h"

namespace {

constexpr size_t kRoom = 120;
constexpr size_t kShownName = 60; // of a refused name in the message

} // namespace

bool IsServerName(const char* name) {
    if (!name || !*name) return false;
    size_t characters = 0;
    for (const char* p = name; *p; ++characters) p += IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] ? 2 : 1;
    return characters <= kMssMaxNameLength;
}

std::string DelimitedName(std::string_view name) { return qsvm_Quoted(name, '['); }

std::string QualifiedName(const char* owner, const char* name) {
    std::string out;
    if (owner && *owner) out = DelimitedName(owner) + ".";
    return out + DelimitedName(name ? name : "");
}

std::string QuotedLiteral(std::string_view text) { return qsvm_Quoted(text, '\''); }

MssSqlWriter::MssSqlWriter(HostRequest* r, int32_t lineEstimate) : record_(r) {
    if (qsvm_SqlTextOpen(r, lineEstimate, int32_t(r->requestArgs[0]), int16_t(r->requestArgs[4]), &buffer_) != 0 ||
        !buffer_) {
        buffer_ = nullptr;
        MssLoadMessage(r, kMssNoSqlRoom);
    }
}

MssSqlWriter::~MssSqlWriter() {
    if (buffer_) qsvm_SqlTextClose(record_, buffer_);
}

bool MssSqlWriter::Check(int32_t statementEnd) {
    if (qsvm_SqlTextCheck(record_, statementEnd, buffer_) == 0) return true;
    ok_ = false;
    MssLoadMessage(record_, kMssNoSqlRoom);
    return false;
}

MssSqlWriter& MssSqlWriter::Put(std::string_view text) {
    // In parts of at most the room behind the cursor, a check after each.
    while (Ok() && !text.empty()) {
        size_t n = std::min(text.size(), size_t(buffer_->limit - buffer_->cursor));
        memcpy(buffer_->cursor, text.data(), n);
        buffer_->cursor += n;
        text.remove_prefix(n);
        Check(0);
    }
    return *this;
}

MssSqlWriter& MssSqlWriter::Name(const char* name) {
    if (Accepts(name)) Put(DelimitedName(name));
    return *this;
}

bool MssSqlWriter::Accepts(const char* name, bool optional) {
    if (!Ok()) return false;
    if (IsServerName(name) || (optional && (!name || !*name))) return true;
    ok_ = false;
    std::string shown = name ? std::string(name).substr(0, kShownName) : "";
    if (name && strlen(name) > kShownName) shown += "...";
    char format[kHostMessageSize];
    MssLoadString(kMssBadName, format, sizeof format);
    snprintf(record_->messageText, kHostMessageSize, format, shown.c_str());
    record_->returnCode = 999;
    return false;
}

MssSqlWriter& MssSqlWriter::Qualified(const char* owner, const char* name) {
    if (owner && *owner) Name(owner).Put(".");
    return Name(name);
}

MssSqlWriter& MssSqlWriter::Literal(const char* text) { return Put(QuotedLiteral(text ? text : "")); }

bool MssSqlWriter::End() {
    if (!Ok()) return false;
    *buffer_->cursor = 0;
    return Check(1);
}

bool MssSqlWriter::HandOver() {
    if (!Ok()) return false;
    if (qsvm_SqlTextHandOver(record_, buffer_) == 0) return true;
    ok_ = false;
    MssLoadMessage(record_, kMssNoSqlRoom);
    return false;
}

bool MssSqlWriter::Finish() {
    if (!End() || !HandOver()) return false;
    buffer_->cursor = buffer_->statementStart = buffer_->base;
    buffer_->limit = buffer_->cursor + kRoom;
    return true;
}
