// The exported entries of the engine: handles, users, messages and one
// synchronization per call of KsSrvSynchronize.
#include <arpa/inet.h>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <sodium.h>
#include <vector>

#include "engine_messages.h"
#include "engine_store.h"
#include "exchange_wire.h"
#include "sync_engine.h"
#include "w32/codepage.h"
#include "w32/module.h"

using namespace twengine;

namespace {

struct Global {
    a_engine_global head; // word 0 is the message context: this record
};

struct Instance {
    a_engine_instance head;
    a_engine_parms* parms;
    ConnectInfo info;
    std::mutex mutex; // over store
    std::unique_ptr<Store> store;
    std::atomic<bool> shutting_down{false};
};

struct Thread {
    Instance* instance;
    std::string name;
    std::unique_ptr<Store> store;
};

a_stat_counter g_counter;
// The counters of each kind of stream that a plug-in's StatsInit receives.
constexpr uint32_t kStreamCounters = 5;
int32_t g_stream_counters[3][kStreamCounters];

a_engine_parms* parms_of(void* context) {
    return context ? static_cast<Global*>(context)->head.parms : nullptr;
}

int message_level(const a_engine_parms* parms) { return parms ? parms->isolation : 1; }

void vwrite_id(const a_engine_parms* parms, Channel channel, uint32_t id, va_list args) {
    if (parms) message_write(parms, channel, message_vformat(id, args));
}

void write_id(const a_engine_parms* parms, Channel channel, uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    vwrite_id(parms, channel, id, args);
    va_end(args);
}

// A line of the given level is shown when the -i level reaches it, and
// otherwise only logged.
Channel channel_for(const a_engine_parms* parms, int level) {
    return message_level(parms) >= level ? Channel::message : Channel::log;
}

// UTF-16 to UTF-8 (code page 65001) or to the ANSI code page; false when
// the text cannot be converted.
bool narrow(const char16_t* text, uint32_t length, UINT code_page, std::string& out) {
    out.clear();
    if (length == 0) return true;
    int n = WideCharToMultiByte(code_page, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out.resize(size_t(n));
    return WideCharToMultiByte(code_page, 0, text, int(length), out.data(), n, nullptr, nullptr) == n;
}

// The numeric address of the connection's peer, asked of the plug-in that
// made the connection; "" when the plug-in cannot tell.
std::string peer_address(const a_sync_stream* stream) {
    if (!stream->entries->Open) return {};
    HMODULE module = w32_module_from_address(reinterpret_cast<const void*>(stream->entries->Open));
    auto query = reinterpret_cast<SyncStreamPeerAddressFn>(
        module ? GetProcAddress(module, SYNC_STREAM_PEER_ADDRESS_NAME) : nullptr);
    char text[64] = {};
    if (!query || !query(stream->connection, text, sizeof text)) return {};
    return text;
}

bool is_loopback(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// The stop request: honoured only from a peer on a loopback address.
bool stop_request(Thread& thread, const a_sync_stream* stream) {
    std::string peer = peer_address(stream);
    const a_engine_parms* parms = thread.instance->parms;
    if (peer.empty() || !is_loopback(peer)) {
        write_id(parms, Channel::error, kMsgStopRefused, peer.empty() ? "unknown" : peer_text(peer).c_str());
        return false;
    }
    thread.instance->shutting_down = true;
    write_id(parms, Channel::message, kMsgStopAccepted, peer.c_str());
    return true;
}

// The largest frame taken in: the -u size, at least 64K.
uint32_t frame_limit(const a_engine_parms* parms) {
    uint32_t limit = parms && parms->uploadSize ? parms->uploadSize : 524288;
    return limit < 65536 ? 65536 : limit;
}

// One session after the hello (PROTOCOL.md).
bool exchange(Thread& thread, const wire::Link& link) {
    const a_engine_parms* parms = thread.instance->parms;
    Store& store = *thread.store;
    uint32_t limit = frame_limit(parms);
    uint8_t kind;
    std::string payload;

    auto fail = [&](uint32_t id, const std::string& user, const std::string& reason) {
        store.rollback();
        link.send(wire::kFailed, wire::Writer().str(reason).data());
        write_id(parms, Channel::error, id, user.c_str(), peer_text(reason).c_str());
        return false;
    };

    std::string user, password;
    if (!link.receive(limit, kind, payload) || kind != wire::kLogin) {
        write_id(parms, Channel::error, kMsgProtocol, "login expected");
        return false;
    }
    {
        wire::Reader reader(payload);
        bool ok = reader.str(user) && reader.str(password) && reader.finished();
        sodium_memzero(payload.data(), payload.size());
        if (!ok) {
            write_id(parms, Channel::error, kMsgProtocol, "bad login frame");
            return false;
        }
    }
    Store::Login login = store.check_login(user, password);
    sodium_memzero(password.data(), password.size());
    std::string shown = peer_text(user);
    if (login != Store::Login::accepted) {
        link.send(wire::kRefused, wire::Writer().str("wrong user name or password").data());
        write_id(parms, Channel::error, kMsgLoginRefused, shown.c_str());
        return false;
    }
    link.send(wire::kAccepted);
    bool verbose_sessions = parms && (parms->verbose & PARMS_VERBOSE_B);
    if (parms && (parms->verboseMore & PARMS_VERBOSE_A))
        write_id(parms, Channel::message, kMsgLoginAccepted, shown.c_str());
    write_id(parms, verbose_sessions ? Channel::message : Channel::log, kMsgSyncBegins, shown.c_str());

    // Uploaded tables are kept in memory up to the -u size and stored in
    // one short transaction when the first D or E comes, so that a slow
    // peer does not hold the database's write lock. A larger upload is
    // stored as it arrives, in one transaction that stays open until then.
    uint32_t uploaded = 0, downloaded = 0;
    std::vector<wire::Table> pending;
    size_t pending_bytes = 0;
    bool uploading = true, in_transaction = false;
    std::string error;
    auto store_pending = [&] {
        if (pending.empty()) return true;
        if (!in_transaction && !store.begin()) {
            error = store.last_error();
            return false;
        }
        in_transaction = true;
        for (const auto& table : pending)
            if (!store.upload(table, error)) return false;
        pending.clear();
        pending_bytes = 0;
        return true;
    };
    for (;;) {
        if (!link.receive(limit, kind, payload)) return fail(kMsgSyncFailed, shown, "connection ended");
        wire::Reader reader(payload);
        if (kind == wire::kUpload) {
            wire::Table table;
            if (!uploading) return fail(kMsgSyncFailed, shown, "upload after download");
            if (!reader.table(table) || !reader.finished()) return fail(kMsgSyncFailed, shown, "bad upload frame");
            if (!store.check_upload(table, error)) return fail(kMsgUploadFailed, shown, error);
            uint32_t rows = uint32_t(table.rows.size());
            uploaded += rows;
            pending_bytes += payload.size();
            pending.push_back(std::move(table));
            if (pending_bytes > limit && !store_pending()) return fail(kMsgUploadFailed, shown, error);
            if (!link.send(wire::kAccepted, wire::Writer().u32(rows).data()))
                return fail(kMsgSyncFailed, shown, "connection ended");
            continue;
        }
        if (kind != wire::kDownload && kind != wire::kEnd) return fail(kMsgSyncFailed, shown, "unknown frame");
        if (uploading) {
            if (!store_pending()) return fail(kMsgUploadFailed, shown, error);
            if (in_transaction && !store.commit()) return fail(kMsgUploadFailed, shown, store.last_error());
            uploading = in_transaction = false;
        }
        if (kind == wire::kEnd) break;
        std::string name;
        wire::Table table;
        if (!reader.str(name) || !reader.finished()) return fail(kMsgSyncFailed, shown, "bad download frame");
        if (!store.download(name, table, error)) return fail(kMsgTableRefused, shown, error);
        if (!link.send(wire::kRows, wire::Writer().table(table).data()))
            return fail(kMsgSyncFailed, shown, "connection ended");
        downloaded += uint32_t(table.rows.size());
    }
    link.send(wire::kDone, wire::Writer().u32(uploaded).u32(downloaded).data());
    write_id(parms, verbose_sessions ? Channel::message : Channel::log, kMsgSyncDone, shown.c_str(),
             uploaded, downloaded);
    return true;
}

} // namespace

SYNC_ENGINE_EXPORT a_engine_global* KsSrvInitGlobal(a_engine_parms* parms) {
    if (!parms || sodium_init() < 0) return nullptr;
    auto* global = new (std::nothrow) Global;
    if (!global) return nullptr;
    global->head.context = global;
    global->head.parms = parms;
    messages_load();
    return &global->head;
}

SYNC_ENGINE_EXPORT void KsSrvFiniGlobal(a_engine_global* global) {
    if (!global) return;
    delete reinterpret_cast<Global*>(global);
    messages_unload();
}

SYNC_ENGINE_EXPORT a_engine_instance* KsSrvInit(a_engine_global* global, a_engine_parms* parms) {
    if (!global) return nullptr;
    if (!parms) parms = global->parms;
    ConnectInfo info;
    std::string problem;
    if (!parse_connect_string(parms->connectString, info, problem)) {
        write_id(parms, Channel::error, kMsgConnectString, problem.c_str());
        return nullptr;
    }
    std::string error;
    std::unique_ptr<Store> store = Store::open(info.file, error);
    if (!store) {
        write_id(parms, Channel::error, kMsgDatabaseFailed, info.file.c_str(), error.c_str());
        return nullptr;
    }
    auto* instance = new (std::nothrow) Instance;
    if (!instance) return nullptr;
    instance->head.global = global;
    instance->parms = parms;
    instance->info = info;
    instance->store = std::move(store);
    write_id(parms, channel_for(parms, 2), kMsgDatabaseOpen, info.name.c_str(), info.file.c_str());
    return &instance->head;
}

SYNC_ENGINE_EXPORT void KsSrvFini(a_engine_instance* instance) {
    delete reinterpret_cast<Instance*>(instance);
}

SYNC_ENGINE_EXPORT void KsSrvDatabaseName(a_engine_instance* instance, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return;
    std::string name = instance ? reinterpret_cast<Instance*>(instance)->info.name : std::string();
    size_t n = std::min<size_t>(name.size(), size_t(size) - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
}

SYNC_ENGINE_EXPORT a_stat_counter* KsSrvGetStatCounter(void) { return &g_counter; }

SYNC_ENGINE_EXPORT a_engine_thread KsSrvThreadInit(a_engine_instance* handle, const char* name) {
    if (!handle) return 0;
    auto* instance = reinterpret_cast<Instance*>(handle);
    std::string error;
    std::unique_ptr<Store> store = Store::open(instance->info.file, error);
    if (!store) {
        write_id(instance->parms, Channel::error, kMsgDatabaseFailed, instance->info.file.c_str(), error.c_str());
        return 0;
    }
    auto* thread = new (std::nothrow) Thread{instance, name ? name : "", std::move(store)};
    return thread;
}

SYNC_ENGINE_EXPORT void KsSrvThreadFini(a_engine_thread thread) { delete static_cast<Thread*>(thread); }

SYNC_ENGINE_EXPORT int32_t KsSrvSynchronize(a_engine_thread handle, a_sync_stream* stream) {
    auto* thread = static_cast<Thread*>(handle);
    if (!thread || !stream || !stream->entries || !stream->connection) return 0;
    wire::Link link{stream->entries, stream->connection};
    unsigned char first[2];
    if (!link.read(first, 2)) return 0;
    if (first[0] == 0xFF && first[1] == 0xFF) return stop_request(*thread, stream);
    unsigned char rest[2];
    if (first[0] != uint8_t(wire::kHello[0]) || first[1] != uint8_t(wire::kHello[1]) || !link.read(rest, 2) ||
        rest[0] != uint8_t(wire::kHello[2]) || rest[1] != uint8_t(wire::kHello[3])) {
        write_id(thread->instance->parms, Channel::error, kMsgProtocol, "unknown greeting");
        return 0;
    }
    return exchange(*thread, link);
}

SYNC_ENGINE_EXPORT uint8_t KsSrvShuttingDown(a_engine_instance* instance) {
    return instance && reinterpret_cast<Instance*>(instance)->shutting_down ? 1 : 0;
}

SYNC_ENGINE_EXPORT void KsSrvMessage(void* context, uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    vwrite_id(parms_of(context), channel_for(parms_of(context), 1), id, args);
    va_end(args);
}

SYNC_ENGINE_EXPORT void KsSrvError(void* context, uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    vwrite_id(parms_of(context), Channel::error, id, args);
    va_end(args);
}

SYNC_ENGINE_EXPORT void KsSrvInfo(void* context, int32_t level, uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    vwrite_id(parms_of(context), channel_for(parms_of(context), level), id, args);
    va_end(args);
}

SYNC_ENGINE_EXPORT uint8_t KsSrvUser(a_engine_instance* handle, const char16_t* name, int32_t name_length,
                                     const char16_t* password, int32_t password_length) {
    if (!handle || name_length < 0 || password_length < 0) return 0;
    auto* instance = reinterpret_cast<Instance*>(handle);
    const a_engine_parms* parms = instance->parms;
    std::string user, shown, secret;
    if (!name || !narrow(name, name_length, CP_UTF8, user) || user.empty()) {
        write_id(parms, Channel::error, kMsgUserFailed, "", "the user name is empty or not valid text");
        return 0;
    }
    if (!narrow(name, name_length, CP_ACP, shown)) shown = user;
    bool has_password = password && password_length > 0;
    if (has_password && !narrow(password, password_length, CP_UTF8, secret)) {
        write_id(parms, Channel::error, kMsgUserFailed, shown.c_str(), "the password is not valid text");
        return 0;
    }
    std::string error;
    Store::UserResult result;
    {
        std::lock_guard lock(instance->mutex);
        result = instance->store->set_user(user, has_password ? &secret : nullptr, error);
    }
    sodium_memzero(secret.data(), secret.size());
    switch (result) {
    case Store::UserResult::added:
        write_id(parms, Channel::message, kMsgUserAdded, shown.c_str());
        if (!has_password) write_id(parms, Channel::message, kMsgUserNoPassword, shown.c_str());
        return 1;
    case Store::UserResult::changed: write_id(parms, Channel::message, kMsgUserChanged, shown.c_str()); return 1;
    case Store::UserResult::kept: write_id(parms, Channel::message, kMsgUserKept, shown.c_str()); return 1;
    default: write_id(parms, Channel::error, kMsgUserFailed, shown.c_str(), error.c_str()); return 0;
    }
}

SYNC_ENGINE_EXPORT void InitStreamCounter(a_stream_counter* block, const char* type) {
    if (!block || !type) return;
    int index = std::strcmp(type, "tcpip") == 0 ? 0 : std::strcmp(type, "serial") == 0 ? 1
              : std::strcmp(type, "http") == 0  ? 2 : -1;
    if (index < 0) return;
    block->words[0] = reinterpret_cast<uintptr_t>(g_stream_counters[index]);
    block->words[1] = kStreamCounters;
}
