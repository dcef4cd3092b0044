// twusers' command line.

#include "users_args.h"

#include "app_hooks.h"

#include <cstring>
#include <string.h>

#include "engine_parms.h"
#include "locale_info.h"
#include "locale_settings.h"
#include "mem.h"
#include "str_util.h"

namespace {

bool is_option(const char* word) { return word[0] == '-' || word[0] == '/'; }

// A value of -pf, -pu or -pp may not look like an option. Only '-' counts
// here: on this system '/' begins every absolute file name.
bool looks_like_option(const char* value) { return value[0] == '-'; }

// A -pu value that names nobody: empty, or only white space. Joined with
// the password it would let the password pass for the name.
bool blank_name(const char* value) { return value[strspn(value, " \t\r\n\f\v")] == 0; }

// A refused word of the -p family may carry a password (-ppSecret, or a
// mistyped letter): what follows the option's letters is wiped from the
// words, so that neither the usage nor the log nor other processes see it.
void wipe_attached_secret(char* word) {
    if ((word[0] == '-' || word[0] == '/') && (word[1] == 'p' || word[1] == 'P') && word[2] && word[3])
        explicit_bzero(word + 3, strlen(word + 3));
}

// twusers' -hw letters: a to r.
bool users_hw_letter(char letter) { return letter >= 'a' && letter <= 'r'; }

// What the words decided besides the block.
struct a_users_reading {
    const a_collation_row* collation;
    bool usageAsked;
    int plainWords;
};

// Replaces an owned text of the block with a copy of the value.
bool take_copy(char*& field, const char* value) {
    char* copy = str_dup(value);
    if (!copy) return false;
    if (field) explicit_bzero(field, strlen(field));
    mem_free(field);
    field = copy;
    return true;
}

// Reads the option at argv[i]; false when it is refused. *took is set
// when the next word was its value.
bool read_option(int i, char** argv, a_engine_parms* parms, a_users_reading& r, bool* took) {
    char* word = argv[i];
    const char* rest = word + 2;
    char* next = argv[i + 1];
    *took = false;
    switch (word[1]) {
    case '?':
        r.usageAsked = true;
        return true;
    case 'c':
        if (*rest || !next) return false;
        parms->connectString = next;
        *took = true;
        return true;
    case 'h':
        if (!*rest) return !next || is_option(next); // a lone -h before an option is ignored
        if (rest[0] == 'i') {
            if (rest[1]) return false;
            parms->hiFlags |= 1;
            return true;
        }
        if (rest[0] == 'l') {
            if (rest[1] || !next) return false;
            parms->hlText = next;
            *took = true;
            return true;
        }
        if (rest[0] == 'w') return parms_add_hw_letters(parms, rest + 1, users_hw_letter);
        return false;
    case 'i':
        // The level is part of the word: -i0 to -i3.
        if (rest[0] < '0' || rest[0] > '3' || rest[1]) return false;
        parms->isolation = int16_t(rest[0] - '0');
        return true;
    case 'p': {
        char letter = rest[0];
        if (!letter || rest[1] || !next) return false;
        *took = true;
        if (letter == 'p') {
            // The password leaves the command words at once: what other
            // processes can read of them no longer holds it.
            bool ok = !looks_like_option(next) && take_copy(parms->userPassword, next);
            explicit_bzero(next, strlen(next));
            return ok;
        }
        if (letter == 'c') {
            const a_collation_row* row = locale_collation_by_label(next);
            if (row == &locale_collations[LOCALE_COLLATION_DEFAULT]) return false;
            r.collation = row;
            return true;
        }
        if (looks_like_option(next)) return false;
        if (letter == 'f') return take_copy(parms->userFile, next);
        if (letter == 'u') return !blank_name(next) && take_copy(parms->userName, next);
        return false;
    }
    case 'v':
        parms->verbose |= PARMS_VERBOSE;
        return true;
    default:
        return false;
    }
}

// The default collation: that of the locale settings, else the unknown one.
const a_collation_row* default_collation() {
    const a_collation_row* collation = &locale_collations[LOCALE_COLLATION_DEFAULT];
    if (a_locale_settings* settings = locale_settings_create()) {
        if (const a_collation_row* row = settings->collation.value()) collation = row;
        locale_settings_free(settings);
    }
    return collation;
}

} // namespace

a_engine_parms* users_parse_args(int argc, char** argv, a_common_opts* opts, int* bad) {
    a_locale_ref ref;
    a_users_reading reading{default_collation(), false, 0};
    *bad = argc;
    auto* parms = static_cast<a_engine_parms*>(mem_alloc(sizeof(a_engine_parms)));
    if (!parms) return nullptr;
    parms_init(parms, argc, argv);
    if (argc <= 1) {
        users_free_settings(parms);
        return nullptr;
    }
    if (opts) opts->flags |= OPT_CLOSE;

    for (int i = 1; i < argc; ++i) {
        *bad = i;
        if (!is_option(argv[i])) {
            ++reading.plainWords;
            continue;
        }
        bool took = false;
        if (!read_option(i, argv, parms, reading, &took)) {
            wipe_attached_secret(argv[i]);
            users_free_settings(parms);
            return nullptr;
        }
        if (took) ++i;
    }
    // What is missing or left over is no one word's fault: none is shown
    // (a stray word may well be a password).
    *bad = argc;
    parms->charsetId = locale_charsets[reading.collation->charset].carvexId;
    bool complete = parms->connectString && parms->charsetId != -3 && !parms->userFile != !parms->userName &&
                    (!parms->userPassword || parms->userName) && reading.plainWords == 0 && !reading.usageAsked;
    if (!complete) {
        users_free_settings(parms);
        return nullptr;
    }
    parms_validate(parms);
    return parms;
}

void users_free_settings(a_engine_parms* parms) {
    if (!parms) return;
    parms_destroy(parms);
    mem_free(parms);
}

// The shell's hooks (app_hooks.h) over twusers' own record.
void* app_parse_args(int argc, char** argv, a_common_opts* opts, int* bad) {
    return users_parse_args(argc, argv, opts, bad);
}

void app_free_settings(void* settings) { users_free_settings(static_cast<a_engine_parms*>(settings)); }
