// The server-message queue: what passes the filter, which message a request
// reports, show-plan lines and the slot table.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "mss_context.h"
#include "mss_messages.h"
#include "qsvm/host.h"

// The handlers as DB-Library calls them.
struct DBPROCESS;
extern "C" int _dbwinMessageHandler(DBPROCESS*, int32_t, int, int, const char*, const char*, const char*,
                                    uint16_t);
extern "C" int _dbwinErrorHandler(DBPROCESS*, int, int, int, const char*, const char*);

namespace {

int g_connection; // stands for a DBPROCESS
void* const kConnection = &g_connection;

struct Messages : ::testing::Test {
    HostHeap* heap = qsvm_HeapCreate("qsmss messages test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    MssContext context{};
    int16_t slot = -1;

    void SetUp() override {
        slot = ClaimMessageSlot();
        ASSERT_GE(slot, 0);
        BindMessageSlot(kConnection, slot);
        context.messageSlot = slot;
        r->driverObject = &context;
    }
    void TearDown() override {
        ReleaseMessageSlot(slot);
        qsvm_HeapFree(heap, context.showPlanText);
        r->driverObject = nullptr;
        qsvm_RecordDelete(r);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
    }
    std::vector<std::string> queued() const {
        std::vector<std::string> texts;
        for (MssQueuedMessage* m = FirstOrNextMessage(slot, nullptr); m; m = FirstOrNextMessage(slot, m))
            texts.emplace_back(m->text);
        return texts;
    }
};

TEST_F(Messages, FilterKeepsFailuresAndDropsSuccessTexts) {
    struct Case {
        int32_t severity, number, kind;
        const char* text;
        bool kept;
    } cases[] = {
        {0, 5701, kMssServerMessage, "Changed database context to 'x'.", false},
        {0, 0, kMssServerMessage, "Changed database context to 'x'.", true},
        {0, 0, kMssServerMessage, "New login created.", false},
        {0, 15000, kMssServerMessage, "You cannot drop the table.", true},
        {0, 1, kMssServerMessage, "Database 'master' is busy", true},
        {0, 0, kMssServerMessage, "Configuration option changed. Run the RECONFIGURE command to install.", false},
        {0, 0, kMssServerMessage, "New common key added.", false},
        {0, 0, kMssServerMessage, "Message unbound from constraint.", false},
        {0, 6210, kMssServerMessage, "STEP 1", true},
        {0, 6210, kMssDbLibError, "STEP 1", false},
        {10, 5701, kMssServerMessage, "New login created.", true},
        {0, 0, kMssServerMessage, "new login created.", true}, // case counts
    };
    for (const auto& c : cases) {
        QueueMessage(kConnection, c.severity, c.number, c.text, c.kind);
        auto texts = queued();
        EXPECT_EQ(texts.size(), c.kept ? 1u : 0u) << c.text << " " << c.number;
        if (MssQueuedMessage* m = FirstOrNextMessage(slot, nullptr)) {
            EXPECT_EQ(m->kind, c.kind);
            EXPECT_EQ(m->number, c.number);
            EXPECT_EQ(m->severity, c.severity);
            FreeQueuedMessage(slot, m);
        }
    }
}

TEST_F(Messages, MessagesOfUnknownConnectionsAreDropped) {
    int other;
    QueueMessage(&other, 16, 208, "Invalid object name 'x'.", kMssServerMessage);
    QueueMessage(nullptr, 16, 4002, "Login failed", kMssServerMessage); // no connect in progress
    EXPECT_TRUE(queued().empty());
    // A connect in progress takes the messages of the null connection.
    int16_t connecting = ClaimMessageSlot();
    ASSERT_GE(connecting, 0);
    QueueMessage(nullptr, 14, 4002, "Login failed", kMssServerMessage);
    SetConnectSlot(connecting);
    r->driverObject = nullptr;
    MssQueuedMessage* m = TakeWorstMessage(r);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->number, 4002);
    ReleaseMessageSlot(connecting);
    SetConnectSlot(-1);
    r->driverObject = &context;
    EXPECT_TRUE(queued().empty());
}

TEST_F(Messages, MostSevereMessageWinsAndTheEarlierATie) {
    QueueMessage(kConnection, 10, 1, "first ten", kMssServerMessage);
    QueueMessage(kConnection, 16, 2, "first sixteen", kMssServerMessage);
    QueueMessage(kConnection, 16, 3, "second sixteen", kMssServerMessage);
    QueueMessage(kConnection, 11, 4, "eleven", kMssServerMessage);
    MssQueuedMessage* m = TakeWorstMessage(r);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->text, "first sixteen");
    EXPECT_EQ(queued(), std::vector<std::string>{"first sixteen"});
    ReportServerMessage(r);
    EXPECT_STREQ(r->messageText, "first sixteen");
    EXPECT_EQ(int(r->returnCode), 2);
    EXPECT_TRUE(queued().empty());
}

TEST_F(Messages, ReportWithoutAMessage) {
    ReportServerMessage(r);
    EXPECT_STREQ(r->messageText,
                 "A SQLServer request resulted in a bad return code or status but no error message was returned");
    EXPECT_EQ(int(r->returnCode), 999);
    // An answer already in the record stays.
    strcpy(r->messageText, "earlier");
    r->returnCode = 17;
    ReportServerMessage(r);
    EXPECT_STREQ(r->messageText, "earlier");
    EXPECT_EQ(int(r->returnCode), 17);
    r->messageText[0] = 0;
    r->returnCode = 3;
    ReportServerMessage(r);
    EXPECT_STREQ(r->messageText, "");
    EXPECT_EQ(int(r->returnCode), 3);
}

