// Small helpers the driver's objects share: text comparisons that honour
// double-byte code pages, reading a statement's first word, appending to
// the record's message, and releasing an interface pointer.
#pragma once

#include <cctype>
#include <cstring>
#include <string>

#include "dbcs.h"
#include "host_request.h"
#include "qsvm/sql_quote.h"
#include "w32/codepage.h"
#include "w32/mbstring.h"

// Equal without regard to case (whole characters on a multi-byte code page).
inline bool OleSameText(const char* a, const char* b) { return DbcsEqualNoCase(a, b); }

// Equal byte for byte (character by character on a multi-byte code page).
inline bool OleSameTextExact(const char* a, const char* b) {
    if (IsMultiByteCodePage())
        return _mbscmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b)) == 0;
    return strcmp(a, b) == 0;
}

// True when part occurs in text (whole characters on a multi-byte code page).
inline bool OleContains(const char* text, const char* part) {
    if (IsMultiByteCodePage())
        return _mbsstr(reinterpret_cast<const unsigned char*>(text), reinterpret_cast<const unsigned char*>(part));
    return strstr(text, part) != nullptr;
}

// The text after its leading blanks, tabs and line ends.
inline const char* OleSkipWhite(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    return text;
}

// True when text begins with word, without regard to case.
inline bool OleStartsWith(const char* text, const char* word) { return _strnicmp(text, word, strlen(word)) == 0; }

// Appends text to the record's message within its 1023 characters.
inline void OleAppendMessage(HostRequest* r, const char* text) {
    size_t used = strnlen(r->messageText, kHostMessageSize - 1);
    size_t n = strnlen(text, kHostMessageSize - 1 - used);
    memcpy(r->messageText + used, text, n);
    r->messageText[used + n] = 0;
}

// A name a DBMS takes without quotes: a letter or "_", then letters,
// digits and "_"; a double-byte character counts as a letter.
inline bool OleIsRegularIdentifier(const char* name) {
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    if (!p || !*p) return false;
    bool first = true;
    while (*p) {
        if (IsMultiByteCodePage() && IsDBCSLeadByte(*p) && p[1]) {
            p += 2;
        } else if (*p == '_' || isalpha(*p) || (!first && isdigit(*p))) {
            ++p;
        } else {
            return false;
        }
        first = false;
    }
    return true;
}

template <class I>
void ReleaseInterface(I*& p) {
    if (p) p->Release();
    p = nullptr;
}
