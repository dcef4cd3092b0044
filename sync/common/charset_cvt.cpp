// Charset conversion objects, the cache of byte maps and telmo.cvf.

#include "charset_cvt.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_search.h"
#include "locale_info.h"
#include "mem.h"
#include "unicode_bind.h"
#include "w32/codepage.h"

namespace {

constexpr char kMapFile[] = "telmo.cvf";
constexpr char kHeaderText[] = "version=1;mapcount=3025;label=full;";
// 3025 entries of 4 bytes make 12100 bytes. After the 41-byte header this file writes, the first
// map lies at offset 12141.
constexpr uint32_t kEntryTableSize = CVF_PAIRS * 4;
constexpr uint8_t kDefaultChar = 0x1A;

const a_charset_row& row(unsigned index) { return locale_charsets[index]; }

bool valid_index(unsigned index) { return index < LOCALE_CHARSET_COUNT; }

// The key tells pairs apart only within one source's ring: source 2 with target 25 and source 3
// with target 5 both give 65. A search must therefore start from the ring of the right source, as
// cached does.
uint16_t map_key(unsigned source, unsigned target) { return uint16_t(target + 20 * source); }

uint32_t read_u32(const unsigned char* p) {
    // Puts the value together low byte first, whatever the byte order of the machine. Each byte is
    // widened before the shift, since shifting a byte of 0x80 or more by 24 would not fit a signed
    // int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_u32(std::string& out, uint32_t v) {
    // Low byte first, the order read_u32 expects.
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i) & 0xFF);
}

// Reads exactly count bytes at offset; false when the file has fewer.
bool read_at(FILE* file, long offset, void* out, size_t count) {
    // fseek past the end of a file can succeed, so it is the count from fread that shows a range
    // lying partly or wholly outside.
    return fseek(file, offset, SEEK_SET) == 0 && fread(out, 1, count, file) == count;
}

// A library converter closed when it goes.
struct Converter {
    a_unicode_api* api;
    a_tcv_handle handle = nullptr;
    Converter(a_unicode_api* a, int32_t charset) : api(a) {
        // A failed open leaves the handle null, which callers test and which keeps the destructor
        // from freeing it.
        if (unicode_open_converter(charset, &handle) != UNICODE_OPENED) handle = nullptr;
    }
    ~Converter() {
        if (handle) api->tcvconv_HandleFree(handle);
    }
    // A copy would free the same library handle a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
};

// A substituted character still counts as success, so a pair gets a map even when the target lacks
// some of the source's characters.
bool accepted(int32_t result) { return result == TCV_OK || result == TCV_SUBSTITUTED; }

// Finds the pair's node in the source row's ring; the caller holds the lock.
a_charset_map* cached(LocaleGlobalInfo& g, unsigned source, uint16_t key) {
    c_utils_link* head = g.charsetMaps[source];
    if (!head) return nullptr;
    // The ring is circular and its head is a plain link, not a map, so the walk starts behind the
    // head and ends on coming back to it. The cast relies on every other node being an
    // a_charset_map, the one type charset_map_get inserts.
    for (c_utils_link* node = head->next; node != head; node = node->next) {
        auto* map = static_cast<a_charset_map*>(node);
        if (map->key == key) return map;
    }
    return nullptr;
}

// The status a library result leaves at the end of a step.
void note_result(a_charset_cvt* cvt, int32_t result) {
    // A full work buffer or output is no error here; the conversion loop deals with it. The others
    // rank by the numeric order of the CVT_ codes, and only a higher one replaces the status: a
    // substitution (3) followed by a clean step (0) stays 3. Renumbering the codes would change
    // which result wins.
    uint8_t status = result == TCV_OK || result == TCV_STREAM_FULL || result == TCV_OUTPUT_FULL ? CVT_READY
                     : result == TCV_SUBSTITUTED                                             ? CVT_SUBSTITUTED
                     : result == TCV_INVALID_INPUT                                           ? CVT_INVALID
                                                                                             : CVT_LIBRARY_ERROR;
    if (status > cvt->status) cvt->status = status;
}

