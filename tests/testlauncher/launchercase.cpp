// launchercase <pid file> <what> <exit code>: a stand-in test for the launcher's own test. It does
// <what> with a child of its own, writes the pid of every process it leaves behind to <pid file>
// (one a line, the file complete once it exists), then ends with <exit code>.
//   nothing        no child
//   plain-child    a child that sleeps, left running
//   daemon         a double-forked grandchild in a session of its own, left running
//   setsid-child   a child in a session of its own, left running
//   cleaned-up     a child that sleeps, killed and waited for before the end
//   ending-child   a child that ends by itself a moment after the parent
//   wait           a child left running, and the parent waits to be ended by a signal
//   killed, aborts the parent ends by SIGKILL or by abort()
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void sleepForever()
{
    for (;;)
        ::pause();
}

pid_t sleepingChild()
{
    const pid_t child = ::fork();
    if (child == 0)
        sleepForever();
    return child;
}

void writePids(const char *path, const std::string &pids)
{
    const std::string part = std::string(path) + ".part";
    FILE *f = std::fopen(part.c_str(), "w");
    if (!f || std::fputs(pids.c_str(), f) < 0 || std::fclose(f) != 0 || std::rename(part.c_str(), path) != 0)
        std::exit(100);
}

std::string line(pid_t pid)
{
    return std::to_string(pid) + "\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 101;
    const char *pidFile = argv[1];
    const std::string what = argv[2];
    const int exitCode = std::atoi(argv[3]);
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    std::string left;
    if (what == "plain-child" || what == "wait") {
        left = line(sleepingChild());
    } else if (what == "daemon") {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return 102;
        const pid_t middle = ::fork();
        if (middle == 0) {
            ::setsid();
            const pid_t daemon = sleepingChild();
            if (::write(pipe[1], &daemon, sizeof daemon) != sizeof daemon)
                ::_exit(1);
            ::_exit(0);
        }
        pid_t daemon = 0;
        if (::read(pipe[0], &daemon, sizeof daemon) != sizeof daemon || ::waitpid(middle, nullptr, 0) != middle)
            return 103;
        left = line(daemon);
    } else if (what == "setsid-child") {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            sleepForever();
        }
        left = line(child);
    } else if (what == "cleaned-up") {
        const pid_t child = sleepingChild();
        ::kill(child, SIGKILL);
        if (::waitpid(child, nullptr, 0) != child)
            return 104;
    } else if (what == "ending-child") {
        if (::fork() == 0) {
            ::usleep(300 * 1000);
            ::_exit(0);
        }
    } else if (what != "nothing" && what != "killed" && what != "aborts") {
        return 105;
    }
    writePids(pidFile, left);

    if (what == "wait")
        sleepForever();
    if (what == "killed")
        ::raise(SIGKILL);
    if (what == "aborts")
        std::abort();
    return exitCode;
}
