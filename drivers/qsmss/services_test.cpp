// The data-type table and the SQL syntax services: the type lookups, names
// and lists, the type lists of dialogs, identifiers, date literals and
// outer-join conditions. Requests go through QS_DB_Rout on a record with a
// context of its own (no server is needed).
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "mss_context.h"
#include "qsvm/host.h"
#include "w32/window.h"
#include "w32/settings.h"

// Sends numbered requests through QS_DB_Rout on a hand-built record and compares the answers with
// fixed tables. The fixture owns a heap, a record made from it and a context whose work area is a
// plain array. Input goes in through requestArgs, or through statementText for the join request;
// answers come back in result, returnCode, messageText or a caller's buffer. The date order, join
// style and server version in the context shape some answers, so tests set them before sending.
extern "C" int32_t QS_DB_Rout(HostRequest* record);

namespace {

using w32::AnsiCodePage;

struct Services : ::testing::Test {
    // Declared before r: members are initialised in this order, and the record is created from
    // this heap.
    HostHeap* heap = qsvm_HeapCreate("qsmss services test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    MssContext context{};
    char workArea[kMssWorkAreaSize] = {};

    void SetUp() override {
        context.workArea = workArea;
        strcpy(context.dateOrder, "MDY");
        context.serverVersion = 65;
        r->driverObject = &context;
    }
    void TearDown() override {
        // The context is a member of the fixture and not a heap block, so the record lets go of it
        // before it is deleted.
        r->driverObject = nullptr;
        qsvm_RecordDelete(r);
        // Counted after the record is gone but before the heap is, so a block left behind by a
        // request shows up here.
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    intptr_t send(int32_t code, std::vector<intptr_t> args = {}) {
        // A shorter argument list must not pick up arguments of the request before it.
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        for (size_t i = 0; i < args.size(); ++i) r->requestArgs[i] = args[i];
        r->requestCode = code;
        QS_DB_Rout(r);
        return r->result;
    }
    std::string text() const { return r->result ? reinterpret_cast<const char*>(r->result) : "(null)"; }
};

TEST_F(Services, TypeLookups) {
    // A 0 can mean two things: token 1 and code 99 are not found, while {17, 3, 0} asks about int,
    // a known type for which request 17 answers 0.
    struct Case {
        int32_t code;
        intptr_t arg, result;
    } cases[] = {
        // maximum length
        {17, 2, 8000}, {17, 8, 255}, {17, 3, 0}, {17, 18, 38}, {17, 25, 0},
        // host type code
        {37, 1, 1}, {37, 6, 3}, {37, 12, 17}, {37, 14, 18}, {37, 17, 9}, {37, 24, 11}, {37, 0, 0},
        // default length or scale
        {39, 1, 10}, {39, 9, 10}, {39, 10, 0}, {39, 19, 10}, {39, 99, 0},
        // token to type code: the first row with the token wins
        {15, 37, 9}, {15, 106, 18}, {15, 56, 3}, {15, 38, 3}, {15, 109, 6}, {15, 122, 16}, {15, 58, 17},
        {15, 45, 8}, {15, 39, 2}, {15, 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(send(c.code, {c.arg}), c.result) << c.code << " " << c.arg;
}

TEST_F(Services, TypeNameText) {
    // For the decimal kinds the length argument packs two numbers, the scale in the high 16 bits
    // and the precision in the low 16: (2 << 16) | 12 prints as (12,2).
    struct Case {
        intptr_t code, length;
        const char* name;
    } cases[] = {
        {1, 10, "char(10)"},
        {18, (2 << 16) | 12, "decimal(12,2)"},
        {19, (4 << 16) | 38, "numeric(38,4)"},
        {2, 65535, "varchar(65535)"}, // the length is unsigned
        {9, 255, "varbinary(255)"},
        {22, 0, "int"},              // identity kinds name their base type
        {21, (3 << 16) | 9, "decimal(9,3)"},
        {14, 8, "timestamp"},
        {17, 4, "smalldatetime"},
    };
    char buffer[kHostTypeNameSize];
    for (const auto& c : cases) {
        // Filled with x so that a name written without its terminator fails the comparison.
        memset(buffer, 'x', sizeof buffer);
        send(14, {c.code, c.length, reinterpret_cast<intptr_t>(buffer)});
        EXPECT_EQ(r->result, reinterpret_cast<intptr_t>(buffer)) << c.name;
        EXPECT_STREQ(buffer, c.name);
        EXPECT_EQ(int(r->returnCode), 0);
    }
    // The codes on either side of the range 1 to 24. The name is emptied and the result is 0, yet
    // returnCode stays 0: an unknown type is not a failed request.
    for (intptr_t code : {0, 25}) {
        strcpy(buffer, "old");
        EXPECT_EQ(send(14, {code, 10, reinterpret_cast<intptr_t>(buffer)}), 0);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(int(r->returnCode), 0);
    }
    // Without a buffer the name goes to the work area; a record without a
    // connection has none.
    send(14, {3, 0, 0});
    EXPECT_EQ(r->result, reinterpret_cast<intptr_t>(workArea));
    EXPECT_STREQ(workArea, "int");
    // The work area is reached through the context, so without one the request fails with 999.
    r->driverObject = nullptr;
    send(14, {3, 0, 0});
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_STREQ(r->messageText, "Request 14 needs a connected record.");
}

TEST_F(Services, TypeList) {
    auto* list = reinterpret_cast<HostList*>(send(252));
    ASSERT_NE(list, nullptr);
    std::vector<HostTypeEntry> entries;
    for (HostListNode* n = list->first; n; n = n->next) entries.push_back(*static_cast<HostTypeEntry*>(n->item));
    qsvm_ListDestroyAll(list);
    ASSERT_EQ(entries.size(), 30u);
    std::vector<std::string> withLength, withScale;
    for (const auto& e : entries) {
        if (e.takesLength) withLength.push_back(e.name);
        if (e.takesScale) withScale.push_back(e.name);
    }
    // Compared in list order. decimal and numeric are listed twice, so an entry's position does
    // not give its type code: entry 24 below is timestamp, code 14.
    EXPECT_EQ(withLength, (std::vector<std::string>{"char", "varchar", "binary", "varbinary", "decimal", "decimal",
                                                    "numeric", "numeric", "identity decimal", "identity numeric"}));
    EXPECT_EQ(withScale, (std::vector<std::string>{"decimal", "decimal", "numeric", "numeric", "identity decimal",
                                                   "identity numeric"}));
    EXPECT_STREQ(entries[24].name, "timestamp");
    EXPECT_EQ(uint32_t(entries[24].typeCode), 14u);
    EXPECT_EQ(uint32_t(entries[24].hostType), 18u);
    EXPECT_STREQ(entries[29].name, "identity tinyint");
    EXPECT_EQ(uint32_t(entries[29].typeCode), 24u);
}

TEST_F(Services, TypeListsOfDialogs) {
    HWND dialog = CreateWindowExA(0, "static", "", 0, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    auto combo = [&](int id) {
        return CreateWindowExA(0, "combobox", "", WS_CHILD, 0, 0, 100, 100, dialog,
                               reinterpret_cast<HMENU>(uintptr_t(id)), nullptr, nullptr);
    };
    HWND known = combo(6616), other = combo(6602);
    auto window = reinterpret_cast<intptr_t>(dialog);
    send(16, {0, window, 0, 0, 6616});
    send(16, {0, window, 0, 0, 6602});
    EXPECT_EQ(SendMessageA(known, CB_GETCOUNT, 0, 0), 24);
    EXPECT_EQ(SendMessageA(other, CB_GETCOUNT, 0, 0), 0);
    char item[64];
    // Items start at index 0 and type codes at 1, so code 16 is item 15.
    SendMessageA(known, CB_GETLBTEXT, 15, reinterpret_cast<LPARAM>(item));
    EXPECT_STREQ(item, "smallmny");

    send(12, {16, window, 0, 0, 6616});
    EXPECT_EQ(SendMessageA(known, CB_GETCURSEL, 0, 0), 15);
    EXPECT_EQ(send(13, {0, window, 0, 0, 6616}), 16);
    send(12, {22, window, 0, 0, 6616});
    EXPECT_EQ(send(13, {0, window, 0, 0, 6616}), 22);
    // Codes outside the control's range select nothing.
    for (intptr_t code : {0, 25}) {
        send(12, {code, window, 0, 0, 6616});
        // Still 21, the item that code 22 selected before the loop.
        EXPECT_EQ(SendMessageA(known, CB_GETCURSEL, 0, 0), 21);
    }
    // A control the table does not know answers 0.
    SendMessageA(other, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("smallmny"));
    // A known name is selected, so the 0 below comes from the control's id and not from an empty
    // selection.
    SendMessageA(other, CB_SETCURSEL, 0, 0);
    EXPECT_EQ(send(13, {0, window, 0, 0, 6602}), 0);
    DestroyWindow(dialog);
}

TEST_F(Services, RegularIdentifiers) {
    struct Case {
        const char* cp;
        const char* name;
        int32_t answer; // 0 regular, 1 needs delimiters
    } cases[] = {
        {"1252", "emp_no", 0},  {"1252", "_x", 0},  {"1252", "a#1$", 0}, {"1252", "T1", 0},
        {"1252", "1abc", 1},    {"1252", "#t", 1},  {"1252", "a b", 1},  {"1252", "a-b", 1},
        {"1252", "a@b", 1},     {"1252", "", 1},    {"1252", "\x80x", 1}, {"1252", "\x81\xff\xe9", 0},
        // A double-byte character may have a trail byte that is no letter.
        {"932", "\x83\x40x", 0}, {"932", "a\x83\x5c", 0}, {"1252", "a\x83\x5c", 1},
        {"932", "\x80x", 1},     {"932", "\x82 ", 1},
    };
    for (const auto& c : cases) {
        // Sets the code page for this iteration. The bytes a, 0x83, 0x5c are regular under 932,
        // where the last two form one character, but not under 1252, where 0x5c is a backslash.
        AnsiCodePage page(c.cp);
        send(19, {0, reinterpret_cast<intptr_t>(c.name)});
        EXPECT_EQ(int(r->returnCode), c.answer) << c.cp << " '" << c.name << "'";
    }
    send(19, {0, 0});
    EXPECT_EQ(int(r->returnCode), 1);
}

TEST_F(Services, DateTimeLiterals) {
    // Months count from 0 and years from 1900, so 2 is March and 101 is 2001. Microseconds are
    // printed as three digits of milliseconds: 45000 gives .045 and 5000 gives .005.
    HostDateTime full{45000, 101, 2, 7, 9, 5, 2, 0}; // 7 March 2001 09:05:02.045
    HostDateTime dateOnly = full, timeOnly = full, fewMicros = full;
    dateOnly.hour = kHostNoTime;
    timeOnly.year = kHostNoDate;
    fewMicros.microseconds = 5000;
    struct Case {
        const char* order;
        const HostDateTime* value;
        const char* literal;
    } cases[] = {
        {"MDY", &full, "'3-7-2001 9:5:2.045'"},
        {"DMY", &full, "'7-3-2001 9:5:2.045'"},
        {"YMD", &full, "'2001-3-7 9:5:2.045'"},
        {"MDY", &dateOnly, "'3-7-2001'"},
        {"MDY", &timeOnly, "'9:5:2.045'"},
        {"MDY", &fewMicros, "'3-7-2001 9:5:2.005'"},
        {"MXY", &dateOnly, "'3--2001'"},
    };
    // The order MXY shows that an unknown letter adds nothing between its separators, which gives
    // '3--2001'.
    for (const auto& c : cases) {
        strcpy(context.dateOrder, c.order);
        send(49, {0, reinterpret_cast<intptr_t>(c.value)});
        EXPECT_EQ(r->result, reinterpret_cast<intptr_t>(workArea));
        EXPECT_EQ(text(), c.literal) << c.order;
        EXPECT_EQ(int(r->returnCode), 0);
    }
}

TEST_F(Services, OuterJoinConditions) {
    char output[kHostOuterJoinTextSize];
    HostOuterJoinRequest join{"a.id", "b.id", "=", "a.id", output};
    r->statementText = reinterpret_cast<char*>(&join);
    struct Case {
        uint32_t style;
        int16_t version;
        const char* outerSide;
        const char* condition;
    } cases[] = {
        {0, 65, "a.id", "a.id *= b.id"},
        {0, 65, "b.id", "a.id =* b.id"},
        {1, 60, "a.id", "a.id *= b.id"},
        {1, 65, "a.id", "a LEFT OUTER JOIN b ON a.id = b.id"}, // the host writes ANSI joins
    };
    for (const auto& c : cases) {
        // Style 0 writes *= or =*, with the star on the outer side. Style 1 depends on the version
        // too: 60 still gets *=, while 65 gets the LEFT OUTER JOIN text.
        context.outerJoinStyle = c.style;
        context.serverVersion = c.version;
        join.outerSide = c.outerSide;
        strcpy(output, "untouched");
        send(84);
        EXPECT_STREQ(output, c.condition) << c.style << " " << c.version;
        EXPECT_EQ(int(r->returnCode), 0);
    }
    // A condition longer than the host's buffer is refused, not written past it.
    context.outerJoinStyle = 0;
    // As many characters as the buffer has bytes, so the left name alone leaves no room for a
    // terminator.
    std::string longName(kHostOuterJoinTextSize, 'c');
    join.left = join.outerSide = longName.c_str();
    send(84);
    EXPECT_STREQ(output, "");
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_STREQ(r->messageText, "The text of request 84 does not fit in its buffer.");
    // The pointer leads to a local structure and not to a heap text, so it is taken off before
    // TearDown deletes the record.
    r->statementText = nullptr;
}

} // namespace
