// What one statement may read and write, as the server resolved it: the
// authorizer allows SQLite nothing else. The objects the statement names
// are found by the resolver (resolve.h); the views among them, and the
// triggers of its tables, reach further by their stored definitions,
// which the server wrote when they were made, and so do the views and
// triggers those name in turn. A view or trigger acts for its owner (a
// trigger for its table's, a temporary one for the user who made it) only
// when it is one of these: never because SQLite reports a name.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace dbserver {

struct StatementReach {
    // SQLite's schema and name of an object.
    using Key = std::pair<std::string, std::string>;
    // A key the authorizer looks for, in the text SQLite gives it.
    using KeyView = std::pair<std::string_view, std::string_view>;
    // Keys in the order of their schemas, then their names, found by
    // either form of key.
    struct KeyLess {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return KeyView(a.first, a.second) < KeyView(b.first, b.second);
        }
    };
    using Keys = std::set<Key, KeyLess>;
    // The objects the statement names.
    Keys named;
    // The objects its views and triggers name.
    Keys through;
    // A view or trigger SQLite may expand or fire for the statement, by
    // its schema and stored name.
    struct Agent {
        int owner = 0;      // the user it acts for
        // The server's trigger that stamps a table's rows: that table's
        // stored name (it writes that table's column only).
        std::string stamps;
        std::string column;
        // The server's trigger that checks a new row's numbered identity
        // against its declared type: that table's stored name (it reads
        // that table's new row only, and writes nothing).
        std::string checks;
        // What its definition names, and the names it gives queries of its
        // own (WITH, lower-cased), which SQLite reports for what they read.
        Keys names;
        std::set<std::string, std::less<>> queries;
    };
    std::map<Key, Agent, KeyLess> agents;
    // The names the statement gives queries of its own, lower-cased.
    std::set<std::string, std::less<>> queries;

    bool has(const std::string& schema, const std::string& name) const {
        return named.count({schema, name}) > 0;
    }
};

} // namespace dbserver
