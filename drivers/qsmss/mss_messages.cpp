#include "mss_messages.h"

#include <cstring>

#include "mss_context.h"
#include "qsvm/qsvm.h"
#include "w32/localmem.h"

namespace {

struct MessageSlot {
    int32_t inUse;
    void* connection;
    MssQueuedMessage* first;
};

MessageSlot g_slots[kMssMessageSlots];
int16_t g_connectSlot = -1;

// Texts that mean something went wrong although the server sent them with
// severity 0: they are queued.
const char* const kErrorPrefixes[] = {
    "Newname already exists in sysobjects.",
    "Object name cannot be changed because ",
    "User exists in current database.",
    "You do not own a table or column",
    "You cannot drop ",
    "Column or parameter #",
    "Database 'master' is ",
};

// Texts that report success: dropped.
const char* const kSuccessPrefixes[] = {
    "Alias user added.",
    "New group added.",
    "New language inserted.",
    "New login created.",
    "New remote login created.",
    "Segment created.",
    "Server added.",
    "Type added.",
    "Disk' device added.",
    "Diskette' device added.",
    "Tape' device added.",
    "New user added.",
    "The new default has been bound to columns(s) of the specified user datatype.",
    "The new rule has been bound to columns(s) of the specified user datatype.",
    "Database owner changed.",
    "Group changed.",
    "Configuration option changed. Run the RECONFIGURE command to install.",
    "New common key added.",
    "Run the CHECKPOINT command in the database that was changed.",
    "Default database changed.",
    "Alias user dropped.",
    "Device dropped.",
    "Group has been dropped.",
    "Common keys dropped.",
    "Foreign keys dropped.",
    "Dependent foreign keys were also dropped.",
    "Primary key for the table or view dropped.",
    "Language deleted.",
    "Login dropped.",
    "Remote login dropped.",
    "Segment dropped.",
    "Server dropped.",
    "Type has been dropped.",
    "User has been dropped for current database.",
    "User has been dropped from current database.",
    "Segment extended.",
    "Syslogs moved.",
    "Password changed.",
    "New primary key added.",
    "Object name has been changed.",
    "Language alias reset.",
    "Columns of the user datatype specified had their defaults unbound.",
    "Columns of the user datatype specified had their rules unbound.",
    "User datatype has been changed.",
    "Index name has been changed.",
    "Column name has been changed.",
    "New foreign key added.",
    "Foreign key dropped.",
    "There is no current remote procedure call.",
    "Password correctly set",
    "Account unlocked.",
    "Account locked.",
    "The message has been inserted.",
    "'Channel' device added.",
    "Dumping transaction log in vrnsecurity with no_log...",
    "Message bound to constraint.",
    "Message deleted.",
    "Column changed.",
    "Role updated.",
    "Message unbound from constraint.",
};

const char kDefaultFailure[] =
    "A SQLServer request resulted in a bad return code or status but no error message was returned";

template <size_t n>
bool begins_with_any(const char* text, const char* const (&prefixes)[n]) {
    for (const char* p : prefixes)
        if (strncmp(text, p, strlen(p)) == 0) return true;
    return false;
}

bool is_show_plan(const MssQueuedMessage* m) {
    return m->kind == kMssServerMessage && m->number > 6200 && m->number < 6300;
}

bool valid_slot(int16_t slot) { return slot >= 0 && slot < kMssMessageSlots; }

void free_message(MssQueuedMessage* m) {
    LocalFree(m->text);
    LocalFree(m);
}

// Appends one show-plan line and "\r\n" to the context's show-plan text;
// every line makes a new block of the old size plus the line and 3 bytes.
void append_show_plan(HostRequest* r, MssContext* c, const char* line) {
    size_t length = strlen(line);
    uint32_t size = c->showPlanText ? c->showPlanSize + uint32_t(length) + 3 : uint32_t(length) + 3;
    auto* text = static_cast<char*>(qsvm_HeapAlloc(r->hostHeap, size, r->heapTag));
    if (!text) return;
    text[0] = 0;
    if (c->showPlanText) {
        strcpy(text, c->showPlanText);
        qsvm_HeapFree(r->hostHeap, c->showPlanText);
    }
    strcat(text, line);
    strcat(text, "\r\n");
    c->showPlanText = text;
    c->showPlanSize = size;
}

} // namespace

void ClearMessageSlots() {
    memset(g_slots, 0, sizeof g_slots);
    g_connectSlot = -1;
}

int16_t ClaimMessageSlot() {
    int16_t found = -1;
    bool others = false;
    for (int i = 0; i < kMssMessageSlots; ++i) {
        if (g_slots[i].inUse) others = true;
        else if (found < 0) found = int16_t(i);
    }
    if (found < 0) return -1;
    if (!others) InstallMessageHandlers();
    g_slots[found].inUse = 1;
    g_slots[found].connection = nullptr;
    return found;
}

