// The class table, object creation, task memory and GUID texts.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "com/base.h"
#include "com/object.h"
#include "w32/codepage.h"
#include "w32/module.h"

namespace {

// The mutex is recursive because load_components holds it while LoadLibraryA runs, and a component
// that registers its classes during loading locks it again on the same thread.
struct Table {
    std::recursive_mutex mutex;
    std::vector<com::ClassInfo> classes;
    bool components_loaded = false;
};

// Built on first use, so a static initialiser can register a class whatever the order of
// initialisation. The table is never deleted and so stays usable while other statics are destroyed
// at exit.
Table& table() {
    static Table& t = *new Table;
    return t;
}

std::atomic<long> g_live_objects{0};
std::atomic<long> g_live_blocks{0};

// Libraries of components that register their classes when loaded. They are
// loaded, by absolute path, from the directory of this library the first time
// the table is consulted; a missing one is skipped.
const char* const kComponentModules[] = {"oledbsvc"};

// Asks for the module that contains this very function, so the answer is this library and not the
// program that loaded it. The last path component is cut off: /opt/x/libcom.so gives /opt/x.
std::string own_directory() {
    char path[4096];
    HMODULE self = w32_module_from_address(reinterpret_cast<const void*>(&own_directory));
    DWORD n = GetModuleFileNameA(self, path, sizeof path);
    std::string p(path, n);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

void load_components() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (t.components_loaded) return;
    // Set before the loop: a component that looks up a class while it loads re-enters this
    // function on the same thread and must return at once instead of loading again. Other threads
    // wait on the mutex until the loop is done.
    t.components_loaded = true;
    std::string dir = own_directory();
    for (const char* name : kComponentModules) {
        std::string path = dir + "/" + name + ".so";
        // Kept loaded for the life of the process, as registered servers are.
        LoadLibraryA(path.c_str());
    }
}

thread_local int t_init_count = 0;

std::u16string widen(const char* s) {
    std::u16string out;
    for (; s && *s; ++s) out.push_back(char16_t(static_cast<unsigned char>(*s)));
    return out;
}

bool equal_ignoring_case(const char16_t* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char16_t x = *a;
        char y = *b;
        // The test x < 128 comes first because tolower is defined only for unsigned char values
        // and EOF; a non-ASCII unit therefore makes the texts differ.
        if (x < 128 && tolower(int(x)) == tolower(static_cast<unsigned char>(y))) continue;
        return false;
    }
    return *a == 0 && *b == 0;
}

// Header in front of each task memory block; callers hold the address just after it. size is the
// size asked for, without the header, and is what GetSize reports.
struct Block {
    SIZE_T size;
    SIZE_T magic;
};
constexpr SIZE_T kMagic = 0x7461736b6d656d31ull;

// Steps back one header from the caller's pointer, so it is meaningful only for pointers that came
// from CoTaskMemAlloc or CoTaskMemRealloc.
Block* block_of(void* p) { return static_cast<Block*>(p) - 1; }

// Presents the CoTaskMem functions as an IMalloc, so a block may be allocated through one and
// freed through the other. The one instance is static: its reference counts are constants, and it
// does not appear in live_objects.
class TaskMalloc : public IMalloc {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMalloc) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    void* STDMETHODCALLTYPE Alloc(SIZE_T size) override { return CoTaskMemAlloc(size); }
    void* STDMETHODCALLTYPE Realloc(void* block, SIZE_T size) override { return CoTaskMemRealloc(block, size); }
    void STDMETHODCALLTYPE Free(void* block) override { CoTaskMemFree(block); }
    SIZE_T STDMETHODCALLTYPE GetSize(void* block) override { return block ? block_of(block)->size : SIZE_T(-1); }
    int STDMETHODCALLTYPE DidAlloc(void* block) override { return block && block_of(block)->magic == kMagic; }
    void STDMETHODCALLTYPE HeapMinimize() override {}
};

TaskMalloc g_malloc;

