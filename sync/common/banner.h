// Version banners of the programs, built from message texts on a 256-byte
// buffer. Texts are cut at the buffer's end.
#pragma once

#include <cstdint>

enum { BANNER_SIZE = 256 };

// The programs' version: four dot-separated numbers.
extern const char program_version_string[];

// Clears the buffer and puts the text of the id in it.
void banner_start_id(uint16_t id, char* buffer);
// Appends the text of the id.
void banner_append_id(uint16_t id, char* buffer);
// Appends message 9407 when a is set and 9406 when b is set.
void banner_append_suffixes(bool a, bool b, char* buffer);
// Appends the text of the id, the separator (message 9408), the version
// string and the suffixes.
void banner_append_version(uint16_t id, const char* version, bool a, bool b, char* buffer);
// Clears the buffer, then banner_append_version.
void banner_version(uint16_t id, const char* version, bool a, bool b, char* buffer);
// banner_start_id(title id), then banner_append_version.
void banner_title_version(uint16_t title_id, uint16_t id, const char* version, bool a, bool b, char* buffer);
// Clears the buffer; the text (a finished title and version) and the
// suffixes.
void banner_text_version(const char* text, bool a, bool b, char* buffer);
// Clears the buffer; the text of the id, the separator, the two texts and
// the suffixes.
void banner_id_text_version(uint16_t id, const char* text, const char* text2, bool a, bool b, char* buffer);

// The server's banner through a message callback: the title line (messages
// 9410 and 9425 with the version), an empty line, the texts of messages
// 5002, 5003, ... up to the first id without text, and an empty line.
typedef uint16_t (*a_banner_callback)(const char* text);
void srv_show_banner(a_banner_callback message);
