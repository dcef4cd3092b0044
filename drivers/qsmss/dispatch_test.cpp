// The entry routine: its table of codes, the constant answers, the busy
// guard and the status it derives.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "mss_context.h"
#include "mss_dispatch.h"
#include "qsvm/host.h"

// Drives the driver's entry routine with a bare host record and checks the four parts of the
// answer: return code, result, message and sqlCode. The fixture fills all four with stale values
// before a request, so a test can tell a part that was cleared from one that was kept. Where a
// test needs a chosen return code, it swaps a stub into the handler table, and the teardown puts
// the old handler back. Requests that read the driver's context see one only after the fixture has
// attached its own.
extern "C" int32_t QS_DB_Rout(HostRequest* record);

namespace {

constexpr int32_t kUnchanged = 42; // a sqlCode no request sets

// Outlives each fixture, so a test that changes it sets it back to 0; the busy state test counts
// on 0 for the requests that run.
int32_t g_answerCode = 0;
void AnswerCode(HostRequest* r) { r->returnCode = g_answerCode; }

struct Dispatch : ::testing::Test {
    // Must stay above the record, since members are initialised in the order they are declared and
    // the record is made on this heap.
    HostHeap* heap = qsvm_HeapCreate("qsmss dispatch test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    MssContext context{};
    char workArea[kMssWorkAreaSize] = {};
    std::vector<std::pair<int32_t, MssHandler>> replaced;

    void TearDown() override {
        // Restores in the order of replacement, so a test should replace a code once only: a
        // second entry for it would hold the first stub and put that back last.
        for (auto& [code, h] : replaced) MssReplaceHandler(code, h);
        // The context is a member of the fixture, so the record lets go of it before it is
        // deleted.
        r->driverObject = nullptr;
        qsvm_RecordDelete(r);
        // Counted after the record is gone, so a block that a request left behind on this heap
        // fails the test.
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    void replace(int32_t code, MssHandler h) { replaced.emplace_back(code, MssReplaceHandler(code, h)); }
    // Runs a request on a record whose previous answer is set.
    void send(int32_t code, int32_t busy = 0) {
        // Return code 1 stands for status 100. After a request that keeps the answer, sqlCode
        // therefore reads 100 if the status was derived and 42 if that step was skipped.
        r->returnCode = 1;
        r->result = 5;
        strcpy(r->messageText, "previous answer");
        r->sqlCode = kUnchanged;
        // Set on each send, so a state left by the previous request does not carry over.
        r->busyState = busy;
        r->requestCode = code;
        QS_DB_Rout(r);
    }
    void connect() {
        context.workArea = workArea;
        strcpy(context.catalogOwner, "owner1");
        r->driverObject = &context;
    }
    std::string message() const { return r->messageText; }
};

std::string not_available(int code) { return "Request " + std::to_string(code) + " is not available yet in this driver."; }

TEST_F(Dispatch, EveryCodeGoesToItsLevel) {
    struct Case {
        int32_t code;
        int level;
    } cases[] = {
        {1, 1},   {5, 1},   {35, 1},  {71, 1},   {315, 1}, {45, 2},  {60, 2},  {150, 2}, {104, 2}, {225, 2},
        {249, 2}, {269, 2}, {344, 2}, {0, 0},    {18, 0},  {241, 0}, {246, 0}, {247, 0}, {316, 0}, {343, 0},
        {345, 0}, {400, 0}, {-3, 0},  {139, 2},  {283, 2}, {313, 1}, {294, 1},
    };
    // Nothing is sent here; the level comes from the code alone. Level 0 is expected both outside
    // the numbering, as for -3 and 400, and for codes inside it such as 18.
    for (const auto& c : cases) EXPECT_EQ(MssRequestLevel(c.code), c.level) << c.code;
}

TEST_F(Dispatch, CodesOutsideTheHostsNumberingAreRefused) {
    // 347 is the first code past the end: 346 is still answered in the next test.
    for (int32_t code : {0, -1, 347, 500, 99999}) {
        send(code);
        EXPECT_EQ(int(r->returnCode), 999) << code;
        EXPECT_EQ(r->result, 0) << code;
        EXPECT_EQ(message(), "Request " + std::to_string(code) + " is not supported by this driver.");
        EXPECT_EQ(int(r->sqlCode), -1) << code;
    }
}

TEST_F(Dispatch, UnservedCodesAnswerNothing) {
    for (int32_t code : {18, 316, 330, 343, 345, 346, 2, 11, 26, 43, 102}) {
        send(code);
        EXPECT_EQ(int(r->returnCode), 0) << code;
        EXPECT_EQ(r->result, 0) << code;
        EXPECT_EQ(message(), "") << code;
        EXPECT_EQ(int(r->sqlCode), 0) << code;
    }
}

TEST_F(Dispatch, EveryRequestOfTheTableHasItsHandler) {
    for (int32_t code = kFirstRequestCode; code <= kLastRequestCode; ++code)
        EXPECT_NE(MssFindHandler(code), &MssRequestNotAvailable) << code;
    // A request whose handler is missing says so, never a silent success.
    replace(73, MssRequestNotAvailable);
    send(73);
    EXPECT_EQ(message(), not_available(73));
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_EQ(r->result, 0);
    EXPECT_EQ(int(r->sqlCode), -1);
}

TEST_F(Dispatch, ConstantAnswers) {
    struct Case {
        int32_t code;
        intptr_t result;
    } cases[] = {
        {77, 1},  {79, 1},  {87, 1},   {115, 1},  {156, 1}, {240, 1}, {279, 1}, {311, 1}, {127, 1}, {163, 1},
        {212, 1}, {278, 1}, {282, 1},  {344, 1},  {57, 0},  {78, 0},  {118, 0}, {250, 0}, {104, 0}, {213, 0},
        {122, 30}, {123, 30}, {124, 30}, {125, 38}, {126, 16}, {225, 4},
    };
    // None of the expected results is 5, the stale value, so a request that forgets to set its
    // result cannot pass.
    for (const auto& c : cases) {
        send(c.code);
        EXPECT_EQ(r->result, c.result) << c.code;
        EXPECT_EQ(int(r->returnCode), 0) << c.code;
        EXPECT_EQ(message(), "") << c.code;
        EXPECT_EQ(int(r->sqlCode), 0) << c.code;
    }
}

std::vector<std::string> read_list(intptr_t address) {
    std::vector<std::string> items;
    // The end is a pointer to an empty text, not a null pointer, hence the test of the first
    // character.
    for (auto* p = reinterpret_cast<const char* const*>(address); **p; ++p) items.emplace_back(*p);
    return items;
}

TEST_F(Dispatch, FunctionListsEndWithAnEmptyText) {
    send(28);
    EXPECT_EQ(read_list(r->result),
              (std::vector<std::string>{"avg( )", "max( )", "min( )", "sum( )", "count(*)", "count( )"}));
    send(29);
    auto functions = read_list(r->result);
    // Stops the test here on a wrong count, because the lines below index up to 45.
    ASSERT_EQ(functions.size(), 46u);
    EXPECT_EQ(functions[0], "ascii( )");
    EXPECT_EQ(functions[18], "datepart()");
    EXPECT_EQ(functions[45], "convert( )");
    send(184);
    EXPECT_EQ(read_list(r->result), std::vector<std::string>{"compute"});
    send(185);
    EXPECT_EQ(read_list(r->result), std::vector<std::string>{"holdlock"});
}

TEST_F(Dispatch, AnswersFromTheContext) {
    // Without a context.
    send(94);
    EXPECT_STREQ(reinterpret_cast<const char*>(r->result), "dbo");
    for (int32_t code : {183, 194, 207, 269, 275}) {
        send(code);
        EXPECT_EQ(r->result, 0) << code;
    }
    send(169);
    EXPECT_EQ(r->result, 4096);

    connect();
    send(94);
    // With a context the answer is the address of its work area, into which the owner's name has
    // been copied.
    EXPECT_EQ(r->result, reinterpret_cast<intptr_t>(workArea));
    EXPECT_STREQ(workArea, "owner1");

    struct Limit {
        const char* text;
        intptr_t result;
    } limits[] = {{nullptr, 4096}, {"0", 4096}, {"00", 0}, {"65536", 65536}, {"8192", 8192}};
    // Only a missing text or exactly "0" falls back to 4096; "00" is converted and answers 0.
    for (const auto& l : limits) {
        context.textLimit = const_cast<char*>(l.text);
        send(169);
        EXPECT_EQ(r->result, l.result) << (l.text ? l.text : "null");
    }
    context.textLimit = nullptr;

    struct Server {
        int16_t version;
        uint32_t style;
        intptr_t outerJoin, oldServer;
    } servers[] = {{65, 1, 1, 0}, {70, 1, 1, 0}, {60, 1, 0, 0}, {65, 0, 0, 0}, {42, 1, 0, 1}};
    // Requests 183 and 207 need both a version of 65 or more and style 1: version 60 with style 1
    // gives 0, and so does 65 with style 0. For 269, version 42 counts as old and 60 does not.
    for (const auto& s : servers) {
        context.serverVersion = s.version;
        context.outerJoinStyle = s.style;
        send(183);
        EXPECT_EQ(r->result, s.outerJoin) << s.version;
        send(207);
        EXPECT_EQ(r->result, s.outerJoin) << s.version;
        send(269);
        EXPECT_EQ(r->result, s.oldServer) << s.version;
    }

    // No flags are set yet. Setting both below turns both answers round, 194 to 0 and 275 to 1.
    send(194);
    EXPECT_EQ(r->result, 1);
    send(275);
    EXPECT_EQ(r->result, 0);
    context.flags = kMssDateTimeAllowed | kMssStaticBind;
    send(194);
    EXPECT_EQ(r->result, 0);
    send(275);
    EXPECT_EQ(r->result, 1);
}

TEST_F(Dispatch, AnswersFromTheRecord) {
    for (intptr_t n : {3902, 3903, 4035, 3904, 0}) {
        r->requestArgs[4] = n;
        send(294);
        EXPECT_EQ(r->result, n == 3902 || n == 3903 || n == 4035 ? 1 : 0) << n;
    }
    r->requestArgs[1] = 1234;
    send(106);
    EXPECT_EQ(r->result, 1234);

    struct User {
        const char* name;
        intptr_t dbo;
    } users[] = {{nullptr, 0}, {"DBO", 1}, {"dbo", 1}, {"dbo2", 0}, {"guest", 0}};
    // The whole name counts, in either case: "DBO" matches, "dbo2" does not.
    for (const auto& u : users) {
        if (u.name) qsvm_RecordSetText(r, &r->userName, u.name);
        else {
            // Freed by hand before the pointer is cleared, or the teardown would count the text as
            // a live block.
            qsvm_HeapFree(heap, r->userName);
            r->userName = nullptr;
        }
        for (int32_t code : {299, 303, 307, 313}) {
            send(code);
            EXPECT_EQ(r->result, u.dbo) << code << " " << (u.name ? u.name : "null");
        }
    }

    int16_t words[12];
    // A marker the request does not write, so words 6 and 7, still -7 afterwards, show that it
    // leaves them alone.
    for (auto& w : words) w = -7;
    r->requestArgs[1] = reinterpret_cast<intptr_t>(words);
    send(249);
    EXPECT_EQ(r->result, 1);
    const int16_t expected[12] = {0, 0, 0, 1, 1, 1, -7, -7, 32767, 0, 4, 4};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

// Busy states against cancel, the two fetches and another request (77).
TEST_F(Dispatch, BusyStateAdmitsOnlyWhatItAllows) {
    const std::string rows = "Only cancel command is allowed when the rows are pending.";
    const std::string response = "Only cancel command is allowed when the response from the server is pending.";
    // The stubs answer 0 without a server, so a request that is let through ends with status 0.
    replace(71, AnswerCode);
    replace(23, AnswerCode);
    replace(56, AnswerCode);
    enum Outcome { Runs, RefusedRows, RefusedResponse, Cleared };
    struct Case {
        int32_t busy, code;
        Outcome outcome;
    } cases[] = {
        {1, 77, RefusedResponse}, {1, 56, RefusedResponse}, {1, 23, RefusedResponse}, {1, 22, RefusedResponse},
        {2, 77, Cleared},         {2, 71, Cleared},         {2, 23, Cleared},         {3, 77, RefusedRows},
        {3, 22, RefusedRows},     {3, 56, Runs},            {3, 23, Runs},            {0, 77, Runs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("busy " + std::to_string(c.busy) + " request " + std::to_string(c.code));
        send(c.code, c.busy);
        switch (c.outcome) {
        case Runs: EXPECT_EQ(int(r->sqlCode), 0); break;
        case RefusedRows:
        case RefusedResponse:
            EXPECT_EQ(message(), c.outcome == RefusedRows ? rows : response);
            EXPECT_EQ(int(r->returnCode), 999);
            EXPECT_EQ(r->result, 0);
            // A refusal sets return code 999 but derives no status, unlike an unsupported code,
            // which ends with -1.
            EXPECT_EQ(int(r->sqlCode), kUnchanged);
            break;
        case Cleared:
            EXPECT_EQ(message(), "");
            EXPECT_EQ(int(r->returnCode), 0);
            EXPECT_EQ(r->result, 0);
            // Only the untouched sqlCode tells this outcome from a request that ran and answered
            // nothing.
            EXPECT_EQ(int(r->sqlCode), kUnchanged);
            break;
        }
        // Cancel appears above only with state 2, where it changes nothing; the next test covers
        // the states it does change.
        EXPECT_EQ(int(r->busyState), c.busy);
    }
}

TEST_F(Dispatch, CancelSetsTheBusyStateFromItsAnswer) {
    replace(71, AnswerCode);
    struct Case {
        int32_t busy, answer, after;
    } cases[] = {{1, 0, 2}, {1, 999, 0}, {0, 0, 0}, {3, 0, 0}, {3, 999, 0}};
    // Only a cancel that succeeds in state 1 leads to 2; a failed one, or one sent in state 0 or
    // 3, ends at 0.
    for (const auto& c : cases) {
        g_answerCode = c.answer;
        send(71, c.busy);
        EXPECT_EQ(int(r->busyState), c.after) << c.busy << " " << c.answer;
    }
    g_answerCode = 0;
}

TEST_F(Dispatch, StatusFollowsTheReturnCode) {
    replace(77, AnswerCode);
    struct Case {
        int32_t returnCode, sqlCode;
    } cases[] = {{0, 0}, {1, 100}, {3, 100}, {2, -1}, {999, -1}, {10002, -1}, {-1, -1}, {3902, -1}};
    // 1 and 3 give 100 but 2 gives -1, so the codes are matched singly and not as a range.
    for (const auto& c : cases) {
        g_answerCode = c.returnCode;
        send(77);
        EXPECT_EQ(int(r->sqlCode), c.sqlCode) << c.returnCode;
    }
    g_answerCode = 0;
}

TEST_F(Dispatch, KeepingRequestsLeaveTheAnswerAndRecomputeTheStatus) {
    for (int32_t code : {241, 246, 247}) {
        send(code);
        EXPECT_EQ(message(), "previous answer") << code;
        EXPECT_EQ(int(r->returnCode), 1);
        EXPECT_EQ(r->result, 5);
        EXPECT_EQ(int(r->sqlCode), 100);
    }
    send(8); // a failed request
    send(246);
    EXPECT_EQ(int(r->sqlCode), 100); // the answer set by send: returnCode 1
    // Calls the entry routine directly from here, since send would overwrite the failed answer
    // that must survive. The 999 stays and the status becomes -1.
    r->returnCode = 999;
    strcpy(r->messageText, "failed");
    r->requestCode = 246;
    QS_DB_Rout(r);
    EXPECT_EQ(message(), "failed");
    EXPECT_EQ(int(r->sqlCode), -1);
}

TEST_F(Dispatch, NullRecordIsIgnored) { EXPECT_EQ(QS_DB_Rout(nullptr), 0); }

} // namespace
