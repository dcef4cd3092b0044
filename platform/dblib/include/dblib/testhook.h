// Hooks for tests of code that talks to the embedded SQL server: messages,
// errors and delays injected into the next batch, another version text,
// and the log of the batches the servers received (passwords hidden).
#pragma once

#include <string>
#include <vector>

namespace dblib::test {

#define DBLIB_TEST_API __attribute__((visibility("default")))

struct LoggedBatch {
    std::string server;
    std::string database;
    std::string login;
    std::string text;
};

// The next batch any session of the server receives answers with this
// message too (delivered with the batch's first result).
DBLIB_TEST_API void inject_message(const std::string& server, int number, int severity,
                                   const std::string& text);
// The server waits this long before it answers the next batch; a cancel
// ends the wait.
DBLIB_TEST_API void inject_delay(const std::string& server, int milliseconds);
// The next dbsqlexec or dbsqlok of any connection raises this library
// error through the error handler. A handler answer of INT_CONTINUE to a
// time-out (SQLETIME) lets the batch go on; every other answer fails it.
DBLIB_TEST_API void inject_error(int number, int severity, const std::string& text);
// The server's @@version text and version numbers; empty restores ours.
DBLIB_TEST_API void set_version_text(const std::string& server, const std::string& text);

DBLIB_TEST_API std::vector<LoggedBatch> batch_log();
DBLIB_TEST_API void clear_batch_log();
// Drops every injection and override and clears the log.
DBLIB_TEST_API void reset();

} // namespace dblib::test