uint32_t convert_by_map(a_charset_cvt* cvt, char* out, uint32_t room) {
    uint32_t n = cvt->remaining < room ? cvt->remaining : room;
    // Read as unsigned bytes: with a signed char the test against 0x80 would fail for the upper
    // half, and the index into the map would be wrong.
    const auto* source = reinterpret_cast<const unsigned char*>(cvt->text + cvt->offset);
    for (uint32_t i = 0; i < n; ++i) out[i] = char(source[i] >= 0x80 ? cvt->map->bytes[source[i] - 0x80] : source[i]);
    cvt->offset += n;
    cvt->remaining -= n;
    // The rest of the text stays described by offset and remaining, so the next call with the same
    // text can go on from there.
    if (cvt->remaining) cvt->status = CVT_OUTPUT_FULL;
    return n;
}

// Steps through UTF-16: the source into the work buffer, the work buffer
// into the output, until one of them is used up or a step moves nothing.
uint32_t convert_by_unicode(a_charset_cvt* cvt, char* out, uint32_t room) {
    a_unicode_api* api = unicode_api();
    if (!api) {
        cvt->status = CVT_NO_LIBRARY;
        return 0;
    }
    uint32_t produced = 0;
    for (;;) {
        bool moved = false;
        // New units are read only after the earlier ones have all been delivered, because the step
        // writes from the start of the work buffer and would overwrite what is still pending.
        if (cvt->pendingCount == 0 && cvt->remaining > 0) {
            int32_t consumed = 0, units = 0;
            int32_t r = api->tcvconv_tcvstreamFromS(cvt->from, cvt->work, int32_t(cvt->workUnits),
                                                   cvt->text + cvt->offset, int32_t(cvt->remaining), &consumed,
                                                   &units);
            cvt->offset += uint32_t(consumed);
            cvt->remaining -= uint32_t(consumed);
            cvt->pendingStart = 0;
            cvt->pendingCount = uint32_t(units);
            note_result(cvt, r);
            moved = consumed > 0;
        }
        if (cvt->pendingCount > 0) {
            int32_t consumed = 0, bytes = 0;
            int32_t r = api->tcvconv_tcvstreamToS(cvt->to, out + produced, int32_t(room - produced),
                                                 cvt->work + cvt->pendingStart, int32_t(cvt->pendingCount),
                                                 &consumed, &bytes);
            produced += uint32_t(bytes);
            // Units the output step did not take stay in the work buffer between pendingStart and
            // its end, and are delivered first in the next round or the next call.
            cvt->pendingStart += uint32_t(consumed);
            cvt->pendingCount -= uint32_t(consumed);
            if (r == TCV_STREAM_FULL || r == TCV_OUTPUT_FULL) {
                cvt->status = CVT_OUTPUT_FULL;
                return produced;
            }
            note_result(cvt, r);
            moved = moved || bytes > 0 || consumed > 0;
        }
        // Codes above CVT_INVALID end the conversion at once. Substituted or invalid text lets the
        // loop go on while steps still move something, so the part that can be converted is
        // delivered.
        if (cvt->status > CVT_INVALID) return produced;
        if (cvt->remaining == 0 && cvt->pendingCount == 0) return produced;
        // Without this exit a rest that neither step can take would keep the loop running for
        // ever.
        if (!moved) {
            // What is left is a character cut at the end of the text.
            if (cvt->status < CVT_INVALID) cvt->status = CVT_INVALID;
            return produced;
        }
    }
}

} // namespace

int charset_cvt_kind(unsigned source, unsigned target) {
    // The index check has to come first, as the later tests read the charset table at these
    // indexes.
    if (!valid_index(source) || !valid_index(target)) return CHARSET_CVT_NONE;
    if (source <= 1 || target <= 1 || source == target) return CHARSET_CVT_NONE;
    if (row(source).carvexId == -3 || row(target).carvexId == -3) return CHARSET_CVT_NONE;
    if (row(source).bytesPerChar > 1 || row(target).bytesPerChar > 1) return CHARSET_CVT_UNICODE;
    return CHARSET_CVT_MAP;
}

// On failure the map may be partly filled, since bytes are stored as the loop goes; it may be used
// only after a true result.
bool charset_map_from_system(unsigned source, unsigned target, uint8_t map[128]) {
    if (charset_cvt_kind(source, target) != CHARSET_CVT_MAP) return false;
    int32_t from = row(source).codePage, to = row(target).codePage;
    // A code page of 0 or below stands for a charset without one on the system, and then there is
    // no system map.
    if (from <= 0 || to <= 0) return false;
    const char kDefault[2] = {char(kDefaultChar), 0};
    for (int k = 0; k < 128; ++k) {
        // Each character must be one character both ways; the default
        // character stands for one the target lacks.
        char byte = char(0x80 + k), back[4];
        // Room for two units and four bytes lets a longer result show up as a count other than 1,
        // which rejects the pair instead of cutting the character.
        WCHAR units[2];
        if (MultiByteToWideChar(UINT(from), 0, &byte, 1, units, 2) != 1) return false;
        if (WideCharToMultiByte(UINT(to), 0, units, 1, back, sizeof back, kDefault, nullptr) != 1) return false;
        map[k] = uint8_t(back[0]);
    }
    return true;
}

