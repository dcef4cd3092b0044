// The statements that carry passwords to the server are built without
// leaving a copy behind: every block given back while a statement is built
// and sent is looked at for the password. The program's own operator new
// and delete do the looking, so it is a program of its own.
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "mss_security.h"
#include "qsvm/host.h"
#include "qsvm/qsvm.h"

namespace {

std::atomic<bool> g_watching{false};
const char* g_secret = nullptr;
std::atomic<int> g_leftBehind{0};

void Look(void* block) {
    if (!block || !g_watching.load()) return;
    const size_t size = malloc_usable_size(block);
    if (memmem(block, size, g_secret, strlen(g_secret))) ++g_leftBehind;
}

// Every block is handed out cleared: a block malloc gives again may still
// hold what the test itself wrote there (a trace with the expected text),
// which must not be taken for a copy the driver left.
void* Clear(void* block) {
    if (block) memset(block, 0, malloc_usable_size(block));
    return block;
}

void* Allocate(size_t size) {
    void* block = Clear(malloc(size ? size : 1));
    if (!block) throw std::bad_alloc();
    return block;
}

} // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Clear(malloc(size ? size : 1)); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Clear(malloc(size ? size : 1)); }
void operator delete(void* block) noexcept {
    Look(block);
    free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }

namespace {

class SecretText : public ::testing::Test {
protected:
    void SetUp() override {
        heap_ = qsvm_HeapCreate("secret text");
        r_ = qsvm_RecordNew(nullptr, heap_);
    }
    void TearDown() override {
        qsvm_RecordDelete(r_);
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap_), 0u);
        qsvm_HeapDestroy(heap_);
    }
    // Watches the blocks given back for the secret until Stop.
    void Watch(const char* secret) {
        g_secret = secret;
        g_leftBehind = 0;
        g_watching = true;
    }
    int Stop() {
        g_watching = false;
        return g_leftBehind.load();
    }

    HostHeap* heap_ = nullptr;
    HostRequest* r_ = nullptr;
};

// A password and a new one in a procedure call, quotes doubled, and a
// password alone as a literal; the caller wipes the text once it is sent.
TEST_F(SecretText, NoCopyOfAPasswordIsLeftBehind) {
    struct Case {
        const char* seen;   // a piece of the password, the same quoted or not
        std::string (*build)(HostRequest*);
        const char* expected;
    } const cases[] = {
        {"word-of-some-length",
         [](HostRequest* r) {
             return MssProcedureCall(r, "sp_password",
                                     {"Secret-pass'word-of-some-length", "Other-pass''word-again", "a_login"});
         },
         "sp_password 'Secret-pass''word-of-some-length', 'Other-pass''''word-again', 'a_login'"},
        {"word-again",
         [](HostRequest* r) {
             return MssProcedureCall(r, "sp_addlogin", {"a_login", "Other-pass''word-again", nullptr});
         },
         "sp_addlogin 'a_login', 'Other-pass''''word-again', NULL"},
        {"Lone-secret-password-text",
         [](HostRequest* r) { return MssLiteral(r, "Lone-secret-password-text"); }, "'Lone-secret-password-text'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Watch(c.seen);
        bool built = false;
        {
            std::string text = c.build(r_);
            built = text == c.expected;
            explicit_bzero(text.data(), text.size());
        }
        EXPECT_EQ(Stop(), 0);
        EXPECT_TRUE(built);
    }
}

} // namespace
