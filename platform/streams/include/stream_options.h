// An option list that owns its texts, made from name/value pairs, for
// code that hands a plug-in options it did not parse from a text (the
// client tools, tests, benchmarks). The list stays valid while the object
// lives.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "stream_plugin.h"

struct StreamOptions {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<a_opt_pair> pairs;
    a_opt_list list{};

    StreamOptions(std::initializer_list<std::pair<std::string, std::string>> init)
        : texts(init), pairs(texts.size()) {
        for (size_t i = 0; i < texts.size(); ++i)
            pairs[i] = {texts[i].first.data(), texts[i].second.data(), i + 1 < texts.size() ? &pairs[i + 1] : nullptr};
        if (!pairs.empty()) list = {int32_t(pairs.size()), &pairs.front(), &pairs.back()};
    }
    StreamOptions(const StreamOptions&) = delete;
    StreamOptions& operator=(const StreamOptions&) = delete;
};