TEST_F(Messages, NumberZeroReportsAs999AndLongTextsAreCut) {
    QueueMessage(kConnection, 16, 0, "no number", kMssDbLibError);
    ReportServerMessage(r);
    EXPECT_EQ(int(r->returnCode), 999);
    EXPECT_STREQ(r->messageText, "no number");
    std::string text(2000, 'x');
    text[1022] = 'y';
    text[1023] = 'z';
    QueueMessage(kConnection, 16, 50000, text.c_str(), kMssServerMessage);
    EXPECT_EQ(queued()[0].size(), 2000u); // the queued copy is whole
    ReportServerMessage(r);
    EXPECT_EQ(strlen(r->messageText), 1023u);
    EXPECT_EQ(r->messageText[1022], 'y');
    EXPECT_EQ(int(r->returnCode), 50000);
}

TEST_F(Messages, ShowPlanLinesGoToTheContextForRequest98Only) {
    QueueMessage(kConnection, 0, 6201, "STEP 1", kMssServerMessage);
    QueueMessage(kConnection, 0, 6202, "The type of query is SELECT", kMssServerMessage);
    r->requestCode = 98;
    EXPECT_EQ(TakeWorstMessage(r), nullptr);
    ASSERT_NE(context.showPlanText, nullptr);
    EXPECT_STREQ(context.showPlanText, "STEP 1\r\nThe type of query is SELECT\r\n");
    EXPECT_EQ(context.showPlanSize, strlen("STEP 1") + 3 + strlen("The type of query is SELECT") + 3);
    ReportServerMessage(r);
    EXPECT_EQ(int(r->returnCode), 999);
    // Lines around a real message, for another request: dropped.
    QueueMessage(kConnection, 0, 6203, "STEP 2", kMssServerMessage);
    QueueMessage(kConnection, 16, 208, "Invalid object name", kMssServerMessage);
    QueueMessage(kConnection, 0, 6204, "STEP 3", kMssServerMessage);
    QueueMessage(kConnection, 10, 5, "milder", kMssServerMessage);
    r->requestCode = 5;
    MssQueuedMessage* m = TakeWorstMessage(r);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->number, 208);
    EXPECT_EQ(queued(), std::vector<std::string>{"Invalid object name"});
    EXPECT_STREQ(context.showPlanText, "STEP 1\r\nThe type of query is SELECT\r\n");
}

TEST_F(Messages, FreeingUnlinksWhereverTheMessageStands) {
    for (const char* t : {"a", "b", "c"}) QueueMessage(kConnection, 16, 1, t, kMssServerMessage);
    MssQueuedMessage* second = FirstOrNextMessage(slot, FirstOrNextMessage(slot, nullptr));
    FreeQueuedMessage(slot, second);
    EXPECT_EQ(queued(), (std::vector<std::string>{"a", "c"}));
    QueueMessage(kConnection, 16, 1, "d", kMssServerMessage);
    EXPECT_EQ(queued(), (std::vector<std::string>{"a", "c", "d"}));
}

TEST_F(Messages, FiveHundredSlotsAtMost) {
    std::vector<int16_t> claimed;
    for (int i = 1; i < kMssMessageSlots; ++i) claimed.push_back(ClaimMessageSlot());
    EXPECT_EQ(claimed.back(), kMssMessageSlots - 1);
    EXPECT_EQ(ClaimMessageSlot(), -1);
    ReleaseMessageSlot(claimed[10]);
    EXPECT_EQ(ClaimMessageSlot(), claimed[10]);
    for (int16_t s : claimed) ReleaseMessageSlot(s);
    EXPECT_FALSE(MessageSlotInUse(claimed[0]));
}

TEST_F(Messages, HandlersQueueUnderTheRightConnection) {
    auto* dbproc = static_cast<DBPROCESS*>(kConnection);
    int16_t connecting = ClaimMessageSlot();
    ASSERT_GE(connecting, 0);
    struct Case {
        bool error;
        int number, severity;
        int16_t slot;
        int32_t severityQueued;
        int answer;
    } cases[] = {
        {false, 4002, 14, connecting, 14, 0}, {false, 3606, 0, slot, 10, 0}, {false, 3607, 16, slot, 10, 0},
        {false, 208, 16, slot, 16, 0},        {true, 10024, 6, slot, 6, 1},  {true, 10004, 9, connecting, 9, 2},
        {true, 10000, 8, connecting, 8, 2},   {true, 10040, 9, connecting, 9, 2}, {true, 10007, 5, slot, 5, 2},
    };
    for (const auto& c : cases) {
        int answer = c.error ? _dbwinErrorHandler(dbproc, c.severity, c.number, 0, "text", "os text")
                             : _dbwinMessageHandler(dbproc, c.number, 1, c.severity, "text", "server", "proc", 3);
        EXPECT_EQ(answer, c.answer) << c.number;
        MssQueuedMessage* m = FirstOrNextMessage(c.slot, nullptr);
        ASSERT_NE(m, nullptr) << c.number;
        EXPECT_EQ(m->number, c.number);
        EXPECT_EQ(m->severity, c.severityQueued);
        EXPECT_EQ(m->kind, c.error ? kMssDbLibError : kMssServerMessage);
        FreeQueuedMessage(c.slot, m);
    }
    ReleaseMessageSlot(connecting);
}

} // namespace
