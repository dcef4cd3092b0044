// The event log as lines of eventlog.txt under the stand-in root.

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "internal.h"
#include "w32/eventlog.h"
#include "w32/system.h"

namespace {

// The object behind the HANDLE. RegisterEventSourceA allocates it and the caller owns it until
// DeregisterEventSource; ReportEventA only reads the name.
struct EventSource {
    std::string name;
};

// Any type not listed, EVENTLOG_INFORMATION_TYPE among them, is logged as INFORMATION, so an
// unknown value never fails a report.
const char* type_name(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE: return "ERROR";
    case EVENTLOG_WARNING_TYPE: return "WARNING";
    case EVENTLOG_AUDIT_SUCCESS: return "AUDIT_SUCCESS";
    case EVENTLOG_AUDIT_FAILURE: return "AUDIT_FAILURE";
    default: return "INFORMATION";
    }
}

// Tabs and line ends inside a text would break the one-line form.
std::string flatten(const char* text) {
    // A null text becomes an empty field, so a null entry in the strings array is accepted.
    std::string s = text ? text : "";
    for (auto& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

} // namespace

W32_EXPORT HANDLE WINAPI RegisterEventSourceA(LPCSTR, LPCSTR source) {
    if (!source || !*source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new EventSource{source};
}

W32_EXPORT BOOL WINAPI DeregisterEventSource(HANDLE event_log) {
    if (!event_log) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The handle is the pointer itself, so it must not be used again after this.
    delete static_cast<EventSource*>(event_log);
    return TRUE;
}

W32_EXPORT BOOL WINAPI ReportEventA(HANDLE event_log, WORD type, WORD, DWORD event_id, void*,
                                    WORD string_count, DWORD, LPCSTR* strings, LPVOID) {
    if (!event_log) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* source = static_cast<EventSource*>(event_log);
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Five fields divided by tabs: local time, source, type, event id, joined strings. The source
    // name is flattened too, since a tab in it would shift the later fields.
    std::string line = std::string(stamp) + "\t" + flatten(source->name.c_str()) + "\t" + type_name(type) +
                       "\t" + std::to_string(event_id) + "\t";
    // A null array counts as no strings whatever the count says; the line then ends with the tab
    // after the event id.
    for (WORD i = 0; i < string_count && strings; ++i) {
        if (i) line += " | ";
        line += flatten(strings[i]);
    }
    line += "\n";
    std::string path = w32::root("eventlog.txt");
    // O_APPEND puts each write at the current end of the file, and the line goes out in a single
    // call. The mode 0600 matters only when the file is created.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    // A short write is reported as a failure, although part of the line may already be in the
    // file.
    bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    if (!ok) SetLastError(ERROR_WRITE_FAULT);
    return ok;
}
