#include "ole_syntax_manager.h"

#include <cstring>
#include <new>
#include <string>

#include "ole_connection.h"
#include "ole_error_holder.h"
#include "ole_module.h"
#include "ole_syntax_pattern.h"
#include "ole_text.h"
#include "qsvm/qsvm.h"
#include "w32/module.h"
#include "w32/profile.h"
#include "w32/resource.h"

namespace {

constexpr size_t kSyntaxNameSize = 33; // a section name of at most 31 characters
constexpr size_t kKeyTestSize = 256;

std::string g_iniOverride;

} // namespace

void OleSyntaxManager::OverrideIniPath(const char* path) { g_iniOverride = path ? path : ""; }

OleSyntaxManager* OleSyntaxManager::Create(HostRequest* record, OleConnection* connection) {
    void* memory = qsvm_New(sizeof(OleSyntaxManager));
    return memory ? new (memory) OleSyntaxManager(record, connection) : nullptr;
}

void OleSyntaxManager::Destroy(OleSyntaxManager* manager) {
    if (!manager) return;
    manager->~OleSyntaxManager();
    qsvm_Delete(manager);
}

OleSyntaxManager::OleSyntaxManager(HostRequest* r, OleConnection* c)
    : connection(c), heap(r->hostHeap), heapTag(r->heapTag), record(r) {
    errorHolder = OleErrorHolder::Create(r);
}

OleSyntaxManager::~OleSyntaxManager() {
    if (tableDefinition) tableDefinition->Release();
    if (indexDefinition) indexDefinition->Release();
    tableDefinition = nullptr;
    indexDefinition = nullptr;
    if (errorHolder) errorHolder->Release();
    errorHolder = nullptr;
    for (char*& text : deleteRuleTexts) {
        qsvm_HeapFree(heap, text);
        text = nullptr;
    }
    if (deleteRules) {
        qsvm_HeapFree(heap, deleteRules->title);
        qsvm_HeapFree(heap, deleteRules->labels);
        qsvm_HeapFree(heap, deleteRules);
        deleteRules = nullptr;
    }
    qsvm_HeapFree(heap, catalogOwner);
    catalogOwner = nullptr;
    // The function lists belong to the host once handed over.
}

HRESULT OleSyntaxManager::GetIniPath(char* buffer, size_t size) {
    if (!buffer || size == 0) return E_INVALIDARG;
    buffer[0] = 0;
    if (!g_iniOverride.empty()) {
        if (g_iniOverride.size() >= size) return E_FAIL;
        memcpy(buffer, g_iniOverride.c_str(), g_iniOverride.size() + 1);
        return S_OK;
    }
    char module[kIniPathSize];
    DWORD n = GetModuleFileNameA(DriverInstance(), module, sizeof module);
    if (n == 0 || n >= sizeof module) return E_FAIL;
    HostPath* parts = qsvm_PathSplit(module);
    if (!parts) return E_OUTOFMEMORY;
    std::string path = std::string(parts->directory) + "qsodb.ini";
    qsvm_PathFree(parts);
    if (path.size() >= size) return E_FAIL;
    memcpy(buffer, path.c_str(), path.size() + 1);
    return S_OK;
}

HRESULT OleSyntaxManager::ReadIniString(const char* section, const char* key, char* buffer, size_t size) {
    if (!buffer || size == 0) return E_INVALIDARG;
    buffer[0] = 0;
    if (!section) return S_OK;
    char path[kIniPathSize];
    HRESULT hr = GetIniPath(path, sizeof path);
    if (FAILED(hr)) return hr;
    // One byte less than the buffer, as the driver has always asked.
    if (size > 1) GetPrivateProfileStringA(section, key, "", buffer, DWORD(size - 1), path);
    return S_OK;
}

HRESULT OleSyntaxManager::ReadIniInt(const char* section, const char* key, int16_t* value, int32_t fallback) {
    if (!value) return E_INVALIDARG;
    *value = int16_t(fallback);
    if (!section) return S_OK;
    char path[kIniPathSize];
    HRESULT hr = GetIniPath(path, sizeof path);
    if (FAILED(hr)) return hr;
    *value = int16_t(uint16_t(GetPrivateProfileIntA(section, key, fallback, path)));
    return S_OK;
}

bool OleSyntaxManager::SectionHasKeys(const char* section) {
    if (!section) return false;
    char keys[8];
    char path[kIniPathSize];
    if (FAILED(GetIniPath(path, sizeof path))) return false;
    return GetPrivateProfileStringA(section, nullptr, "", keys, sizeof keys, path) > 0;
}

HRESULT OleSyntaxManager::GetSectionNames(SectionNames* names) {
    HRESULT hr = connection->GetDataSourceName(&names->dataSource);
    if (SUCCEEDED(hr)) hr = connection->GetProviderName(&names->provider);
    if (SUCCEEDED(hr)) hr = connection->GetDbmsName(&names->dbms);
    if (FAILED(hr)) FreeSectionNames(names);
    return hr;
}

void OleSyntaxManager::FreeSectionNames(SectionNames* names) {
    HostHeap* h = connection->GetHeap();
    qsvm_HeapFree(h, names->dataSource);
    qsvm_HeapFree(h, names->provider);
    qsvm_HeapFree(h, names->dbms);
    *names = SectionNames{};
}

HRESULT OleSyntaxManager::ReadDbmsString(const char* key, char* buffer, size_t size) {
    if (!buffer || size == 0) return E_INVALIDARG;
    buffer[0] = 0;
    SectionNames names;
    HRESULT hr = GetSectionNames(&names);
    if (FAILED(hr)) return hr;
    if (names.dataSource) {
        hr = ReadIniString(names.dataSource, key, buffer, size);
        if (SUCCEEDED(hr) && !buffer[0]) {
            if (SectionHasKeys(names.provider)) hr = ReadIniString(names.provider, key, buffer, size);
            else hr = ReadIniString(names.dbms, key, buffer, size);
        }
    }
    FreeSectionNames(&names);
    return hr;
}

