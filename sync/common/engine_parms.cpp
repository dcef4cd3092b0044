// The engine parameter block: defaults, checks and owned texts.

#include "engine_parms.h"

#include <cstdint>
#include <cstring>
#include <string.h>

#include "mem.h"
#include "msgout.h"
#include "w32/sync.h"

// A reported count of 0 becomes 1, so callers can use the result as a limit without a test of
// their own.
uint32_t parms_cpu_count() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

void parms_init(a_engine_parms* parms, int argc, char** argv) {
    // Clears the owned text pointers too: parms_add_hw_letters and parms_destroy both read them
    // and need null, not leftover bytes. The defaults below have to come after this.
    std::memset(static_cast<void*>(parms), 0, sizeof *parms);
    parms->argc = argc;
    parms->argv = argv;
    parms->bnSize = -1;
    parms->uploadSize = 524288;
    parms->crCount = 3;
    parms->workerCount = 5;
    parms->isolation = 1;
    parms->retryCount = 10;
    parms->retryDelay = 30;
    parms->sValue = 10;
    parms->autoFlag = 1;
    parms->reserved71 = 1;
    parms->charsetId = -3;
    parms->msgCallback = get_callback_msg();
    parms->errorCallback = get_callback_error();
    parms->logCallback = get_callback_log();
    parms->titleCallback = get_callback_settitle();
    parms->zuFlag = 1;
    parms->zsFlag = 1;
    parms->cpuCount = parms_cpu_count();
}

void parms_destroy(a_engine_parms* parms) {
    mem_free(parms->hwLetters);
    parms->hwLetters = nullptr;
    mem_free(parms->userFile);
    parms->userFile = nullptr;
    mem_free(parms->userName);
    parms->userName = nullptr;
    // explicit_bzero is not dropped by the optimizer, as a plain memset just before a free may be.
    // The length comes from strlen, so the wipe covers the text up to its terminator.
    if (parms->userPassword) explicit_bzero(parms->userPassword, strlen(parms->userPassword));
    mem_free(parms->userPassword);
    parms->userPassword = nullptr;
}

bool parms_add_hw_letters(a_engine_parms* parms, const char* letters, bool (*allowed)(char letter)) {
    constexpr size_t kStep = 24;
    // "C+D-" has length 4 and gives two pairs; "C+D" is refused for its odd length. All pairs are
    // checked before the block is touched, so a refused text changes nothing.
    size_t length = std::strlen(letters);
    if (length == 0 || length % 2) return false;
    for (size_t i = 0; i < length; i += 2) {
        char sign = letters[i + 1];
        if (!allowed(letters[i]) || (sign != '+' && sign != '-')) return false;
    }
    size_t used = parms->hwLetters ? std::strlen(parms->hwLetters) : 0;
    size_t needed = used + length + 1;
    // Rounds up to whole steps: 20 letters held and 4 added need 25 bytes, which gives 48. The
    // capacity is not stored but worked out again from the text's length on each call.
    size_t capacity = (needed + kStep - 1) / kStep * kStep;
    if (capacity > UINT32_MAX) return false;
    auto* grown = static_cast<char*>(mem_realloc(parms->hwLetters, uint32_t(capacity)));
    if (!grown) return false;
    // Starts on the old terminator and copies the new one along with the letters.
    std::memcpy(grown + used, letters, length + 1);
    parms->hwLetters = grown;
    return true;
}

void parms_validate(a_engine_parms* parms) {
    // One more than the workers, without passing the largest count.
    if (parms->cnCount == 0)
        parms->cnCount = parms->workerCount < INT32_MAX ? parms->workerCount + 1 : INT32_MAX;
    // Compared with the worker count as it stands, so this must run after the options are parsed.
    if (parms->wuCount > parms->workerCount) parms->wuCount = 0;
    uint32_t machine = parms_cpu_count();
    if (parms->cpuCount > machine) parms->cpuCount = machine;
}
