// qshost: a small host for trying a driver by hand. It loads a driver by
// its registered identifier or its file, sends requests from its command
// line or a script and prints the answers.

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qshost_views.h"
#include "qsvm/host.h"

namespace {

const char kUsage[] =
    "usage: qshost [-t trace-file] [-f script] [command]...\n"
    "Each argument is one command; a script holds one command a line (# starts a comment).\n"
    "commands:\n"
    "  register FILE          calls the driver file's DllRegisterServer\n"
    "  unregister FILE        calls its DllUnregisterServer\n"
    "  load ID|FILE           loads a driver by registered identifier or file\n"
    "  set FIELD TEXT         server, login, password, database, user, lock, owner,\n"
    "                         parameters or statement of the record\n"
    "  connect [PARAMETERS]   connects (requests 35 and 3), with the parameter text if given\n"
    "  exec SQL               executes a statement (request 26)\n"
    "  fetch                  describes the result and prints its rows (22, 25, 23)\n"
    "  request CODE [ARG]...  sends a request; ARGs fill requestArgs words 0, 1, ...\n"
    "  statements             prints the statements the driver handed over\n"
    "  disconnect             disconnects (request 4)\n"
    "  mode N                 sets the host's mode\n";

struct Host {
    HostHeap* heap = qsvm_HeapCreate("qshost");
    HostDriver* driver = nullptr;
    HostRequest* record = nullptr;
    bool failed = false;

    ~Host() { unload(); qsvm_HeapDestroy(heap); }

    void unload() {
        qsvm_RecordDelete(record);
        record = nullptr;
        qsvm_DriverUnload(driver);
        driver = nullptr;
    }

    bool need_record() {
        if (record) return true;
        fprintf(stderr, "qshost: no driver is loaded (use load)\n");
        return false;
    }

    // Sends one request and prints its answer.
    int32_t send(int32_t code) {
        qsvm_Send(record, code);
        printf("%d: returnCode %d, result %" PRIdPTR "\n", code, int(record->returnCode), record->result);
        if (record->messageText[0]) printf("message: %s\n", record->messageText);
        if (record->returnCode != 0 && record->returnCode != 1 && record->returnCode != 3) failed = true;
        return record->returnCode;
    }

    bool run(const std::string& line);
    void fetch();
    void statements();
};

// Appends a value of a result column in the host's form, as text.
void append_value(std::string& out, const HostColumnDef* c) {
    if (c->indicator && *c->indicator == -1) {
        out += "NULL";
        return;
    }
    const void* p = c->data;
    char buf[64];
    int n = -1;
    switch (c->hostType) {
    case 3: { double v; memcpy(&v, p, 8); n = snprintf(buf, sizeof buf, "%.15g", v); break; }
    case 21: { float v; memcpy(&v, p, 4); n = snprintf(buf, sizeof buf, "%.7g", double(v)); break; }
    case 4: case 17: {
        HostDecimal d;
        memcpy(&d, p, sizeof d);
        out += qsvm_DecimalToText(&d, buf, sizeof buf) >= 0 ? buf : "?";
        return;
    }
    case 5: case 16: case 22: { int32_t v; memcpy(&v, p, 4); n = snprintf(buf, sizeof buf, "%d", int(v)); break; }
    case 20: { uint32_t v; memcpy(&v, p, 4); n = snprintf(buf, sizeof buf, "%u", unsigned(v)); break; }
    case 6: { int16_t v; memcpy(&v, p, 2); n = snprintf(buf, sizeof buf, "%d", int(v)); break; }
    case 19: { uint16_t v; memcpy(&v, p, 2); n = snprintf(buf, sizeof buf, "%u", unsigned(v)); break; }
    case 11: n = snprintf(buf, sizeof buf, "%d", int(*static_cast<const int8_t*>(p))); break;
    case 23: { int64_t v; memcpy(&v, p, 8); n = snprintf(buf, sizeof buf, "%" PRId64, v); break; }
    case 7: case 8: case 9: {
        HostDateTime t;
        memcpy(&t, p, sizeof t);
        bool date = t.year != kHostNoDate;
        if (date) out.append(buf, size_t(snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year + 1900, t.month + 1, t.day)));
        if (t.hour != kHostNoTime)
            out.append(buf, size_t(snprintf(buf, sizeof buf, "%s%02d:%02d:%02d", date ? " " : "", t.hour, t.minute,
                                            t.second)));
        return;
    }
    case 15: {
        uint32_t len;
        memcpy(&len, p, 4);
        out += "0x";
        for (uint32_t i = 0; i < len && i + 4 < c->length; ++i)
            out.append(buf, size_t(snprintf(buf, sizeof buf, "%02X", static_cast<const unsigned char*>(p)[4 + i])));
        return;
    }
    case 14:
        // qsmss (descriptors marked 6) hands long text behind its length.
        if (c->fixedValue2 == 6) {
            uint32_t len;
            memcpy(&len, p, 4);
            out.append(static_cast<const char*>(p) + 4, std::min<size_t>(len, c->length > 4 ? c->length - 4 : 0));
            return;
        }
        out += static_cast<const char*>(p);
        return;
    default: out += static_cast<const char*>(p); return;
    }
    if (n > 0) out.append(buf, size_t(n));
}

