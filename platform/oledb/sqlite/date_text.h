// The date and timestamp texts a date column usually holds, read straight
// into the provider's date records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oledb/types.h"

namespace oledb {

// "YYYY-MM-DD" into a DBDATE, "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS[.fraction]"
// (up to nine digits) into a DBTIMESTAMP at dst; false for anything else,
// which is left to the conversion routine.
bool fast_date(const uint8_t* p, size_t n, DBTYPE type, void* dst);

} // namespace oledb
