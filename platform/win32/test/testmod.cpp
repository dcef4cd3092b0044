// A module the tests load by name.
#include "w32/resource.h"

extern "C" __attribute__((visibility("default"))) int TestAdd(int a, int b) { return a + b; }

W32_STRING_TABLE = {
    {7, "Seven words"},
    {9, "ab\x83\x41\x83\x42"},
    {0, nullptr},
};
