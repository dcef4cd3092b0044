/*
 * Reports two events through one source handle and reads the log file back, checking the field
 * order, the joining of strings and the replacement of a line end by a space.
 */
#include <gtest/gtest.h>
#include <string>

#include "test_support.h"
#include "w32/eventlog.h"
#include "w32/system.h"

namespace {

TEST(EventLog, ReportIsOneLineReadBack) {
    HANDLE h = RegisterEventSourceA(nullptr, "TestSource");
    ASSERT_NE(h, nullptr);
    LPCSTR strings[] = {"first", "second\nline"};
    ASSERT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 6864, nullptr, 2, 0, strings, nullptr));
    ASSERT_TRUE(ReportEventA(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_TRUE(DeregisterEventSource(h));

    std::string log = tw::test::read_file(w32::root("eventlog.txt"));
    // The search text starts at the tab after the time stamp, because the time differs from run to
    // run.
    auto first = log.find("\tTestSource\tERROR\t6864\tfirst | second line\n");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("\tTestSource\tINFORMATION\t1\t\n"), std::string::npos) << log;
}

} // namespace
