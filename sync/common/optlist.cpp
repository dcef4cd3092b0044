// The option-string parser and the option list.

#include "optlist.h"

#include <cstdint>
#include <cstring>

#include "mem.h"

namespace {

// A parser cleared to zero stands at STATUS_MEMORY, so optlist_parse has to set STATUS_OK itself
// before its loop will run.
enum : uint8_t { STATUS_MEMORY = 0, STATUS_SYNTAX = 1, STATUS_OK = 2 };

// The name and value of the pair just read are spans inside the caller's text, without
// terminators, so they must be copied before that text goes away.
struct a_opt_parser {
    const char* cursor;
    const char* name;
    size_t nameLength;
    const char* value;
    size_t valueLength;
    uint8_t status;
    const char* errorPosition;
    // Braces opened between pairs and not yet closed. Braces inside a value are counted apart, in
    // read_pair.
    size_t depth;
};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A copy of length bytes with a terminator; null when memory runs out or
// the text is too long for a block.
char* copy_span(const char* text, size_t length) {
    // The block size is passed as a uint32_t that includes the terminator, so length + 1 must not
    // wrap to 0.
    if (length >= UINT32_MAX) return nullptr;
    auto* copy = static_cast<char*>(mem_alloc(uint32_t(length + 1)));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Stores the predecessor in before only on a match; null there means the match is the head of the
// list.
a_opt_pair* find_pair(const a_opt_list* list, const char* name, a_opt_pair** before) {
    a_opt_pair* previous = nullptr;
    for (a_opt_pair* p = list ? list->first : nullptr; p; previous = p, p = p->next)
        if (opt_name_equal(p->name, name)) {
            if (before) *before = previous;
            return p;
        }
    return nullptr;
}

// Takes over the pair. It relies on last being null exactly when the list is empty, which
// optlist_remove keeps true.
void append_pair(a_opt_list* list, a_opt_pair* pair) {
    pair->next = nullptr;
    if (list->last) list->last->next = pair;
    else list->first = pair;
    list->last = pair;
    ++list->count;
}

void free_pair(a_opt_pair* pair) {
    mem_free(pair->name);
    mem_free(pair->value);
    mem_free(pair);
}

bool append_span(a_opt_list* list, const char* name, size_t name_length, const char* value,
                 size_t value_length) {
    auto* pair = static_cast<a_opt_pair*>(mem_calloc(sizeof(a_opt_pair)));
    if (!pair) return false;
    pair->name = copy_span(name, name_length);
    pair->value = copy_span(value, value_length);
    // Both copies are tried before the test, so one of them may be null when free_pair hands it to
    // mem_free. The list is untouched until both exist.
    if (!pair->name || !pair->value) {
        free_pair(pair);
        return false;
    }
    append_pair(list, pair);
    return true;
}

void syntax_error(a_opt_parser& p, const char* position) {
    p.status = STATUS_SYNTAX;
    p.errorPosition = position;
}

// Skips blanks, semicolons and braces between pairs; false on a closing
// brace at depth 0.
bool skip_separators(a_opt_parser& p) {
    // The terminator is no separator, so the end of the text also returns true, with the cursor on
    // it. An outer brace still open there is accepted: "{a=1" gives one pair.
    for (;; ++p.cursor) {
        char c = *p.cursor;
        if (c == ' ' || c == ';') continue;
        if (c == '{') {
            ++p.depth;
        } else if (c == '}') {
            if (p.depth == 0) {
                syntax_error(p, p.cursor);
                return false;
            }
            --p.depth;
        } else {
            return true;
        }
    }
}

// name, blanks, "=", blanks, value. Errors are placed at the start of the
// pair.
bool read_pair(a_opt_parser& p) {
    const char* start = p.cursor;
    if (!is_letter(*p.cursor)) {
        syntax_error(p, start);
        return false;
    }
    p.name = p.cursor;
    while (is_letter(*p.cursor) || is_digit(*p.cursor)) ++p.cursor;
    p.nameLength = size_t(p.cursor - p.name);
    while (*p.cursor == ' ') ++p.cursor;
    if (*p.cursor != '=') {
        syntax_error(p, start);
        return false;
    }
    ++p.cursor;
    while (*p.cursor == ' ') ++p.cursor;

    // The value ends at a ";" at its starting depth, before a "}" that
    // would take the depth below it (left for the next scan), or at the end
    // of the text once its own braces are closed.
    p.value = p.cursor;
    // Starts at the depth of the surrounding braces, so only braces opened by this value move it
    // away from p.depth. In "a=x{c=2;d=3};b=1" the first semicolon is met at depth 1 and stays in
    // the value; the second is met at 0 and ends it.
    size_t depth = p.depth;
    for (; *p.cursor; ++p.cursor) {
        char c = *p.cursor;
        if (c == ';' && depth == p.depth) break;
        if (c == '}') {
            if (depth == p.depth) break;
            --depth;
        } else if (c == '{') {
            ++depth;
        }
    }
    // Blanks before the semicolon belong to the value: "a = 1 ;" gives "1 ".
    p.valueLength = size_t(p.cursor - p.value);
    // A differing depth means the text ended inside the value's own braces, as in "a=x{y". Lengths
    // that copy_span would refuse are turned down here as syntax errors, so a later failure of
    // append_span means memory alone.
    if (depth != p.depth || p.valueLength == 0 || p.valueLength >= UINT32_MAX ||
        p.nameLength >= UINT32_MAX) {
        syntax_error(p, start);
        return false;
    }
    return true;
}

} // namespace

a_opt_list* optlist_parse(const char* text, a_opt_error_fn on_error, void* user) {
    auto* list = static_cast<a_opt_list*>(mem_calloc(sizeof(a_opt_list)));
    a_opt_parser p{};
    p.cursor = text ? text : "";
    // Without a list the loop is skipped and the failure goes through the same report and exit as
    // the others.
    p.status = list ? STATUS_OK : STATUS_MEMORY;
    while (p.status == STATUS_OK) {
        p.name = p.value = nullptr;
        p.nameLength = p.valueLength = 0;
        p.errorPosition = nullptr;
        // Two exits share this line: a stray closing brace has already set STATUS_SYNTAX, while
        // the end of the text leaves STATUS_OK, which is the success case below.
        if (!skip_separators(p) || !*p.cursor) break;
        if (!read_pair(p)) break;
        if (!append_span(list, p.name, p.nameLength, p.value, p.valueLength)) p.status = STATUS_MEMORY;
    }
    if (p.status == STATUS_OK) return list;
    if (on_error) on_error(p.status == STATUS_SYNTAX ? OPT_ERROR_SYNTAX : OPT_ERROR_MEMORY,
                           p.status == STATUS_SYNTAX ? p.errorPosition : nullptr, user);
    // Pairs read before the failure are dropped with the list, so a caller never gets a partial
    // result.
    optlist_free(list);
    return nullptr;
}

const char* optlist_get(const a_opt_list* list, const char* name) { return opt_list_value(list, name); }

bool optlist_add(a_opt_list* list, const char* name, const char* value) {
    return list && append_span(list, name, std::strlen(name), value, std::strlen(value));
}

bool optlist_split_value(a_opt_list* list, const char* name, const char* second_name) {
    a_opt_pair* pair = find_pair(list, name, nullptr);
    if (!pair) return false;
    char* brace = std::strchr(pair->value, '{');
    if (!brace) brace = pair->value + std::strlen(pair->value);
    // The new pair must be added before the value is cut: it copies the text from the brace on,
    // and a failure here leaves the value whole. "tls{c=1}" becomes "tls" and "{c=1}". Without a
    // brace the pointer stands on the terminator, so the copy is empty and the cut changes
    // nothing.
    if (!optlist_add(list, second_name, brace)) return false;
    *brace = 0;
    return true;
}

bool optlist_remove(a_opt_list* list, const char* name) {
    a_opt_pair* before = nullptr;
    a_opt_pair* pair = find_pair(list, name, &before);
    if (!pair) return false;
    if (before) before->next = pair->next;
    else list->first = pair->next;
    // When the tail goes, its predecessor becomes the tail; for a single pair that is null, and
    // first has just become null too.
    if (list->last == pair) list->last = before;
    --list->count;
    free_pair(pair);
    return true;
}

void optlist_free(a_opt_list* list) {
    if (!list) return;
    for (a_opt_pair* p = list->first; p;) {
        // The link has to be read before free_pair releases the pair that holds it.
        a_opt_pair* next = p->next;
        free_pair(p);
        p = next;
    }
    mem_free(list);
}

char* optlist_copy_text(const char* text) { return text ? copy_span(text, std::strlen(text)) : nullptr; }

char* optlist_to_text(const a_opt_list* list, bool client) {
    if (!list || !list->first) return nullptr;
    static const char kClient[] = ";_client_=1;";
    // Measures first so that one block is enough. The list a=1, b=2 needs 3 + 1 + 3 = 7 bytes, or
    // 19 with the 12 bytes of the client prefix, plus the terminator. This sum and the writing
    // loop below must stay in step, or the copy runs past the block.
    size_t length = client ? sizeof kClient - 1 : 0;
    for (const a_opt_pair* p = list->first; p; p = p->next)
        length += std::strlen(p->name) + 1 + std::strlen(p->value) + (p->next ? 1 : 0);
    if (length >= UINT32_MAX) return nullptr;
    auto* text = static_cast<char*>(mem_alloc(uint32_t(length + 1)));
    if (!text) return nullptr;
    char* out = text;
    // Copies a piece without its terminator and moves on; the single terminator is written at the
    // end.
    auto put = [&out](const char* piece) {
        size_t n = std::strlen(piece);
        std::memcpy(out, piece, n);
        out += n;
    };
    if (client) put(kClient);
    for (const a_opt_pair* p = list->first; p; p = p->next) {
        put(p->name);
        put("=");
        put(p->value);
        if (p->next) put(";");
    }
    *out = 0;
    return text;
}
