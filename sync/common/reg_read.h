// Registry reads of the product's settings: the key
// "Software\Varnholt\Telmora\<subkey>", under the current user first and
// the local machine second.
#pragma once

#include <cstdint>

// Reads the value into buffer (size bytes) from the first root where it
// exists with the wanted type; a value of another type is passed over. A
// string value is always terminated within the buffer: one that does not
// fit with its terminator is not read. False, with the buffer's first byte
// cleared, when neither root has it.
bool reg_read_value(const char* subkey, const char* name, void* buffer, uint32_t size, uint32_t wanted_type);
bool reg_read_string(const char* subkey, const char* name, char* buffer, uint32_t size);
bool reg_read_dword(const char* subkey, const char* name, uint32_t* value);

// The value "Location" under "7.0"; the buffer is cleared first.
bool install_location(char* buffer, uint32_t size);
