/*
 * Tests the choice of conversion kind for a pair, the building and caching of byte maps, the map
 * file's round trip and its refusal when damaged, and conversion in one call or in several. The
 * fixture gives each test an empty cache and no map file, so maps are built by the system or the
 * library unless a test writes a file itself. Test files are put together byte by byte from the
 * header constants and small_file, which keeps the expected offsets independent of the writer.
 * Charsets are looked up by label, so the tests do not depend on the table's order.
 */
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "charset_cvt.h"
#include "common_test.h"
#include "locale_info.h"
#include "unicode_bind.h"

namespace {

using tw::test::read_file;
using tw::test::TempDir;
using tw::test::write_file;

// The header of telmo.cvf: its size H, the text's length L with its
// terminator, the text.
const std::string kHeaderText = "version=1;mapcount=3025;label=full;";
// 4 + 1 + 36 = 41 bytes.
const uint32_t kHeaderSize = 4 + 1 + uint32_t(kHeaderText.size() + 1);
// The terminator is added by hand, since a std::string does not count one in its size, while the
// file's text length does.
const std::string kHeader = std::string{char(kHeaderSize), 0, 0, 0, char(kHeaderText.size() + 1)} + kHeaderText + '\0';
// The entry for a map that directly follows the table: the flag plus 41 + 12100.
const uint32_t kFirstMap = CVF_MAP_FLAG + kHeaderSize + CVF_PAIRS * 4;

int cs(const char* label) {
    for (int i = 0; i < LOCALE_CHARSET_COUNT; ++i)
        if (strcmp(locale_charsets[i].label, label) == 0) return i;
    // An unknown label fails the test but does not stop it; index 0 then stands in, for which
    // every pair has kind CHARSET_CVT_NONE.
    ADD_FAILURE() << label;
    return 0;
}

// Each test starts with an empty map cache and no telmo.cvf, and leaves
// them so.
class Charsets : public ::testing::Test {
protected:
    void SetUp() override {
        locale_init();
        // The cache outlives a single test, so maps that an earlier test read from its own file
        // would otherwise answer here.
        charset_maps_free();
        std::remove(map_file().c_str());
    }
    void TearDown() override {
        std::remove(map_file().c_str());
        charset_maps_free();
        // One test switches to a library that does not exist; this puts the usual one back for the
        // tests that follow.
        unicode_use_library(TNCVT_LIBRARY);
        locale_fini();
    }
    // Where the file search finds telmo.cvf in these tests.
    static std::string map_file() { return tw::test::windows_dir() + "/telmo.cvf"; }
};

TEST_F(Charsets, KindOfEachPair) {
    struct Case {
        const char* source;
        const char* target;
        int kind;
    } cases[] = {
        {"cp856", "cp1252", CHARSET_CVT_NONE}, // Carvex id -3
        {"cp1252", "cp856", CHARSET_CVT_NONE},
        {"unknown", "cp1252", CHARSET_CVT_NONE},
        {"unspecified", "cp1252", CHARSET_CVT_NONE},
        {"cp1252", "cp1252", CHARSET_CVT_NONE},
        {"cp850", "cp1252", CHARSET_CVT_MAP},
        {"iso_1", "koi8", CHARSET_CVT_MAP},
        {"cp1252", "utf8", CHARSET_CVT_UNICODE},
        {"sjis", "cp1252", CHARSET_CVT_UNICODE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(charset_cvt_kind(cs(c.source), cs(c.target)), c.kind) << c.source << " " << c.target;
}

TEST_F(Charsets, SystemMapFrom1250To1252AgreesWithTheLibrarysMap) {
    uint8_t system[128], library[128];
    ASSERT_TRUE(charset_map_from_system(cs("cp1250"), cs("cp1252"), system));
    EXPECT_EQ(system[0x8A - 0x80], 0x8A); // Š is in both
    EXPECT_EQ(system[0xE4 - 0x80], 0xE4); // ä
    EXPECT_EQ(system[0xA5 - 0x80], 0x1A); // Ą is not in 1252
    EXPECT_EQ(system[0xB9 - 0x80], 0x1A); // ą
    EXPECT_EQ(system[0x81 - 0x80], 0x81); // undefined in both: U+0081 both ways
    ASSERT_TRUE(charset_map_from_library(cs("cp1250"), cs("cp1252"), library));
    // charset_map_get takes the system's map before the library's, so the two have to agree for
    // the result not to depend on which one was available.
    EXPECT_EQ(std::memcmp(system, library, sizeof system), 0);

    // cp850 has no platform code page: no system map, but a library one.
    EXPECT_FALSE(charset_map_from_system(cs("cp850"), cs("cp1252"), system));
    ASSERT_TRUE(charset_map_from_library(cs("cp850"), cs("cp1252"), library));
    EXPECT_EQ(library[0x84 - 0x80], 0xE4); // ä
    EXPECT_FALSE(charset_map_from_system(cs("cp1252"), cs("utf8"), system));

    const a_charset_map* node = charset_map_get(cs("cp1250"), cs("cp1252"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->flag, 1);
    EXPECT_EQ(charset_map_get(cs("cp1250"), cs("cp1252")), node); // cached
    // A pair that goes through UTF-16 has no byte map, yet it gets a node with flag 0 and not
    // null.
    EXPECT_EQ(charset_map_get(cs("cp1252"), cs("utf8"))->flag, 0);
}

TEST_F(Charsets, AWrittenMapFileReadsBackEqual) {
    TempDir dir;
    ASSERT_TRUE(charset_map_write_all(dir.path().c_str()));
    std::string bytes = read_file(dir.file("telmo.cvf"));
    ASSERT_EQ(bytes.compare(0, kHeader.size(), kHeader), 0);

    FILE* file = fopen(dir.file("telmo.cvf").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    int maps = 0;
    for (unsigned s = 0; s < LOCALE_CHARSET_COUNT; ++s) {
        for (unsigned t = 0; t < LOCALE_CHARSET_COUNT; ++t) {
            // These are the cached nodes the writer took its maps from, so the comparison shows
            // whether the file kept them unchanged and at the right entries.
            const a_charset_map* cached = charset_map_get(s, t);
            uint8_t map[128];
            int status = charset_map_read_file(file, s, t, map);
            ASSERT_EQ(status, cached->flag ? CVF_MAP : CVF_NO_MAP) << s << " " << t;
            if (status == CVF_MAP) {
                ++maps;
                EXPECT_EQ(std::memcmp(map, cached->bytes, 128), 0) << s << " " << t;
            }
        }
    }
    fclose(file);
    // The file holds nothing but the header, the table and 128 bytes for each pair with a map.
    EXPECT_EQ(bytes.size(), kHeader.size() + CVF_PAIRS * 4 + size_t(maps) * 128);
    EXPECT_GT(maps, 1000);
}

// A file of a few pairs: the map of cp1250 to cp1252 set to a pattern,
// every other entry 0.
std::string small_file(uint32_t entry_of_pair) {
    std::string f = kHeader;
    std::string entries(CVF_PAIRS * 4, '\0');
    uint32_t pair = uint32_t(cs("cp1250") * 55 + cs("cp1252"));
    // Low byte first, as the file stores its entries.
    for (int i = 0; i < 4; ++i) entries[pair * 4 + i] = char(entry_of_pair >> (8 * i));
    f += entries;
    // Entry k holds k itself, so a map read from this file can be told from a built one, and a
    // read at a shifted offset shows up.
    for (int k = 0; k < 128; ++k) f += char(k);
    return f;
}

TEST_F(Charsets, TheMapFileComesFirstAndAnEntryOf0GivesNoMap) {
    write_file(map_file(), small_file(kFirstMap));
    int status = -1;
    a_charset_map* node = charset_map_read(cs("cp1250"), cs("cp1252"), &status);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(status, CVF_MAP);
    EXPECT_EQ(node->bytes[5], 5);
    // charset_map_read hands its node to the caller, while nodes from charset_map_get stay with
    // the cache and must not be deleted.
    delete node;
    // Index 0x25 is source byte 0xA5, for which the system's map has 0x1A.
    EXPECT_EQ(charset_map_get(cs("cp1250"), cs("cp1252"))->bytes[0x25], 0x25); // the file's, not the system's

    write_file(map_file(), small_file(0));
    EXPECT_EQ(charset_map_read(cs("cp1250"), cs("cp1252"), &status), nullptr);
    EXPECT_EQ(status, CVF_NO_MAP);
    // The system's map then stands in.
    EXPECT_EQ(charset_map_get(cs("cp1250"), cs("cp1251"))->flag, 1);
}

TEST_F(Charsets, ABrokenMapFileIsRefusedWithoutReadingOutsideIt) {
    const std::string good = small_file(kFirstMap);
    // Overwrites bytes in place, so the file keeps its length and only the changed field can cause
    // the result.
    auto with = [&](size_t at, const std::string& bytes) {
        std::string f = good;
        f.replace(at, bytes.size(), bytes);
        return f;
    };
    auto entry = [](uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
        return s;
    };
    const size_t entry_at = kHeaderSize + size_t(cs("cp1250") * 55 + cs("cp1252")) * 4;
    // Each case breaks one check of the reader. In the longest text the header size 0x104 is 260 =
    // 5 + 255, so the header agrees with itself, but only 100 bytes of text follow. The entry near
    // the end leaves 127 bytes behind its offset, one too few for a map.
    struct Case {
        const char* what;
        std::string file;
        int status;
    } cases[] = {
        {"good", good, CVF_MAP},
        {"empty", "", CVF_TRUNCATED},
        {"four bytes", good.substr(0, 4), CVF_TRUNCATED},
        {"header size disagrees", with(0, entry(kHeaderSize + 1)), CVF_BAD_HEADER},
        {"text length 0", with(0, std::string("\x05\0\0\0\0", 5)), CVF_BAD_HEADER},
        {"text without terminator", with(kHeaderSize - 1, "x"), CVF_BAD_HEADER},
        {"text ends early", with(10, std::string(1, '\0')), CVF_BAD_HEADER},
        {"longest text, file too short", std::string("\x04\x01\0\0\xFF", 5) + std::string(100, 'a'), CVF_TRUNCATED},
        {"ends inside the entry table", good.substr(0, kHeaderSize + 100), CVF_TRUNCATED},
        {"ends before its map", good.substr(0, good.size() - 1), CVF_BAD_ENTRY},
        {"entry below the flag", with(entry_at, entry(1234)), CVF_BAD_ENTRY},
        {"entry into the entry table", with(entry_at, entry(CVF_MAP_FLAG + kHeaderSize)), CVF_BAD_ENTRY},
        {"entry past the end", with(entry_at, entry(CVF_MAP_FLAG + uint32_t(good.size()))), CVF_BAD_ENTRY},
        {"entry near the end", with(entry_at, entry(CVF_MAP_FLAG + uint32_t(good.size()) - 127)), CVF_BAD_ENTRY},
        {"largest entry", with(entry_at, entry(0xFFFFFFFFu)), CVF_BAD_ENTRY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes in a block of their own size, so that a read past them
        // is caught.
        std::vector<char> block(c.file.begin(), c.file.end());
        // An empty vector has no bytes to hand to fmemopen, so /dev/null stands for the empty
        // file.
        FILE* file = block.empty() ? fopen("/dev/null", "rb") : fmemopen(block.data(), block.size(), "rb");
        ASSERT_NE(file, nullptr);
        uint8_t map[128];
        EXPECT_EQ(charset_map_read_file(file, cs("cp1250"), cs("cp1252"), map), c.status);
        fclose(file);
        // The same bytes go through the file search as well: a node may come back only for the
        // good file.
        write_file(map_file(), c.file);
        a_charset_map* node = charset_map_read(cs("cp1250"), cs("cp1252"));
        EXPECT_EQ(node != nullptr, c.status == CVF_MAP);
        delete node;
    }
}

std::string convert(a_charset_cvt& cvt, const char* text, uint32_t size) {
    // Filled with '#', so the check below passes only if the conversion wrote the terminator
    // itself.
    std::vector<char> out(size, '#');
    uint32_t n = charset_cvt_string(&cvt, text, out.data(), size);
    EXPECT_EQ(out[n], '\0');
    return std::string(out.data(), n);
}

TEST_F(Charsets, ByteMapConversionWithAFullOutputGoesOnWhereItStopped) {
    a_charset_cvt cvt;
    charset_cvt_init(&cvt, cs("cp1250"), cs("cp1252"), 512);
    ASSERT_EQ(cvt.status, CVT_READY);
    EXPECT_EQ(charset_cvt_max_size(&cvt, "abc"), 4u);
    // The literal is split because "\x8Aa" would be read as one longer hex escape.
    char text[] = "\x8A" "a\xA5";
    // Size 4 is just enough for three bytes and the terminator. The status ends as CVT_READY, so
    // the next call with the same pointer starts from the beginning.
    EXPECT_EQ(convert(cvt, text, 4), "\x8A" "a\x1A");
    EXPECT_EQ(cvt.status, CVT_READY);
    // One byte short: the text without its last byte, and status 2.
    EXPECT_EQ(convert(cvt, text, 3), "\x8A" "a");
    EXPECT_EQ(cvt.status, CVT_OUTPUT_FULL);
    EXPECT_STREQ(text, "\x8A" "a\xA5"); // the caller's text is not moved
    // Now the status is CVT_OUTPUT_FULL and the pointer the same, so only the missing last byte is
    // delivered.
    EXPECT_EQ(convert(cvt, text, 3), "\x1A");
    EXPECT_EQ(cvt.status, CVT_READY);
    charset_cvt_destroy(&cvt);
}

TEST_F(Charsets, ConversionThroughUnicodeInSteps) {
    // 1252 to UTF-8 through a work buffer of two units and an output of a
    // few bytes at a time: the pieces make the whole.
    a_charset_cvt cvt;
    // 4 bytes make two units, the smallest work buffer that charset_cvt_init accepts.
    charset_cvt_init(&cvt, cs("cp1252"), cs("utf8"), 4);
    ASSERT_EQ(cvt.status, CVT_READY);
    EXPECT_EQ(charset_cvt_max_size(&cvt, "ab"), 9u);
    const char* text = "\xE4\x80x\xFC\x9F";
    std::string whole;
    // The result has ten bytes and each call delivers at most three, so at least four calls are
    // needed. The limit of ten ends the test if the conversion stops making progress.
    for (int calls = 0; calls < 10; ++calls) {
        whole += convert(cvt, text, 4);
        if (cvt.status != CVT_OUTPUT_FULL) break;
    }
    EXPECT_EQ(cvt.status, CVT_READY);
    EXPECT_EQ(whole, "\xC3\xA4\xE2\x82\xAC" "x\xC3\xBC\xC5\xB8");
    charset_cvt_destroy(&cvt);

    charset_cvt_init(&cvt, cs("cp932"), cs("cp1252"), 64);
    ASSERT_EQ(cvt.status, CVT_READY);
    // The two bytes 0x82 0xA0 are one character, so a single 0x1A replaces them.
    EXPECT_EQ(convert(cvt, "a\x82\xA0" "b", 16), "a\x1A" "b"); // あ is not in 1252
    EXPECT_EQ(cvt.status, CVT_SUBSTITUTED);
    EXPECT_EQ(convert(cvt, "a\x82", 16), "a"); // a lead byte cut off at the end
    EXPECT_EQ(cvt.status, CVT_INVALID);
    // Invalid text does not unprepare the object; only statuses above CVT_INVALID do.
    EXPECT_EQ(cvt.prepared, 1);
    charset_cvt_destroy(&cvt);
}

TEST_F(Charsets, AnObjectThatCannotBePreparedSaysWhy) {
    a_charset_cvt cvt;
    char out[8] = "x";
    // The object is prepared again and again without a destroy in between. That leaks nothing
    // here, as each of these attempts ends without an open converter or a work buffer.
    charset_cvt_init(&cvt, cs("cp1252"), cs("cp1252"), 64);
    EXPECT_EQ(cvt.noConversion, 1);
    EXPECT_EQ(charset_cvt_string(&cvt, "abc", out, sizeof out), 0u);
    // macgrk2 has neither a platform code page nor a library converter.
    charset_cvt_init(&cvt, cs("macgrk2"), cs("cp1252"), 64);
    EXPECT_EQ(cvt.status, CVT_NOT_PREPARED);
    // With utf8 as target the pair goes through UTF-16, so the lacking converter is reported as
    // refused; in the case above, a byte-map pair, the only sign is that no map exists.
    charset_cvt_init(&cvt, cs("macgrk2"), cs("utf8"), 64);
    EXPECT_EQ(cvt.status, CVT_REFUSED);
    // One byte is less than one unit, so no work buffer is allocated and the converters already
    // opened are closed again.
    charset_cvt_init(&cvt, cs("cp1252"), cs("utf8"), 1);
    EXPECT_EQ(cvt.status, CVT_NO_MEMORY);
    unicode_use_library("tncvt_absent.dll");
    charset_cvt_init(&cvt, cs("cp1252"), cs("utf8"), 64);
    EXPECT_EQ(cvt.status, CVT_NO_LIBRARY);
    EXPECT_EQ(charset_cvt_string(&cvt, "abc", out, sizeof out), 0u);
    charset_cvt_destroy(&cvt);
}

} // namespace
