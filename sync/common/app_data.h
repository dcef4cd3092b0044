// Data that each program supplies to the library.
#pragma once

#include <cstdint>

// Word 0 of the command words and the name in the usage header.
extern const char app_program_name[];
// Message id of the usage header (formatted with the program name).
extern const uint16_t app_usage_title_id;
// Message ids of the usage lines, ending with 0.
extern const uint16_t app_usage_ids[];
