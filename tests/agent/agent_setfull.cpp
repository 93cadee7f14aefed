// Loaded into the agent with LD_PRELOAD: while the file BRAMIX_FAULT_SETFULL_FLAG names exists,
// every replacement of a file named set.xml fails with ENOSPC, as on a full disk. Removing the flag
// gives the disk its room back. Every other rename goes through.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

extern "C" int rename(const char *from, const char *to)
{
    static const auto next = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
    const char *flag = std::getenv("BRAMIX_FAULT_SETFULL_FLAG");
    const char *name = to ? std::strrchr(to, '/') : nullptr;
    if (flag && name && std::strcmp(name, "/set.xml") == 0 && ::access(flag, F_OK) == 0) {
        errno = ENOSPC;
        return -1;
    }
    return next ? next(from, to) : -1;
}
