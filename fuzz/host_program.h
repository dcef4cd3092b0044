// What the targets that drive a database driver as the host does share:
// the input read as a short program of requests, host buffers with guard
// bytes on both sides, and the host's side of the record (statements it
// is handed, descriptors, parameter lists, its heap's accounting).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "qsvm/host.h"
#include "qsvm/qsvm.h"

extern "C" int32_t QS_DB_Rout(HostRequest* record);

namespace tw::fuzz {

// The input as a program: every read takes the next byte, 0 once the
// input is used up, so that any input is a whole program.
class ProgramReader {
public:
    ProgramReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t word() { return uint16_t(byte() | (byte() << 8)); }
    size_t pick(size_t n) { return n ? byte() % n : 0; }
    template <class T, size_t N>
    const T& pick_of(const T (&table)[N]) {
        return table[pick(N)];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A buffer of the host's with guard bytes before and after it. The inside
// starts filled with 'x': a text buffer whose first byte is not 0 takes a
// copy of the value.
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 16;
    static constexpr uint8_t kGuardByte = 0xA5;

    explicit GuardedBuffer(size_t size) : size_(size), memory_(size + 2 * kGuard, kGuardByte) {
        memset(data(), 'x', size_);
    }
    uint8_t* data() { return memory_.data() + kGuard; }
    const uint8_t* data() const { return memory_.data() + kGuard; }
    size_t size() const { return size_; }
    bool intact() const {
        for (size_t k = 0; k < kGuard; ++k)
            if (memory_[k] != kGuardByte || memory_[kGuard + size_ + k] != kGuardByte) return false;
        return true;
    }

private:
    size_t size_;
    std::vector<uint8_t> memory_;
};

// Every guarded buffer of the moment, checked after each request.
class GuardedBuffers {
public:
    GuardedBuffer* make(size_t size, std::string what) {
        buffers_.push_back({std::make_unique<GuardedBuffer>(size), std::move(what)});
        return buffers_.back().buffer.get();
    }
    void check(int32_t code) const {
        for (const Entry& e : buffers_)
            if (!e.buffer->intact()) {
                std::fprintf(stderr, "request %d wrote past the host's buffer (%s, %zu bytes)\n", int(code), e.what.c_str(),
                             e.buffer->size());
                fail("a guard byte of a host buffer changed");
            }
    }
    void clear() { buffers_.clear(); }

private:
    struct Entry {
        std::unique_ptr<GuardedBuffer> buffer;
        std::string what;
    };
    std::vector<Entry> buffers_;
};

// With REQUESTS_TRACE set, every request and its answer on stderr: how
// an input is read when a finding is looked at.
inline void TraceRequest(const HostRequest* r) {
    static const bool on = std::getenv("REQUESTS_TRACE") != nullptr;
    if (on)
        std::fprintf(stderr, "request %d: returnCode %d result %ld %s%s\n", int(r->requestCode), int(r->returnCode),
                     long(r->result), r->statementText && r->requestCode != 4 ? r->statementText : "", r->messageText[0] ? (std::string(" -- ") + r->messageText).c_str() : "");
}

// Runs the process under code page 932 unless W32_ACP names one: the code
// page is read once, before the target's first call, so the program starts
// itself again with it set.
inline void UseDoubleByteCodePage(char*** argv) {
    if (std::getenv("W32_ACP")) return;
    setenv("W32_ACP", "932", 1);
    if (argv && *argv) execv("/proc/self/exe", *argv);
    std::perror("execv");
    std::abort();
}

// REQUESTS_OMIT names steps (comma-separated) that a long run leaves out,
// so that a fault already found in one does not end every other run.
inline bool Omitted(const char* step) {
    static const std::string omitted = [] {
        const char* v = std::getenv("REQUESTS_OMIT");
        return v ? "," + std::string(v) + "," : std::string();
    }();
    return !omitted.empty() && omitted.find("," + std::string(step) + ",") != std::string::npos;
}

// The statements handed to the host, taken out of its list and freed.
inline void DropStatements(HostRequest* r) {
    while (r->statementList && r->statementList->first) {
        r->statementList->cursor = r->statementList->first;
        auto* item = static_cast<HostStatement*>(qsvm_ListRemoveCurrent(r->statementList));
        qsvm_HeapFree(r->hostHeap, item->text);
        qsvm_HeapFree(r->hostHeap, item);
    }
}

inline std::vector<HostColumnDef*> Descriptors(const HostRequest* r) {
    std::vector<HostColumnDef*> out;
    for (HostListNode* n = r->resultDescriptors ? r->resultDescriptors->first : nullptr; n; n = n->next)
        out.push_back(static_cast<HostColumnDef*>(n->item));
    return out;
}

// A binary value in a host buffer is its 4-byte count and its bytes: the
// count must fit the buffer, or the host reads past it.
inline void CheckBinaryCount(const void* data, uint32_t room, int32_t indicator, const char* where) {
    if (indicator != 0 || room < 4) return;
    uint32_t count = 0;
    memcpy(&count, data, 4);
    if (count > room - 4) {
        std::fprintf(stderr, "%s: a binary value of %u bytes in a buffer of %u\n", where, unsigned(count),
                     unsigned(room));
        fail("a binary value's count does not fit its buffer");
    }
}

// The host's heap at the end of an input: nothing live, nothing misused.
inline void CheckHeap(HostHeap* heap) {
    if (qsvm_HeapMisuse(heap) != 0) fail("the driver misused the host's heap");
    if (qsvm_HeapLiveBlocks(heap) != 0) {
        std::fprintf(stderr, "%u blocks live on the host's heap after the disconnect\n",
                     unsigned(qsvm_HeapLiveBlocks(heap)));
        fail("blocks of the host's heap left after the disconnect");
    }
}

// The argument records of a procedure call (request 248), each value in a
// guarded buffer of its size, as the host builds them.
struct CallArguments {
    HostHeap* heap;
    HostList* list;
    ProcedureParameter* returned = nullptr;
    explicit CallArguments(HostHeap* h) : heap(h), list(qsvm_ListCreate(h, 0)) {}
    ~CallArguments() {
        if (list) qsvm_ListDestroyAll(list);
        if (returned) qsvm_HeapFree(heap, returned);
    }
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;

