// List values of qsodb.ini: the input is one value, split as a name list
// (functions, default values) and as the delete rules of
// ForeignKeyDeleteRule. Every name is a piece of the value, the list never
// holds an empty name, and each delete rule's word lies within its label.

#include "fuzz_support.h"
#include "ole_syntax_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value = tw::fuzz::text_of(data, size);
    for (const std::string& name : SplitNameList(value)) {
        if (name.empty()) tw::fuzz::fail("an empty name in the list");
        if (value.find(name) == std::string::npos) tw::fuzz::fail("a name that is not in the value");
    }
    std::vector<std::string> labels, words;
    if (ParseDeleteRules(value, &labels, &words)) {
        if (labels.size() != words.size()) tw::fuzz::fail("rules and words do not pair");
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i].empty() || words[i].size() > 129) tw::fuzz::fail("a rule word out of bounds");
            if (labels[i].find(words[i]) == std::string::npos) tw::fuzz::fail("a word not in its label");
        }
    }
    return 0;
}
