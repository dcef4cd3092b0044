// Data-link files and initialisation strings: the input is a data-link
// file. Its string is read, a data source made from it (never
// initialised, so no database is opened), and the data source's own
// string must make a data source again; that string written to a file
// reads back the same.

#include "fuzz_support.h"
#include "oledb/api.h"

namespace {

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

IDataInitialize* g_service = nullptr;
std::u16string g_link, g_written;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& root = tw::fuzz::use_temp_root();
    g_link = wide(root + "/fuzz.udl");
    g_written = wide(root + "/written.udl");
    CoInitialize(nullptr);
    if (CoCreateInstance(CLSID_MSDAINITIALIZE, nullptr, CLSCTX_INPROC_SERVER, IID_IDataInitialize,
                         reinterpret_cast<void**>(&g_service)) != S_OK)
        tw::fuzz::fail("no data initialisation service");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string link(g_link.begin(), g_link.end());
    if (!tw::fuzz::write_file(link, data, size)) tw::fuzz::fail("the data link was not written");
    LPOLESTR text = nullptr;
    if (g_service->LoadStringFromStorage(g_link.c_str(), &text) != S_OK) return 0;
    std::u16string init = text;
    CoTaskMemFree(text);

    IUnknown* source = nullptr;
    if (g_service->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, init.c_str(), IID_IUnknown, &source) != S_OK) {
        if (source) tw::fuzz::fail("a refused string made a data source");
        return 0;
    }
    LPOLESTR own = nullptr;
    if (g_service->GetInitializationString(source, true, &own) != S_OK) tw::fuzz::fail("no string of a data source");
    source->Release();
    std::u16string again = own;
    CoTaskMemFree(own);
    if (g_service->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, again.c_str(), IID_IUnknown, &source) != S_OK)
        tw::fuzz::fail("the string of a data source does not make one");
    source->Release();

    if (g_service->WriteStringToStorage(g_written.c_str(), again.c_str(), CREATE_ALWAYS) != S_OK)
        tw::fuzz::fail("the string was not written");
    if (g_service->LoadStringFromStorage(g_written.c_str(), &text) != S_OK) tw::fuzz::fail("the file was not read");
    bool same = again == text;
    CoTaskMemFree(text);
    if (!same) tw::fuzz::fail("a written data link reads back differently");
    return 0;
}
