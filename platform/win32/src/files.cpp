// Small file and text helpers of the Windows subset.

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"
#include "w32/files.h"

namespace w32 {

// Returns a descriptor that the caller must close, or -1 with errno set and, when why is given, a
// text for the user.
int open_regular(const char* path, std::string* why) {
    // Without blocking: a FIFO with no writer would otherwise wait here.
    int fd = path && *path ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
    if (fd < 0) {
        // open was not called for a null or empty path, so errno would still hold an older value.
        if (!path || !*path) errno = ENOENT;
        if (why) *why = strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        // close may change errno, so the code is kept in err and put back afterwards.
        close(fd);
        errno = err;
        if (why) *why = err == EINVAL ? "it is not a regular file" : strerror(err);
        return -1;
    }
    // O_NONBLOCK was needed only to get past open; callers receive an ordinary blocking
    // descriptor.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FILE* fopen_regular(const char* path, std::string* why) {
    int fd = open_regular(path, why);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    FILE* file = fdopen(fd, "r");
    if (!file) {
        int err = errno;
        close(fd);
        errno = err;
        if (why) *why = strerror(err);
    }
    return file;
}

// The limit is inclusive, and data is left empty on every failure, so a caller never sees part of
// a file.
bool read_regular(const char* path, size_t limit, std::string& data, std::string* why) {
    data.clear();
    int fd = open_regular(path, why);
    if (fd < 0) return false;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            data.clear();
            errno = err;
            if (why) *why = strerror(err);
            return false;
        }
        if (n == 0) break;
        // Checked before appending, so data never grows past the limit. With 10 bytes and a limit
        // of 9, 0 + 10 > 9 gives EFBIG; a limit of 10 passes.
        if (data.size() + size_t(n) > limit) {
            close(fd);
            data.clear();
            errno = EFBIG;
            if (why) *why = "it is longer than " + std::to_string(limit) + " bytes";
            return false;
        }
        data.append(buf, size_t(n));
    }
    close(fd);
    return true;
}

bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // tolower is undefined for negative values other than EOF, hence the casts for bytes above
    // 0x7F.
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool read_file(const std::string& path, std::string& data) {
    return read_regular(path.c_str(), kSettingsFileMax, data);
}

bool write_file_atomic(const std::string& path, const std::string& data, unsigned mode) {
    // The temporary file lies beside the target so that rename stays within one directory, and the
    // process id keeps two processes from sharing it.
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // The umask can take bits away from the mode given to open, and a leftover temporary file
    // would keep its old mode.
    fchmod(fd, mode);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += size_t(n);
    }
    // close can still report a failed write, so it is checked before the rename. Until the rename
    // succeeds the old file stays whole.
    if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace w32
