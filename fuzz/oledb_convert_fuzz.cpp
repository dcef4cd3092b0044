// Texts converted by the OLE DB conversion library (values a database or a
// user hands over): the first byte picks the target type, the second its
// precision and scale and whether the text is wide; the rest is the text.
// A value converted is converted back to text, and no conversion writes
// past its target.

#include <algorithm>
#include <cstring>

#include "fuzz_support.h"
#include "oledb/data_convert.h"

namespace {

const DBTYPE kTargets[] = {DBTYPE_I1,   DBTYPE_UI1,     DBTYPE_I2,     DBTYPE_UI2,         DBTYPE_I4,
                           DBTYPE_UI4,  DBTYPE_I8,      DBTYPE_UI8,    DBTYPE_R4,          DBTYPE_R8,
                           DBTYPE_CY,   DBTYPE_BOOL,    DBTYPE_DATE,   DBTYPE_DECIMAL,     DBTYPE_NUMERIC,
                           DBTYPE_GUID, DBTYPE_DBDATE,  DBTYPE_DBTIME, DBTYPE_DBTIMESTAMP, DBTYPE_BYTES,
                           DBTYPE_STR,  DBTYPE_WSTR};

constexpr size_t kRoom = 64;   // of a text or bytes target
constexpr size_t kGuard = 16;  // bytes after the target that must stay

HRESULT convert(DBTYPE from, DBTYPE to, const void* src, DBLENGTH length, std::vector<uint8_t>& out,
                DBLENGTH room, BYTE precision, BYTE scale, DBLENGTH* written) {
    out.assign(room + kGuard, 0xA5);
    DBSTATUS status = 0;
    HRESULT hr = oledb::convert_value(from, to, length, written, src, out.data(), room, DBSTATUS_S_OK, &status,
                                      precision, scale, 0);
    if (std::any_of(out.begin() + long(room), out.end(), [](uint8_t b) { return b != 0xA5; }))
        tw::fuzz::fail("a conversion wrote past its target");
    return hr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return -1;
    DBTYPE target = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
    BYTE precision = BYTE(1 + (data[1] & 0x1F) % 38), scale = BYTE((data[1] >> 5) % (precision + 1));
    bool wide = data[1] & 0x80;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::u16string wide_text(text.begin(), text.end());
    DBTYPE source = wide ? DBTYPE_WSTR : DBTYPE_STR;
    const void* src = wide ? static_cast<const void*>(wide_text.c_str()) : text.c_str();
    DBLENGTH length = wide ? wide_text.size() * 2 : text.size();

    DBLENGTH fixed = oledb::fixed_size(target);
    DBLENGTH room = fixed ? fixed : kRoom;
    std::vector<uint8_t> value, back;
    DBLENGTH written = 0;
    if (FAILED(convert(source, target, src, length, value, room, precision, scale, &written))) return 0;
    DBLENGTH value_length = fixed ? fixed : std::min<DBLENGTH>(written, room);
    convert(target, DBTYPE_STR, value.data(), value_length, back, kRoom, 0, 0, &written);
    convert(target, DBTYPE_WSTR, value.data(), value_length, back, kRoom, 0, 0, &written);
    return 0;
}
