// Loaded into a server process with LD_PRELOAD: a sync of a file whose name holds the text of
// BRAMIX_FAULT_SLOW_SYNC_NAME takes BRAMIX_FAULT_SLOW_SYNC_MS longer, as on a disk that is slow to
// take a file's data; every other sync runs as usual.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace {
using SyncFunction = int (*)(int);

void slowDown(int fd)
{
    const char *name = std::getenv("BRAMIX_FAULT_SLOW_SYNC_NAME");
    const char *ms = std::getenv("BRAMIX_FAULT_SLOW_SYNC_MS");
    if (!name || !*name || !ms)
        return;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX + 1];
    const ssize_t n = ::readlink(link, path, PATH_MAX);
    if (n <= 0)
        return;
    path[n] = '\0';
    if (!std::strstr(path, name))
        return;
    const long total = std::atol(ms);
    timespec left {total / 1000, (total % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) { }
}
} // namespace

extern "C" int fdatasync(int fd)
{
    static const SyncFunction next = reinterpret_cast<SyncFunction>(dlsym(RTLD_NEXT, "fdatasync"));
    slowDown(fd);
    return next ? next(fd) : 0;
}

extern "C" int fsync(int fd)
{
    static const SyncFunction next = reinterpret_cast<SyncFunction>(dlsym(RTLD_NEXT, "fsync"));
    slowDown(fd);
    return next ? next(fd) : 0;
}
