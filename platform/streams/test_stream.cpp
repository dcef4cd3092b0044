// A stream plug-in for tests, built in several variants:
//   teststream           every entry
//   teststream_nostats   without the two statistics entries
//   teststream_noflush   without Flush (does not bind)
//   teststream_nocreate  whose Create fails
//
// Every variant appends one line per call to the file named by the
// environment variable TEST_STREAM_LOG, when it is set, so a test sees the
// order of the calls and their arguments (also across processes).
//
// Options of Create: "_client_" (not 0) makes a client stream, whose Open
// gives a connection at once; a server stream's Open waits until the
// stream is destroyed and then gives 0. "flags" is what GetFlags returns
// (default 1); "open=fail" makes every Open give 0 at once. A connection
// reads nothing and takes every byte written.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "stream_plugin.h"

namespace {

#ifdef TEST_STREAM_CREATE_FAILS
constexpr bool kCreateFails = true;
#else
constexpr bool kCreateFails = false;
#endif

std::mutex g_mutex;
std::condition_variable g_destroyed;

struct Stream {
    bool client = false;
    bool open_fails = false;
    uint32_t flags = 1;
    bool destroyed = false; // under g_mutex
};

struct Conn {
    int id;
};

std::map<uintptr_t, std::shared_ptr<Stream>> g_streams;
uintptr_t g_next = 1;
int g_contexts = 0;

void record(const std::string& line) {
    const char* path = std::getenv("TEST_STREAM_LOG");
    if (!path || !*path) return;
    std::lock_guard lock(g_mutex);
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string text_of(const a_opt_list* list) {
    std::string text;
    for (const a_opt_pair* p = list ? list->first : nullptr; p; p = p->next) {
        if (!text.empty()) text += ';';
        text += std::string(p->name) + "=" + p->value;
    }
    return text;
}

std::shared_ptr<Stream> find(a_stream_handle handle) {
    std::lock_guard lock(g_mutex);
    auto it = g_streams.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_streams.end() ? nullptr : it->second;
}

} // namespace

SYNC_STREAM_EXPORT a_stream_context SyncStreamRegister(a_stream_error* error) {
    record(std::string("Register") + (error && error->errorText ? " buffer" : ""));
    std::lock_guard lock(g_mutex);
    return reinterpret_cast<a_stream_context>(uintptr_t(++g_contexts));
}

SYNC_STREAM_EXPORT void SyncStreamUnregister(a_stream_context) { record("Unregister"); }

SYNC_STREAM_EXPORT uint32_t SyncStreamGetErrorInfo(a_stream_context, char* text, uint32_t size) {
    record("GetErrorInfo");
    if (text && size) *text = 0;
    return 0;
}

SYNC_STREAM_EXPORT a_stream_handle SyncStreamCreate(a_stream_context, const a_opt_list* options) {
    record("Create " + text_of(options));
    if (kCreateFails) return nullptr;
    auto s = std::make_shared<Stream>();
    const char* client = opt_list_value(options, "_client_");
    s->client = client && std::strcmp(client, "0") != 0;
    const char* open = opt_list_value(options, "open");
    s->open_fails = open && std::strcmp(open, "fail") == 0;
    if (const char* flags = opt_list_value(options, "flags")) s->flags = uint32_t(std::strtoul(flags, nullptr, 0));
    std::lock_guard lock(g_mutex);
    uintptr_t id = g_next++;
    g_streams[id] = s;
    return reinterpret_cast<a_stream_handle>(id);
}

SYNC_STREAM_EXPORT a_stream_handle SyncStreamCreateWithSubStream(a_stream_context context,
                                                                 const a_opt_list* inner_options,
                                                                 const a_stream_entries* inner,
                                                                 const a_opt_list* options) {
    record("CreateWithSubStream " + text_of(inner_options) + " | " + text_of(options));
    if (!inner) return nullptr;
    return SyncStreamCreate(context, options);
}

SYNC_STREAM_EXPORT void SyncStreamDestroy(a_stream_handle stream) {
    record("Destroy");
    std::lock_guard lock(g_mutex);
    auto it = g_streams.find(reinterpret_cast<uintptr_t>(stream));
    if (it == g_streams.end()) return;
    it->second->destroyed = true;
    g_streams.erase(it);
    g_destroyed.notify_all();
}

SYNC_STREAM_EXPORT a_stream_conn SyncStreamOpen(a_stream_context, a_stream_handle stream) {
    record("Open");
    auto s = find(stream);
    if (!s || s->open_fails) return nullptr;
    if (s->client) return new Conn{1};
    std::unique_lock lock(g_mutex);
    g_destroyed.wait(lock, [&] { return s->destroyed; });
    return nullptr;
}

SYNC_STREAM_EXPORT void SyncStreamClose(a_stream_conn conn) {
    record("Close");
    delete static_cast<Conn*>(conn);
}

SYNC_STREAM_EXPORT uint32_t SyncStreamReadBytes(a_stream_conn, void*, uint32_t count) {
    record("ReadBytes " + std::to_string(count));
    return 0;
}

SYNC_STREAM_EXPORT uint32_t SyncStreamWriteBytes(a_stream_conn, const void* buffer, uint32_t count) {
    std::string line = "WriteBytes";
    const auto* p = static_cast<const unsigned char*>(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", p[i]);
        line += hex;
    }
    record(line);
    return count;
}

SYNC_STREAM_EXPORT uint32_t SyncStreamEndWrite(a_stream_conn) {
    record("EndWrite");
    return 1;
}

SYNC_STREAM_EXPORT uint32_t SyncStreamEndRead(a_stream_conn) {
    record("EndRead");
    return 1;
}

SYNC_STREAM_EXPORT uint32_t SyncStreamGetFlags(a_stream_handle stream) {
    record("GetFlags");
    auto s = find(stream);
    return s ? s->flags : 0;
}

#ifndef TEST_STREAM_NO_FLUSH
SYNC_STREAM_EXPORT uint32_t SyncStreamFlush(a_stream_conn) {
    record("Flush");
    return 1;
}
#endif

#ifndef TEST_STREAM_NO_STATS
SYNC_STREAM_EXPORT void SyncStreamStatsInit(uintptr_t counter, uint32_t count) {
    record("StatsInit " + std::to_string(counter) + " " + std::to_string(count));
}

SYNC_STREAM_EXPORT void SyncStreamStatsFini(void) { record("StatsFini"); }
#endif
