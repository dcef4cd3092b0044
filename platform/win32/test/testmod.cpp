// A module the tests load by name.
extern "C" __attribute__((visibility("default"))) int TestAdd(int a, int b) { return a + b; }