size_t buffer_size(const HostColumnDef* c) {
    switch (c->hostType) {
    case 3: case 23: return 8;
    case 4: case 17: return sizeof(HostDecimal);
    case 5: case 16: case 20: case 21: case 22: return 4;
    case 6: case 19: return 2;
    case 11: return 1;
    case 7: case 8: case 9: return sizeof(HostDateTime);
    case 15: return (c->length ? c->length : 256) + 4;
    default: return (c->length ? c->length : 256) + 1;
    }
}

void Host::fetch() {
    // Describe and keep the statement for the fetches.
    memset(record->requestArgs, 0, sizeof record->requestArgs);
    record->requestArgs[0] = 1;
    if (send(22) != 0 || !record->resultDescriptors) return;
    std::vector<void*> blocks;
    std::string header;
    for (HostListNode* n = record->resultDescriptors->first; n; n = n->next) {
        auto* c = static_cast<HostColumnDef*>(n->item);
        // A driver may bind a value as text first (a decimal, say) and
        // convert it in place: the buffer has the length described too.
        size_t size = std::max<size_t>(buffer_size(c), c->length);
        void* data = qsvm_HeapAlloc(heap, size, 0);
        auto* indicator = static_cast<int32_t*>(qsvm_HeapAlloc(heap, sizeof(int32_t), 0));
        blocks.push_back(data);
        blocks.push_back(indicator);
        if (!data || !indicator) break;
        memset(data, 0, size);
        *indicator = 0;
        c->data = data;
        c->indicator = indicator;
        if (c->hostType == 15) c->length = uint32_t(size);
        if (!header.empty()) header.push_back('\t');
        header.append(c->name ? c->name : "");
    }
    if (send(25) == 0) {
        printf("%s\n", header.c_str());
        std::string row;
        for (;;) {
            qsvm_Send(record, 23);
            if (record->returnCode != 0) break;
            row.clear();
            for (HostListNode* n = record->resultDescriptors ? record->resultDescriptors->first : nullptr; n;
                 n = n->next) {
                if (n != record->resultDescriptors->first) row.push_back('\t');
                append_value(row, static_cast<HostColumnDef*>(n->item));
            }
            row.push_back('\n');
            fwrite(row.data(), 1, row.size(), stdout);
        }
        printf("23: returnCode %d\n", int(record->returnCode));
        if (record->messageText[0]) printf("message: %s\n", record->messageText);
        if (record->returnCode != 1) failed = true;
    }
    for (HostListNode* n = record->resultDescriptors ? record->resultDescriptors->first : nullptr; n; n = n->next) {
        auto* c = static_cast<HostColumnDef*>(n->item);
        c->data = nullptr;
        c->indicator = nullptr;
    }
    for (void* b : blocks) qsvm_HeapFree(heap, b);
}

void Host::statements() {
    if (!record->statementList) return;
    for (HostListNode* n = record->statementList->first; n; n = n->next)
        printf("%s\n", static_cast<HostStatement*>(n->item)->text);
    qsvm_StatementListFree(record);
}