bool charset_map_from_library(unsigned source, unsigned target, uint8_t map[128]) {
    if (charset_cvt_kind(source, target) != CHARSET_CVT_MAP) return false;
    a_unicode_api* api = unicode_api();
    if (!api) return false;
    bool made = false;
    {
        // The inner block closes both converters before the library's cache is cleared below.
        Converter from(api, row(source).carvexId), to(api, row(target).carvexId);
        if (from.handle && to.handle) {
            char bytes[129];
            for (int k = 0; k < 128; ++k) bytes[k] = char(0x80 + k);
            bytes[128] = 0;
            char16_t units[129];
            char back[129];
            int32_t count = 0;
            // All 128 bytes are converted in one string. A count of 129, the characters plus the
            // terminator, proves that each byte became one unit and each unit one byte again. Any
            // other count would shift the later entries against their source bytes, so no map is
            // made and the caller's array is left untouched.
            made = accepted(api->tcvconv_tcvstrFromS(from.handle, units, 129, bytes, &count)) && count == 129 &&
                   accepted(api->tcvconv_tcvstrToS(to.handle, back, 129, units, &count)) && count == 129;
            if (made) std::memcpy(map, back, 128);
        }
    }
    api->tcvconv_CvtCacheClear();
    return made;
}

int charset_map_read_file(FILE* file, unsigned source, unsigned target, uint8_t map[128]) {
    if (!file || !valid_index(source) || !valid_index(target)) return CVF_NO_FILE;
    // The size is taken from the end of the file first, because the entry table and the map's
    // offset are checked against it.
    if (fseek(file, 0, SEEK_END) != 0) return CVF_TRUNCATED;
    long size = ftell(file);
    unsigned char head[5];
    if (size < 0 || !read_at(file, 0, head, sizeof head)) return CVF_TRUNCATED;
    // The header: its size, the text's length (with its terminator) and
    // the text, which must agree with each other.
    uint32_t header_size = read_u32(head);
    // One byte holds the text's length, so it is at most 255 and the text fits the 256-byte array
    // below.
    uint32_t text_length = head[4];
    if (text_length == 0 || header_size != 5 + text_length) return CVF_BAD_HEADER;
    char text[256];
    if (!read_at(file, 5, text, text_length)) return CVF_TRUNCATED;
    // The terminator must be the last byte of the text and the only one. One further forward gives
    // a shorter length, a missing one gives the full length, and both are refused.
    if (strnlen(text, text_length) != text_length - 1) return CVF_BAD_HEADER;
    const long maps_start = long(header_size) + long(kEntryTableSize);
    if (size < maps_start) return CVF_TRUNCATED;
    unsigned char entry_bytes[4];
    // Entries lie row by row, 55 targets to a source. With the 41-byte header, source 2 and target
    // 3 are entry 113, at offset 41 + 452 = 493.
    long entry_at = long(header_size) + long(source * 55 + target) * 4;
    if (!read_at(file, entry_at, entry_bytes, sizeof entry_bytes)) return CVF_TRUNCATED;
    uint32_t entry = read_u32(entry_bytes);
    if (entry == 0) return CVF_NO_MAP;
    if (entry < CVF_MAP_FLAG) return CVF_BAD_ENTRY;
    long offset = long(entry - CVF_MAP_FLAG);
    // The map must start behind the entry table and have all its 128 bytes inside the file. The
    // size is known to reach maps_start by now, so size - 128 stays positive.
    if (offset < maps_start || offset > size - 128) return CVF_BAD_ENTRY;
    if (!read_at(file, offset, map, 128)) return CVF_BAD_ENTRY;
    return CVF_MAP;
}

