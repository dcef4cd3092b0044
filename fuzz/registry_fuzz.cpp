// The registry hive reader: the input is the machine hive file. Every key
// and value it holds is enumerated and read; then a value is written, which
// writes the whole hive anew, and everything read before must read back
// the same.

#include <cstring>
#include <map>

#include "fuzz_support.h"
#include "w32/registry.h"

namespace {

std::string g_hive;

struct Value {
    DWORD type;
    std::string data;
    bool operator==(const Value&) const = default;
};
// Key path (lower case) -> value name (lower case) -> value.
using Tree = std::map<std::string, std::map<std::string, Value>>;

std::string lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

void walk(HKEY key, const std::string& path, int depth, Tree& tree, size_t& budget) {
    auto& values = tree[lower(path)];
    for (DWORD i = 0; budget > 0; ++i, --budget) {
        char name[1024];
        DWORD name_size = sizeof name, type = 0, size = 0;
        if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::string data(size, '\0');
        name_size = sizeof name;
        DWORD got = size;
        if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) !=
            ERROR_SUCCESS)
            tw::fuzz::fail("an enumerated value was not read");
        data.resize(got);
        // A name holding a zero byte cannot be asked for by a program.
        if (std::strlen(name) != name_size) continue;
        values.emplace(lower(name), Value{type, data});
        // Read by its name, as a program would (a name may stand twice:
        // the first counts), a buffer too small for it is refused.
        size = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            tw::fuzz::fail("an enumerated value is not found by its name");
        if (size > 1) {
            std::string small(size - 1, '\0');
            DWORD small_size = size - 1;
            if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(small.data()), &small_size) ==
                ERROR_SUCCESS)
                tw::fuzz::fail("a value was read into a buffer too small for it");
        }
    }
    if (depth >= 8) return;
    for (DWORD i = 0; budget > 0; ++i, --budget) {
        char name[1024];
        DWORD name_size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        walk(sub, path.empty() ? name : path + "\\" + name, depth + 1, tree, budget);
        RegCloseKey(sub);
    }
}

Tree read_all() {
    Tree tree;
    size_t budget = 2000;
    walk(HKEY_LOCAL_MACHINE, "", 0, tree, budget);
    return tree;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string root = tw::fuzz::use_temp_root();
    std::filesystem::create_directories(root + "/registry");
    g_hive = root + "/registry/machine.reg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!tw::fuzz::write_file(g_hive, data, size)) tw::fuzz::fail("the hive was not written");
    Tree before = read_all();
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 0;
    const char value[] = "a \"quoted\" \\ value";
    RegSetValueExA(key, "Written", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
    RegCloseKey(key);
    Tree after = read_all();
    for (const auto& [path, values] : before)
        for (const auto& [name, v] : values) {
            if (path == "software\\fuzz" && name == "written") continue;
            auto k = after.find(path);
            if (k == after.end() || k->second.find(name) == k->second.end() || !(k->second.at(name) == v))
                tw::fuzz::fail("a value reads differently after the hive was written again");
        }
    auto k = after.find("software\\fuzz");
    if (k == after.end() || k->second.find("written") == k->second.end() ||
        k->second.at("written").data != std::string(value, sizeof value))
        tw::fuzz::fail("the written value does not read back");
    return 0;
}
