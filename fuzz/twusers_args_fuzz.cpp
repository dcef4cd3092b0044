// twusers' command line as outside input: the bytes, cut into words at
// NUL bytes, are parsed as the command words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "users_args.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::fuzz::use_temp_root();
    setenv("SQLLOCALE", "Language=us_english", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"twusers"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i]) {
            word += char(data[i]);
        } else {
            words.push_back(word);
            word.clear();
        }
    }
    if (!word.empty() && words.size() < 64) words.push_back(word);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    a_common_opts opts{};
    int bad = 0;
    a_engine_parms* parms = users_parse_args(int(words.size()), argv.data(), &opts, &bad);
    if (!parms && (bad < 0 || bad > int(words.size()))) tw::fuzz::fail("the offending word is not a word");
    users_free_settings(parms);
    return 0;
}
