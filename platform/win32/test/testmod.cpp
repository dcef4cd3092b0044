// A module the tests load by name.
extern "C" __attribute__((visibility("default"))) int TestAdd(int a, int b) { return a + b; }

#include "w32/resource.h"

namespace {
const int kRecord[] = {1, 2, 3};
}

W32_RESOURCES_BEGIN
W32_STRING(5000, "500")
W32_STRING(1202, "Only cancel command is allowed when the rows are pending.")
{10, 7, nullptr, kRecord, sizeof kRecord},
{10, 0, "NAMED", kRecord, sizeof kRecord},
W32_RESOURCES_END