// The caller owns the node returned; it is not yet in any ring. charset_map_get puts it in one,
// other callers delete it.
a_charset_map* charset_map_read(unsigned source, unsigned target, int* status) {
    int result = CVF_NO_FILE;
    a_charset_map* node = nullptr;
    char path[MAX_PATH];
    uint32_t length = file_search(kMapFile, path, sizeof path);
    FILE* file = length && length < sizeof path ? fopen(path, "rb") : nullptr;
    if (file) {
        uint8_t map[128];
        result = charset_map_read_file(file, source, target, map);
        fclose(file);
        if (result == CVF_MAP) {
            node = new (std::nothrow) a_charset_map;
            if (node) {
                node->key = map_key(source, target);
                // A node from the file carries flag 1 whatever the system or the library would say
                // about the pair.
                node->flag = 1;
                std::memcpy(node->bytes, map, sizeof map);
            }
        }
    }
    if (status) *status = result;
    return node;
}

const a_charset_map* charset_map_get(unsigned source, unsigned target) {
    if (!valid_index(source) || !valid_index(target)) return nullptr;
    LocaleGlobalInfo& g = locale_global();
    const uint16_t key = map_key(source, target);
    // The lock is held from the search through building to the insertion, so two threads asking
    // for the same new pair cannot both add a node. The first request for a pair thus keeps the
    // others waiting while the file is read.
    EnterCriticalSection(&g.lock);
    a_charset_map* node = cached(g, source, key);
    if (!node) {
        // Any failure to read the file, even a damaged one, leads on to building the map here.
        node = charset_map_read(source, target);
        if (!node) {
            node = new (std::nothrow) a_charset_map;
            if (node) {
                node->key = key;
                // A pair without a map gets a node with flag 0, so the search for one is not
                // repeated at each request. Its bytes may hold part of a failed attempt, so flag
                // has to be tested before they are read.
                node->flag = charset_map_from_system(source, target, node->bytes) ||
                                     charset_map_from_library(source, target, node->bytes)
                                 ? 1
                                 : 0;
            }
        }
        if (node && !g.charsetMaps[source]) g.charsetMaps[source] = new (std::nothrow) c_utils_link;
        if (node && g.charsetMaps[source]) {
            // Inserting before the head puts the node at the end of the ring, which owns it from
            // here on.
            ring_insert_before(g.charsetMaps[source], node);
        } else {
            // Without a ring head nothing would own the node, so it is dropped and the caller gets
            // null. A later call tries again.
            delete node;
            node = nullptr;
        }
    }
    LeaveCriticalSection(&g.lock);
    return node;
}

