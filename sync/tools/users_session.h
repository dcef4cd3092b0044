// twusers' work: the engine session that adds the users of the command
// line or of a user file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sync_engine.h"
#include "tncvt.h"

// Size of a user line with its terminator, and of its UTF-16 form in units.
enum { USERS_LINE_SIZE = 1024 };

// What users_read_line found.
enum {
    USERS_LINE_NONE = 0,  // the end of the file: no more lines
    USERS_LINE_TEXT = 1,  // a line, in the buffer
    USERS_LINE_BLANK = 2, // an empty line or one of blanks and tabs only
    USERS_LINE_LONG = 3,  // longer than the buffer: refused whole, never cut
    USERS_LINE_NUL = 4,   // a line holding a NUL byte, which would cut it short
};

// What users_add_line did.
enum {
    USERS_ADDED = 0,     // the engine added or changed the user
    USERS_REFUSED = 1,   // the engine refused (it said why)
    USERS_TOO_MANY = 2,  // more words than allowed: the engine was not called
    USERS_NOT_TEXT = 3,  // not valid text in the charset: the engine was not called
};

// 0 when every user was added or changed, else 1: thread support, the
// server's banner through the block's message callback, the engine
// session.
int32_t users_run(a_engine_parms* parms);
// Starts the engine (loading it beside the program unless engine_use set
// a table), opens the converter of the block's charset, adds the users of
// -pf or of -pu and -pp, and ends the engine; 0 or 1.
int32_t users_engine_session(a_engine_parms* parms);
// Adds the user of every line of the file; reading goes on after a line
// that failed. True when no line failed (an empty file too). Each refused
// line is reported with its number, and their count at the end.
bool users_add_from_file(a_engine_instance* instance, a_tcv_handle converter, const char* file_name);
// Reads one line: up to a line feed, a carriage return (with the line feed
// after it) or the end of the file; a last line without a line end counts.
// The line goes to buffer, terminated, unless it is refused.
int users_read_line(FILE* file, char* buffer, uint32_t size);
// The user of -pu with the password of -pp (or none).
bool users_add_from_args(a_engine_instance* instance, a_tcv_handle converter, const char* user,
                         const char* password);
// Converts the text to UTF-16, takes the user name and the password (the
// first two words), and hands them to the engine unless the text holds
// more than max_tokens words. One of USERS_ADDED ... USERS_NOT_TEXT.
int users_add_line(a_engine_instance* instance, a_tcv_handle converter, const char* text, int max_tokens);

// The words of a line in UTF-16: the name and the password are terminated
// in place. Tokens counts the name, the password and anything after it.
struct a_user_words {
    char16_t* name;
    uint32_t nameLength;
    char16_t* password; // null when there is none
    uint32_t passwordLength;
    int tokens;
};
a_user_words users_split_line(char16_t* text, uint32_t length);