    ProcedureParameter* make(GuardedBuffers& guards, uint32_t hostType, uint32_t size, bool output,
                             const std::string* value) {
        auto* p = static_cast<ProcedureParameter*>(qsvm_HeapAlloc(heap, sizeof(ProcedureParameter), 0));
        memset(p, 0, sizeof *p);
        GuardedBuffer* b = guards.make(size, "argument of host type " + std::to_string(hostType));
        memset(b->data(), 0, size);
        if (value) memcpy(b->data(), value->data(), value->size() < size ? value->size() : size);
        else p->nullIndicator = -1;
        p->value = b->data();
        p->size = size;
        p->hostType = hostType;
        p->outputFlag = output ? 1 : 0;
        return p;
    }
};

// A value of a host type, as the host's bytes.
template <class T>
std::string Bytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

inline HostDecimal Decimal(const char* text) {
    HostDecimal d{};
    qsvm_DecimalFromText(&d, text);
    return d;
}

inline HostDateTime When(int year, int month, int day, int hour, int minute, int second, uint32_t micro) {
    HostDateTime t{};
    t.year = int16_t(year - 1900);
    t.month = uint8_t(month - 1);
    t.day = uint8_t(day);
    t.hour = uint8_t(hour);
    t.minute = uint8_t(minute);
    t.second = uint8_t(second);
    t.microseconds = micro;
    return t;
}

struct TypedValue {
    uint32_t hostType;
    std::string bytes;
};

// Values at their types' limits.
inline const std::vector<TypedValue>& Values() {
    static const std::vector<TypedValue> values = [] {
        std::vector<TypedValue> v;
        for (const char* s : {"", "a", "abc", "it's", "hello world", "\x83]\x83`", "0x0a0b", "12.345"})
            v.push_back({2, s});
        v.push_back({2, std::string(255, 'x')});
        v.push_back({2, std::string(65535, 'a')});
        v.push_back({2, std::string(65536, 'b')});
        v.push_back({1, "ab"});
        for (int32_t i : {0, -1, INT_MIN, INT_MAX}) v.push_back({5, Bytes(i)});
        for (int64_t i : {int64_t(0), INT64_MIN, INT64_MAX}) v.push_back({23, Bytes(i)});
        for (const char* d : {"0", "-12345678901234.5678", "99999999999999.9999", "0.0001"})
            v.push_back({4, Bytes(Decimal(d))});
        for (double d : {0.0, DBL_MAX, -DBL_MIN, 2.5}) v.push_back({3, Bytes(d)});
        for (float f : {0.25f, FLT_MAX}) v.push_back({21, Bytes(f)});
        for (int16_t s : {int16_t(-32768), int16_t(32767)}) v.push_back({6, Bytes(s)});
        for (uint8_t t : {uint8_t(0), uint8_t(255)}) v.push_back({11, Bytes(t)});
        v.push_back({7, Bytes(When(2024, 2, 29, 255, 0, 0, 0))});
        v.push_back({8, Bytes(When(1900, 1, 1, 13, 45, 30, 0))});
        v.push_back({9, Bytes(When(2024, 2, 29, 13, 45, 30, 123000))});
        v.push_back({9, Bytes(When(9999, 12, 31, 23, 59, 59, 999999))});
        v.push_back({9, Bytes(When(2023, 2, 29, 0, 0, 0, 0))});
        for (size_t n : {size_t(0), size_t(2), size_t(16), size_t(300)}) {
            std::string b;
            for (size_t k = 0; k < n; ++k) b.push_back(char(k * 37));
            v.push_back({15, b});
        }
        return v;
    }();
    return values;
}

// Buffer sizes of the host: lengths it gives its buffers and arguments.
inline const uint32_t kSizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 11, 12, 16, 21, 44, 300};

// The least a buffer of a fixed-size host type holds: such values are
// written whole, whatever length the host gives.
inline uint32_t FixedSize(uint32_t hostType) {
    switch (hostType) {
    case 5: case 20: case 21: return 4;
    case 6: case 19: return 2;
    case 11: return 1;
    case 3: case 23: return 8;
    case 7: case 8: case 9: return sizeof(HostDateTime);
    default: return 0;
    }
}


// The host's side of one input: its heap and record, the buffers it gave
// the driver, a procedure call's arguments and its column buffers; each
// request is sent, its buffers checked and its statements dropped.
struct HostSide {
    HostHeap* heap;
    HostRequest* r;
    GuardedBuffers guards;
    std::unique_ptr<CallArguments> call;
    std::vector<HostColumnBuffer> columnBuffers;
    std::vector<int32_t> indicators;

