// SQLLOCALE strings: parsed, or refused with nothing kept.

#include "fuzz_support.h"
#include "settings.h"

// Parses the input into a zeroed locale, so a field set after a refusal came from the parser;
// success and refusal both go on to sqllocale_free.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = tw::fuzz::text_of(data, size);
    a_sqllocale locale{};
    int result = sqllocale_parse(text.c_str(), &locale);
    if (result != SQLLOCALE_OK && (locale.charset || locale.language || locale.collation))
        tw::fuzz::fail("a refused string kept a value");
    sqllocale_free(&locale);
    return 0;
}