int hex(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Checks the whole shape before converting, so a bad text leaves *guid untouched and field never
// meets a non-digit. The loop stops at an early terminator and so does not read past the end of a
// short text.
bool parse_guid(LPCOLESTR text, GUID* guid) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    static const char shape[] = "{........-....-....-....-............}";
    for (int i = 0; i < 38; ++i) {
        if (!text[i]) return false;
        if (shape[i] == '.' ? hex(text[i]) < 0 : text[i] != char16_t(shape[i])) return false;
    }
    if (text[38]) return false;
    auto field = [&](int from, int digits) {
        uint32_t v = 0;
        for (int i = 0; i < digits; ++i) v = v << 4 | uint32_t(hex(text[from + i]));
        return v;
    };
    guid->Data1 = field(1, 8);
    guid->Data2 = uint16_t(field(10, 4));
    guid->Data3 = uint16_t(field(15, 4));
    guid->Data4[0] = uint8_t(field(20, 2));
    guid->Data4[1] = uint8_t(field(22, 2));
    // After the dash at index 24 the last six bytes start at 25, 27 and so on up to 35; index 37
    // is the closing brace.
    for (int i = 0; i < 6; ++i) guid->Data4[2 + i] = uint8_t(field(25 + 2 * i, 2));
    return true;
}

} // namespace

namespace com {

// Registering a known class id replaces its entry in place, so an id appears once and keeps its
// index. Unlike the lookups, this does not load the components.
void register_class(const ClassInfo& info) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (auto& c : t.classes)
        if (c.clsid == info.clsid) {
            c = info;
            return;
        }
    t.classes.push_back(info);
}

void unregister_class(REFCLSID clsid) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (auto it = t.classes.begin(); it != t.classes.end(); ++it)
        if (it->clsid == clsid) {
            t.classes.erase(it);
            return;
        }
}

int class_count() {
    load_components();
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return int(t.classes.size());
}

// The lock is not held between class_count and this call, so the index is checked again; false
// tells the caller that the table has shrunk.
bool class_at(int index, ClassInfo* info) {
    load_components();
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (index < 0 || size_t(index) >= t.classes.size()) return false;
    *info = t.classes[size_t(index)];
    return true;
}

// Copies the entry out under the lock, so callers run its create function after the lock is
// released. A null info makes this a plain existence test.
bool find_class(REFCLSID clsid, ClassInfo* info) {
    load_components();
    Table& t = table();
    std::lock_guard lock(t.mutex);
    for (const auto& c : t.classes)
        if (c.clsid == clsid) {
            if (info) *info = c;
            return true;
        }
    return false;
}

long live_objects() { return g_live_objects.load(); }
void object_created() { ++g_live_objects; }
void object_destroyed() { --g_live_objects; }
long live_task_blocks() { return g_live_blocks.load(); }

} // namespace com

// The count is per thread: the first call returns S_OK and nested ones S_FALSE, which is also a
// success and needs its own CoUninitialize.
STDAPI CoInitialize(LPVOID) { return ++t_init_count == 1 ? S_OK : S_FALSE; }
STDAPI CoInitializeEx(LPVOID, DWORD) { return ++t_init_count == 1 ? S_OK : S_FALSE; }
COM_EXPORT void CoUninitialize(void) {
    // An extra call must not take the count to -1, or the next CoInitialize would reach 0 instead
    // of 1 and return S_FALSE.
    if (t_init_count > 0) --t_init_count;
}

STDAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Classes are created in process only, so a context with neither of these bits is refused
    // before the table is searched.
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    com::ClassInfo info;
    if (!com::find_class(clsid, &info) || !info.create) return REGDB_E_CLASSNOTREG;
    return info.create(outer, iid, object);
}

