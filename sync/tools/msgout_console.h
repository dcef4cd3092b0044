// The message output of the console program twusers: the output routines
// of msgout.h write to standard output in the OEM code page and to the log
// file in the ANSI code page, questions are asked on the console, and the
// window title is ignored. Linking this module in place of the window
// programs' output routines makes a console program of the common library.
#pragma once

// Sizes of an answer read from the console and of each answer text, with
// the terminator.
enum { CONSOLE_ANSWER_SIZE = 20 };

// Results of the answer tests.
enum {
    CONSOLE_NO = 0,
    CONSOLE_YES = 1,
    CONSOLE_ALL = 2,
    CONSOLE_OTHER = 3,
};

// True when the message output exists and its log file is open.
bool msgout_log_open();
// Copies the answer into destination (CONSOLE_ANSWER_SIZE bytes, cut to
// fit), removes one line end ("\n" or "\r\n") and converts the copy from
// the OEM to the ANSI code page.
void console_read_answer(char* destination, const char* answer);
// CONSOLE_YES when the answer is the text of message 8589 or 8590,
// CONSOLE_NO for 8591 or 8592, else CONSOLE_OTHER (exact comparison).
int console_yes_no(const char* answer);
// CONSOLE_ALL for the text of message 8594 or 8595, else CONSOLE_OTHER.
int console_yes_no_all(const char* answer);
