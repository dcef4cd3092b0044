// The provider's data types: read after connect from the PROVIDER_TYPES
// schema rowset, each mapped to a host type through the built-in type map
// or a special data type of the syntax ini file, and the answers the host
// and the DDL code get from that list.

#include <cstring>

#include "dbcs.h"
#include "ole_connection.h"
#include "ole_rowset.h"
#include "ole_schema_rows.h"
#include "ole_session.h"
#include "ole_syntax_manager.h"
#include "ole_text.h"
#include "ole_type_map.h"
#include "ole_wide.h"
#include "qsvm/qsvm.h"
#include "w32/sync.h"

namespace {

// Builds two type lists for a connection and answers lookups from them. LoadSpecialDataTypes has
// to run before LoadProviderTypes, because the mapping of a row and the first generated code both
// read specialTypes. A fetched row with a new name is mapped and, unless hidden, copied into
// providerTypes in provider order; the lookups walk that list from the front, so order can decide
// the answer. A typeCode of 0 means the row is known by its OLE DB type alone. Connections can
// share both lists through the counter typeListUsers, which the Free methods give up first.
constexpr int32_t kTypeRowsPerFetch = 16;
constexpr uint16_t kFirstGeneratedCode = 1000;
constexpr int16_t kRemovedTypeCode = 999; // a special type with this code hides the provider type
// Bounds the array of OLE DB types that LoadProviderTypes compares later rows with.
constexpr int kRememberedTypes = 100;

// Whether the create parameters hold anything, and a comma (precision and scale).
void ReadCreateParams(HostHeap* heap, ProviderTypeRow* row) {
    char params[256];
    OleWideToAnsi(heap, row->createParams, params, sizeof params);
    row->hasCreateParams = params[0] ? 1 : 0;
    row->twoCreateParams = strchr(params, ',') ? 1 : 0;
    // With two parameters and no scale reported, the column size stands in as the limit:
    // parameters "precision,scale" with columnSize 38 and maximumScale 0 give 38. Only the low 16
    // bits fit the field.
    if (row->twoCreateParams && row->maximumScale == 0) row->maximumScale = int16_t(row->columnSize & 0xFFFF);
}

// The type map's names agree with a type name over the shorter of the two.
bool NamesAgree(const char* mapName, const char* typeName) {
    // Only the common prefix counts, without regard to case: "varchar" agrees with "VARCHAR2" and
    // with "var", and an empty name agrees with any.
    size_t n = strlen(mapName);
    size_t m = strlen(typeName);
    return _strnicmp(mapName, typeName, n < m ? n : m) == 0;
}

} // namespace

// --- Loading ---------------------------------------------------------------------------

int32_t OleConnection::LimitBlockSize(int32_t limit) {
    // Returns the old block size, which the caller must put back on each way out. With a limit of
    // 16, a size of 0 or 50 becomes 16 and 8 stays 8; a connection with blockGiven set drops to 1.
    int32_t saved = blockSize;
    if (blockGiven) blockSize = 1;
    else if (blockSize < 1 || blockSize > limit) blockSize = limit;
    return saved;
}

// Two lookups lead to the list: the DBMS entry names an ini section, and that section holds the
// text to parse. If either is empty the method ends with a success code and no list, and types
// then map through the built-in map alone.
HRESULT OleConnection::LoadSpecialDataTypes() {
    record->returnCode = 0;
    record->result = 0;
    FreeSpecialTypes();
    OleSyntaxManager* manager = GetSyntaxManager();
    if (!manager) return E_OUTOFMEMORY;
    char section[33];
    HRESULT hr = manager->ReadDbmsString("QSSpecialDataTypes", section, sizeof section);
    if (FAILED(hr) || !section[0]) return hr;
    char value[512];
    hr = manager->ReadIniString(section, "SpecialDataTypes", value, sizeof value);
    if (FAILED(hr) || !value[0]) return hr;
    specialTypes = qsvm_ListCreate(heap, 0);
    if (!specialTypes) return E_OUTOFMEMORY;
    // The parser takes a plain function pointer and a void pointer, so the lambda can capture
    // nothing and reaches the connection and its own error through this struct.
    struct Context {
        OleConnection* connection;
        HRESULT hr;
    } context{this, S_OK};
    ParseSpecialDataTypes(
        value,
        [](void* p, const SpecialDataType& entry) {
            auto* c = static_cast<Context*>(p);
            auto* copy = static_cast<SpecialDataType*>(qsvm_HeapAlloc(c->connection->heap, sizeof entry, 0));
            // The list stores the pointer, so the entry may be filled after it is appended. An
            // error is kept in the context while parsing goes on, and it decides the return value.
            if (!copy || qsvm_ListAppend(c->connection->specialTypes, copy) != 0) {
                qsvm_HeapFree(c->connection->heap, copy);
                c->hr = E_OUTOFMEMORY;
                return;
            }
            memcpy(copy, &entry, sizeof entry);
        },
        &context);
    return FAILED(context.hr) ? context.hr : hr;
}

