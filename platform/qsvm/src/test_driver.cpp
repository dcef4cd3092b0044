// A small driver for the host runtime's tests and qshost's: it connects to
// nothing, remembers the statements it is sent and answers a fixed result
// of two columns and three rows.
#include <cstdio>
#include <cstring>

#include "qsvm/qsvm.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Connection {
    int row;
    char* statement;
};


void say(HostRequest* r, const char* text) { snprintf(r->messageText, sizeof r->messageText, "%s", text); }

HostColumnDef* column(HostRequest* r, const char* name, uint32_t hostType, uint32_t length) {
    auto* c = static_cast<HostColumnDef*>(qsvm_HeapAlloc(r->hostHeap, sizeof(HostColumnDef), 0));
    memset(c, 0, sizeof *c);
    c->name = qsvm_HeapStrDup(r->hostHeap, name, 0);
    c->hostType = hostType;
    c->length = length;
    return c;
}

void fetch(HostRequest* r, Connection* c) {
    static const struct {
        int id;
        const char* name;
    } rows[] = {{1, "one"}, {2, "two"}, {3, nullptr}};
    if (c->row >= 3 || !r->resultDescriptors) {
        r->returnCode = 1;
        return;
    }
    auto* id = static_cast<HostColumnDef*>(r->resultDescriptors->first->item);
    auto* name = static_cast<HostColumnDef*>(r->resultDescriptors->first->next->item);
    memcpy(id->data, &rows[c->row].id, 4);
    *id->indicator = 0;
    if (rows[c->row].name) {
        snprintf(static_cast<char*>(name->data), name->length, "%s", rows[c->row].name);
        *name->indicator = 0;
    } else {
        *name->indicator = -1;
    }
    ++c->row;
}

} // namespace

EXPORT int32_t QS_DB_Rout(HostRequest* r) {
    if (!r) return 0;
    r->returnCode = 0;
    r->result = 0;
    r->messageText[0] = 0;
    auto* c = static_cast<Connection*>(r->driverObject);
    switch (r->requestCode) {
    case 35:
        if (!c) {
            c = static_cast<Connection*>(qsvm_New(sizeof(Connection)));
            c->row = 0;
            c->statement = nullptr;
            r->driverObject = c;
        }
        break;
    case 4:
        if (c) {
            qsvm_HeapFree(r->hostHeap, c->statement);
            qsvm_Delete(c);
            r->driverObject = nullptr;
        }
        qsvm_DescriptorsFree(r);
        break;
    case 26:
        if (!c) {
            say(r, "Not connected.");
            r->returnCode = 999;
            break;
        }
        qsvm_HeapFree(r->hostHeap, c->statement);
        c->statement = qsvm_HeapStrDup(r->hostHeap, r->statementText, 0);
        c->row = 0;
        say(r, c->statement);
        break;
    case 22:
        qsvm_DescriptorsFree(r);
        r->resultDescriptors = qsvm_ListCreate(r->hostHeap, 0);
        qsvm_ListAppend(r->resultDescriptors, column(r, "id", 5, 4));
        qsvm_ListAppend(r->resultDescriptors, column(r, "name", 1, 21));
        break;
    case 23:
        if (c) fetch(r, c);
        break;
    case 58: say(r, "begin"); break;
    case 1: say(r, "commit"); break;
    case 6: say(r, "rollback"); break;
    case 96: r->returnCode = 3; break; // one result only
    case 126: r->result = 7; break;
    case 501: // a driver that loses a block of the host heap
        qsvm_HeapAlloc(r->hostHeap, 16, 0);
        break;
    case 500: // refused by the test driver
        say(r, "No such request.");
        r->returnCode = 999;
        break;
    default: break;
    }
    r->sqlCode = r->returnCode == 0 ? 0 : r->returnCode == 1 ? 100 : -1;
    return 0;
}

EXPORT int32_t DllRegisterServer() { return qsvm_RegisterDbInterface("TST", "Test driver"); }

EXPORT int32_t DllUnregisterServer() { return qsvm_UnregisterDbInterface("TST"); }
