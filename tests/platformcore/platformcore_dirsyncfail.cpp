// Loaded into a server process with LD_PRELOAD: every fsync of a directory fails with the error number
// that BRAMIX_FAULT_DIRSYNC_ERRNO holds, as on a file system without directory sync (EINVAL) or a
// failing disk (EIO), and adds a byte to the file BRAMIX_FAULT_DIRSYNC_NOTE names, so a test knows
// the failure was met. Every other sync goes through.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int fsync(int fd)
{
    static const auto next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    const char *errorText = std::getenv("BRAMIX_FAULT_DIRSYNC_ERRNO");
    const int error = errorText ? std::atoi(errorText) : 0;
    struct stat st;
    if (error <= 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return next ? next(fd) : 0;
    if (const char *note = std::getenv("BRAMIX_FAULT_DIRSYNC_NOTE")) {
        const int noteFd = ::open(note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (noteFd >= 0) {
            const ssize_t written = ::write(noteFd, "x", 1);
            (void)written;
            ::close(noteFd);
        }
    }
    errno = error;
    return -1;
}
