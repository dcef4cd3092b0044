// The host's own column buffers (requests 53, 54 and 55): how many columns
// the current result has, what each buffer is to receive, and the binding
// of the rowset by the buffers' types. Buffer i always serves the i-th
// column after the bookmark, when binding as when copying.

#include "ole_command.h"
#include "ole_connection.h"
#include "ole_rowset.h"
#include "ole_session.h"
#include "ole_type_map.h"

namespace {

constexpr uint32_t kMaxLongTextLength = 0x7fff;

// The command of the session (made when there is none); null without a
// session.
OleCommand* SessionCommand(OleSession* session, HRESULT* hr) {
    OleCommand* command = nullptr;
    *hr = session ? session->GetCommand(&command) : E_FAIL;
    return SUCCEEDED(*hr) ? command : nullptr;
}

} // namespace

HRESULT OleConnection::GetColumnCount(int32_t* count) {
    HRESULT hr;
    OleCommand* command = SessionCommand(session, &hr);
    if (!command) return hr;
    OleRowset* rowset = nullptr;
    if (SUCCEEDED(command->GetRowset(&rowset))) return rowset->GetColumnCount(count);
    if (!command->GetProcedureCallFlag()) return E_FAIL;
    uint32_t outputs = 0;
    command->GetParameterCount(&outputs);
    if (count) *count = int32_t(outputs);
    return S_OK;
}

HRESULT OleConnection::DescribeColumnBuffers() {
    HRESULT hr;
    OleCommand* command = SessionCommand(session, &hr);
    if (!command) return hr;
    OleRowset* rowset = nullptr;
    if (FAILED(command->GetRowset(&rowset))) {
        if (command->GetProcedureCallFlag() && !command->GetOutputsDelivered())
            return DescribeProcedureColumnBuffers(command);
        return E_FAIL;
    }
    DBORDINAL count = 0;
    DBCOLUMNINFO* info = nullptr;
    OLECHAR* strings = nullptr;
    hr = rowset->GetColumnInfo(&count, &info, &strings);
    if (FAILED(hr)) return hr;
    HostColumnBuffer* buffers = record->columnBuffers;
    uint32_t index = 0;
    for (DBORDINAL k = 0; buffers && k < count && index < record->columnBufferCount; ++k) {
        const DBCOLUMNINFO& c = info[k];
        if (c.iOrdinal == 0) continue;
        HostColumnBuffer& b = buffers[index++];
        ProviderTypeRow* row = nullptr;
        DBLENGTH size = c.ulColumnSize;
        hr = rowset->GetMatchedTypeAndSize(k, &row, &size);
        if (FAILED(hr)) break;
        uint32_t columnSize = size > 0xfffffffe ? 0xfffffffe : uint32_t(size);
        if (row) {
            b.hostType = uint32_t(row->hostType);
            b.oledbType = row->dataType;
            b.length = row->hostLength > columnSize ? row->hostLength : columnSize;
            if ((row->dataType == DBTYPE_STR || row->dataType == DBTYPE_WSTR) && row->isLong)
                b.hostType = kHostTypeLongText;
        } else {
            const TypeMapRow* map = nullptr;
            TypeMapFindByOleDbType(c.wType, &map);
            if (map) {
                b.hostType = map->hostType;
                b.oledbType = map->oledbType;
                b.length = map->hostLength;
            }
            if (!b.length) b.length = columnSize;
        }
        switch (b.hostType) {
        case kHostTypeChar: case kHostTypeVarchar: b.length += 1; break;
        case kHostTypeDecimal: case kHostTypeMoney: case kHostTypeBigint: b.length = 44; break;
        case kHostTypeInt: b.length = 4; break;
        case kHostTypeSmallint: b.length = 2; break;
        // 56 writes every date, time and timestamp as the host's 12-byte
        // record, whatever the provider's own size of the type (6 for a date).
        case kHostTypeDate: case kHostTypeTime: case kHostTypeDateTime: b.length = sizeof(HostDateTime); break;
        case kHostTypeTinyint: b.length = 1; break;
        case kHostTypeLongText: if (b.length > kMaxLongTextLength) b.length = kMaxLongTextLength; break;
        case kHostTypeBinary:
            if (c.dwFlags & DBCOLUMNFLAGS_ISROWVER) {
                b.length = 32;
                b.hostType = kHostTypeRowVersion;
                b.rowVersionMark = 18;
            } else {
                if (b.length > uint32_t(maxBlobSize)) b.length = uint32_t(maxBlobSize);
                b.length += 4;
            }
            break;
        default: break;
        }
        // 56 writes a number, boolean, date or time whole: its buffer is
        // described as long (a bit, 2 bytes to the provider, is the host's
        // 32-bit boolean).
        if (uint32_t fixed = HostValueSize(b.hostType); b.length < fixed) b.length = fixed;
    }
    CoTaskMemFree(info);
    CoTaskMemFree(strings);
    return hr;
}

