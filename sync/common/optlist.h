// Option strings: name=value pairs separated by semicolons, whose values
// may carry nested option strings in braces, e.g.
//   port=6210;security=tls{certificate=a.pem;trusted=b.pem}
// parsed into an ordered list of pairs (names may repeat). The list and
// every text in it are owned by the list.
#pragma once

#include "stream_plugin.h" // a_opt_list, a_opt_pair

// Kinds of parse errors.
enum {
    OPT_ERROR_MEMORY = 0, // position is null
    OPT_ERROR_SYNTAX = 1, // position points into the text
};

typedef void (*a_opt_error_fn)(int kind, const char* position, void* user);

// A null text gives an empty list. On failure the callback, when given, is
// told the kind and position, and null is returned.
a_opt_list* optlist_parse(const char* text, a_opt_error_fn on_error, void* user);
// The value of the first pair called name (ASCII letters compare without
// case), or null.
const char* optlist_get(const a_opt_list* list, const char* name);
// Appends a pair holding copies of both texts.
bool optlist_add(a_opt_list* list, const char* name, const char* value);
// Moves the braced part of the first pair called name (from its first "{"
// on; empty when it has none) into a new pair called second_name, appended
// to the list. False when there is no such pair or memory runs out (the
// value is then unchanged).
bool optlist_split_value(a_opt_list* list, const char* name, const char* second_name);
// Unlinks and frees the first pair called name.
bool optlist_remove(a_opt_list* list, const char* name);
void optlist_free(a_opt_list* list);
// An own copy of a text, or null.
char* optlist_copy_text(const char* text);
// The list as "name=value;name=value" (after ";_client_=1;" with the client
// flag), to be freed with mem_free; null for a null or empty list or when
// memory runs out.
char* optlist_to_text(const a_opt_list* list, bool client);
