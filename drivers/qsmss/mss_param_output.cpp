// Whether a procedure's text declares a parameter OUT or OUTPUT, scanning
// from just behind the parameter's name in the upper-cased text. The
// procedure-call work of the driver has the same scan; one of the two goes
// when both are in the driver.
#include <cstring>

#include "mss_source_text.h"

namespace {

bool IsSqlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

int ParamDeclaresOutput(const char* p) {
    if (!p) return 0;
    int depth = 0;
    for (;;) {
        while (IsSqlBlank(*p)) ++p;
        char c = *p;
        if (!c) return 0;
        if (c == '(' || c == ')') {
            depth += c == '(' ? 1 : -1;
            ++p;
            continue;
        }
        // The declaration ends with its comma, or with the AS of the body.
        if (c == ',' && depth < 1) return 0;
        if (c == 'A' && p[1] == 'S' && IsSqlBlank(p[2])) return 0;
        if (c == '/' && p[1] == '*') {
            const char* end = strstr(p + 2, "*/");
            if (!end) return 0;
            p = end + 2;
            continue;
        }
        // A word; a quote that is not doubled ends one at once, so the
        // quoted text is read as words.
        const char* end = p;
        if (!((c == '\'' || c == '"') && p[1] != c))
            while (*end && !IsSqlBlank(*end) && *end != '=' && *end != ',' && *end != '(' && *end != ')') ++end;
        size_t n = size_t(end - p);
        char stop = *end;
        if (stop == '(') ++depth;
        else if (stop == ')') --depth;
        if ((n == 3 || n == 6) && strncmp(p, "OUTPUT", n) == 0) return 1;
        if (stop == ',' && depth < 1) return 0;
        if (!stop) return 0;
        p = end + 1;
    }
}
