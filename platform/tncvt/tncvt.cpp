// The Unicode conversion library over iconv.
//
// A single-byte charset is read once through iconv into a table of 256
// UTF-16 units and its reverse; converting is then a table lookup. A
// multi-byte charset is converted by iconv itself, each converter holding
// its own pair of iconv descriptors. Tables are cached per charset and
// shared by the converters of that charset.

#include "tncvt.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

constexpr const char* kUnits = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr uint8_t kDefaultSubstitute = 0x1A;
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// The charsets of the locale tables that iconv can convert, by Carvex id.
// maxBytes is the most bytes one UTF-16 unit becomes; 1 marks a
// single-byte charset.
struct CharsetName {
    int32_t id;
    const char* iconvName;
    uint8_t maxBytes;
};

constexpr CharsetName kCharsets[] = {
    {1, "ISO-8859-1", 1},    {2, "CP850", 1},         {3, "CP437", 1},       {4, "HP-ROMAN8", 1},
    {5, "MACINTOSH", 1},     {6, "CP932", 2},         {7, "EUC-JP", 3},      {10, "EUC-CN", 2},
    {11, "CP932", 2},        {12, "ISO-8859-2", 1},   {13, "ISO-8859-5", 1}, {14, "ISO-8859-6", 1},
    {15, "ISO-8859-7", 1},   {16, "ISO-8859-8", 1},   {17, "ISO-8859-9", 1}, {21, "ISO-8859-15", 1},
    {26, "MAC-CYRILLIC", 1}, {27, "MAC-CENTRALEUROPE", 1}, {30, "HP-GREEK8", 1}, {31, "HP-TURKISH8", 1},
    {32, "KOI8-R", 1},       {33, "TIS-620", 1},      {34, "BIG5", 2},       {36, "EUC-KR", 2},
    {852, "CP852", 1},       {855, "CP855", 1},       {857, "CP857", 1},     {860, "CP860", 1},
    {861, "CP861", 1},       {862, "CP862", 1},       {863, "CP863", 1},     {864, "CP864", 1},
    {865, "CP865", 1},       {866, "CP866", 1},       {869, "CP869", 1},     {874, "CP874", 1},
    {936, "CP936", 2},       {949, "CP949", 2},       {950, "CP950", 2},     {1250, "CP1250", 1},
    {1251, "CP1251", 1},     {1252, "CP1252", 1},     {1253, "CP1253", 1},   {1254, "CP1254", 1},
    {1255, "CP1255", 1},     {1256, "CP1256", 1},     {1257, "CP1257", 1},   {1258, "CP1258", 1},
    {-4, "UTF-8", 3},
};

const CharsetName* charset_name(int32_t id) {
    for (const CharsetName& c : kCharsets)
        if (c.id == id) return &c;
    return nullptr;
}

// Opening and closing iconv descriptors loads and unloads glibc's
// conversion modules. The library does it one at a time, which also keeps
// the thread checker from taking the loader's own locking for races.
std::mutex g_iconv_mutex;

iconv_t open_iconv(const char* to, const char* from) {
    std::lock_guard lock(g_iconv_mutex);
    return iconv_open(to, from);
}

void close_iconv(iconv_t cd) {
    if (cd == kNoIconv) return;
    std::lock_guard lock(g_iconv_mutex);
    iconv_close(cd);
}

// ---- memory ----------------------------------------------------------------

struct Memory {
    a_tcv_alloc_fn allocate = nullptr;
    a_tcv_realloc_fn reallocate = nullptr;
    a_tcv_free_fn release = nullptr;
};

std::mutex g_memory_mutex;
Memory g_memory;

// Every object of the library remembers the function that gives its
// memory back, so that blocks made before a registration are still freed
// by the functions that made them.
struct Owned {
    a_tcv_free_fn release = nullptr;
};

template <class T>
T* make() {
    Memory memory;
    {
        std::lock_guard lock(g_memory_mutex);
        memory = g_memory;
    }
    void* block = memory.allocate ? memory.allocate(uint32_t(sizeof(T))) : std::malloc(sizeof(T));
    if (!block) return nullptr;
    T* object = new (block) T();
    object->release = memory.allocate ? memory.release : nullptr;
    return object;
}

template <class T>
void unmake(T* object) {
    if (!object) return;
    a_tcv_free_fn release = object->release;
    object->~T();
    if (release) release(object);
    else std::free(object);
}

// ---- the cache lock -------------------------------------------------------

class Lock {
public:
    virtual ~Lock() = default;
    virtual void enter() = 0;
    virtual void leave() = 0;
};