// Fills the host side of a row that the caller has zeroed; fields no branch sets stay 0. A special
// type is matched on the whole name and wins over the built-in map. A type found in neither
// remains a character type.
HRESULT OleConnection::MapProviderType(ProviderTypeRow* row, uint32_t loadOrdinal) {
    record->result = 0;
    row->hostType = kHostTypeChar;
    char name[257];
    OleWideToAnsi(heap, row->typeName, name, sizeof name);
    const TypeMapRow* map = TypeMapRows();
    const int rows = TypeMapRowCount();
    if (specialTypes) {
        for (HostListNode* n = specialTypes->first; n; n = n->next) {
            auto* special = static_cast<const SpecialDataType*>(n->item);
            if (!OleSameText(name, special->name)) continue;
            row->hostType = special->hostType;
            row->typeCode = uint16_t(special->typeCode);
            // The special type names only a host type, so length and default size come from the
            // map. The loop runs on after a match, so the last map row of that host type counts. A
            // negative size in the profile means the map's size; 0 is taken as given.
            for (int k = 0; k < rows; ++k) {
                if (map[k].hostType != uint16_t(special->hostType)) continue;
                row->hostSize = special->size >= 0 ? uint32_t(special->size) : map[k].typeSize;
                row->hostLength = map[k].hostLength;
            }
            row->typeOrdinal = loadOrdinal;
            specialTypesUsed = 1;
            return S_OK;
        }
    }
    // 0 marks a row without a code of its own; LoadProviderTypes may still give it one.
    row->typeCode = 0;
    // Several map rows can share an OLE DB type. Each one overwrites the last until a name agrees,
    // which also brings the map's own ordinal. If no name agrees, the last row of that type stays
    // in force with the load ordinal.
    for (int k = 0; k < rows; ++k) {
        if (map[k].oledbType != row->dataType) continue;
        row->hostType = int16_t(map[k].hostType);
        row->hostSize = map[k].typeSize;
        row->hostLength = map[k].hostLength;
        if (NamesAgree(map[k].name, name)) {
            row->typeOrdinal = map[k].ordinal;
            break;
        }
        row->typeOrdinal = loadOrdinal;
    }
    return S_OK;
}

// Splits each auto-increment type in two: the listed row loses the flag, and a copy named with the
// suffix " identity" carries it. The copy has the same OLE DB type as its source, so it needs its
// own code. Codes start one above the argument: 1003 gives 1004, then 1005.
HRESULT OleConnection::AddIdentityTypes(uint16_t nextCode) {
    if (!providerTypes) return S_OK;
    // Copies wait in a list of their own, so that the walk over providerTypes does not run into
    // rows it has just added.
    HostList* copies = qsvm_ListCreate(heap, heapTag);
    if (!copies) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    static const char16_t kSuffix[] = u" identity";
    constexpr size_t kSuffixLength = sizeof kSuffix / sizeof kSuffix[0] - 1;
    for (HostListNode* n = providerTypes->first; n; n = n->next) {
        auto* row = static_cast<ProviderTypeRow*>(n->item);
        if (!SchemaTrue(row->autoUniqueValue)) continue;
        row->autoUniqueValue = 0;
        auto* copy = static_cast<ProviderTypeRow*>(qsvm_HeapAlloc(heap, sizeof *row, heapTag));
        if (!copy) {
            hr = E_OUTOFMEMORY;
            break;
        }
        memcpy(copy, row, sizeof *row);
        size_t length = 0;
        while (length < 255 && copy->typeName[length]) ++length;
        // The name holds at most 255 characters and a terminator. The suffix has 9, so a longer
        // name is cut to 246 to keep the suffix whole.
        if (length + kSuffixLength > 255) length = 255 - kSuffixLength;
        memcpy(copy->typeName + length, kSuffix, (kSuffixLength + 1) * sizeof(char16_t));
        copy->autoUniqueValue = 1;
        copy->typeCode = uint16_t(nextCode + 1);
        ++nextCode;
        qsvm_ListAppend(copies, copy);
    }
    for (HostListNode* n = copies->first; n; n = n->next) qsvm_ListAppend(providerTypes, n->item);
    // The rows now belong to providerTypes; only the temporary list goes.
    qsvm_ListDestroy(copies);
    return hr;
}

