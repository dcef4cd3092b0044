// SET statements and transactions on a session.

#include <set>

#include "internal.h"
#include "dbserver/rows.h"

namespace dbserver {

bool Session::run_set(const std::vector<std::string>& w, ResultHead& result) {
    auto syntax = [&](const std::string& near) {
        result.failed = true;
        result.messages.push_back(server_message(102, 15, "Incorrect syntax near '" + near + "'."));
        return false;
    };
    if (w.size() < 2) return syntax("set");
    const std::string& opt = w[1];
    std::string value = w.size() > 2 ? w[2] : "";
    auto on_off = [&](bool& flag) {
        if (value == "on") flag = true;
        else if (value == "off") flag = false;
        else return syntax(value.empty() ? opt : value);
        return true;
    };
    bool ignored = false;
    static const std::set<std::string> longer = {"transaction", "identity_insert", "statistics"};
    if (w.size() > 3 && !longer.count(opt)) return syntax(w[3]);
    if (opt == "fmtonly") return on_off(options_.fmtonly);
    if (opt == "noexec") return on_off(options_.noexec);
    if (opt == "parseonly") return on_off(options_.parseonly);
    if (opt == "nocount") return on_off(options_.nocount);
    if (opt == "showplan") return on_off(options_.showplan);
    if (opt == "textsize") {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return syntax(value.empty() ? opt : value);
        long n = std::strtol(value.c_str(), nullptr, 10);
        options_.textsize = n <= 0 ? 4096 : n;
        return true;
    }
    if (opt == "transaction") {
        std::string level;
        for (size_t i = 4; i < w.size(); ++i) level += (level.empty() ? "" : " ") + w[i];
        if (w.size() < 5 || w[2] != "isolation" || w[3] != "level" ||
            (level != "read uncommitted" && level != "read committed" &&
             level != "repeatable read" && level != "serializable"))
            return syntax(w.size() > 4 ? w[4] : opt);
        options_.isolation = level;
        return true;
    }
    if (opt == "rowcount") {
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
            return syntax(value.empty() ? opt : value);
        options_.rowcount = std::strtol(value.c_str(), nullptr, 10);
        return true;
    }
    if (opt == "datefirst" || opt == "lock_timeout" ||
        opt == "deadlock_priority" || opt == "identity_insert" || opt == "statistics")
        return true;
    if (opt == "dateformat") {
        if (value != "mdy" && value != "dmy" && value != "ymd" && value != "ydm" &&
            value != "myd" && value != "dym")
            return syntax(value.empty() ? opt : value);
        options_.dateformat = value;
        return true;
    }
    static const std::set<std::string> flags = {
        "quoted_identifier", "ansi_nulls", "ansi_warnings", "ansi_padding", "ansi_defaults",
        "arithabort", "arithignore", "concat_null_yields_null", "implicit_transactions",
        "xact_abort", "ansi_null_dflt_on", "ansi_null_dflt_off", "cursor_close_on_commit",
        "forceplan", "numeric_roundabort", "nocount", "remote_proc_transactions"};
    if (flags.count(opt)) return on_off(ignored);
    result.failed = true;
    result.messages.push_back(server_message(195, 15, "'" + opt + "' is not a recognized SET option."));
    return false;
}

void Session::run_transaction(const std::vector<std::string>& w, ResultHead& result) {
    const std::string& first = w[0];
    auto fail = [&](int number, const std::string& text) {
        result.messages.push_back(server_message(number, 16, text));
    };
    if (first == "begin") {
        if (trancount_ == 0 && !exec_simple("begin")) {
            bool abort_batch;
            sqlite_failure(result, abort_batch);
            return;
        }
        ++trancount_;
        return;
    }
    if (first == "save") {
        if (trancount_ == 0) {
            fail(628, "Cannot issue SAVE TRANSACTION when there is no active transaction.");
            return;
        }
        if (w.size() > 2) exec_simple(("savepoint " + ident(w[2])).c_str());
        return;
    }
    if (first == "commit") {
        if (trancount_ == 0) {
            fail(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
            return;
        }
        if (trancount_ == 1 && !exec_simple("commit")) {
            bool abort_batch;
            sqlite_failure(result, abort_batch);
            return;
        }
        --trancount_;
        return;
    }
    // rollback [tran[saction]] [name]
    if (trancount_ == 0) {
        fail(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        return;
    }
    size_t name_at = (w.size() > 1 && (w[1] == "tran" || w[1] == "transaction")) ? 2 : 1;
    if (w.size() > name_at && w[name_at] != "work" && w[name_at] != ";") {
        std::string sql = "rollback to " + ident(w[name_at]);
        if (exec_simple(sql.c_str())) return;   // back to a save point
    }
    exec_simple("rollback");
    trancount_ = 0;
}


} // namespace dbserver
