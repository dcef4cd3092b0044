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
__attribute__((visibility("default"))) DBLENGTH fixed_size(DBTYPE type);

} // namespace oledb