// Reads the rowset a row at a time through one buffer and keeps copies. Block size and result
// descriptors belong to the caller's request and are put back at the end. Without a session there
// is nothing to read, which counts as success.
HRESULT OleConnection::LoadProviderTypes() {
    record->returnCode = 0;
    record->result = 0;
    if (!session) return S_OK;
    int32_t savedBlock = LimitBlockSize(kTypeRowsPerFetch);
    HRESULT hr = session->OpenProviderTypesRowset();
    if (hr == E_NOINTERFACE) {
        // A provider without the schema rowset: no type list.
        record->returnCode = 0;
        blockSize = savedBlock;
        return S_OK;
    }
    HostList* savedDescriptors = record->resultDescriptors;
    record->resultDescriptors = nullptr;
    OleRowset* rowset = nullptr;
    session->GetRowset(&rowset);
    ProviderTypeRow* buffer = nullptr;
    if (SUCCEEDED(hr) && rowset) {
        // The old list goes only once a new rowset is open, so a failed open leaves the earlier
        // types in place.
        FreeProviderTypes();
        providerTypes = qsvm_ListCreate(heap, heapTag);
        buffer = static_cast<ProviderTypeRow*>(qsvm_HeapAlloc(heap, sizeof(ProviderTypeRow), heapTag));
        if (!providerTypes || !buffer) hr = E_OUTOFMEMORY;
    }
    // Codes made up for the repeated OLE DB types start above every code
    // the syntax profile gives its special types, so that no two collide.
    uint16_t nextCode = kFirstGeneratedCode;
    // For example, a special code of 1004 moves the first generated code to 1005, while 999 leaves
    // it at 1000.
    for (HostListNode* n = specialTypes ? specialTypes->first : nullptr; n; n = n->next) {
        int16_t code = static_cast<const SpecialDataType*>(n->item)->typeCode;
        if (code >= int16_t(nextCode)) nextCode = uint16_t(code + 1);
    }
    uint32_t loadOrdinal = 1000;
    uint16_t seen[kRememberedTypes] = {};
    int kept = 0;
    while (SUCCEEDED(hr) && rowset && buffer) {
        // MapProviderType relies on zeros in the fields it does not set, so nothing may carry over
        // from the previous row.
        memset(buffer, 0, sizeof *buffer);
        rowset->SetRowBuffer(reinterpret_cast<uint8_t*>(buffer));
        hr = rowset->FetchNext();
        // Return code 1 ends the loop while hr is still a success; it is cleared after the loop.
        if (FAILED(hr) || record->returnCode == 1) break;
        bool repeated = false;
        // The first row of a name wins. A repeat is dropped before mapping and uses up no ordinal.
        for (HostListNode* n = providerTypes->first; n && !repeated; n = n->next)
            repeated = OleSameWide(static_cast<ProviderTypeRow*>(n->item)->typeName, buffer->typeName);
        if (repeated) continue;
        hr = MapProviderType(buffer, loadOrdinal);
        ++loadOrdinal;
        if (FAILED(hr)) break;
        if (int16_t(buffer->typeCode) == kRemovedTypeCode) continue;
        auto* copy = static_cast<ProviderTypeRow*>(qsvm_HeapAlloc(heap, sizeof *buffer, heapTag));
        if (!copy) {
            hr = E_OUTOFMEMORY;
            break;
        }
        memcpy(copy, buffer, sizeof *buffer);
        ReadCreateParams(heap, copy);
        if (kept < kRememberedTypes) {
            // A later row of an OLE DB type gets a code of its own; a row
            // that took a special data type keeps the code the syntax
            // profile gave it.
            bool special = copy->typeCode != 0;
            // The loop does not stop at the first match, so codes are distinct but can have gaps.
            // With three plain rows of type 129, the first keeps 0, the second gets 1000, and the
            // third takes 1001 and then 1002.
            for (int k = 0; k < kept && !special; ++k) {
                if (seen[k] != copy->dataType) continue;
                if (copy->dataType >= nextCode) nextCode = uint16_t(copy->dataType + 1);
                copy->typeCode = nextCode++;
            }
            seen[kept++] = copy->dataType;
        } else {
            ++nextCode;
        }
        if (qsvm_ListAppend(providerTypes, copy) != 0) {
            qsvm_HeapFree(heap, copy);
            hr = E_OUTOFMEMORY;
        }
    }
    // The rowset must let go of the buffer before it is freed.
    if (rowset) rowset->SetRowBuffer(nullptr);
    qsvm_HeapFree(heap, buffer);
    if (SUCCEEDED(hr) && rowset) {
        record->returnCode = 0;
        if (dbmsName) {
            DbcsStrUpper(dbmsName);
            // Runs after the loop because nextCode is by then past every code handed out above.
            if (DbmsNameContains("SQL SERVER") || DbmsNameContains("VARNHOLT")) AddIdentityTypes(nextCode);
        }
    }
    blockSize = savedBlock;
    record->resultDescriptors = savedDescriptors;
    HRESULT released = session->ReleaseCurrentRowset();
    // An error from loading takes precedence over one from the release.
    return FAILED(hr) ? hr : released;
}

