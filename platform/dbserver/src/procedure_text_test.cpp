// The server's procedural texts read without a server: blocks and
// conditions, declarations, assigning selects, procedure headers and
// WAITFOR times, and the statements they must not mistake.
// SUCCEED and FAIL are the library's result values here.
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1
#include <gtest/gtest.h>

#include "procedure_text.h"

namespace {

using namespace dbserver;

// The nodes of a batch as text: P plain, B(...) a block, I(...) an IF
// with its branches, each with the index of its statement.
std::string Shape(const std::vector<Node>& nodes) {
    std::string out;
    for (const Node& n : nodes) {
        if (!out.empty()) out += " ";
        if (n.kind == Node::Plain) out += "P" + std::to_string(n.statement);
        else out += std::string(n.kind == Node::Block ? "B" : "I") + std::to_string(n.statement) + "(" + Shape(n.children) + ")";
    }
    return out;
}

TEST(ProcedureText, BlocksAndConditions) {
    struct Case {
        const char* batch;
        const char* shape;   // or the message number when refused
        int refused;
    } cases[] = {
        {"select 1 select 2", "P0 P1", 0},
        {"if @a = 1 select 1 else select 2", "I0(P1 P3)", 0},
        {"if @a = 1 begin select 1 select 2 end else if @b = 2 select 3", "I0(B1(P2 P3) I6(P7))", 0},
        {"select case when 1 = 1 then 'a' else 'b' end select 2", "P0 P1", 0},
        {"drop table if exists t create table if not exists t (a int)", "P0 P1", 0},
        {"begin tran insert t values (1) commit tran", "P0 P1 P2", 0},
        {"select 1 -- only a comment follows\n; /* nothing */", "P0 P1", 0},
        {"begin select 1", "", 102},
        {"select 1 end", "", 156},
        {"else select 1", "", 156},
        {"if 1 = 1", "", 102},
        {"if", "", 102},
        {"if 1 = 1 select 1 else", "", 102},
        {"begin select 1 end end", "", 156},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        std::string batch = c.batch;
        std::vector<Statement> statements = split_batch(batch);
        std::vector<Node> nodes;
        Message error;
        bool read = build_nodes(statements, nodes, error);
        EXPECT_EQ(read, c.refused == 0);
        if (read) {
            EXPECT_EQ(Shape(nodes), c.shape);
        } else {
            EXPECT_EQ(error.number, c.refused);
        }
    }
}

TEST(ProcedureText, DeclarationsAndAssignments) {
    struct Case {
        const char* statement;
        const char* read;   // name:type;... or the message number
    } declares[] = {
        {"declare @a int, @b varchar(20), @c as decimal(10,2)", "@a:56;@b:39;@c:106;"},
        {"declare @a nosuchtype", "2715"},
        {"declare a int", "102"},
        {"declare @a int @b int", "102"},
        {"declare", "102"},
        {"-- a statement of only a comment", "102"},
    };
    for (const Case& c : declares) {
        SCOPED_TRACE(c.statement);
        std::string text = c.statement;
        std::vector<Statement> statements = split_batch(text);
        ASSERT_EQ(statements.size(), 1u);
        std::vector<Declaration> out;
        Message error;
        std::string read;
        if (parse_declare(statements[0], out, error)) {
            for (const Declaration& d : out) read += d.name + ":" + std::to_string(d.type.type) + ";";
        } else {
            read = std::to_string(error.number);
        }
        EXPECT_EQ(read, c.read);
    }
    struct Select {
        const char* statement;
        bool assigns;
        const char* select;   // or the message number
    } selects[] = {
        {"select @a = 1, @b = x from t where y = @c", true, "select  1,  x from t where y = @c"},
        {"select @a = (select max(x) from t), @b = 2", true, "select  (select max(x) from t),  2"},
        {"select @a, @b from t", false, ""},
        {"select x from t where @a = 1", false, ""},
        {"select @a = 1, 2", false, "141"},
        {"select @@rowcount = 1", false, ""},
    };
    for (const Select& c : selects) {
        SCOPED_TRACE(c.statement);
        std::string text = c.statement;
        std::vector<Statement> statements = split_batch(text);
        std::vector<std::string> variables;
        std::string select;
        Message error;
        EXPECT_EQ(select_assignments(statements[0], variables, select, error), c.assigns);
        EXPECT_EQ(c.assigns ? select : error.number ? std::to_string(error.number) : "", c.select);
    }
}

TEST(ProcedureText, ProcedureHeaders) {
    struct Case {
        const char* text;
        const char* read;   // owner.name (params) body, or the message number
    } cases[] = {
        {"create procedure p as select 1", ".p () select 1"},
        {"create proc dbo.p;1 (@a int = -5 out, @b varchar(10) varying = 'x', @c money = null) with recompile as return",
         "dbo.p (@a:56=-5 out,@b:39='x',@c:60=null) return"},
        {"CREATE PROCEDURE [my proc] @a int OUTPUT AS\nselect @a", ".my proc (@a:56 out) select @a"},
        {"create procedure p @a int select 1", "102"},
        {"create procedure p @a int, @A int as select 1", "2739"},
        {"create procedure p @a nosuchtype as select 1", "2715"},
        {"create procedure p @a int = @b as select 1", "102"},
        {"create procedure as select 1", "102"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProcedureDefinition d;
        Message error;
        std::string read;
        if (parse_procedure_definition(c.text, d, error)) {
            read = d.owner + "." + d.name + " (";
            for (size_t k = 0; k < d.parameters.size(); ++k) {
                const ProcedureParameter& p = d.parameters[k];
                read += (k ? "," : "") + p.name + ":" + std::to_string(p.type.type) +
                        (p.has_default ? "=" + p.default_text : "") + (p.output ? " out" : "");
            }
            read += ") " + std::string(c.text).substr(d.body + 1);
        } else {
            read = std::to_string(error.number);
        }
        EXPECT_EQ(read, c.read);
    }
}

TEST(ProcedureText, WaitforTimes) {
    struct Case {
        const char* quoted;
        long ms;   // -1: refused
    } cases[] = {
        {"'00:00:01'", 1000}, {"'00:00:00.3'", 300}, {"'1:02'", 3720000}, {"'23:59:59.999'", 86399999},
        {"'24:00'", -1},      {"'soon'", -1},        {"'00:60'", -1},     {"'1'", -1},
        {"'00:00:01.'", -1},  {"''", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        long ms = -1;
        EXPECT_EQ(waitfor_time(c.quoted, ms), c.ms >= 0);
        if (c.ms >= 0) {
            EXPECT_EQ(ms, c.ms);
        }
    }
}

// Where a batch's statements end: at a semicolon outside parentheses, or
// where a word begins another, unless that word goes on with the one before.
TEST(ProcedureText, ABatchIsSplitWhereAStatementBegins) {
    const struct {
        const char* batch;
        const char* statements;   // their texts, blanks trimmed, joined by |
    } cases[] = {
        {"select 1 select 2; select 3", "select 1|select 2|select 3"},
        {"drop table if exists t create table if not exists u (a int)",
         "drop table if exists t|create table if not exists u (a int)"},
        {"select 1 union all select 2 except select 3 intersect select 4 insert t select 5",
         "select 1 union all select 2 except select 3 intersect select 4|insert t select 5"},
        {"insert t values (1) select 2", "insert t values (1)|select 2"},
        {"select x from t where exists (select 1) and y in (select 2)",
         "select x from t where exists (select 1) and y in (select 2)"},
        {"update t set a = 1 set nocount on", "update t set a = 1|set nocount on"},
        {"create table t (a int references u on delete cascade on update no action) delete t",
         "create table t (a int references u on delete cascade on update no action)|delete t"},
        {"set rowcount 1 update t set a = 1", "set rowcount 1|update t set a = 1"},
        {"grant select, insert, update, delete, execute on t to u revoke create table, drop from u",
         "grant select, insert, update, delete, execute on t to u|revoke create table, drop from u"},
        {"alter table t drop column a alter table t add b int", "alter table t drop column a|alter table t add b int"},
        {"select case when a = 1 then 2 else 3 end from t if 1 = 1 print 'x' else print 'y'",
         "select case when a = 1 then 2 else 3 end from t|if 1 = 1|print 'x'|else|print 'y'"},
        {"create view v as select 1; select 2", "create view v as select 1|select 2"},
        {"create trigger tr on t for insert as begin select case when 1 = 1 then 1 end end select 2",
         "create trigger tr on t for insert as begin select case when 1 = 1 then 1 end end|select 2"},
        {"create procedure p as select 1 select 2", "create procedure p as select 1 select 2"},
        {"SELECT 1 Select 2 ExEc p", "SELECT 1|Select 2|ExEc p"},
        {"select abcdefghijklmnopselect 1 select 2", "select abcdefghijklmnopselect 1|select 2"},
    };
    // Each word that begins a statement, in any case, and some that do not.
    for (const char* word : {"if", "set", "use", "end", "drop", "dump", "exec", "save", "else", "alter", "begin",
                             "grant", "print", "commit", "create", "delete", "insert", "return", "revoke", "select",
                             "update", "declare", "execute", "setuser", "waitfor", "rollback", "truncate",
                             "raiserror", "checkpoint", "CheckPoint", "SELECT"}) {
        const std::string batch = std::string("select 1 ") + word + " x";
        EXPECT_EQ(split_batch(batch).size(), 2u) << batch;
    }
    for (const char* word : {"from", "where", "values", "union", "case", "table", "proc", "trigger", "procedure",
                             "ends", "selects", "@select"}) {
        const std::string batch = std::string("select 1 ") + word + " x";
        EXPECT_EQ(split_batch(batch).size(), 1u) << batch;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.batch);
        const std::string batch = c.batch;
        std::string joined;
        for (const Statement& s : split_batch(batch)) {
            std::string_view text = s.text;
            while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
            while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
            joined += (joined.empty() ? "" : "|") + std::string(text);
        }
        EXPECT_EQ(joined, c.statements);
    }
}

} // namespace
