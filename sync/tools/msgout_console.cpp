// The console output routines. The window layer that the message output
// reaches is the headless one of the common library (sync_headless).

#include "msgout_console.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cmdopts.h"
#include "gui.h"
#include "lang.h"
#include "mem.h"
#include "msgout.h"
#include "w32/codepage.h"

namespace {

constexpr uint16_t kYes = 8589, kYesLong = 8590, kNo = 8591, kNoLong = 8592, kPrompt = 8593;
constexpr uint16_t kAll = 8594, kAllLong = 8595;

// A copy of the text in the OEM code page (mem_free it), or null when no
// copy can be made.
char* oem_copy(const char* text) {
    size_t length = strlen(text);
    if (length >= UINT32_MAX) return nullptr;
    auto* copy = static_cast<char*>(mem_alloc(uint32_t(length + 1)));
    if (!copy) return nullptr;
    if (length) CharToOemBuffA(text, copy, DWORD(length));
    copy[length] = 0;
    return copy;
}

bool answer_is(const char* answer, uint16_t id) {
    char text[CONSOLE_ANSWER_SIZE];
    return msg_text(id, text, sizeof text) > 0 && strcmp(answer, text) == 0;
}

} // namespace

int msgout_write(const char* text) {
    if (!text) text = "";
    char* copy = oem_copy(text);
    fputs(copy ? copy : text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    mem_free(copy);
    log_write(text);
    return 0;
}

int msgout_error(const char* text) { return msgout_write(text); }

int msgout_log_only(const char* text) {
    if (log_write(text)) return 0;
    return msgout_write(text);
}

int msgout_confirm(const char* question) {
    if (!question) question = "";
    char prompt[CONSOLE_ANSWER_SIZE] = "";
    msg_text(kPrompt, prompt, sizeof prompt);
    CharToOemA(prompt, prompt);
    char* copy = oem_copy(question);
    int result = CONSOLE_NO;
    for (;;) {
        fputs(copy ? copy : question, stdout);
        fputs(prompt, stdout);
        fflush(stdout);
        char line[CONSOLE_ANSWER_SIZE];
        if (!fgets(line, sizeof line, stdin)) break; // end of input answers no
        // A longer answer is read to its end, so that its rest does not
        // become the next answer.
        if (!strchr(line, '\n')) {
            int c;
            while ((c = getchar()) != EOF && c != '\n') {
            }
        }
        int answer = console_yes_no(line);
        if (answer != CONSOLE_OTHER) {
            result = answer;
            break;
        }
    }
    mem_free(copy);
    return result;
}

int msgout_write_everywhere(const char* text) { return msgout_write(text); }

void usage_show_text(const char* text) {
    // The usage text ends its lines with CR LF; the console takes LF.
    std::string lines = text ? text : "";
    for (size_t at; (at = lines.find("\r\n")) != std::string::npos;) lines.erase(at, 1);
    msgout_write(lines.c_str());
}

bool msgout_log_open() {
    a_log_state* state = log_state();
    return state && state->file;
}

void console_read_answer(char* destination, const char* answer) {
    size_t length = strnlen(answer ? answer : "", CONSOLE_ANSWER_SIZE - 1);
    memcpy(destination, answer ? answer : "", length);
    destination[length] = 0;
    if (length && destination[length - 1] == '\n') destination[--length] = 0;
    if (length && destination[length - 1] == '\r') destination[--length] = 0;
    OemToCharA(destination, destination);
}

int console_yes_no(const char* answer) {
    char text[CONSOLE_ANSWER_SIZE];
    console_read_answer(text, answer);
    if (answer_is(text, kYes) || answer_is(text, kYesLong)) return CONSOLE_YES;
    if (answer_is(text, kNo) || answer_is(text, kNoLong)) return CONSOLE_NO;
    return CONSOLE_OTHER;
}

int console_yes_no_all(const char* answer) {
    char text[CONSOLE_ANSWER_SIZE];
    console_read_answer(text, answer);
    return answer_is(text, kAll) || answer_is(text, kAllLong) ? CONSOLE_ALL : CONSOLE_OTHER;
}
