// Texts of the procedure and view requests that need no provider: line
// breaks of a source text and the call text of an exec statement.
#include "ole_procedure_text.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ole_text.h"

namespace {

constexpr int kMaxLineBreaks = 2500;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::string NormalizeLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    size_t start = 0;
    bool crLeft = text.find('\r') != std::string::npos;
    for (;;) {
        size_t end = text.find(crLeft ? '\r' : '\n', start);
        if (end == std::string::npos) {
            out.append(text, start, std::string::npos);
            out += "\r\n";
            return out;
        }
        out.append(text, start, end - start);
        out += "\r\n";
        start = end + 1;
        if (crLeft && start < text.size() && text[start] == '\n') ++start;
        crLeft = text.find('\r', start) != std::string::npos;
        if (start >= text.size()) return out;
    }
}

void BreakLongLines(std::string& text) {
    size_t rest = 0;
    for (int step = 0; step < kMaxLineBreaks; ++step) {
        // A text of one line is first broken early, after its first word or
        // two; every later line runs to about 70 characters.
        size_t offset = text.find_first_of("\r\n") == std::string::npos ? 7 : 68;
        size_t lf = text.rfind('\n');
        size_t br = lf != std::string::npos ? lf : text.rfind('\r');
        if (br != std::string::npos && br + 1 > rest) rest = br + 1;
        if (text.size() - rest < 81) return;
        size_t blank = text.find(' ', rest + offset);
        if (blank == std::string::npos) return;
        text[blank] = '\r';
        rest = blank + 1;
    }
}

bool RewriteProcedureCall(const char* text, char quote, bool useOwner, std::string* out) {
    const char* p = text;
    while (IsWhite(*p)) ++p;
    if (_strnicmp(p, "execute", 7) == 0 && IsWhite(p[7])) p += 8;
    else if (_strnicmp(p, "exec", 4) == 0 && IsWhite(p[4])) p += 5;
    while (IsWhite(*p)) ++p;
    out->assign(text, size_t(p - text));
    const char* end = p;
    while (*end && *end != ';' && !IsWhite(*end)) ++end;
    // The owner parts before the name's last dot.
    const char* name = p;
    for (const char* q = p; q < end; ++q)
        if (*q == '.') name = q + 1;
    const char* part = p;
    if (!useOwner) {
        // A qualifier the profile does not use: it and its dot become
        // blanks.
        out->append(size_t(name - p), ' ');
        part = name;
    }
    while (part < name) {
        const char* dot = static_cast<const char*>(memchr(part, '.', size_t(name - part)));
        std::string owner(part, size_t(dot - part));
        if (!owner.empty() && (owner[0] == quote || owner[0] == '[' || owner[0] == '"')) *out += owner;
        else if (quote) qsvm_AppendQuoted(*out, owner, quote);
        else if (OleIsRegularIdentifier(owner.c_str())) *out += owner;
        else return false;
        *out += '.';
        part = dot + 1;
    }
    out->append(name, size_t(end - name));
    p = end;
    while (IsWhite(*p)) *out += *p++;
    if (*p == ';') {
        // The group number: the default group (0 or 1) is left out.
        const char* digits = p + 1;
        const char* after = digits;
        while (isdigit(static_cast<unsigned char>(*after))) ++after;
        long group = after > digits && after - digits < 10 ? strtol(digits, nullptr, 10) : -1;
        if (group == 0 || group == 1) {
            out->append(size_t(after - p), ' ');
            p = after;
        }
    }
    *out += p;
    return true;
}

