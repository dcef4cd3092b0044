// The library entry of the libraries that link core/ and catalog/ without
// dispatch/, to show that nothing in them calls upwards (CMakeLists.txt).
#include "driver_module.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return 1; }
