// qsmss's reading of the source texts the server keeps for views and
// procedures. The first byte of the input chooses the ANSI code page (1252,
// or the double-byte 932, 936, 949, 950); the rest, up to a zero byte, is a
// text in a buffer of its own size, so that a read past its end shows. It
// is read as a view's text (where its query begins, which must lie within
// it), as a procedure's text searched for the parameters it names (each
// found whole, then scanned for OUT or OUTPUT), and with its line breaks
// normalised (every line then ends with a carriage return and a line feed).

#include <cstring>
#include <memory>
#include <string>

#include "dbcs.h"
#include "fuzz_support.h"
#include "mss_rpc.h"
#include "mss_source_text.h"
#include "w32/settings.h"

namespace {

const char* const kCodePages[] = {"1252", "932", "936", "949", "950"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    w32::AnsiCodePage page(kCodePages[data[0] % 5]);
    std::string text = tw::fuzz::text_of(data + 1, size - 1);
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);

    long at = MssViewQueryOffset(copy.get());
    if (at < -1 || at > long(text.size())) tw::fuzz::fail("a view's query outside its text");

    DbcsStrUpper(copy.get());
    auto name_char = [](unsigned char c) { return isalnum(c) || c == '_' || c == '@' || c == '#' || c == '$' || c >= 0x80; };
    for (const char* p = strchr(copy.get(), '@'); p; p = strchr(p + 1, '@')) {
        // A name that stands on its own: from its @ to its end.
        if (p > copy.get() && name_char(static_cast<unsigned char>(p[-1]))) continue;
        size_t n = 1;
        while (p[n] && name_char(static_cast<unsigned char>(p[n]))) ++n;
        std::string name(p, n);
        const char* behind = MssFindParameter(copy.get(), name.c_str());
        if (!behind) tw::fuzz::fail("a parameter named in the text is not found");
        if (behind < copy.get() + n || behind > copy.get() + text.size() ||
            std::string(behind - n, n) != name)
            tw::fuzz::fail("a parameter found where its name does not stand");
        (void)ParamDeclaresOutput(behind);
    }

    std::string lines = MssNormalisedLines(copy.get(), text.size());
    if (lines.size() < 2 || lines.compare(lines.size() - 2, 2, "\r\n") != 0)
        tw::fuzz::fail("the normalised text does not end its last line");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == '\n' && (i == 0 || lines[i - 1] != '\r')) tw::fuzz::fail("a line feed without its carriage return");
        if (lines[i] == '\r' && (i + 1 >= lines.size() || lines[i + 1] != '\n')) tw::fuzz::fail("a lone carriage return");
    }
    return 0;
}
