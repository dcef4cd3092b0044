// qsmss's readers of outside SQL text: the exec statements it rewrites
// into a batch of four texts, the OUTPUT scan of a procedure's text and
// the WHERE of a long-value write. The first byte of the input chooses the
// reader, the rest is the text, in a buffer of its own size so that a read
// past its end shows. A rewritten exec must have its DECLARE and its final
// SELECT; the tokens must lie within the text.

#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "mss_blob.h"
#include "mss_rewrite.h"
#include "mss_rpc.h"

namespace {

std::string type_of(const std::string&, const std::string&, const std::string& parameter) {
    return parameter.size() % 2 ? "varchar(20)" : "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text = tw::fuzz::text_of(data + 1, size - 1);
    std::unique_ptr<char[]> buffer(new char[text.size() + 1]);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    const char* p = buffer.get();
    switch (data[0] % 3) {
    case 0: {
        ExecRewrite out;
        if (RewriteExecText(p, type_of, out)) {
            if (out.declareText.rfind("DECLARE ", 0) != 0 || out.resultText.rfind("SELECT ", 0) != 0)
                tw::fuzz::fail("a rewritten batch without its DECLARE or SELECT");
        }
        for (const char* at = p;;) {
            int32_t n = NextExecToken(&at, size % 2 ? "out" : nullptr);
            if (n <= 0) break;
            if (at < p || at + n > p + text.size()) tw::fuzz::fail("a token outside the text");
            at += n;
        }
        break;
    }
    case 1:
        if (ParamDeclaresOutput(p) > 1) tw::fuzz::fail("the scan answers 0 or 1");
        break;
    default: {
        const char* where = FindWhereClause(p);
        if (where && (where < p || where + 6 > p + text.size())) tw::fuzz::fail("a WHERE outside the text");
        break;
    }
    }
    return 0;
}
