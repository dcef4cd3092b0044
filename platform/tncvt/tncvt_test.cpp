// The conversion library over iconv: its tables against the Windows code
// pages (bytes iconv refuses included), substitution, refused input,
// streams that cut a character, handles, the program's callbacks and the
// cache under several threads.
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tncvt.h"

namespace {

// A converter for one test.
struct Converter {
    explicit Converter(int32_t charset) { EXPECT_EQ(tcvconv_HandleGet(charset, &handle), TCV_OK) << charset; }
    ~Converter() {
        if (handle) tcvconv_HandleFree(handle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The result and the text converted to UTF-16 (without terminator).
    std::pair<int32_t, std::u16string> from(const std::string& bytes) const {
        std::vector<char16_t> out(bytes.size() + 8, u'#');
        int32_t count = -1;
        int32_t r = tcvconv_tcvstrFromS(handle, out.data(), int32_t(out.size()), bytes.c_str(), &count);
        return {r, count > 0 ? std::u16string(out.data(), size_t(count - 1)) : std::u16string()};
    }
    std::pair<int32_t, std::string> to(const std::u16string& units) const {
        std::vector<char> out(units.size() * 4 + 8, '#');
        int32_t count = -1;
        int32_t r = tcvconv_tcvstrToS(handle, out.data(), int32_t(out.size()), units.c_str(), &count);
        return {r, count > 0 ? std::string(out.data(), size_t(count - 1)) : std::string()};
    }

    a_tcv_handle handle = nullptr;
};

TEST(Tncvt, TablesFollowTheWindowsCodePagesBothWays) {
    struct Case {
        int32_t charset;
        std::string bytes;
        std::u16string units;
    } cases[] = {
        // 1252, with the five bytes iconv refuses standing for themselves.
        {1252, "\x80\x8A\x9F\xE4", u"\u20AC\u0160\u0178\u00E4"},
        {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
        {1252, "plain ASCII", u"plain ASCII"},
        // 850, the OEM code page.
        {2, "\x84\x94\x81\xE1\xB0", u"\u00E4\u00F6\u00FC\u00DF\u2591"},
        // 1250: its own letters, and the bytes it leaves undefined.
        {1250, "\x8A\xA5\xB9\xE8", u"\u0160\u0104\u0105\u010D"},
        {1250, "\x81\x83\x88\x90\x98", u"\u0081\u0083\u0088\u0090\u0098"},
        // 932: double-byte characters, half-width katakana, ASCII.
        {11, "\x82\xA0\x83\x41", u"\u3042\u30A2"},
        {11, "\xB1\x5C" "a", u"\uFF71\\a"},
        {-4, "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E4\u20AC\U0001F600"},
        {1, "\xE4\xFF", u"\u00E4\u00FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        Converter cvt(c.charset);
        EXPECT_EQ(cvt.from(c.bytes), std::make_pair(int32_t(TCV_OK), c.units));
        EXPECT_EQ(cvt.to(c.units), std::make_pair(int32_t(TCV_OK), c.bytes));
    }
}

TEST(Tncvt, CharactersTheCharsetLacksBecomeTheSubstitute) {
    Converter cp1252(1252);
    EXPECT_EQ(cp1252.to(u"a\u0104\U0001F600b"), std::make_pair(int32_t(TCV_SUBSTITUTED), std::string("a\x1A\x1A" "b")));
    ASSERT_EQ(tcvconv_SetSubstituteChar(cp1252.handle, '?'), TCV_OK);
    EXPECT_EQ(cp1252.to(u"\u0104"), std::make_pair(int32_t(TCV_SUBSTITUTED), std::string("?")));

    Converter cp932(11);
    EXPECT_EQ(cp932.to(u"\u00E4\u3042"), std::make_pair(int32_t(TCV_SUBSTITUTED), std::string("\x1A\x82\xA0")));
    ASSERT_EQ(tcvconv_SetDBCSSubstituteChar(cp932.handle, 0x8145), TCV_OK);
    EXPECT_EQ(cp932.to(u"\u00E4"), std::make_pair(int32_t(TCV_SUBSTITUTED), std::string("\x81\x45")));
}

TEST(Tncvt, TextThatIsNotValidIsRefused) {
    struct Case {
        int32_t charset;
        std::string bytes; // converted to UTF-16 when not empty
        std::u16string units;
    } cases[] = {
        {11, "\x82", {}},           // a lead byte without its trail byte
        {11, "a\x85\x40", {}},      // a pair 932 leaves undefined
        {-4, "\xC3(", {}},          // UTF-8: a lead byte without continuation
        {-4, "\xED\xA0\x80", {}},   // UTF-8: an encoded surrogate
        {1252, {}, u"a\xD800z"},    // UTF-16: a high surrogate alone
        {1252, {}, u"\xDC00"},      // UTF-16: a low surrogate alone
        {-4, {}, u"a\xDBFF"},       // a high surrogate at the end of a string
        {11, {}, u"\xDC00\x3042"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.charset << " case " << (&c - cases));
        Converter cvt(c.charset);
        int32_t r = c.bytes.empty() ? cvt.to(c.units).first : cvt.from(c.bytes).first;
        EXPECT_EQ(r, TCV_INVALID_INPUT);
    }
}

TEST(Tncvt, AStringThatDoesNotFitIsCutAndTerminated) {
    Converter cvt(1252);
    char16_t units[4];
    int32_t count = 0;
    EXPECT_EQ(tcvconv_tcvstrFromS(cvt.handle, units, 4, "abcd", &count), TCV_OUTPUT_FULL);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::u16string(units), u"abc");
    EXPECT_EQ(tcvconv_tcvstrFromS(cvt.handle, units, 4, "abc", &count), TCV_OK);
    EXPECT_EQ(count, 4);

    Converter cp932(11);
    char bytes[4];
    // The second character would need the terminator's place.
    EXPECT_EQ(tcvconv_tcvstrToS(cp932.handle, bytes, 4, u"\u3042\u3044", &count), TCV_OUTPUT_FULL);
    EXPECT_EQ(std::string(bytes), "\x82\xA0");
    EXPECT_EQ(count, 3);
}

TEST(Tncvt, AStreamKeepsACharacterCutAtTheEndForTheNextCall) {
    Converter cp932(11);
    const std::string text = "\x82\xA0\x82\xA2x"; // あいx, cut inside い
    char16_t out[8];
    int32_t consumed = -1, produced = -1;
    EXPECT_EQ(tcvconv_tcvstreamFromS(cp932.handle, out, 8, text.data(), 3, &consumed, &produced), TCV_OK);
    EXPECT_EQ(consumed, 2);
    EXPECT_EQ(produced, 1);
    EXPECT_EQ(tcvconv_tcvstreamFromS(cp932.handle, out + 1, 7, text.data() + 2, 3, &consumed, &produced), TCV_OK);
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(std::u16string(out, 3), u"\u3042\u3044x");

    // The output takes whole characters only.
    char bytes[8];
    const std::u16string units = u"\u3042\u3044";
    EXPECT_EQ(tcvconv_tcvstreamToS(cp932.handle, bytes, 3, units.data(), 2, &consumed, &produced), TCV_STREAM_FULL);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(produced, 2);

    // A surrogate pair cut between calls, to UTF-8 and to a single-byte set.
    const std::u16string face = u"\U0001F600";
    for (int32_t charset : {-4, 1252}) {
        SCOPED_TRACE(charset);
        Converter cvt(charset);
        EXPECT_EQ(tcvconv_tcvstreamToS(cvt.handle, bytes, 8, face.data(), 1, &consumed, &produced), TCV_OK);
        EXPECT_EQ(consumed, 0);
        EXPECT_EQ(produced, 0);
        int32_t r = tcvconv_tcvstreamToS(cvt.handle, bytes, 8, face.data(), 2, &consumed, &produced);
        EXPECT_EQ(consumed, 2);
        if (charset == -4) {
            EXPECT_EQ(r, TCV_OK);
            EXPECT_EQ(std::string(bytes, size_t(produced)), "\xF0\x9F\x98\x80");
        } else {
            EXPECT_EQ(r, TCV_SUBSTITUTED);
            EXPECT_EQ(std::string(bytes, size_t(produced)), "\x1A");
        }
    }
}

TEST(Tncvt, HandlesAndTheirQuestions) {
    a_tcv_handle handle = reinterpret_cast<a_tcv_handle>(1);
    for (int32_t unknown : {-3, 28, 856, 0}) {
        EXPECT_EQ(tcvconv_HandleGet(unknown, &handle), TCV_UNKNOWN_CHARSET) << unknown;
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(tcvconv_HandleFree(nullptr), TCV_BAD_ARGUMENT);

    // Without a directory of tables HandleGetU refuses; with one it opens.
    tw::test::TempDir dir;
    std::u16string directory(dir.path().begin(), dir.path().end());
    const uint32_t none[3] = {0, 0, 0}, tables[3] = {0, 0, TCV_LOCATION_DIRECTORY};
    EXPECT_EQ(tcvconv_HandleGetU(1252, none, directory.c_str(), 0, &handle), TCV_NO_TABLES);
    EXPECT_EQ(tcvconv_HandleGetU(1252, tables, u"/no/such/directory", 0, &handle), TCV_NO_TABLES);
    ASSERT_EQ(tcvconv_HandleGetU(1252, tables, directory.c_str(), 0, &handle), TCV_OK);
    tcvconv_HandleFree(handle);

    for (auto [charset, factor] : {std::pair{1252, 1}, {11, 2}, {7, 3}, {-4, 3}}) {
        Converter cvt(charset);
        int32_t bytes = 0;
        EXPECT_EQ(tcvconv_GetExpansionFactor(cvt.handle, &bytes), TCV_OK);
        EXPECT_EQ(bytes, factor) << charset;
    }
    EXPECT_GT(tcvversn_GetLibVersion(), 0);
}

TEST(Tncvt, ComparisonIsInCodePointOrder) {
    EXPECT_EQ(tcvstrcmp(u"abc", u"abc"), 0);
    EXPECT_LT(tcvstrcmp(u"ab", u"abc"), 0);
    EXPECT_GT(tcvstrcmp(u"b", u"abc"), 0);
    // U+FFFD sorts before U+10000, although its unit is larger than a surrogate.
    EXPECT_LT(tcvstrcmp(u"\uFFFD", u"\U00010000"), 0);
    EXPECT_EQ(tcvstrcmp(nullptr, u""), 0);
}

// Callbacks that count, over the C heap.
std::atomic<int> g_allocated{0}, g_released{0}, g_entered{0}, g_left{0}, g_sections{0};
void* count_alloc(uint32_t size) {
    ++g_allocated;
    return std::malloc(size);
}
void* count_realloc(void* block, uint32_t size) { return std::realloc(block, size); }
void count_free(void* block) {
    ++g_released;
    std::free(block);
}
int32_t section_create(void** section) {
    ++g_sections;
    *section = new std::mutex;
    return 1;
}
int32_t section_destroy(void* section) {
    delete static_cast<std::mutex*>(section);
    return 1;
}
int32_t section_enter(void* section) {
    ++g_entered;
    static_cast<std::mutex*>(section)->lock();
    return 1;
}
int32_t section_leave(void* section) {
    ++g_left;
    static_cast<std::mutex*>(section)->unlock();
    return 1;
}

TEST(Tncvt, TheProgramsMemoryAndCriticalSectionsAreUsed) {
    ASSERT_EQ(tcvmem_RegisterCallbacks(count_alloc, count_realloc, count_free), TCV_OK);
    ASSERT_EQ(tcvsem_RegisterCallbacks(section_create, section_destroy, section_enter, section_enter, section_leave),
              TCV_OK);
    EXPECT_EQ(g_sections, 1);
    tcvconv_CvtCacheClear();
    int allocated = g_allocated, released = g_released;
    {
        Converter cvt(1250);
        EXPECT_EQ(cvt.from("\x8A").second, u"\u0160");
    }
    // The table and the converter came from the callbacks and went back.
    EXPECT_GE(g_allocated - allocated, 2);
    tcvconv_CvtCacheClear();
    EXPECT_EQ(g_released - released, g_allocated - allocated);
    EXPECT_GT(g_entered.load(), 0);
    EXPECT_EQ(g_entered.load(), g_left.load());
}

TEST(Tncvt, ConvertersOfManyThreadsShareTheCache) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 40; ++i) {
                int32_t charset = (i + t) % 3 == 0 ? 1252 : (i + t) % 3 == 1 ? 2 : 11;
                Converter cvt(charset);
                std::u16string expected = charset == 11 ? u"\u3042" : u"\u00E4";
                std::string bytes = charset == 1252 ? "\xE4" : charset == 2 ? "\x84" : "\x82\xA0";
                if (cvt.from(bytes).second != expected) ++wrong;
                if (i % 10 == 9) tcvconv_CvtCacheClear();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