namespace {
// The class object of a table entry: a factory that calls its function.
class Factory : public com::Object<Factory, IClassFactory> {
public:
    // Keeps its own copy of the function, so a factory obtained earlier still creates objects
    // after unregister_class.
    explicit Factory(com::ClassFactoryFunction f) : create_(f) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        return create_(outer, iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    com::ClassFactoryFunction create_;
};
} // namespace

STDAPI CoGetClassObject(REFCLSID clsid, DWORD, LPVOID, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    com::ClassInfo info;
    if (!com::find_class(clsid, &info) || !info.create) return REGDB_E_CLASSNOTREG;
    auto* f = new Factory(info.create);
    // The factory starts with one reference. QueryInterface adds the caller's, and the Release
    // below drops the first, which also deletes the factory if the interface was refused.
    HRESULT hr = f->QueryInterface(iid, object);
    f->Release();
    return hr;
}

COM_EXPORT LPVOID CoTaskMemAlloc(SIZE_T size) {
    // A request for 0 bytes still allocates one beyond the header, so success is a non-null
    // pointer, while the header records 0.
    auto* b = static_cast<Block*>(malloc(sizeof(Block) + (size ? size : 1)));
    if (!b) return nullptr;
    b->size = size;
    b->magic = kMagic;
    ++g_live_blocks;
    return b + 1;
}

COM_EXPORT LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
    if (!block) return CoTaskMemAlloc(size);
    if (size == 0) {
        CoTaskMemFree(block);
        return nullptr;
    }
    // realloc carries the header along, so magic stays valid and only size changes. It is still
    // one block, so the live count stands; on failure the old block remains allocated and belongs
    // to the caller.
    auto* b = static_cast<Block*>(realloc(block_of(block), sizeof(Block) + size));
    if (!b) return nullptr;
    b->size = size;
    return b + 1;
}

COM_EXPORT void CoTaskMemFree(LPVOID block) {
    if (!block) return;
    Block* b = block_of(block);
    b->magic = 0;
    --g_live_blocks;
    free(b);
}

STDAPI CoGetMalloc(DWORD, IMalloc** malloc_out) {
    if (!malloc_out) return E_POINTER;
    *malloc_out = &g_malloc;
    return S_OK;
}

// 38 characters and the terminator make 39, and size counts OLECHARs, not bytes. A smaller buffer
// is left untouched and the result is 0.
COM_EXPORT int StringFromGUID2(REFGUID g, LPOLESTR text, int size) {
    char buf[40];
    snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    if (!text || size < 39) return 0;
    for (int i = 0; i < 39; ++i) text[i] = char16_t(buf[i]);
    return 39;
}

STDAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*text) return E_OUTOFMEMORY;
    StringFromGUID2(clsid, *text, 39);
    return S_OK;
}

STDAPI CLSIDFromProgID(LPCOLESTR prog_id, LPCLSID clsid) {
    if (!prog_id || !clsid) return E_INVALIDARG;
    for (int i = 0, n = com::class_count(); i < n; ++i) {
        com::ClassInfo info;
        if (com::class_at(i, &info) && info.prog_id && equal_ignoring_case(prog_id, info.prog_id)) {
            *clsid = info.clsid;
            return S_OK;
        }
    }
    return CO_E_CLASSSTRING;
}

// A well-formed GUID text is accepted whether or not the class is registered; other text is looked
// up as a ProgID and gives CO_E_CLASSSTRING if no entry matches.
STDAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    if (parse_guid(text, clsid)) return S_OK;
    return CLSIDFromProgID(text, clsid);
}

STDAPI IIDFromString(LPCOLESTR text, LPGUID iid) {
    if (!text || !iid) return E_INVALIDARG;
    return parse_guid(text, iid) ? S_OK : E_INVALIDARG;
}

STDAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* prog_id) {
    if (!prog_id) return E_INVALIDARG;
    *prog_id = nullptr;
    com::ClassInfo info;
    if (!com::find_class(clsid, &info) || !info.prog_id) return REGDB_E_CLASSNOTREG;
    std::u16string wide = widen(info.prog_id);
    *prog_id = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!*prog_id) return E_OUTOFMEMORY;
    // The extra unit is the terminator: Test.Thing has 10 characters, so 11 units or 22 bytes are
    // copied. The caller frees them with CoTaskMemFree.
    std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, *prog_id);
    return S_OK;
}

// English (United States).
COM_EXPORT LCID GetUserDefaultLCID(void) { return 0x0409; }
COM_EXPORT LCID GetSystemDefaultLCID(void) { return 0x0409; }
