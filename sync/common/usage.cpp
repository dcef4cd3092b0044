// The usage text assembled from the program's usage ids.

#include <cstring>

#include "app_data.h"
#include "cmdopts.h"
#include "lang.h"
#include "mem.h"
#include "msg_format.h"

namespace {
constexpr uint32_t kUsageSize = 4096;
}

void usage_show(const char* word) {
    char* text = static_cast<char*>(mem_alloc(kUsageSize));
    if (!text) {
        usage_show_text("Not enough memory");
        return;
    }
    text[0] = 0;
    uint32_t used = 0;
    // Every piece is formatted and cut at the end of the text. Pieces take
    // their arguments from arrays, so a stray placeholder never reads an
    // argument that is not there.
    auto append_id = [&](uint16_t id, const char* argument) {
        const char* strings[] = {argument};
        used += msg_format_id_strings(id, text + used, kUsageSize - used, argument ? strings : nullptr);
    };
    auto append = [&](const char* piece) { used += msg_sformat(text + used, kUsageSize - used, piece); };
    if (word) {
        append_id(7915, word);
        append("\r\n\r\n");
    }
    append_id(app_usage_title_id, app_program_name);
    for (const uint16_t* id = app_usage_ids; *id; ++id) {
        append_id(*id, nullptr);
        append("\r\n");
    }
    usage_show_text(text);
    mem_free(text);
}
