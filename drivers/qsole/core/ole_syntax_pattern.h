// The syntax pattern language of qsodb.ini: literal SQL mixed with
// &variables, ::elements (another key of the same section, expanded once per
// column), repetitions that give the separator of repeated elements or
// variables, comments and quoted literals. ParsePattern turns a pattern into
// a list of PatternToken; the statement builders walk that list.
#pragma once

#include <cstdint>

#include "host_types.h"

class OleErrorHolder;

enum PatternTokenKind : uint16_t {
    kTokenText = 1,
    kTokenVariable = 2,
    kTokenElement = 3,
    kTokenComment = 4,
    kTokenQuoted = 5,
    kTokenQualifierDot = 6,
};

constexpr size_t kTokenTextSize = 256; // 255 characters and the terminator

#pragma pack(push, 1)
struct PatternToken {
    uint16_t kind;
    int32_t repeat;     // 1 when the token carries a repetition
    int32_t blankAfter; // 1 when white space followed the token
    char separator;     // the repetition's separator, 0 without one
    char text[kTokenTextSize];
};
#pragma pack(pop)

// The tokens of a pattern in pattern order, allocated on heap (tag 0); the
// caller frees them with qsvm_ListDestroyAll. An empty pattern gives an
// empty list. A syntax error (a broken repetition, a lone colon, an element
// without a name, a token text over 255 characters) gives null and, when
// errors is given, message 1210 with returnCode 999. A comment or literal
// left open at the end is dropped.
HostList* ParsePattern(HostHeap* heap, const char* pattern, OleErrorHolder* errors);

// Walks a token list.
inline PatternToken* FirstToken(const HostList* list) {
    return list && list->first ? static_cast<PatternToken*>(list->first->item) : nullptr;
}