class BuiltinLock final : public Lock {
public:
    void enter() override { mutex_.lock(); }
    void leave() override { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// A critical section of the program's.
class ProgramLock final : public Lock {
public:
    ProgramLock(void* section, a_tcv_sem_fn destroy, a_tcv_sem_fn enter, a_tcv_sem_fn leave)
        : section_(section), destroy_(destroy), enter_(enter), leave_(leave) {}
    ~ProgramLock() override { destroy_(section_); }
    void enter() override { enter_(section_); }
    void leave() override { leave_(section_); }

private:
    void* section_;
    a_tcv_sem_fn destroy_, enter_, leave_;
};

// A cached table: one charset.
struct Table : Owned {
    const CharsetName* name = nullptr;
    int32_t users = 0; // the cache's reference and one per converter
    char16_t units[256] = {};
    // The reverse of units, by unit; of several bytes of one unit the
    // lowest is kept.
    struct Entry {
        char16_t unit;
        uint8_t byte;
    } reverse[256] = {};
    uint16_t reverseCount = 0;
};

// The library's state; going when the library is unloaded, it frees the
// cached tables and the program's critical sections.
struct State {
    BuiltinLock builtin;
    std::atomic<Lock*> current{&builtin};
    std::vector<ProgramLock*> programLocks; // kept until unload: a thread may still wait on an old one
    std::vector<Table*> cache;

    ~State() {
        for (Table* table : cache)
            if (--table->users == 0) unmake(table);
        cache.clear();
        current = &builtin;
        for (ProgramLock* lock : programLocks) delete lock;
    }
};

State g_state;

// Holds the current cache lock. A lock that was replaced while this
// thread waited for it is let go, and the new one taken.
class Guard {
public:
    Guard() {
        for (;;) {
            Lock* lock = g_state.current.load(std::memory_order_acquire);
            lock->enter();
            if (g_state.current.load(std::memory_order_acquire) == lock) {
                held_ = lock;
                return;
            }
            lock->leave();
        }
    }
    ~Guard() { held_->leave(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Lock* held_ = nullptr;
};

// ---- tables ---------------------------------------------------------------

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool single_byte(const Table* table) { return table->name->maxBytes == 1; }

// Reads a single-byte charset through iconv. A byte iconv refuses stands
// for the unit of its own value, as the Windows code pages map it.
bool build_single(Table& table) {
    iconv_t cd = open_iconv(kUnits, table.name->iconvName);
    if (cd == kNoIconv) return false;
    for (int b = 0; b < 256; ++b) {
        char in = char(b);
        char16_t out[2] = {};
        char* ip = &in;
        char* op = reinterpret_cast<char*>(out);
        size_t il = 1, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        bool one_unit = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0 && ol == sizeof out - sizeof out[0];
        table.units[b] = one_unit ? out[0] : char16_t(b);
    }
    close_iconv(cd);
    for (int b = 0; b < 256; ++b) table.reverse[b] = {table.units[b], uint8_t(b)};
    auto* end = table.reverse + 256;
    std::stable_sort(table.reverse, end, [](const Table::Entry& a, const Table::Entry& b) { return a.unit < b.unit; });
    end = std::unique(table.reverse, end, [](const Table::Entry& a, const Table::Entry& b) { return a.unit == b.unit; });
    table.reverseCount = uint16_t(end - table.reverse);
    return true;
}

// The byte of a unit in a single-byte table, or -1.
int byte_of(const Table& table, char16_t unit) {
    const Table::Entry* end = table.reverse + table.reverseCount;
    const Table::Entry* it =
        std::lower_bound(table.reverse, end, unit, [](const Table::Entry& e, char16_t u) { return e.unit < u; });
    return it != end && it->unit == unit ? it->byte : -1;
}

// Drops one reference; the caller holds the guard.
void release_table(Table* table) {
    if (table && --table->users == 0) unmake(table);
}

// The cached table of the charset, made when missing, with a reference
// for the caller; null when it cannot be made.
Table* acquire_table(const CharsetName* name) {
    Guard guard;
    for (Table* table : g_state.cache) {
        if (table->name == name) {
            ++table->users;
            return table;
        }
    }
    Table* table = make<Table>();
    if (!table) return nullptr;
    table->name = name;
    if (name->maxBytes == 1 && !build_single(*table)) {
        unmake(table);
        return nullptr;
    }
    try {
        g_state.cache.push_back(table);
    } catch (const std::bad_alloc&) {
        unmake(table);
        return nullptr;
    }
    table->users = 2;
    return table;
}

// ---- conversion -------------------------------------------------------------

// Which of the outcomes of a conversion counts: a refusal before a full
// output, that before a substitution.
int32_t outcome(bool invalid, bool full, bool substituted) {
    if (invalid) return TCV_INVALID_INPUT;
    if (full) return TCV_STREAM_FULL;
    return substituted ? TCV_SUBSTITUTED : TCV_OK;
}

int32_t from_bytes(a_tcv_converter* cvt, char16_t* out, int32_t capacity, const char* source, int32_t length,
                   int32_t* consumed, int32_t* produced);
int32_t to_bytes(a_tcv_converter* cvt, char* out, int32_t capacity, const char16_t* source, int32_t length,
                 int32_t* consumed, int32_t* produced);

bool bad_stream_arguments(const void* out, int32_t capacity, const void* source, int32_t length) {
    return capacity < 0 || length < 0 || (capacity > 0 && !out) || (length > 0 && !source);
}

} // namespace

struct a_tcv_converter : Owned {
    Table* table = nullptr;
    uint8_t substitute = kDefaultSubstitute;
    uint16_t dbcsSubstitute = 0;
    iconv_t toUnits = kNoIconv;   // multi-byte charsets only
    iconv_t fromUnits = kNoIconv;
};

namespace {

void close_converter(a_tcv_converter* cvt) {
    close_iconv(cvt->toUnits);
    close_iconv(cvt->fromUnits);
    {
        Guard guard;
        release_table(cvt->table);
    }
    unmake(cvt);
}

int32_t from_bytes(a_tcv_converter* cvt, char16_t* out, int32_t capacity, const char* source, int32_t length,
                   int32_t* consumed, int32_t* produced) {
    const Table& table = *cvt->table;
    if (single_byte(&table)) {
        int32_t n = std::min(length, capacity);
        for (int32_t i = 0; i < n; ++i) out[i] = table.units[static_cast<unsigned char>(source[i])];
        *consumed = *produced = n;
        return outcome(false, n < length, false);
    }
    char* ip = const_cast<char*>(source);
    char* op = reinterpret_cast<char*>(out);
    size_t il = size_t(length), ol = size_t(capacity) * sizeof(char16_t);
    iconv(cvt->toUnits, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cvt->toUnits, &ip, &il, &op, &ol);
    int error = r == size_t(-1) ? errno : 0;
    *consumed = int32_t(size_t(length) - il);
    *produced = int32_t((size_t(capacity) * sizeof(char16_t) - ol) / sizeof(char16_t));
    // EINVAL: a character cut at the end of the source, kept for the next call.
    return outcome(error == EILSEQ, error == E2BIG, false);
}

int32_t to_bytes(a_tcv_converter* cvt, char* out, int32_t capacity, const char16_t* source, int32_t length,
                 int32_t* consumed, int32_t* produced) {
    const Table& table = *cvt->table;
    bool invalid = false, full = false, substituted = false;
    int32_t i = 0, o = 0;
    // Writes the substitute for the character at i, of width units.
    auto substitute = [&](int32_t width) {
        bool wide = cvt->dbcsSubstitute != 0 && !single_byte(&table);
        if (capacity - o < (wide ? 2 : 1)) return false;
        if (wide) {
            out[o++] = char(cvt->dbcsSubstitute >> 8);
            out[o++] = char(cvt->dbcsSubstitute & 0xFF);
        } else {
            out[o++] = char(cvt->substitute);
        }
        i += width;
        substituted = true;
        return true;
    };
    if (single_byte(&table)) {
        while (i < length) {
            char16_t unit = source[i];
            if (is_high(unit) && i + 1 == length) break; // cut pair: the next call has it
            if (is_low(unit) || (is_high(unit) && !is_low(source[i + 1]))) {
                invalid = true;
                break;
            }
            int byte = is_high(unit) ? -1 : byte_of(table, unit);
            if (byte < 0) {
                if (!substitute(is_high(unit) ? 2 : 1)) {
                    full = true;
                    break;
                }
                continue;
            }
            if (o == capacity) {
                full = true;
                break;
            }
            out[o++] = char(byte);
            ++i;
        }
    } else {
        iconv(cvt->fromUnits, nullptr, nullptr, nullptr, nullptr);
        while (i < length) {
            char* ip = reinterpret_cast<char*>(const_cast<char16_t*>(source + i));
            char* op = out + o;
            size_t il = size_t(length - i) * sizeof(char16_t), ol = size_t(capacity - o);
            size_t r = iconv(cvt->fromUnits, &ip, &il, &op, &ol);
            int error = r == size_t(-1) ? errno : 0;
            i = length - int32_t(il / sizeof(char16_t));
            o = capacity - int32_t(ol);
            if (error == 0 || error == EINVAL) break; // EINVAL: a cut pair, for the next call
            if (error == E2BIG) {
                full = true;
                break;
            }
            // EILSEQ: text that is not UTF-16, or a character the charset
            // does not have, which gets the substitute.
            char16_t unit = source[i];
            bool pair = is_high(unit) && i + 1 < length && is_low(source[i + 1]);
            if (is_low(unit) || (is_high(unit) && !pair)) {
                invalid = true;
                break;
            }
            if (!substitute(pair ? 2 : 1)) {
                full = true;
                break;
            }
        }
    }
    *consumed = i;
    *produced = o;
    return outcome(invalid, full, substituted);
}

bool is_directory(const char16_t* directory) {
    std::string path;
    for (const char16_t* p = directory; *p; ++p) {
        char32_t c = *p;
        if (is_high(p[0]) && is_low(p[1])) {
            c = 0x10000 + ((char32_t(p[0]) - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            path += char(c);
        } else if (c < 0x800) {
            path += char(0xC0 | c >> 6);
            path += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            path += char(0xE0 | c >> 12);
            path += char(0x80 | (c >> 6 & 0x3F));
            path += char(0x80 | (c & 0x3F));
        } else {
            path += char(0xF0 | c >> 18);
            path += char(0x80 | (c >> 12 & 0x3F));
            path += char(0x80 | (c >> 6 & 0x3F));
            path += char(0x80 | (c & 0x3F));
        }
    }
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A string conversion through the stream one: the terminator's room is
// kept, and a character cut at the end of the text is not valid text.
template <class In, class Out, class Stream>
int32_t convert_string(a_tcv_converter* cvt, Out* out, int32_t capacity, const In* text, int32_t* count,
                       Stream stream) {
    if (!cvt || !out || !text || !count || capacity < 0) return TCV_BAD_ARGUMENT;
    *count = 0;
    if (capacity == 0) return TCV_OUTPUT_FULL;
    int32_t length = 0;
    while (text[length]) {
        if (length == INT32_MAX - 1) return TCV_BAD_ARGUMENT;
        ++length;
    }
    int32_t consumed = 0, produced = 0;
    int32_t r = stream(cvt, out, capacity - 1, text, length, &consumed, &produced);
    out[produced] = 0;
    *count = produced + 1;
    if (r == TCV_STREAM_FULL) return TCV_OUTPUT_FULL;
    if (r == TCV_INVALID_INPUT || consumed < length) return TCV_INVALID_INPUT;
    return r;
}

} // namespace

TNCVT_EXPORT int32_t tcvconv_HandleGet(int32_t charset, a_tcv_handle* handle) {
    if (!handle) return TCV_BAD_ARGUMENT;
    *handle = nullptr;
    const CharsetName* name = charset_name(charset);
    if (!name) return TCV_UNKNOWN_CHARSET;
    Table* table = acquire_table(name);
    if (!table) return TCV_UNKNOWN_CHARSET;
    a_tcv_converter* cvt = make<a_tcv_converter>();
    if (!cvt) {
        Guard guard;
        release_table(table);
        return TCV_NO_MEMORY;
    }
    cvt->table = table;
    if (name->maxBytes > 1) {
        cvt->toUnits = open_iconv(kUnits, name->iconvName);
        cvt->fromUnits = open_iconv(name->iconvName, kUnits);
        if (cvt->toUnits == kNoIconv || cvt->fromUnits == kNoIconv) {
            close_converter(cvt);
            return TCV_UNKNOWN_CHARSET;
        }
    }
    *handle = cvt;
    return TCV_OK;
}

TNCVT_EXPORT int32_t tcvconv_HandleGetU(int32_t charset, const uint32_t* location, const char16_t* directory,
                                        int32_t, a_tcv_handle* handle) {
    if (!handle) return TCV_BAD_ARGUMENT;
    *handle = nullptr;
    if (!location || location[2] != TCV_LOCATION_DIRECTORY || !directory || !is_directory(directory))
        return TCV_NO_TABLES;
    return tcvconv_HandleGet(charset, handle);
}

TNCVT_EXPORT int32_t tcvconv_HandleFree(a_tcv_handle handle) {
    if (!handle) return TCV_BAD_ARGUMENT;
    close_converter(handle);
    return TCV_OK;
}

TNCVT_EXPORT int32_t tcvconv_SetSubstituteChar(a_tcv_handle handle, uint8_t substitute) {
    if (!handle) return TCV_BAD_ARGUMENT;
    handle->substitute = substitute;
    return TCV_OK;
}

TNCVT_EXPORT int32_t tcvconv_SetDBCSSubstituteChar(a_tcv_handle handle, uint16_t substitute) {
    if (!handle) return TCV_BAD_ARGUMENT;
    handle->dbcsSubstitute = substitute;
    return TCV_OK;
}

TNCVT_EXPORT int32_t tcvconv_GetExpansionFactor(a_tcv_handle handle, int32_t* bytes) {
    if (!handle || !bytes) return TCV_BAD_ARGUMENT;
    *bytes = handle->table->name->maxBytes;
    return TCV_OK;
}

TNCVT_EXPORT int32_t tcvconv_tcvstrToS(a_tcv_handle handle, char* out, int32_t capacity, const char16_t* text,
                                       int32_t* count) {
    return convert_string(handle, out, capacity, text, count, to_bytes);
}

TNCVT_EXPORT int32_t tcvconv_tcvstrFromS(a_tcv_handle handle, char16_t* out, int32_t capacity, const char* text,
                                         int32_t* count) {
    return convert_string(handle, out, capacity, text, count, from_bytes);
}

TNCVT_EXPORT int32_t tcvconv_tcvstreamToS(a_tcv_handle handle, char* out, int32_t capacity, const char16_t* source,
                                          int32_t length, int32_t* consumed, int32_t* produced) {
    if (!handle || !consumed || !produced || bad_stream_arguments(out, capacity, source, length))
        return TCV_BAD_ARGUMENT;
    return to_bytes(handle, out, capacity, source, length, consumed, produced);
}

TNCVT_EXPORT int32_t tcvconv_tcvstreamFromS(a_tcv_handle handle, char16_t* out, int32_t capacity, const char* source,
                                            int32_t length, int32_t* consumed, int32_t* produced) {
    if (!handle || !consumed || !produced || bad_stream_arguments(out, capacity, source, length))
        return TCV_BAD_ARGUMENT;
    return from_bytes(handle, out, capacity, source, length, consumed, produced);
}

TNCVT_EXPORT int32_t tcvstrcmp(const char16_t* a, const char16_t* b) {
    // Surrogates come after the rest of the basic plane in code point order.
    auto key = [](char16_t u) {
        return u >= 0xD800 && u <= 0xDFFF ? uint32_t(u) + 0x2000 : u >= 0xE000 ? uint32_t(u) - 0x800 : uint32_t(u);
    };
    static const char16_t kEmpty[1] = {0};
    if (!a) a = kEmpty;
    if (!b) b = kEmpty;
    for (;; ++a, ++b) {
        uint32_t x = key(*a), y = key(*b);
        if (x != y) return x < y ? -1 : 1;
        if (!*a) return 0;
    }
}

TNCVT_EXPORT int32_t tcvconv_CvtCacheClear(void) {
    Guard guard;
    for (Table* table : g_state.cache) release_table(table);
    g_state.cache.clear();
    return TCV_OK;
}

TNCVT_EXPORT int32_t tcvmem_RegisterCallbacks(a_tcv_alloc_fn allocate, a_tcv_realloc_fn reallocate,
                                              a_tcv_free_fn release) {
    if (!allocate || !release) return TCV_BAD_ARGUMENT;
    std::lock_guard lock(g_memory_mutex);
    g_memory = {allocate, reallocate, release};
    return TCV_OK;
}

TNCVT_EXPORT int32_t tcvsem_RegisterCallbacks(a_tcv_sem_create_fn create, a_tcv_sem_fn destroy, a_tcv_sem_fn enter,
                                              a_tcv_sem_fn, a_tcv_sem_fn leave) {
    if (!create || !destroy || !enter || !leave) return TCV_BAD_ARGUMENT;
    void* section = nullptr;
    if (!create(&section) || !section) return TCV_NO_MEMORY;
    auto* lock = new (std::nothrow) ProgramLock(section, destroy, enter, leave);
    if (!lock) {
        destroy(section);
        return TCV_NO_MEMORY;
    }
    Guard guard; // the lock in use until now, held while it is replaced
    try {
        g_state.programLocks.push_back(lock);
    } catch (const std::bad_alloc&) {
        delete lock;
        return TCV_NO_MEMORY;
    }
    g_state.current.store(lock, std::memory_order_release);
    return TCV_OK;
}

// A build of the library for the binding's tests leaves its last entry out.
#ifndef TNCVT_WITHOUT_VERSION
TNCVT_EXPORT int32_t tcvversn_GetLibVersion(void) { return 700; }
#endif
