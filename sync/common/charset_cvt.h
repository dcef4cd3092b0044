// Conversion of text between two charsets of the charset table, and the
// conversion-map file telmo.cvf.
//
// Between two single-byte charsets a 128-byte map converts the upper half
// of the byte range. Maps are cached per pair in the source charset's ring
// of LocaleGlobalInfo; a pair's map comes from telmo.cvf, else from the
// system's code pages, else from the Unicode library. When either side
// uses more than one byte per character the text goes through UTF-16 with
// the Unicode library.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tncvt.h"
#include "utils_dict.h"

// Conversion kinds of a pair.
enum {
    CHARSET_CVT_NONE = 0,    // nothing to convert
    CHARSET_CVT_MAP = 1,     // both single-byte: a byte map
    CHARSET_CVT_UNICODE = 2, // through UTF-16
};

// A cached map: a node of the source charset's ring.
class a_charset_map final : public c_utils_link {
public:
    uint16_t key = 0;  // target index + 20 * source index
    uint8_t flag = 0;  // 1: bytes hold the map; 0: the pair has none
    uint8_t bytes[128] = {}; // the target byte of source byte 0x80 + k
};

// 0 when either index is 0 or 1 (unknown, unspecified), the two are equal,
// or either charset's Carvex id is -3; 2 when either uses more than one
// byte per character; else 1.
int charset_cvt_kind(unsigned source, unsigned target);

// The pair's map node, from the cache or made and cached (a node with flag
// 0 when no source has a map); null for an index outside the table.
const a_charset_map* charset_map_get(unsigned source, unsigned target);

// The map of a pair built with the system's code pages (both charsets need
// one) or with the Unicode library; false when the pair has none.
bool charset_map_from_system(unsigned source, unsigned target, uint8_t map[128]);
bool charset_map_from_library(unsigned source, unsigned target, uint8_t map[128]);

// What reading a pair's map from telmo.cvf found. The file is outside
// input: every count read, the header's length and every offset are
// checked against the file, and a file that does not hold up is refused.
enum {
    CVF_MAP = 0,        // the pair's map was read
    CVF_NO_FILE = 1,    // no telmo.cvf, or it cannot be opened
    CVF_NO_MAP = 2,     // the pair's entry is 0: no map
    CVF_BAD_HEADER = 3, // the header's size, length or text do not agree
    CVF_TRUNCATED = 4,  // the file ends inside its header or entry table
    CVF_BAD_ENTRY = 5,  // the entry is not 0 and points to no map inside the file
};

// Layout of the file.
enum : uint32_t {
    CVF_PAIRS = 55 * 55,
    CVF_MAP_FLAG = 0x40000000,
};

// Reads the pair's map from an open file; one of the CVF_ codes.
int charset_map_read_file(FILE* file, unsigned source, unsigned target, uint8_t map[128]);
// Finds telmo.cvf (file_search) and reads the pair's map from it; a new
// node with flag 1, or null (with the reason in *status when not null).
a_charset_map* charset_map_read(unsigned source, unsigned target, int* status = nullptr);

// Writes the map of every pair to "telmo.cvf" in the directory: the header
// "version=1;mapcount=3025;label=full;", the table of 3025 entries and the
// maps. The file is made under another name and renamed when complete, so
// a failure never leaves half a file. True when it was written.
bool charset_map_write_all(const char* directory);

// Status codes of a conversion object.
enum {
    CVT_READY = 0,
    CVT_OUTPUT_FULL = 2,     // more to come: call again with the same text
    CVT_SUBSTITUTED = 3,     // the library replaced characters (-1328)
    CVT_INVALID = 4,         // the text is not valid in its charset (-1333)
    CVT_NO_MEMORY = 6,       // the work buffer cannot be allocated
    CVT_NOT_PREPARED = 7,    // not prepared, or the pair has no map
    CVT_REFUSED = 8,         // the library refused a converter
    CVT_LIBRARY_ERROR = 9,   // the library reported an error (-1339 and others)
    CVT_NO_LIBRARY = 10,     // the library is missing
};

struct a_charset_cvt {
    uint8_t noConversion;     // the pair needs none
    uint8_t status;
    uint8_t prepared;
    uint8_t source;
    uint8_t target;
    uint8_t kind;
    // The text being converted: its start (the caller's buffer, never
    // written), where its unconverted rest begins, and how long that is.
    const char* text;
    uint32_t offset;
    uint32_t remaining;
    const a_charset_map* map; // kind 1
    a_tcv_handle from;        // kind 2: source charset to UTF-16
    a_tcv_handle to;          // kind 2: UTF-16 to target charset
    char16_t* work;           // kind 2: units converted and not yet delivered
    uint32_t workUnits;
    uint32_t pendingStart;
    uint32_t pendingCount;
};

// Prepares the object for the pair (status 0), or leaves it unprepared
// with the reason in its status; work_size bytes of work buffer for kind 2.
void charset_cvt_init(a_charset_cvt* cvt, unsigned source, unsigned target, uint32_t work_size);
void charset_cvt_destroy(a_charset_cvt* cvt);
// The target's bytes per character times the text's length + 1.
uint32_t charset_cvt_max_size(const a_charset_cvt* cvt, const char* text);
// Converts the text into out, terminated; the bytes produced (0 when the
// object is not prepared, the pair needs no conversion, or text or out is
// null). When out is full the status is 2 and a call with the same text
// goes on where this one stopped. A status above 4 unprepares the object.
uint32_t charset_cvt_string(a_charset_cvt* cvt, const char* text, char* out, uint32_t out_size);
