// Runs the README's examples, so that they cannot drift from the programs.
//
// A fenced block whose info string is "console test" is a transcript: a
// line beginning with "$ " is a command (a line ending in a backslash goes
// on in the next line), the lines after it are what it prints, standard
// output and standard error together. In the expected lines "..." stands
// for any text, and a line of only "..." for any number of lines. The
// blocks run in the README's order, each command in its own bash, all in
// one empty directory with the built programs first on PATH and a fresh
// stand-in root (W32_ROOT).
//
// The whole round of the synchronization programs is two such blocks, one
// per terminal: "console round server" (scripts/run, the server) and
// "console round" (the commands of the second terminal, one shell, so that
// its exports hold). They run in a directory laid out as a checkout: a
// copy of scripts/run, and build/release/bin holding the built programs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "test_support.h"

namespace {

struct Step {
    int line;            // of the command in the README
    std::string command; // with its continuation lines
    std::vector<std::string> expected;
};

// The steps of the blocks whose info string is "console " and the kind.
std::vector<Step> read_steps(const std::string& file, const std::string& kind = "test") {
    std::ifstream in(file);
    std::vector<Step> steps;
    bool inside = false, continued = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!inside) {
            inside = line == "```console " + kind;
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            inside = false;
            continue;
        }
        if (continued) {
            steps.back().command += "\n" + line;
        } else if (line.rfind("$ ", 0) == 0) {
            steps.push_back({number, line.substr(2), {}});
        } else if (!steps.empty()) {
            steps.back().expected.push_back(line);
            continue;
        } else {
            continue;
        }
        continued = !line.empty() && line.back() == '\\';
    }
    return steps;
}

// A line against its pattern, where "..." stands for any text.
bool line_matches(const std::string& pattern, const std::string& text) {
    size_t star = pattern.find("...");
    if (star == std::string::npos) return pattern == text;
    if (text.compare(0, star, pattern, 0, star) != 0) return false;
    std::string rest = pattern.substr(star + 3);
    for (size_t at = star; at <= text.size(); ++at)
        if (line_matches(rest, text.substr(at))) return true;
    return false;
}