bool Host::run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (command.empty() || command[0] == '#') return true;

    if (command == "register" || command == "unregister") {
        int32_t rc = command == "register" ? qsvm_DriverRegister(rest.c_str()) : qsvm_DriverUnregister(rest.c_str());
        printf("%s %s: %d\n", command.c_str(), rest.c_str(), int(rc));
        if (rc != 0) failed = true;
        return true;
    }
    if (command == "load") {
        unload();
        driver = qsvm_DriverLoad(rest.c_str());
        if (!driver) {
            fprintf(stderr, "qshost: cannot load the driver %s\n", rest.c_str());
            return false;
        }
        record = qsvm_RecordNew(driver, heap);
        char path[260];
        if (qsvm_RegisteredModule(rest.c_str(), path, sizeof path)) printf("loaded %s from %s\n", rest.c_str(), path);
        else printf("loaded %s\n", rest.c_str());
        return true;
    }
    if (command == "mode") {
        qsvm_SetMode(atoi(rest.c_str()));
        return true;
    }
    if (!need_record()) return false;
    if (command == "set") {
        std::istringstream words(rest);
        std::string field, text;
        words >> field;
        std::getline(words >> std::ws, text);
        struct Field {
            const char* name;
            char** place;
        } fields[] = {
            {"server", &record->serverName}, {"login", &record->loginId}, {"password", &record->loginPassword},
            {"database", &record->databaseName}, {"user", &record->userName}, {"lock", &record->lockText},
            {"owner", &record->ownerName}, {"parameters", &record->connectParameters},
            {"statement", &record->statementText},
        };
        for (const auto& f : fields)
            if (field == f.name) {
                qsvm_RecordSetText(record, f.place, text.c_str());
                return true;
            }
        fprintf(stderr, "qshost: no field %s\n", field.c_str());
        return false;
    }
    if (command == "connect") {
        if (!rest.empty()) qsvm_RecordSetText(record, &record->connectParameters, rest.c_str());
        if (send(35) == 0) send(3);
        return true;
    }
    if (command == "exec") {
        qsvm_RecordSetText(record, &record->statementText, rest.c_str());
        send(26);
        return true;
    }
    if (command == "fetch") {
        fetch();
        return true;
    }
    if (command == "request") {
        std::istringstream words(rest);
        long code;
        if (!(words >> code)) {
            fprintf(stderr, "qshost: request needs a code\n");
            return false;
        }
        memset(record->requestArgs, 0, sizeof record->requestArgs);
        long long arg;
        for (int i = 0; i < 7 && words >> arg; ++i) record->requestArgs[i] = intptr_t(arg);
        send(int32_t(code));
        return true;
    }
    if (command == "statements") {
        statements();
        return true;
    }
    if (command == "disconnect") {
        send(4);
        return true;
    }
    switch (qshost_view_command(driver, record, command, rest)) {
    case ViewCommand::Done: return true;
    case ViewCommand::Failed: failed = true; return true;
    case ViewCommand::NotMine: break;
    }
    fprintf(stderr, "qshost: unknown command %s\n%s%s", command.c_str(), kUsage, kViewsUsage);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Rows go out a line at a time to a terminal, in large blocks to a file
    // or a pipe.
    if (isatty(fileno(stdout))) setvbuf(stdout, nullptr, _IOLBF, 0);
    else setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "-t" || a == "-f") && i + 1 < argc) {
            if (a == "-t") {
                if (qsvm_TraceStart(argv[++i]) != 0) {
                    fprintf(stderr, "qshost: cannot write the trace file %s\n", argv[i]);
                    return 2;
                }
                continue;
            }
            std::ifstream script(argv[++i]);
            if (!script) {
                fprintf(stderr, "qshost: cannot read the script %s\n", argv[i]);
                return 2;
            }
            for (std::string line; std::getline(script, line);) commands.push_back(line);
        } else if (a == "-h" || a == "--help" || a[0] == '-') {
            FILE* out = a[0] == '-' && a != "-h" && a != "--help" ? stderr : stdout;
            fputs(kUsage, out);
            fputs(kViewsUsage, out);
            return a == "-h" || a == "--help" ? 0 : 2;
        } else {
            commands.push_back(a);
        }
    }
    if (commands.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    qshost_views_init();
    Host host;
    for (const auto& c : commands) {
        if (!host.run(c)) return 1;
        fflush(stdout);
    }
    // Every block a driver took from the host heap must be back by now.
    host.unload();
    if (uint32_t live = qsvm_HeapLiveBlocks(host.heap)) {
        fprintf(stderr, "qshost: %u blocks of the host heap were not freed\n", unsigned(live));
        return 1;
    }
    return host.failed ? 1 : 0;
}
