// The frame of the extended-attribute catalog's tests: a record connected
// through the provider to a SQLite file of the test's own, the shipped
// qsodb.ini (with keys a test adds), the statements the driver hands to the
// host, and what the file itself holds, read with SQLite beside the driver.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "driver_test_support.h"
#include "ole_syntax_manager.h"
#include "qsvm/host.h"
#include "sqlite_rows.h"
#include "test_support.h"

struct CatalogFixture : DriverFixture {
    uint32_t violations = qsvm_SqlTextViolations();
    std::string database = "catalog.db";

    void SetUp() override {
        DriverFixture::SetUp();
        syntax("");
    }
    void TearDown() override {
        Statements();
        EXPECT_EQ(qsvm_SqlTextViolations(), violations) << "a write passed the room the host keeps";
        DriverFixture::TearDown();
    }
    // The shipped syntax file with lines ("key=value\n" each) added to its
    // SQLite section, in place of the shipped lines of their keys.
    void syntax(const std::string& sqliteKeys) {
        std::string text = tw::test::read_file(QSODB_INI);
        for (size_t at = 0; at < sqliteKeys.size();) {
            size_t end = sqliteKeys.find('\n', at);
            std::string key = "\n" + sqliteKeys.substr(at, sqliteKeys.find('=', at) - at + 1);
            if (size_t shipped = text.find(key); shipped != std::string::npos)
                text.erase(shipped + 1, text.find('\n', shipped + 1) - shipped);
            at = end == std::string::npos ? sqliteKeys.size() : end + 1;
        }
        size_t section = text.find("[SQLite]\n");
        text.insert(section + 9, sqliteKeys);
        ini(text);
    }
    std::string path() const { return dir.file(database); }
    int32_t connect(const std::string& more = "") {
        std::string parameters = "PROVIDER=TWSQLite,datasource='" + path() + "'";
        if (!more.empty()) parameters += "," + more;
        qsvm_RecordSetText(r, &r->connectParameters, parameters.c_str());
        int32_t code = send(35);
        return code ? code : send(3);
    }
    void reconnect(const std::string& more = "") {
        send(4);
        ASSERT_EQ(connect(more), 0) << message();
    }
    OleSyntaxManager* manager() { return connection()->GetSyntaxManager(); }
    HRESULT create() { return manager()->CreateCatalogTables(); }
    int32_t send(int32_t code, std::initializer_list<intptr_t> args = {}) {
        memset(r->requestArgs, 0, sizeof r->requestArgs);
        size_t i = 0;
        for (intptr_t a : args) r->requestArgs[i++] = a;
        return DriverFixture::send(code);
    }
    // Runs a statement through the driver, as the host runs one.
    int32_t run(const std::string& text) {
        qsvm_RecordSetText(r, &r->statementText, text.c_str());
        return send(26);
    }
    std::vector<std::string> Statements() { return TakeStatements(r); }
    // Runs statements handed over, as the host would.
    void run(const std::vector<std::string>& statements) {
        for (const std::string& s : statements) EXPECT_EQ(run(s), 0) << s << ": " << message();
    }
    // The rows of a query on the file, each value as SQLite's text ("NULL"
    // for a null), values joined by "|".
    std::vector<std::string> rows(const std::string& sql) const { return tw::test::rows_of(path(), sql); }
    size_t count(const std::string& table) const {
        std::vector<std::string> n = rows("select count(*) from " + table);
        return n.empty() ? 0 : std::stoul(n[0]);
    }
};
