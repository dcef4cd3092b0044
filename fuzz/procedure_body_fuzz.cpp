// The embedded server's procedural texts, without a server: the input is a
// batch or a procedure's text. It is split into statements and read into
// blocks and conditions (every node must name a statement of the batch, in
// order, and an IF must have its branch); each statement is read as a
// DECLARE list, a SET of a variable, a SELECT that assigns variables (the
// select left must be no longer than the statement), a DROP PROCEDURE and
// a WAITFOR time; the whole text is read as a CREATE PROCEDURE header,
// whose body must lie within the text.

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "procedure_text.h"

namespace {

void check(const std::vector<dbserver::Node>& nodes, size_t count, size_t& last) {
    for (const dbserver::Node& node : nodes) {
        if (node.kind != dbserver::Node::Block) {
            if (node.statement >= count) tw::fuzz::fail("a node names no statement of the batch");
            if (node.statement < last && last != 0) tw::fuzz::fail("nodes out of order");
            last = node.statement;
        }
        if (node.kind == dbserver::Node::If && (node.children.empty() || node.children.size() > 2))
            tw::fuzz::fail("an IF without its branch");
        check(node.children, count, last);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = tw::fuzz::text_of(data, size);
    const std::vector<dbserver::Statement> statements = dbserver::split_batch(text);
    std::vector<dbserver::Node> nodes;
    dbserver::Message error;
    if (dbserver::build_nodes(statements, nodes, error)) {
        size_t last = 0;
        check(nodes, statements.size(), last);
    } else if (error.number == 0) {
        tw::fuzz::fail("a batch refused without the server's message");
    }
    (void)dbserver::unterminated_comment(text);
    for (const dbserver::Statement& s : statements) {
        std::vector<dbserver::Declaration> declared;
        (void)dbserver::parse_declare(s, declared, error);
        std::string variable, expression, select;
        (void)dbserver::set_variable(s, variable, expression);
        std::vector<std::string> assigned;
        if (dbserver::select_assignments(s, assigned, select, error) && select.size() > s.text.size())
            tw::fuzz::fail("an assigning select grew");
        std::vector<std::string> names;
        (void)dbserver::parse_drop_procedure(s, names);
        (void)dbserver::if_condition(s);
        for (size_t k = 0; k < s.tokens.size(); ++k) {
            long ms = 0;
            if (s.tokens[k].kind == dbserver::Tok::String && dbserver::waitfor_time(s.token(k), ms) &&
                (ms < 0 || ms >= 86400000L))
                tw::fuzz::fail("a WAITFOR time outside a day");
        }
    }
    dbserver::ProcedureDefinition definition;
    if (dbserver::parse_procedure_definition(text, definition, error) && definition.body > text.size())
        tw::fuzz::fail("a procedure's body outside its text");
    return 0;
}