    HostSide(HostHeap* h, HostRequest* record) : heap(h), r(record) {}

    int32_t send(int32_t code) {
        // A text column buffer whose first byte is 0 asks for a new string
        // of the host's heap in its place: this host wants copies.
        if (r->columnBuffers)
            for (uint32_t k = 0; k < r->columnBufferCount; ++k) {
                HostColumnBuffer& b = r->columnBuffers[k];
                if (b.data && (b.hostType == 1 || b.hostType == 2 || b.hostType == 14)) *static_cast<char*>(b.data) = 'x';
            }
        r->requestCode = code;
        QS_DB_Rout(r);
        TraceRequest(r);
        guards.check(code);
        DropStatements(r);
        return r->returnCode;
    }
    void text(char** field, const std::string& value) { qsvm_RecordSetText(r, field, value.c_str()); }
    void clear_args() { memset(r->requestArgs, 0, sizeof r->requestArgs); }
    template <size_t N>
    void call_procedure(ProgramReader& in, const char* const (&procedures)[N]) {
        call = std::make_unique<CallArguments>(heap);
        size_t count = in.pick(5);
        for (size_t k = 0; k < count; ++k) {
            const TypedValue& v = Values()[in.pick(Values().size())];
            uint32_t size = kSizes[in.pick(std::size(kSizes))];
            uint8_t flags = in.byte();
            // The value as a host variable holds it in a buffer of that
            // size: a text with its terminator, a binary value as its count
            // and bytes, a number or date whole.
            std::string value = v.bytes;
            if (v.hostType == 1 || v.hostType == 2) {
                size = std::max(size, 1u);
                if (value.size() >= size) value.resize(size - 1);
            } else if (v.hostType == 15) {
                size = std::max(size, 4u);
                uint32_t count = uint32_t(std::min<size_t>(value.size(), size - 4));
                value = std::string(reinterpret_cast<const char*>(&count), 4) + value.substr(0, count);
            } else {
                size = std::max({size, FixedSize(v.hostType), v.hostType == 4 ? uint32_t(sizeof(HostDecimal)) : 0u});
            }
            ProcedureParameter* p = call->make(guards, v.hostType, size, flags & 1, flags & 2 ? nullptr : &value);
            p->position = uint32_t(k + 2);
            p->numericText = flags & 4 ? 1 : 0;
            qsvm_ListAppend(call->list, p);
        }
        if (in.byte() & 1) {
            call->returned = call->make(guards, 5, 4, false, nullptr);
            call->returned->position = 1;
        }
        std::string name = in.pick_of(procedures);
        clear_args();
        r->requestArgs[1] = reinterpret_cast<intptr_t>(call->list);
        r->requestArgs[2] = reinterpret_cast<intptr_t>(name.c_str());
        r->requestArgs[3] = reinterpret_cast<intptr_t>(call->returned);
        send(248);
        clear_args();
    }
    // Requests 22, 25 and 23: a buffer per descriptor as long as it says.
    void fetch_descriptors(ProgramReader& in) {
        clear_args();
        r->requestArgs[0] = 1;
        if (send(22) != 0) return;
        for (HostColumnDef* d : Descriptors(r)) {
            size_t size = d->length ? d->length : 8;
            size = std::max<size_t>(size, FixedSize(d->hostType));
            if (d->hostType == 4 || d->hostType == 17) size = std::max(size, sizeof(HostDecimal));
            GuardedBuffer* b = guards.make(size, "descriptor of host type " + std::to_string(d->hostType));
            GuardedBuffer* ind = guards.make(4, "indicator");
            d->data = b->data();
            d->indicator = reinterpret_cast<int32_t*>(ind->data());
        }
        clear_args();
        if (send(25) != 0) return;
        for (size_t rows = 1 + in.pick(4); rows; --rows) {
            if (send(23) != 0) break;
            for (HostColumnDef* d : Descriptors(r))
                if (d->hostType == 15) {
                    int32_t indicator;
                    memcpy(&indicator, d->indicator, 4);
                    CheckBinaryCount(d->data, d->length, indicator, "request 23");
                }
        }
    }
    // Requests 53 to 56 with the host's own buffers, some made shorter.
    void fetch_buffers(ProgramReader& in) {
        clear_args();
        if (send(53) != 0) return;
        size_t count = size_t(r->result);
        if (count > 40) count = 40;
        if (in.byte() & 1 && count) --count; // fewer buffers than columns
        columnBuffers.assign(count, HostColumnBuffer{});
        indicators.assign(count, 5);
        r->columnBuffers = columnBuffers.data();
        r->columnBufferCount = uint32_t(count);
        if (send(54) != 0) return;
        for (size_t k = 0; k < count; ++k) {
            HostColumnBuffer& b = columnBuffers[k];
            // A length the host chose (0 keeps the described one).
            uint8_t choice = in.byte();
            uint32_t chosen = choice & 1 && !Omitted("shorter") ? kSizes[(choice >> 1) % std::size(kSizes)] : 0;
            if (chosen) b.length = std::max(chosen, FixedSize(b.hostType));
            uint32_t room = b.length ? b.length : 256;
            GuardedBuffer* g = guards.make(room, "column buffer of host type " + std::to_string(b.hostType));
            b.data = g->data();
            b.indicator = &indicators[k];
        }
        if (send(55) != 0) return;
        for (size_t rows = 1 + in.pick(4); rows; --rows) {
            if (send(56) != 0) break;
            for (size_t k = 0; k < count; ++k)
                if (columnBuffers[k].hostType == 15)
                    CheckBinaryCount(columnBuffers[k].data, columnBuffers[k].length, indicators[k],
                                               "request 56");
        }
    }
    // Requests 97 and 74: the text is the host's to free.
    template <size_t N, size_t M>
    void source_text(ProgramReader& in, int32_t code, const char* const (&names)[N], const char* const (&procedures)[M]) {
        text(&r->statementText, in.pick_of(names));
        clear_args();
        HostProcedureItem item{};
        snprintf(item.name, sizeof item.name, "%s", in.pick_of(procedures));
        if (code == 74) r->requestArgs[1] = reinterpret_cast<intptr_t>(&item);
        int32_t rc = send(code);
        if ((rc == 0 || rc == 4) && r->result) qsvm_HeapFree(heap, reinterpret_cast<void*>(r->result));
        r->result = 0;
        clear_args();
    }
    void release_all() {
        call.reset();
        qsvm_DescriptorsFree(r);
        r->columnBuffers = nullptr;
        r->columnBufferCount = 0;
    }
};

} // namespace tw::fuzz
