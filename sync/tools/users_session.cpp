// twusers' engine session and user lines.

#include "users_session.h"

#include "app_hooks.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string.h>
#include <sys/stat.h>
#include <wctype.h>

#include "banner.h"
#include "engine_bind.h"
#include "lang.h"
#include "locale_info.h"
#include "msgout.h"
#include "thread.h"
#include "unicode_bind.h"
#include "w32/files.h"

namespace {

constexpr uint16_t kNoConverter = 8737;
constexpr uint16_t kCannotOpen = 5377;
constexpr uint16_t kShuttingDown = 9057;
constexpr uint16_t kFileReadable = 9384;
constexpr uint16_t kLineTooLong = 9385;
constexpr uint16_t kLineTooManyWords = 9386;
constexpr uint16_t kLineNotText = 9387;
constexpr uint16_t kLinesRefused = 9388;
constexpr uint16_t kArgsTooManyWords = 9389;
constexpr uint16_t kArgsTooLong = 9390;
constexpr uint16_t kArgsNotText = 9391;
constexpr uint16_t kNoEngine = 9392;
constexpr uint16_t kCannotRead = 9393;

// The charset of the session, for the messages about text that is not
// valid in it.
int32_t g_charset = -3;

// A message of the program's own, as an error or a message.
template <class... A>
void report(int kind, uint16_t id, const A&... args) {
    char text[1024];
    msg_format_id(id, text, sizeof text, args...);
    msgout_emit(text, kind);
}

void* context_of(a_engine_instance* instance) { return instance->global->context; }

// White space as the wide-character test of the C.UTF-8 locale sees it,
// whatever locale the process runs in.
bool wide_space(char16_t unit) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return utf8 ? iswspace_l(wint_t(unit), utf8) != 0 : iswspace(wint_t(unit)) != 0;
}

// A line of nothing but white space (form feeds and vertical tabs too).
bool blank_line(const char* text) { return text[strspn(text, " \t\f\v")] == 0; }

} // namespace

int32_t app_run(void* settings) { return users_run(static_cast<a_engine_parms*>(settings)); }

int32_t users_run(a_engine_parms* parms) {
    thread_lib_init();
    srv_show_banner(parms->msgCallback);
    int32_t result = users_engine_session(parms);
    thread_lib_fini();
    return result;
}

int32_t users_engine_session(a_engine_parms* parms) {
    a_engine_api* loaded = nullptr;
    if (!engine_calls()) {
        loaded = engine_load(SYNC_ENGINE_LIBRARY);
        if (!loaded) {
            report(MSGOUT_ERROR, kNoEngine, SYNC_ENGINE_LIBRARY);
            return 1;
        }
        engine_use(&loaded->entries);
    }
    const a_engine_entries& engine = *engine_calls();
    bool success = false;
    if (a_engine_global* global = engine.InitGlobal(parms)) {
        if (a_engine_instance* instance = engine.Init(global, parms)) {
            static char database[128];
            engine.DatabaseName(instance, database, sizeof database);
            a_tcv_handle converter = nullptr;
            int opened = unicode_open_converter(parms->charsetId, &converter);
            if (opened != UNICODE_OPENED) {
                engine.Message(context_of(instance), kNoConverter, parms->charsetId, int32_t(opened));
            } else {
                g_charset = parms->charsetId;
                success = parms->userFile
                              ? users_add_from_file(instance, converter, parms->userFile)
                              : users_add_from_args(instance, converter, parms->userName, parms->userPassword);
                unicode_api()->tcvconv_HandleFree(converter);
            }
            engine.Message(context_of(instance), kShuttingDown);
            engine.Fini(instance);
        }
        engine.FiniGlobal(global);
    }
    engine_unload(loaded);
    return success ? 0 : 1;
}

