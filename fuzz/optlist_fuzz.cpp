// Option strings: any text either parses or is refused with its position;
// a parsed list written out reads back as the same pairs.

#include <cstring>

#include "fuzz_support.h"
#include "mem.h"
#include "optlist.h"

namespace {

void on_error(int kind, const char* position, void* user) {
    const auto* text = static_cast<const std::string*>(user);
    // The end is inclusive, so an error may point at the terminator: for a text of 3 bytes,
    // offsets 0 to 3 pass and 4 fails.
    bool inside = position >= text->c_str() && position <= text->c_str() + text->size();
    if (kind != OPT_ERROR_SYNTAX || !inside) tw::fuzz::fail("a syntax error outside the text");
}

bool same_pairs(const a_opt_list* a, const a_opt_list* b) {
    if (a->count != b->count) return false;
    // Runs until both chains end, so a chain whose length belies its count is caught too. The null
    // tests must come first, as strcmp and the step to next need both nodes. Order matters.
    for (const a_opt_pair *p = a->first, *q = b->first; p || q; p = p->next, q = q->next)
        if (!p || !q || std::strcmp(p->name, q->name) != 0 || std::strcmp(p->value, q->value) != 0) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = tw::fuzz::text_of(data, size);
    // on_error compares its position with this same string's buffer, so text must stay unchanged
    // during the parse.
    a_opt_list* list = optlist_parse(text.c_str(), on_error, &text);
    if (!list) return 0;
    if (char* written = optlist_to_text(list, false)) {
        // Without a callback, a refusal shows only as a null list, which the next check reports.
        a_opt_list* again = optlist_parse(written, nullptr, nullptr);
        if (!again || !same_pairs(list, again)) tw::fuzz::fail("written list reads back differently");
        optlist_free(again);
        mem_free(written);
    }
    if (list->first) {
        // A copy, since the calls below change the list that holds the name.
        std::string name = list->first->name;
        optlist_split_value(list, name.c_str(), "second");
        mem_free(optlist_to_text(list, true));
        optlist_remove(list, name.c_str());
    }
    optlist_free(list);
    return 0;
}