void BindMessageSlot(void* connection, int16_t slot) {
    if (valid_slot(slot)) g_slots[slot].connection = connection;
}

void ReleaseMessageSlot(int16_t slot) {
    if (!valid_slot(slot)) return;
    MessageSlot& s = g_slots[slot];
    for (MssQueuedMessage* m = s.first; m;) {
        MssQueuedMessage* next = m->next;
        free_message(m);
        m = next;
    }
    s.first = nullptr;
    s.inUse = 0;
    s.connection = nullptr;
    if (g_connectSlot == slot) g_connectSlot = -1;
}

bool MessageSlotInUse(int16_t slot) { return valid_slot(slot) && g_slots[slot].inUse; }

MssQueuedMessage* FirstOrNextMessage(int16_t slot, MssQueuedMessage* message) {
    if (message) return message->next;
    return valid_slot(slot) ? g_slots[slot].first : nullptr;
}

void FreeQueuedMessage(int16_t slot, MssQueuedMessage* message) {
    if (!valid_slot(slot) || !message) return;
    for (MssQueuedMessage** link = &g_slots[slot].first; *link; link = &(*link)->next)
        if (*link == message) {
            *link = message->next;
            free_message(message);
            return;
        }
}

void QueueMessage(void* connection, int32_t severity, int32_t number, const char* text, int32_t kind) {
    if (!text) text = "";
    bool passes = severity != 0 || begins_with_any(text, kErrorPrefixes) ||
                  (number == 0 && !begins_with_any(text, kSuccessPrefixes)) ||
                  (kind == kMssServerMessage && number > 6200 && number < 6300);
    if (!passes) return;
    MessageSlot* slot = nullptr;
    for (auto& s : g_slots)
        if (s.inUse && s.connection == connection) {
            slot = &s;
            break;
        }
    if (!slot) return;
    auto* m = static_cast<MssQueuedMessage*>(LocalAlloc(LMEM_ZEROINIT, sizeof(MssQueuedMessage)));
    if (!m) return;
    size_t length = strlen(text);
    m->text = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, length + 1));
    if (!m->text) {
        LocalFree(m);
        return;
    }
    // The same bytes whether or not the code page has double-byte
    // characters: a whole copy never splits one.
    memcpy(m->text, text, length + 1);
    m->kind = kind;
    m->number = number;
    m->severity = severity;
    MssQueuedMessage** tail = &slot->first;
    while (*tail) tail = &(*tail)->next;
    *tail = m;
}

void SetConnectSlot(int16_t slot) { g_connectSlot = slot; }

int16_t MessageSlotOf(const HostRequest* r) {
    if (MssContext* c = ContextOf(r)) return c->messageSlot;
    return g_connectSlot;
}

MssQueuedMessage* TakeWorstMessage(HostRequest* r) {
    int16_t slot = MessageSlotOf(r);
    MssContext* c = ContextOf(r);
    bool keepPlan = r->requestCode == kRequestShowPlan && c;
    MssQueuedMessage* best = nullptr;
    MssQueuedMessage* m = FirstOrNextMessage(slot, nullptr);
    while (m) {
        if (is_show_plan(m)) {
            if (keepPlan) append_show_plan(r, c, m->text);
            FreeQueuedMessage(slot, m);
            m = FirstOrNextMessage(slot, best);
            continue;
        }
        if (!best) {
            best = m;
            m = m->next;
            continue;
        }
        MssQueuedMessage* next = m->next;
        if (m->severity > best->severity) {
            FreeQueuedMessage(slot, best);
            best = m;
        } else {
            FreeQueuedMessage(slot, m);
        }
        m = next;
    }
    return best;
}

void ReportServerMessage(HostRequest* r) {
    MssQueuedMessage* m = TakeWorstMessage(r);
    if (m) {
        size_t length = strlen(m->text);
        if (length >= kHostMessageSize) length = kHostMessageSize - 1;
        memcpy(r->messageText, m->text, length);
        r->messageText[length] = 0;
        r->returnCode = m->number ? m->number : 999;
        FreeQueuedMessage(MessageSlotOf(r), m);
        return;
    }
    if (r->messageText[0] || r->returnCode != 0) return;
    MssLoadDefaultFailure(r);
}

void MssLoadDefaultFailure(HostRequest* r) {
    strcpy(r->messageText, kDefaultFailure);
    r->returnCode = 999;
}

void DiscardServerMessages(HostRequest* r) {
    if (MssQueuedMessage* m = TakeWorstMessage(r)) FreeQueuedMessage(MessageSlotOf(r), m);
}