bool users_add_from_file(a_engine_instance* instance, a_tcv_handle converter, const char* file_name) {
    const a_engine_entries& engine = *engine_calls();
    // Only a regular file: a FIFO or a device (/dev/zero) is refused, so
    // that reading ends.
    std::string why;
    FILE* file = w32::fopen_regular(file_name, &why);
    if (!file) {
        engine.Error(context_of(instance), kCannotOpen, "", "", file_name, why.c_str());
        return false;
    }
    // The file's text passes through a buffer of ours, wiped at the end.
    char buffer[4096];
    setvbuf(file, buffer, _IOFBF, sizeof buffer);
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)))
        report(MSGOUT_MESSAGE, kFileReadable, file_name);
    // A file in UTF-8 may begin with a byte-order mark, which is no part of
    // the first user's name.
    const a_charset_row* charset = locale_charset_by_id(g_charset);
    if (charset && std::strcmp(charset->label, "utf8") == 0) {
        char mark[3];
        if (fread(mark, 1, sizeof mark, file) != sizeof mark || std::memcmp(mark, "\xEF\xBB\xBF", 3) != 0) rewind(file);
    }

    char line[USERS_LINE_SIZE];
    uint32_t number = 0, refused = 0;
    for (int found; (found = users_read_line(file, line, sizeof line)) != USERS_LINE_NONE;) {
        ++number;
        if (found == USERS_LINE_BLANK) continue;
        if (found == USERS_LINE_LONG) {
            ++refused;
            report(MSGOUT_ERROR, kLineTooLong, number, file_name, uint32_t(sizeof line - 1));
            continue;
        }
        int added = found == USERS_LINE_NUL ? USERS_NOT_TEXT : users_add_line(instance, converter, line, 2);
        if (added == USERS_ADDED) continue;
        ++refused;
        if (added == USERS_TOO_MANY) report(MSGOUT_ERROR, kLineTooManyWords, number, file_name);
        if (added == USERS_NOT_TEXT) report(MSGOUT_ERROR, kLineNotText, number, file_name, g_charset);
    }
    explicit_bzero(line, sizeof line);
    bool read_failed = ferror(file) != 0;
    int read_error = errno;
    fclose(file);
    explicit_bzero(buffer, sizeof buffer);
    if (read_failed) report(MSGOUT_ERROR, kCannotRead, file_name, strerror(read_error));
    if (refused) report(MSGOUT_ERROR, kLinesRefused, refused, file_name);
    return refused == 0 && !read_failed;
}

int users_read_line(FILE* file, char* buffer, uint32_t size) {
    uint32_t length = 0;
    bool any = false, too_long = false, nul = false;
    for (int c; (c = getc(file)) != EOF;) {
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            int after = getc(file);
            if (after != '\n' && after != EOF) ungetc(after, file);
            break;
        }
        if (c == 0) nul = true;
        if (length + 1 < size) buffer[length++] = char(c);
        else too_long = true;
    }
    if (size) buffer[length < size ? length : size - 1] = 0;
    if (!any) return USERS_LINE_NONE;
    if (too_long || nul) {
        explicit_bzero(buffer, size);
        return too_long ? USERS_LINE_LONG : USERS_LINE_NUL;
    }
    return blank_line(buffer) ? USERS_LINE_BLANK : USERS_LINE_TEXT;
}

bool users_add_from_args(a_engine_instance* instance, a_tcv_handle converter, const char* user,
                         const char* password) {
    char line[USERS_LINE_SIZE];
    size_t user_length = strlen(user ? user : "");
    size_t total = user_length + (password ? 1 + strlen(password) : 0);
    if (total >= sizeof line) {
        report(MSGOUT_ERROR, kArgsTooLong, uint32_t(sizeof line - 1));
        return false;
    }
    memcpy(line, user ? user : "", user_length);
    line[user_length] = 0;
    if (password) {
        line[user_length] = ' ';
        memcpy(line + user_length + 1, password, strlen(password) + 1);
    }
    int added = users_add_line(instance, converter, line, password ? 2 : 1);
    explicit_bzero(line, sizeof line);
    if (added == USERS_TOO_MANY) report(MSGOUT_ERROR, kArgsTooManyWords);
    else if (added == USERS_NOT_TEXT) report(MSGOUT_ERROR, kArgsNotText, g_charset);
    return added == USERS_ADDED;
}

a_user_words users_split_line(char16_t* text, uint32_t length) {
    a_user_words words{};
    uint32_t i = 0;
    auto skip_space = [&] {
        while (i < length && wide_space(text[i])) ++i;
    };
    // Runs to the next white space, which becomes its terminator.
    auto word = [&](uint32_t& word_length) {
        char16_t* start = text + i;
        while (i < length && !wide_space(text[i])) ++i;
        word_length = uint32_t(text + i - start);
        if (i < length) text[i++] = 0;
        return start;
    };
    skip_space();
    words.name = word(words.nameLength);
    skip_space();
    words.password = word(words.passwordLength);
    if (!words.passwordLength) words.password = nullptr;
    skip_space();
    words.tokens = (words.nameLength > 0) + (words.passwordLength > 0) + (i < length);
    return words;
}

int users_add_line(a_engine_instance* instance, a_tcv_handle converter, const char* text, int max_tokens) {
    char16_t wide[USERS_LINE_SIZE];
    int32_t units = 0;
    int result = USERS_NOT_TEXT;
    a_unicode_api* api = unicode_api();
    if (api && api->tcvconv_tcvstrFromS(converter, wide, USERS_LINE_SIZE, text, &units) == TCV_OK && units > 0) {
        a_user_words words = users_split_line(wide, uint32_t(units - 1));
        if (words.tokens > max_tokens) {
            result = USERS_TOO_MANY;
        } else {
            uint8_t done = engine_calls()->User(instance, words.name, int32_t(words.nameLength), words.password,
                                                int32_t(words.passwordLength));
            result = done ? USERS_ADDED : USERS_REFUSED;
        }
    }
    explicit_bzero(wide, sizeof wide);
    return result;
}