bool lines_match(const std::vector<std::string>& pattern, size_t p, const std::vector<std::string>& text, size_t t) {
    if (p == pattern.size()) return t == text.size();
    if (pattern[p] == "...") {
        for (size_t k = t; k <= text.size(); ++k)
            if (lines_match(pattern, p + 1, text, k)) return true;
        return false;
    }
    return t < text.size() && line_matches(pattern[p], text[t]) && lines_match(pattern, p + 1, text, t + 1);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

TEST(Readme, TranscriptPatterns) {
    const std::vector<std::string> printed = {"loaded OLE from /a/b/qsole.so", "35: returnCode 0", "x", "y"};
    struct Case {
        std::vector<std::string> pattern;
        bool matches;
    } cases[] = {
        {{"loaded OLE from .../qsole.so", "35: returnCode 0", "x", "y"}, true},
        {{"loaded ... from ...", "...", "y"}, true},
        {{"..."}, true},
        {{"loaded OLE from .../qsole.so", "35: returnCode 0", "x"}, false}, // a line too many printed
        {{"loaded OLE from .../qsmss.so", "..."}, false},
        {{"...", "z"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_match(c.pattern, 0, printed, 0), c.matches) << joined(c.pattern);
}

TEST(Readme, ExamplesPrintWhatTheReadmeShows) {
    std::vector<Step> steps = read_steps(TW_README);
    ASSERT_FALSE(steps.empty()) << "no examples marked for testing in " << TW_README;
    tw::test::TempDir session;
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> env = {
        {"W32_ROOT", session.file("w32")},
        {"PATH", tw::test::bin_dir() + ":" + (path ? path : "/usr/bin:/bin")},
    };
    for (const Step& step : steps) {
        auto run = tw::test::run_program("/bin/bash", {"-c", "cd '" + session.path() + "' || exit 99\nexec 2>&1\n" +
                                                                 step.command},
                                         env);
        std::vector<std::string> printed = split_lines(run.out);
        EXPECT_TRUE(lines_match(step.expected, 0, printed, 0))
            << "README.md:" << step.line << ": $ " << step.command << "\nexpected:\n"
            << joined(step.expected) << "printed (exit " << run.exit_code << "):\n"
            << run.out;
    }
}

// The anchor a heading gets: lower case, blanks made hyphens, other
// punctuation dropped.
std::string heading_anchor(const std::string& heading) {
    std::string anchor;
    for (unsigned char c : heading) {
        if (std::isalnum(c) || c == '-' || c == '_') anchor += char(std::tolower(c));
        else if (c == ' ') anchor += '-';
    }
    return anchor;
}

TEST(Readme, EveryLinkWithinTheReadmeNamesAHeading) {
    std::ifstream in(TW_README);
    std::set<std::string> anchors;
    std::vector<std::pair<int, std::string>> links;
    int number = 0;
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (fenced) continue;
        if (line.rfind("#", 0) == 0) {
            size_t text = line.find_first_not_of('#');
            if (text != std::string::npos && line[text] == ' ') anchors.insert(heading_anchor(line.substr(text + 1)));
        }
        for (size_t at = 0; (at = line.find("](#", at)) != std::string::npos;) {
            size_t end = line.find(')', at);
            if (end == std::string::npos) break;
            links.emplace_back(number, line.substr(at + 3, end - at - 3));
            at = end;
        }
    }
    EXPECT_EQ(heading_anchor("twclient: synchronizing a `remote` database"), "twclient-synchronizing-a-remote-database");
    EXPECT_FALSE(links.empty());
    for (const auto& [line, target] : links)
        EXPECT_TRUE(anchors.count(target)) << "README.md:" << line << ": no heading for #" << target;
}

// The round as the README tells it: the server in one terminal, the other
// commands in a second one. The README's port is the default, 6210; the
// round runs on a free port, which takes its place in what is expected.
TEST(Readme, TheWholeRoundRunsAsWritten) {
    std::vector<Step> server = read_steps(TW_README, "round server");
    std::vector<Step> commands = read_steps(TW_README, "round");
    ASSERT_EQ(server.size(), 1u);
    ASSERT_EQ(server[0].command, "scripts/run");
    ASSERT_FALSE(commands.empty());
    std::string port = std::to_string(tw::test::free_loopback_port());
    for (Step& step : commands)
        for (std::string& line : step.expected)
            for (size_t at; (at = line.find("port 6210")) != std::string::npos;) line.replace(at, 9, "port " + port);

    namespace fs = std::filesystem;
    tw::test::TempDir checkout;
    fs::create_directories(checkout.file("scripts"));
    fs::create_directories(checkout.file("build/release"));
    fs::copy_file(TW_SOURCE_DIR "/scripts/run", checkout.file("scripts/run"));
    fs::create_directory_symlink(tw::test::bin_dir(), checkout.file("build/release/bin"));
    // Both terminals: the system's PATH only, no stand-in root of the
    // test's, the free port.
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"}, {"W32_ROOT", ""}, {"TNSOCK_PORT", port}, {"TW_PREBUILT", "1"}};

    tw::test::Process terminal1("/bin/bash", {checkout.file("scripts/run")}, env);
    ASSERT_TRUE(terminal1.wait_for_output("Worker thread is waiting for connections."))
        << terminal1.out() << terminal1.err();

    // Terminal 2: each command after a marker line, so that its output can
    // be told from the next one's.
    const std::string marker = "@@ step ";
    std::string script = "cd '" + checkout.path() + "' || exit 99\nexec 2>&1\n";
    for (size_t k = 0; k < commands.size(); ++k)
        script += "echo '" + marker + std::to_string(k) + "'\n" + commands[k].command + "\n";
    auto terminal2 = tw::test::run_program("/bin/bash", {"-c", script}, env);
    std::vector<std::string> lines = split_lines(terminal2.out);
    size_t at = 0;
    for (size_t k = 0; k < commands.size(); ++k) {
        const Step& step = commands[k];
        std::vector<std::string> printed;
        while (at < lines.size() && lines[at] != marker + std::to_string(k)) ++at;
        ASSERT_LT(at, lines.size()) << "README.md:" << step.line << " never ran:\n" << terminal2.out;
        for (++at; at < lines.size() && lines[at].rfind(marker, 0) != 0; ++at) printed.push_back(lines[at]);
        EXPECT_TRUE(lines_match(step.expected, 0, printed, 0))
            << "README.md:" << step.line << ": $ " << step.command << "\nexpected:\n"
            << joined(step.expected) << "printed:\n"
            << joined(printed);
    }
    EXPECT_EQ(terminal2.exit_code, 0) << terminal2.out;

    // twhalt stopped the server, which ends with 0 and shows what the
    // README says.
    EXPECT_EQ(terminal1.finish(), 0) << terminal1.out() << terminal1.err();
    std::vector<std::string> shown = split_lines(terminal1.out() + terminal1.err());
    EXPECT_TRUE(lines_match(server[0].expected, 0, shown, 0))
        << "README.md:" << server[0].line << ": $ scripts/run\nexpected:\n"
        << joined(server[0].expected) << "printed:\n"
        << joined(shown);
}

} // namespace
