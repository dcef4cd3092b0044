// A record of the host served by the driver's entry routine, with a
// syntax file of the test's own: what the tests of the connection and of
// the catalog questions start from. At the end the record is disconnected
// and nothing may be left on the host heap, among the host's objects or
// among the COM objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com/errors.h"
#include "ole_connection.h"
#include "ole_syntax_manager.h"
#include "ole_transaction.h"
#include "oledb/sqlite_provider.h"
#include "qsvm/host.h"
#include "test_support.h"
#include "w32/codepage.h"

extern "C" int32_t QS_DB_Rout(HostRequest* record);

// The double-byte code pages, each with a lead byte whose characters end
// in the bytes of "]" and "`" (under 949 those pairs are not defined, and
// still read as one character each).
struct DoubleBytePage {
    const char* number;
    char lead;
};
inline constexpr DoubleBytePage kDoubleBytePages[] = {{"932", '\x83'}, {"936", '\x81'}, {"949", '\x81'}, {"950", '\xA4'}};

// A text of the code page in UTF-8, as SQLite keeps a name the provider
// was given.
inline std::string Utf8OfAnsi(const std::string& text) {
    std::u16string wide(text.size() + 1, u'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), int(text.size()), reinterpret_cast<LPWSTR>(wide.data()),
                                int(wide.size()));
    std::string out(text.size() * 3 + 3, '\0');
    out.resize(size_t(WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(wide.data()), n, out.data(),
                                          int(out.size()), nullptr, nullptr)));
    return out;
}

// The driver reads the code page once, when it is loaded: a test of a
// double-byte code page runs itself again under each of them. Answers the
// page when this run is one of those, else runs them all and answers null.
inline const DoubleBytePage* RunUnderDoubleBytePages(const tw::test::TempDir& dir) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (const char* number = getenv("QSOLE_DOUBLE_BYTE_RUN")) {
        for (const DoubleBytePage& page : kDoubleBytePages)
            if (strcmp(page.number, number) == 0) return &page;
        ADD_FAILURE() << number;
        return nullptr;
    }
    for (const DoubleBytePage& page : kDoubleBytePages) {
        std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        auto run = tw::test::run_program("/proc/self/exe", {filter},
                                         {{"W32_ACP", page.number}, {"QSOLE_DOUBLE_BYTE_RUN", page.number},
                                          {"W32_ROOT", dir.path()}});
        EXPECT_EQ(run.exit_code, 0) << "code page " << page.number << "\n" << run.out << run.err;
    }
    return nullptr;
}

// The statements handed to the host since the last call, taken out of its
// list.
inline std::vector<std::string> TakeStatements(HostRequest* r) {
    std::vector<std::string> out;
    while (r->statementList && r->statementList->first) {
        r->statementList->cursor = r->statementList->first;
        auto* item = static_cast<HostStatement*>(qsvm_ListRemoveCurrent(r->statementList));
        out.push_back(item->text);
        qsvm_HeapFree(r->hostHeap, item->text);
        qsvm_HeapFree(r->hostHeap, item);
    }
    return out;
}

struct DriverFixture : ::testing::Test {
    tw::test::TempDir dir;
    HostHeap* heap = qsvm_HeapCreate("driver test");
    uint32_t objects = qsvm_ObjectsLive();
    long comObjects = com::live_objects();
    HostRequest* r = qsvm_RecordNew(nullptr, heap);

    void SetUp() override {
        oledbsvc_set_test_hooks("");
        ini("");
        OleSyntaxManager::OverrideIniPath(dir.file("qsodb.ini").c_str());
    }
    void TearDown() override {
        if (r->driverObject) send(4);
        EXPECT_EQ(r->driverObject, nullptr);
        qsvm_RecordDelete(r);
        oledbsvc_set_test_hooks("");
        // The thread's last error object is the thread's, not a leak.
        IErrorInfo* left = nullptr;
        if (GetErrorInfo(0, &left) == S_OK && left) left->Release();
        OleSyntaxManager::OverrideIniPath(nullptr);
        EXPECT_EQ(qsvm_ObjectsLive(), objects);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        EXPECT_EQ(qsvm_HeapMisuse(heap), 0u);
        EXPECT_EQ(com::live_objects(), comObjects);
        qsvm_HeapDestroy(heap);
    }
    void ini(const std::string& text) { tw::test::write_file(dir.file("qsodb.ini"), text); }
    int32_t send(int32_t code) {
        r->requestCode = code;
        QS_DB_Rout(r);
        return r->returnCode;
    }
    OleConnection* connection() {
        OleConnection* c = nullptr;
        if (r->driverObject) static_cast<OleTransaction*>(r->driverObject)->GetConnection(&c);
        return c;
    }
    std::string message() const { return r->messageText; }
};