bool charset_map_write_all(const char* directory) {
    if (!directory || !*directory) return false;
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += kMapFile;

    // Header, entry table and maps, each entry 0 or the flag plus the file
    // offset of its map.
    std::string file;
    // The four bytes of the size, the length byte and 36 bytes of text with its terminator make
    // 41.
    const uint32_t header_size = 5 + sizeof kHeaderText;
    put_u32(file, header_size);
    file += char(sizeof kHeaderText);
    file.append(kHeaderText, sizeof kHeaderText);
    if (file.size() != header_size) return false;
    std::string maps;
    uint32_t next = header_size + kEntryTableSize;
    for (unsigned s = 0; s < LOCALE_CHARSET_COUNT; ++s) {
        for (unsigned t = 0; t < LOCALE_CHARSET_COUNT; ++t) {
            // The maps come through the cache, which prefers a telmo.cvf that file_search finds.
            // Maps of such a file are therefore carried over into the new one.
            const a_charset_map* map = charset_map_get(s, t);
            if (!map) return false;
            if (!map->flag) {
                put_u32(file, 0);
                continue;
            }
            // The first pair with a map gets the flag plus 12141, the next one the flag plus
            // 12269. Pairs without a map take no room among the maps.
            put_u32(file, CVF_MAP_FLAG + next);
            maps.append(reinterpret_cast<const char*>(map->bytes), sizeof map->bytes);
            next += sizeof map->bytes;
        }
    }
    file += maps;

    // The temporary file lies in the target's own directory, because rename cannot move a file to
    // another file system.
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    // mkstemp makes the file readable by its owner alone; this lets other users read the finished
    // map file.
    fchmod(fd, 0644);
    bool written = true;
    // write may take only part of the data, so the loop goes on from what was written. An
    // interrupted call is repeated; a result of 0 counts as failure, as it would otherwise loop
    // without end.
    for (size_t done = 0; written && done < file.size();) {
        ssize_t n = write(fd, file.data() + done, file.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += size_t(n);
    }
    // close stands first so that it runs even after a failed write. Its own failure also counts,
    // since a write error may be reported only then.
    written = close(fd) == 0 && written;
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

void charset_cvt_init(a_charset_cvt* cvt, unsigned source, unsigned target, uint32_t work_size) {
    // Clears the object without freeing anything, so one that holds converters or a work buffer
    // must go through charset_cvt_destroy before it is prepared again.
    std::memset(cvt, 0, sizeof *cvt);
    cvt->status = CVT_NOT_PREPARED;
    cvt->source = uint8_t(source);
    cvt->target = uint8_t(target);
    cvt->kind = uint8_t(charset_cvt_kind(source, target));
    if (cvt->kind == CHARSET_CVT_NONE) {
        cvt->noConversion = 1;
        return;
    }
    if (cvt->kind == CHARSET_CVT_MAP) {
        const a_charset_map* map = charset_map_get(source, target);
        if (map && map->flag) {
            // The map still belongs to the cache. The object only points to it, so the cache must
            // not be freed while the object is in use.
            cvt->map = map;
            cvt->prepared = 1;
            cvt->status = CVT_READY;
        }
        return;
    }
    int r = unicode_open_converter(row(source).carvexId, &cvt->from);
    if (r == UNICODE_OPENED) {
        r = unicode_open_converter(row(target).carvexId, &cvt->to);
        if (r != UNICODE_OPENED) {
            unicode_api()->tcvconv_HandleFree(cvt->from);
            cvt->from = nullptr;
        }
    }
    if (r != UNICODE_OPENED) {
        // The result of unicode_open_converter is stored as the status unchanged, so its failure
        // values have to match the CVT_ codes.
        cvt->status = uint8_t(r);
        return;
    }
    // Room for a surrogate pair at least.
    cvt->workUnits = work_size / sizeof(char16_t);
    cvt->work = cvt->workUnits >= 2 ? static_cast<char16_t*>(mem_alloc(cvt->workUnits * sizeof(char16_t))) : nullptr;
    if (!cvt->work) {
        charset_cvt_destroy(cvt);
        cvt->status = CVT_NO_MEMORY;
        return;
    }
    cvt->prepared = 1;
    cvt->status = CVT_READY;
}

// Handles and buffer are set to null once freed, so a repeated call does not free them twice. The
// status stays for the caller to read, and the map is left alone because the cache owns it.
void charset_cvt_destroy(a_charset_cvt* cvt) {
    if (!cvt) return;
    mem_free(cvt->work);
    cvt->work = nullptr;
    cvt->workUnits = 0;
    a_unicode_api* api = cvt->from || cvt->to ? unicode_api() : nullptr;
    if (api && cvt->from) api->tcvconv_HandleFree(cvt->from);
    if (api && cvt->to) api->tcvconv_HandleFree(cvt->to);
    cvt->from = cvt->to = nullptr;
    cvt->prepared = 0;
}

uint32_t charset_cvt_max_size(const a_charset_cvt* cvt, const char* text) {
    if (!cvt || !valid_index(cvt->target)) return 0;
    // The terminator is counted as a full character: two characters into a charset of 3 bytes each
    // give 3 * 3 = 9.
    return row(cvt->target).bytesPerChar * uint32_t((text ? strlen(text) : 0) + 1);
}

uint32_t charset_cvt_string(a_charset_cvt* cvt, const char* text, char* out, uint32_t out_size) {
    if (!cvt || !cvt->prepared || cvt->noConversion || !text || !out || out_size == 0) return 0;
    // A conversion goes on only if the last call filled its output and the same pointer is passed
    // again. The pointer is compared, not the content, so the caller must leave the text unchanged
    // and in place until the status is no longer CVT_OUTPUT_FULL.
    bool resume = cvt->status == CVT_OUTPUT_FULL && text == cvt->text;
    if (!resume) {
        size_t length = strlen(text);
        if (length > UINT32_MAX - 1) return 0;
        cvt->text = text;
        cvt->offset = 0;
        cvt->remaining = uint32_t(length);
        cvt->pendingStart = cvt->pendingCount = 0;
    }
    // Reset only after resume has been worked out from the old status; note_result can raise a
    // status but not lower it.
    cvt->status = CVT_READY;
    // One byte stays free for the terminator.
    uint32_t room = out_size - 1;
    uint32_t produced = cvt->kind == CHARSET_CVT_MAP ? convert_by_map(cvt, out, room) : convert_by_unicode(cvt, out, room);
    out[produced] = 0;
    // Later calls then return 0 until the object is prepared anew. Invalid or substituted text (4
    // and 3) leaves it usable for the next text.
    if (cvt->status > CVT_INVALID) cvt->prepared = 0;
    return produced;
}
