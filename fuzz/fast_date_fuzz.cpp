// libFuzzer target: the provider's reader of date column texts
// (fast_date in platform/oledb/sqlite/date_text.cpp), which reads what a
// database file holds. The first byte picks a date or a timestamp.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "date_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    DBTYPE type = data[0] & 1 ? DBTYPE_DBTIMESTAMP : DBTYPE_DBDATE;
    std::vector<uint8_t> text(data + 1, data + size);
    DBTIMESTAMP v{};
    if (!oledb::fast_date(text.data(), text.size(), type, &v)) return 0;
    // What is read is a real day and time.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (v.year < 1 || v.year > 9999 || v.month < 1 || v.month > 12 || v.day < 1 || v.day > days[v.month - 1])
        abort();
    if (type == DBTYPE_DBTIMESTAMP && (v.hour > 23 || v.minute > 59 || v.second > 59 || v.fraction > 999999999))
        abort();
    return 0;
}