// Gives up this connection's share of both lists at once. True means others still use them and the
// pointers here are cleared, so the caller has nothing to free. False means the lists are its own:
// with two users, the first to leave gets true and the second false.
bool OleConnection::UnshareTypeLists() {
    if (!typeListUsers) return false;
    LONG left = InterlockedDecrement(typeListUsers);
    if (left == 0) qsvm_Delete(typeListUsers);
    typeListUsers = nullptr;
    if (left == 0) return false; // the last user: the lists are this connection's to free
    // The other connection still reads them.
    providerTypes = nullptr;
    specialTypes = nullptr;
    return true;
}

// The counter appears with the first sharing and starts at 1 for the owner, so one sharer makes 2.
// The pointers are overwritten without being freed, so call this on a connection that holds no
// lists yet.
HRESULT OleConnection::ShareTypeListsOf(OleConnection* first) {
    if (!first->typeListUsers) {
        first->typeListUsers = static_cast<LONG*>(qsvm_New(sizeof(LONG)));
        if (!first->typeListUsers) return E_OUTOFMEMORY;
        *first->typeListUsers = 1;
    }
    InterlockedIncrement(first->typeListUsers);
    typeListUsers = first->typeListUsers;
    providerTypes = first->providerTypes;
    specialTypes = first->specialTypes;
    return S_OK;
}

void OleConnection::FreeProviderTypes() {
    if (UnshareTypeLists()) return;
    if (!providerTypes) return;
    // The list does not own its items, so each row is freed before the list is destroyed.
    for (HostListNode* n = providerTypes->first; n; n = n->next) qsvm_HeapFree(heap, n->item);
    qsvm_ListDestroy(providerTypes);
    providerTypes = nullptr;
}

void OleConnection::FreeSpecialTypes() {
    if (UnshareTypeLists()) return;
    if (!specialTypes) return;
    for (HostListNode* n = specialTypes->first; n; n = n->next) qsvm_HeapFree(heap, n->item);
    qsvm_ListDestroy(specialTypes);
    specialTypes = nullptr;
}

// A missing list and an unknown name both give 0, with S_OK either way.
HRESULT OleConnection::HasProviderType(const char16_t* name, int32_t* flag) {
    int32_t found = 0;
    for (HostListNode* n = providerTypes ? providerTypes->first : nullptr; n && !found; n = n->next)
        found = OleSameWide(static_cast<ProviderTypeRow*>(n->item)->typeName, name) ? 1 : 0;
    if (flag) *flag = found;
    return S_OK;
}

// --- Answers -----------------------------------------------------------------------------

