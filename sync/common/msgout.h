// Message output: every text the programs show goes through msgout_emit,
// which marks its lines with the severity and a timestamp, keeps the log
// file under its size limit by moving full logs aside, and hands the text
// to the output routine of its kind. The exported callbacks let outside
// libraries (the engine, the tools library) write through it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cmdopts.h"
#include "time_format.h"

// Kinds of output.
enum {
    MSGOUT_MESSAGE = 0,
    MSGOUT_ERROR = 1,
    MSGOUT_CONFIRM = 2,
    MSGOUT_LOG_ONLY = 3,
};

// Bits of a_log_state::flags.
enum {
    LOG_DISPLAY = 0x01,      // -dl: log-only texts are shown too
    LOG_TRUNCATE = 0x02,     // -ot
    LOG_SIZE_ACTIVE = 0x04,  // a size limit was given and the log is open
};

// Blanks in front of the further lines of a message.
enum { LOG_CONTINUATION_INDENT = 19 };

struct a_log_state {
    FILE* file;               // null when no log is open
    char* fileName;           // own copies of the common options' names
    char* stopFileName;
    a_time_rec day;           // the day of the current log
    char* lineBuffer;
    int32_t used;
    int32_t capacity;
    char rotationName[260];   // name of the last log moved aside
    char directory[260];      // the log file name, split; the extension is
    char baseName[260];       // the rotation extension when one is given
    char extension[260];
    char dateStem[16];        // yymmdd
    uint32_t sizeLimit;
    uint32_t bytesWritten;    // bytes in the current log
    uint16_t counter;
    uint16_t flags;
    char picture[256];        // timestamp picture (message 9019)
};

// The time source of the log; tests install their own. Null restores the
// system's local time.
typedef void (*a_log_clock)(a_time_rec* now);
void log_set_clock(a_log_clock clock);

// Makes the output state from the common options and opens the log file
// when one was given; false when the state cannot be made or the log file
// cannot be opened (the program then runs without log and size limit).
bool log_open(const a_common_opts* opts);
// After log_open: when a log file was asked for and could not be opened,
// says so (message 9398 with the reason, as an error) and gives true; the
// program then ends with LOG_UNOPENED_EXIT instead of running without it.
// Only a regular file (made when missing) is a log: a FIFO or a device
// could hold every thread that writes a line.
bool log_report_unopened(const a_common_opts* opts);
#define LOG_UNOPENED_EXIT 2
// Whether a line could not be written to the log since it was opened. The
// first such failure is said on standard error (message 9399, with the
// reason); a run that would end well ends with LOG_UNOPENED_EXIT instead.
bool log_write_failed();
void log_close();
a_log_state* log_state();
// Opens the log file (emptied with -ot, else appended to); true when open.
bool log_file_open();
void log_file_close();
// Sets the next free name for a log moved aside: the log's directory, the
// date yymmdd and a two-digit counter, the log's (or the rotation)
// extension; false when the name would pass 259 characters.
bool log_rotation_name();
// Moves the full log aside (never over an existing file) and begins a new
// one; true when it was moved.
bool log_rotate();
// Writes the text and a line feed to the open log and flushes it; false
// when no log is open.
bool log_write(const char* text);
// True when a stop file was named (-hs) and it can be opened for reading.
bool msgout_stop_file_seen();

// Marks the lines of a text ("E. " or "I. " and the timestamp on the
// first, 19 blanks on the others), rotates the log when the text would
// pass its size limit, and hands the text to the routine of the kind. A
// null text is replaced by message 8046. Any thread may call it.
int msgout_emit(const char* text, int kind);

// The output routines of a program. The window programs use the library's
// (console dialog, log file, event log, question box); a console program
// links its own in their place.
int msgout_write(const char* text);
int msgout_error(const char* text);
int msgout_confirm(const char* text);
int msgout_log_only(const char* text);
// Writes the text to the event log, the console dialog (without line end)
// and the log file.
int msgout_write_everywhere(const char* text);

// Event log. Types: error 1, information 4 (EVENTLOG_..._TYPE).
// log_event reports under the service's name when the type passes the
// event-log mask; without a service (interactive) nothing is written.
void log_event(const char* text, uint16_t type);
// The same with the event id of the entry (the message id of the text).
void log_event_id(const char* text, uint16_t type, uint32_t event_id);
void event_report_id(const char* text, uint16_t type, const char* source, uint32_t event_id);
void log_event_mask_set(uint32_t mask);
void event_report(const char* text, uint16_t type, const char* source);
void event_report_error(const char* text, const char* source);

// Exported callbacks, and the getters of their addresses for the parameter
// blocks of outside libraries.
typedef uint16_t (*a_text_callback)(const char* text);
typedef uint16_t (*a_queue_callback)(uint32_t milliseconds);
typedef uint16_t (*a_progress_callback)(int32_t position, int32_t range);

extern "C" {
uint16_t callback_msg(const char* text);
uint16_t callback_error(const char* text);
uint16_t callback_confirm(const char* text);
uint16_t callback_log(const char* text);
uint16_t callback_msgqueue(uint32_t milliseconds);
uint16_t callback_settitle(const char* text);
uint16_t callback_progress_index(int32_t position, int32_t range);
uint16_t callback_progress_text(const char* text);
}

a_text_callback get_callback_msg();
a_text_callback get_callback_error();
a_text_callback get_callback_confirm();
a_text_callback get_callback_log();
a_queue_callback get_callback_msgqueue();
a_text_callback get_callback_settitle();
a_progress_callback get_callback_progress_index();
a_text_callback get_callback_progress_text();
