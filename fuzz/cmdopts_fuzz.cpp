// A program's command string as the shell takes it: split into words,
// then the common options taken out, with @name expansion.
//
// The input is three lines: the command string, and the values of the
// environment variables fz1 and fz2, which the command may name as @fz1
// and @fz2. Only these two names are expanded (any other @ word would
// read a file); each value may name either, itself included, which the
// expansion must stop.

#include <strings.h>

#include <cstring>

#include "app_shell.h"
#include "cmdopts.h"
#include "fuzz_support.h"
#include "mem.h"

namespace {

// The words of a command string as the shell splits them.
std::vector<std::string> command_words(const std::string& command) {
    std::string copy = command;
    char** vector = nullptr;
    int count = cmdline_split(copy.data(), "prog", &vector);
    std::vector<std::string> words;
    for (int i = 1; i < count; ++i) words.emplace_back(vector[i]);
    cmdline_free(vector);
    return words;
}

std::vector<std::string> expansion_words(const std::string& text) {
    std::vector<char*> words(size_t(cmdopts_split_words(text.c_str(), nullptr)));
    cmdopts_split_words(text.c_str(), words.data());
    std::vector<std::string> out;
    for (char* w : words) {
        out.emplace_back(w ? w : "");
        mem_free(w);
    }
    return out;
}

// Every @ word names one of the allowed variables.
bool names_only(const std::vector<std::string>& words, std::initializer_list<const char*> allowed) {
    for (const std::string& w : words) {
        if (w.empty() || w[0] != '@') continue;
        bool known = false;
        for (const char* name : allowed) known = known || strcasecmp(w.c_str() + 1, name) == 0;
        if (!known) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines = tw::fuzz::pieces_of(data, size, '\n');
    lines.resize(3);
    const std::string& command = lines[0];
    for (const auto& words : {command_words(command), expansion_words(lines[1]), expansion_words(lines[2])})
        if (!names_only(words, {"fz1", "fz2"})) return -1;
    setenv("fz1", lines[1].c_str(), 1);
    setenv("fz2", lines[2].c_str(), 1);

    std::string service_check = command;
    if (cmdline_after_word0(service_check.data()) > service_check.data() + service_check.size())
        tw::fuzz::fail("the rest of the command line starts past its end");

    std::string text = command;
    char** vector = nullptr;
    int argc = cmdline_split(text.data(), "prog", &vector);
    char** argv = vector;
    a_common_opts* opts = cmdopts_parse(&argc, &argv);
    if (!opts) tw::fuzz::fail("no options record");
    if (argc < 1 || argv[argc] != nullptr) tw::fuzz::fail("the kept words do not end with a null entry");
    for (int i = 0; i < argc; ++i)
        if (!argv[i]) tw::fuzz::fail("a kept word is null");
    if (opts->logFileName) (void)std::strlen(opts->logFileName);
    if (opts->stopFileName) (void)std::strlen(opts->stopFileName);
    cmdopts_free(opts);
    cmdline_free(vector);

    parse_size(lines[1].c_str());
    parse_duration(lines[2].c_str());
    return 0;
}