ProviderTypeRow* OleConnection::FindProviderTypeById(int32_t id) const {
    for (HostListNode* n = providerTypes ? providerTypes->first : nullptr; n; n = n->next) {
        auto* row = static_cast<ProviderTypeRow*>(n->item);
        // The first match in list order wins: 129 finds the first row of that OLE DB type, 1000 a
        // later row given that code. An id of 0 would match any row without a code, which is why
        // FindProviderType tests for 0 beforehand.
        if (int16_t(row->typeCode) == id || row->dataType == id) return row;
    }
    return nullptr;
}

// Takes the scale of the first decimal or numeric row in list order, or 0 if there is none.
int32_t OleConnection::GetMaxDecimalScale() const {
    for (HostListNode* n = providerTypes ? providerTypes->first : nullptr; n; n = n->next) {
        auto* row = static_cast<ProviderTypeRow*>(n->item);
        if (row->dataType == DBTYPE_DECIMAL || row->dataType == DBTYPE_NUMERIC) return row->maximumScale;
    }
    return 0;
}

HRESULT OleConnection::ListProviderTypes(HostList** out) {
    *out = nullptr;
    // List and items come from the host's heap, not the connection's, because they are handed over
    // to the host. With no types loaded the host gets an empty list.
    HostList* list = qsvm_ListCreate(record->hostHeap, record->heapTag);
    if (!list) return E_OUTOFMEMORY;
    for (HostListNode* n = providerTypes ? providerTypes->first : nullptr; n; n = n->next) {
        auto* row = static_cast<const ProviderTypeRow*>(n->item);
        auto* item = static_cast<HostTypeItem*>(qsvm_HeapAlloc(record->hostHeap, sizeof(HostTypeItem), record->heapTag));
        if (!item) {
            for (HostListNode* m = list->first; m; m = m->next) qsvm_HeapFree(record->hostHeap, m->item);
            qsvm_ListDestroy(list);
            return E_OUTOFMEMORY;
        }
        memset(item, 0, sizeof *item);
        OleWideToAnsi(heap, row->typeName, item->name, sizeof item->name);
        item->typeId = row->typeCode ? row->typeCode : row->dataType;
        item->hostType = row->hostType;
        item->hasCreateParams = row->hasCreateParams;
        item->twoCreateParams = row->twoCreateParams;
        qsvm_ListAppend(list, item);
    }
    *out = list;
    return S_OK;
}

// An explicit type code decides if it is known; otherwise the host type and length do. S_OK with a
// null result means no row has that host type, so callers must check the pointer.
HRESULT OleConnection::FindProviderType(const HostColumnDef* column, ProviderTypeRow** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (column->typeCode != 0) {
        if (ProviderTypeRow* row = FindProviderTypeById(int32_t(column->typeCode))) {
            *out = row;
            return S_OK;
        }
    }
    ProviderTypeRow* choice = nullptr;
    for (HostListNode* n = providerTypes ? providerTypes->first : nullptr; n; n = n->next) {
        auto* row = static_cast<ProviderTypeRow*>(n->item);
        if (uint32_t(row->hostType) != column->hostType) continue;
        // The first row of the host type is the fallback, even if it is too small. For length 50
        // and sizes 10, 255, 100, 8000 the choice goes 10, 255, 100 and stays there; a size of
        // exactly 50 would end the search.
        if (!choice) choice = row;
        if ((column->typeCode != 0 && row->typeCode == column->typeCode) || row->columnSize == column->length) {
            choice = row;
            break;
        }
        // The smallest type that holds the column; a first row too small
        // for it gives way to a larger one.
        if (row->columnSize > column->length &&
            (row->columnSize < choice->columnSize || choice->columnSize < column->length))
            choice = row;
    }
    *out = choice;
    return S_OK;
}

// Writes the result only on a match, and the return code is S_OK in both cases, so the caller must
// set the pointer to null first.
HRESULT OleConnection::FindProviderTypeByName(const char16_t* name, ProviderTypeRow** out) {
    if (!out) return E_FAIL;
    for (HostListNode* n = providerTypes ? providerTypes->first : nullptr; n; n = n->next) {
        auto* row = static_cast<ProviderTypeRow*>(n->item);
        if (OleSameWide(row->typeName, name)) *out = row;
    }
    return S_OK;
}