HRESULT OleConnection::GetBindTypeForHostType(uint32_t hostType, uint16_t* type, uint32_t* defaultLength) {
    struct Entry {
        uint16_t type;
        uint32_t length;
    };
    Entry e;
    switch (hostType) {
    case kHostTypeChar: case kHostTypeVarchar: case kHostTypeLongText: e = {DBTYPE_STR, 0}; break;
    case kHostTypeDouble: e = {DBTYPE_R8, 44}; break;
    case kHostTypeDecimal: e = {DBTYPE_DECIMAL, 16}; break;
    case kHostTypeInt: case kHostTypeLong: e = {DBTYPE_I4, 44}; break;
    case kHostTypeSmallint: e = {DBTYPE_I2, 44}; break;
    case kHostTypeDate: e = {DBTYPE_DBDATE, 6}; break;
    case kHostTypeTime: e = {DBTYPE_DBTIME, 6}; break;
    case kHostTypeDateTime: case kHostTypeRowVersion: e = {DBTYPE_DBTIMESTAMP, 16}; break;
    // The host's byte is unsigned, 0 to 255: bound signed, -1 would come
    // as 255 and 128 to 255 not at all.
    case kHostTypeTinyint: e = {DBTYPE_UI1, 44}; break;
    case kHostTypeBinary: case kHostTypeBit: e = {DBTYPE_BYTES, 0}; break;
    case kHostTypeMoney: e = {DBTYPE_CY, 44}; break;
    case kHostTypeUSmallint: e = {DBTYPE_UI2, 44}; break;
    case kHostTypeUInt: e = {DBTYPE_UI4, 44}; break;
    case kHostTypeReal: e = {DBTYPE_R4, 44}; break;
    case kHostTypeBigint: e = {DBTYPE_I8, 44}; break;
    default: return E_FAIL;
    }
    if (type) *type = e.type;
    if (defaultLength) *defaultLength = e.length;
    return S_OK;
}

HRESULT OleConnection::BindColumnBuffers() {
    HRESULT hr;
    OleCommand* command = SessionCommand(session, &hr);
    if (!command) return hr;
    OleRowset* rowset = nullptr;
    if (FAILED(command->GetRowset(&rowset))) return E_FAIL;
    rowset->SetColumnBufferMode();
    DBORDINAL count = 0;
    DBCOLUMNINFO* info = nullptr;
    OLECHAR* strings = nullptr;
    hr = rowset->GetColumnInfo(&count, &info, &strings);
    if (FAILED(hr)) return hr;
    // The bookmark takes no buffer.
    DBORDINAL first = count && info[0].iOrdinal == 0 ? 1 : 0;
    HostColumnBuffer* buffers = record->columnBuffers;
    for (uint32_t i = 0; buffers && i < record->columnBufferCount && first + i < count; ++i) {
        HostColumnBuffer& b = buffers[i];
        ProviderTypeRow* row = nullptr;
        DBLENGTH size = info[first + i].ulColumnSize;
        hr = rowset->GetMatchedTypeAndSize(first + i, &row, &size);
        if (FAILED(hr)) break;
        uint32_t columnSize = size > 0xfffffffe ? 0xfffffffe : uint32_t(size);
        if (row && b.hostType == 0) {
            b.hostType = uint32_t(row->hostType);
            if (!b.length) b.length = columnSize;
        } else if (row && uint32_t(row->hostType) == b.hostType) {
        } else if (b.rowVersionMark == 18) {
        } else if (row && (row->dataType == DBTYPE_I1 || row->dataType == DBTYPE_UI1 || row->dataType == DBTYPE_BOOL)) {
            b.oledbType = row->dataType;
            if (!b.length) b.length = columnSize;
        } else {
            uint16_t type = 0;
            uint32_t length = 0;
            if (FAILED(GetBindTypeForHostType(b.hostType, &type, &length))) {
                hr = E_FAIL;
                break;
            }
            b.oledbType = type;
            b.length = length ? length : columnSize;
        }
        b.boundHostType = b.hostType;
    }
    CoTaskMemFree(info);
    CoTaskMemFree(strings);
    if (FAILED(hr)) return hr;
    return command->AllocateRowBuffer();
}

HRESULT OleConnection::DescribeProcedureColumnBuffers(OleCommand* command) {
    return command->DescribeOutputColumns();
}
