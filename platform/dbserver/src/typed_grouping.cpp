// The dialect's rule of grouped queries (typed_grouping.h). Each
// expression is looked at once, bottom up: its signature (what it
// computes, its columns by what they read) is matched with the GROUP BY
// terms', so that an expression grouped by as a whole may name columns
// that are not; the tree's depth is bounded where it is read.
#include "typed_grouping.h"

#include <cstdint>
#include <set>

#include "internal.h"

namespace dbserver::typed {

namespace {

bool aggregate_call(const Node* x) {
    if (x->kind != Node::Call) return false;
    const std::string& n = x->text;
    if (n == "count" || n == "sum" || n == "avg" || n == "total" || n == "group_concat") return true;
    return (n == "min" || n == "max") && x->args.size() <= 1;
}

// Whether an expression holds an aggregate of its own query.
bool has_aggregate(const Node* x) {
    if (!x || x->kind == Node::Subquery) return false;
    if (aggregate_call(x)) return true;
    for (const Node* k : x->kids)
        if (has_aggregate(k)) return true;
    return false;
}

} // namespace

std::string read_by(const SourceColumn* c) { return "C" + std::to_string(reinterpret_cast<std::uintptr_t>(c)); }

namespace {

class Walk {
public:
    Walk(const GroupingScope& scope, const std::set<std::string>& keys) : scope_(scope), keys_(keys) {}

    // The signature of an expression; with checking, the first column of
    // the query's own that it names outside an aggregate and outside an
    // expression grouped by, into bad.
    std::string visit(const Node* x, bool checking, const SourceColumn*& bad) const {
        if (!x) return "";
        if (x->kind == Node::Paren && x->a) return visit(x->a, checking, bad);
        if (x->kind == Node::Subquery) return "Q" + std::to_string(x->begin);
        if (x->kind == Node::Column) {
            const std::string sig = column_signature(x);
            if (checking && !bad && x->column && scope_.own.count(x->column) && !keys_.count(sig)) bad = x->column;
            return sig;
        }
        const SourceColumn* before = bad;
        const bool inside = checking && !aggregate_call(x);
        std::string sig = std::to_string(static_cast<int>(x->kind)) + ":" + x->text + x->unary + x->type_name;
        for (typing::Op o : x->ops) sig += typing::op_name(o);
        sig += "(";
        for (const Node* k : x->kids) sig += visit(k, inside, bad) + ",";
        sig += ")";
        if (keys_.count(sig)) bad = before;
        return sig;
    }

    static std::string column_signature(const Node* x) {
        if (x->column) return read_by(x->column);
        std::string sig = "N";
        for (const std::string& p : x->parts) sig += p + ".";
        return sig;
    }

private:
    const GroupingScope& scope_;
    const std::set<std::string>& keys_;
};

Message invalid(int number, const std::string& column, const char* where, bool grouped_by) {
    const std::string head = number >= 8126 ? "Column name '" : "Column '";
    return server_message(number, 16, head + column + "' is invalid in " + where + " because it is not contained in " +
                                          (grouped_by ? "either an aggregate function or the GROUP BY clause."
                                                      : "an aggregate function and there is no GROUP BY clause."));
}

// An ORDER BY term that names an item of the select list.
bool names_item(const Node* t, const Core& core) {
    if (t->kind != Node::Column || t->parts.size() != 1) return false;
    for (const SelectItem& it : core.items)
        if (it.aliased && lowered(it.alias) == t->parts[0]) return true;
    return false;
}

} // namespace

bool grouped(const Core& core, const std::vector<Node*>& order) {
    if (!core.group.empty() || has_aggregate(core.having)) return true;
    for (const SelectItem& it : core.items)
        if (it.item && has_aggregate(it.item->a)) return true;
    for (const Node* t : order)
        if (has_aggregate(t)) return true;
    return false;
}

Message check_grouping(const Core& core, const std::vector<Node*>& order, const GroupingScope& scope) {
    const bool grouped_by = !core.group.empty();
    if (!grouped(core, order)) return {};
    std::set<std::string> keys;
    Walk walk(scope, keys);
    const SourceColumn* bad = nullptr;
    for (const Node* g : core.group) keys.insert(walk.visit(g, false, bad));
    for (const SelectItem& it : core.items) {
        if (it.kind == SelectItem::Expression && it.item) walk.visit(it.item->a, true, bad);
        if (it.kind != SelectItem::Expression)
            for (const SourceColumn* c : scope.starred(it))
                if (!bad && scope.own.count(c) && !keys.count(read_by(c))) bad = c;
        if (bad) return invalid(grouped_by ? 8120 : 8118, scope.shown(bad), "the select list", grouped_by);
    }
    walk.visit(core.having, true, bad);
    if (bad) return invalid(grouped_by ? 8121 : 8119, scope.shown(bad), "the HAVING clause", grouped_by);
    for (const Node* t : order) {
        if (t && !names_item(t, core)) walk.visit(t, true, bad);
        if (bad) return invalid(grouped_by ? 8127 : 8126, scope.shown(bad), "the ORDER BY clause", grouped_by);
    }
    return {};
}

} // namespace dbserver::typed