HRESULT OleSyntaxManager::ReadDbmsInt(const char* key, int16_t* value, int32_t fallback) {
    if (!value) return S_OK;
    *value = 0;
    SectionNames names;
    if (FAILED(GetSectionNames(&names))) return S_OK;
    if (names.dataSource) {
        ReadIniInt(names.dataSource, key, value, fallback);
        if (*value == 0) {
            if (SectionHasKeys(names.provider)) ReadIniInt(names.provider, key, value, fallback);
            else ReadIniInt(names.dbms, key, value, fallback);
        }
    }
    FreeSectionNames(&names);
    return S_OK;
}

HRESULT OleSyntaxManager::DbmsKeyEquals(const char* key, const char* expected, int32_t* flag) {
    int32_t dummy;
    if (!flag) flag = &dummy;
    *flag = 0;
    char value[kKeyTestSize];
    HRESULT hr = ReadDbmsString(key, value, sizeof value);
    if (SUCCEEDED(hr) && value[0] && OleSameText(value, expected)) *flag = 1;
    return hr;
}

HRESULT OleSyntaxManager::GetConformanceSection(char** name) {
    if (!name) return E_INVALIDARG;
    *name = nullptr;
    int32_t bits = 0;
    HRESULT hr = connection->GetSqlSupport(&bits);
    if (FAILED(hr)) return hr;
    const char* section = bits & 4   ? "EXTENDED_SYNTAX"
                          : bits & 2 ? "CORE_SYNTAX"
                          : bits & 1 ? "MINIMUM_SYNTAX"
                                     : "SQL NONE";
    *name = qsvm_HeapStrDup(heap, section, heapTag);
    return *name ? S_OK : E_OUTOFMEMORY;
}

HostList* OleSyntaxManager::ParsePattern(const char* pattern) { return ::ParsePattern(heap, pattern, errorHolder); }

void OleSyntaxManager::PatternMessage(UINT id, const char* key, bool question) {
    if (errorHolder) errorHolder->LoadMessage(id);
    else record->returnCode = 999;
    if (key) OleAppendMessage(record, key);
    if (question) {
        char text[kPatternSize];
        if (LoadStringA(DriverInstance(), kMsgContinueQuestion, text, sizeof text) <= 0) text[0] = 0;
        OleAppendMessage(record, text);
    }
}

int32_t OleSyntaxManager::GetSyntaxPattern(const char* key, char* buffer, char* section, size_t size) {
    char internal[kPatternSize];
    if (!buffer) {
        buffer = internal;
        size = sizeof internal;
    }
    if (size == 0) return 0;
    buffer[0] = 0;
    if (section) section[0] = 0;

    SectionNames names;
    if (FAILED(GetSectionNames(&names))) return 0;
    // The syntax section named by the DBMS sections, in the reverse order.
    char syntax[kSyntaxNameSize] = {};
    ReadIniString(names.dbms, "QSSyntax", syntax, sizeof syntax);
    if (!syntax[0]) {
        if (SectionHasKeys(names.provider)) ReadIniString(names.provider, "QSSyntax", syntax, sizeof syntax);
        else ReadIniString(names.dataSource, "QSSyntax", syntax, sizeof syntax);
    }
    FreeSectionNames(&names);

    char* conformance = nullptr;
    if (FAILED(GetConformanceSection(&conformance))) return 0;
    const char* chosen = syntax[0] ? syntax : conformance;
    ReadIniString(chosen, key, buffer, size);
    if (syntax[0] && !buffer[0]) {
        chosen = conformance;
        ReadIniString(chosen, key, buffer, size);
    }
    int32_t found = 0;
    if (strcmp(buffer, " ") == 0) {
        buffer[0] = 0; // one blank: the DBMS does not support the statement
    } else if (buffer[0]) {
        found = 1;
        if (section) {
            size_t n = strnlen(chosen, kSyntaxNameSize - 1);
            memcpy(section, chosen, n);
            section[n] = 0;
        }
    }
    qsvm_HeapFree(heap, conformance);
    return found;
}

HRESULT OleSyntaxManager::ReadCatalogTableFlags() {
    int32_t flag = 0;
    HRESULT hr = DbmsKeyEquals("QSConCatIndex", "NO", &flag);
    if (FAILED(hr)) return hr;
    connection->SetConCatIndex(flag);
    if (FAILED(hr = DbmsKeyEquals("QSCatNdxIsTblName", "YES", &flag))) return hr;
    connection->SetCatNdxIsTblName(flag);
    if (FAILED(hr = DbmsKeyEquals("QSFileManager", "YES", &flag))) return hr;
    connection->SetFileManager(flag);
    if (FAILED(hr = DbmsKeyEquals("QSNoRequiredFields", "YES", &flag))) return hr;
    connection->SetNoRequiredFields(flag);
    return S_OK;
}

HRESULT OleSyntaxManager::CopyCatalogOwner(char** text) {
    if (!text) return E_INVALIDARG;
    *text = catalogOwner ? qsvm_HeapStrDup(heap, catalogOwner, 0) : nullptr;
    return S_OK;
}

HRESULT OleSyntaxManager::SetCatalogOwner(const char* text) {
    if (!text) return S_OK;
    char* copy = qsvm_HeapStrDup(heap, text, 0);
    if (!copy) return E_OUTOFMEMORY;
    qsvm_HeapFree(heap, catalogOwner);
    catalogOwner = copy;
    return S_OK;
}
