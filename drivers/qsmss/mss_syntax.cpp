#include "mss_syntax.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mss_context.h"
#include "mss_dispatch.h"
#include "mss_module.h"
#include "qsvm/qsvm.h"
#include "w32/codepage.h"
#include "w32/mbstring.h"

namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Whether c leads a character of two bytes: lead bytes are 0x81 and up in
// every double-byte code page, so ASCII needs no look at the code page.
bool IsLeadByte(unsigned char c) { return c >= 0x81 && IsDBCSLeadByte(c); }

} // namespace

bool IsPlainIdentifier(const char* name) {
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    if (!p || !*p) return false;
    if (IsLeadByte(*p)) {
        ++p;
        if (*p && _ismbbtrail(*p)) ++p;
    } else if (IsAsciiLetter(*p) || *p == '_' || *p >= 0x81) {
        ++p;
    } else {
        return false;
    }
    while (*p) {
        if (IsLeadByte(*p) && p[1] && _ismbbtrail(p[1])) {
            p += 2;
            continue;
        }
        if (!IsAsciiLetter(*p) && !IsAsciiDigit(*p) && *p != '_' && *p != '#' && *p != '$' && *p < 0x81)
            return false;
        ++p;
    }
    return true;
}

void IsValidIdentifier(HostRequest* r) {
    r->returnCode = IsPlainIdentifier(reinterpret_cast<const char*>(r->requestArgs[1])) ? 0 : 1;
}

void DateTimeLiteral(HostRequest* r) {
    MssContext* c = ConnectedContext(r);
    const auto* value = reinterpret_cast<const HostDateTime*>(r->requestArgs[1]);
    if (!c || !value) return;
    // At most 'uuuuu-uuu-uuuuu uuu:uuu:uuu.mmm' and the terminator: well
    // within the work area.
    std::string text = "'";
    char number[16];
    bool dated = value->year != kHostNoDate;
    if (dated) {
        for (int i = 0; i < 3; ++i) {
            if (i > 0) text += '-';
            unsigned part;
            switch (c->dateOrder[i]) {
            case 'D': part = value->day; break;
            case 'M': part = value->month + 1u; break;
            case 'Y': part = unsigned(value->year + 1900); break;
            default: continue;
            }
            snprintf(number, sizeof number, "%u", part);
            text += number;
        }
    }
    if (value->hour != kHostNoTime) {
        if (dated) text += ' ';
        snprintf(number, sizeof number, "%u:%u:%u.", unsigned(value->hour), unsigned(value->minute),
                 unsigned(value->second));
        text += number;
        snprintf(number, sizeof number, "%03lu", static_cast<unsigned long>(value->microseconds / 1000));
        text.append(number, 3);
    }
    text += '\'';
    memcpy(c->workArea, text.c_str(), text.size() + 1);
    r->result = reinterpret_cast<intptr_t>(c->workArea);
    r->returnCode = 0;
}

void OuterJoinText(HostRequest* r) {
    MssContext* c = ConnectedContext(r);
    const auto* join = reinterpret_cast<const HostOuterJoinRequest*>(r->statementText);
    if (!c || !join || !join->output) return;
    if (c->outerJoinStyle == 1 && c->serverVersion >= 65) {
        // The host writes ANSI outer joins itself.
        const int32_t style[2] = {1, 0};
        qsvm_OuterJoinSyntax(r, style);
        return;
    }
    auto text = [](const char* t) { return t ? t : ""; };
    std::string condition = text(join->left);
    bool leftKept = strcmp(text(join->outerSide), text(join->left)) == 0;
    condition += leftKept ? std::string(" *") + text(join->comparison) + " "
                          : std::string(" ") + text(join->comparison) + "* ";
    condition += text(join->right);
    if (condition.size() >= kHostOuterJoinTextSize) {
        join->output[0] = 0;
        LoadRequestMessage(r, kMssTextTooLong);
        return;
    }
    memcpy(join->output, condition.c_str(), condition.size() + 1);
}
