// Registry reads of the product's settings.

#include "reg_read.h"

#include <initializer_list>
#include <string>

#include "w32/registry.h"

namespace {
// Ends in a backslash so that a subkey can be appended directly: "7.0" gives
// Software\Varnholt\Telmora\7.0.
const char kProductKey[] = "Software\\Varnholt\\Telmora\\";
}

bool reg_read_value(const char* subkey, const char* name, void* buffer, uint32_t size, uint32_t wanted_type) {
    auto* bytes = static_cast<BYTE*>(buffer);
    if (!bytes || !size) return false;
    std::string key = std::string(kProductKey) + (subkey ? subkey : "");
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY handle;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) continue;
        DWORD type = REG_NONE;
        // Set anew for each root, because the query overwrites it with the stored byte count and
        // the second root must again be offered the whole buffer.
        DWORD length = size;
        LONG rc = RegQueryValueExA(handle, name, nullptr, &type, bytes, &length);
        RegCloseKey(handle);
        if (rc != ERROR_SUCCESS || type != wanted_type) continue;
        if (wanted_type == REG_SZ) {
            // A string stored without its terminator gets one; one that
            // fills the buffer without it does not fit.
            if (length > 0 && bytes[length - 1] == 0) return true;
            // With a size of 4, an unterminated "abc" has length 3 and gets its terminator in
            // bytes[3]; an unterminated "abcd" leaves no room and is passed over.
            if (length >= size) continue;
            bytes[length] = 0;
        }
        return true;
    }
    // A value passed over for its type or length may already have left bytes here.
    bytes[0] = 0;
    return false;
}

bool reg_read_string(const char* subkey, const char* name, char* buffer, uint32_t size) {
    return reg_read_value(subkey, name, buffer, size, REG_SZ);
}

bool reg_read_dword(const char* subkey, const char* name, uint32_t* value) {
    // The read goes to a local, so *value keeps its old content on failure and a null value still
    // tests whether the setting exists.
    uint32_t read = 0;
    if (!reg_read_value(subkey, name, &read, sizeof read, REG_DWORD)) return false;
    if (value) *value = read;
    return true;
}

bool install_location(char* buffer, uint32_t size) {
    if (!buffer || !size) return false;
    buffer[0] = 0;
    return reg_read_string("7.0", "Location", buffer, size);
}
