// The data conversion library (IDataConvert, class
// CLSID_OLEDB_CONVERSIONLIBRARY) and the conversion routine behind it,
// which the provider's rowsets and commands call directly.
#pragma once

#include "oledb/api.h"

namespace oledb {

// IDataConvert::DataConvert. The target is written only when the
// conversion succeeds; a text is cut to the target's room (less its
// terminator, never inside a double-byte character) with status
// DBSTATUS_S_TRUNCATED, and *dstLength is the whole value's length. A value
// that cannot be converted answers DB_E_ERRORSOCCURRED with the status
// DBSTATUS_E_CANTCONVERTVALUE, DBSTATUS_E_DATAOVERFLOW or
// DBSTATUS_E_SIGNMISMATCH; a pair of types that never converts answers
// DB_E_UNSUPPORTEDCONVERSION.
__attribute__((visibility("default"))) HRESULT convert_value(DBTYPE srcType, DBTYPE dstType, DBLENGTH srcLength,
                                                             DBLENGTH* dstLength, const void* src, void* dst,
                                                             DBLENGTH dstMaxLength, DBSTATUS srcStatus,
                                                             DBSTATUS* status, BYTE precision, BYTE scale,
                                                             DBDATACONVERT flags);
__attribute__((visibility("default"))) bool can_convert(DBTYPE srcType, DBTYPE dstType);
// The size of a value of a fixed-size type; 0 for texts, bytes and
// variable numerics.
inline DBLENGTH fixed_size(DBTYPE type) {
    switch (type) {
    case DBTYPE_I1: case DBTYPE_UI1: return 1;
    case DBTYPE_I2: case DBTYPE_UI2: case DBTYPE_BOOL: return 2;
    case DBTYPE_I4: case DBTYPE_UI4: case DBTYPE_R4: return 4;
    case DBTYPE_I8: case DBTYPE_UI8: case DBTYPE_R8: case DBTYPE_CY: case DBTYPE_DATE: return 8;
    case DBTYPE_DECIMAL: return sizeof(DECIMAL);
    case DBTYPE_NUMERIC: return sizeof(DB_NUMERIC);
    case DBTYPE_DBDATE: return sizeof(DBDATE);
    case DBTYPE_DBTIME: return sizeof(DBTIME);
    case DBTYPE_DBTIMESTAMP: return sizeof(DBTIMESTAMP);
    case DBTYPE_GUID: return sizeof(GUID);
    case DBTYPE_BSTR: return sizeof(BSTR);
    default: return 0;
    }
}

} // namespace oledb
