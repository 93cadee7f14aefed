// bramix-testlauncher <program> [arguments...]
//
// CTest runs every test through this launcher. It makes itself a child subreaper, runs the test, and
// once the test's own process has ended it reaps what is left, gives processes that are ending a
// short grace, and then kills whatever still runs below it: a test that leaves a process behind
// (a plain child, a daemon, a setsid'd program, a service it started) fails, even when it passed.
// SIGTERM, SIGINT, SIGHUP and SIGQUIT are passed on to the test; the cleanup follows all the same.
// The test's exit status passes through; a test ended by a signal ends the launcher by that signal.
#include "ctestprocesstree.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int graceMs = 5000; // for processes still ending when the test has ended
const int killMs = 10000;
const int leftRunningExit = 125; // the test passed but left processes running
const int forwardedSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_test = 0;

void forward(int sig)
{
    const pid_t test = g_test;
    if (test > 0)
        ::kill(test, sig);
}

void reapEnded()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
}

// Ends the launcher as the test ended: by the same signal, without a core of its own.
int passOn(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    const int sig = WTERMSIG(status);
    std::fprintf(stderr, "bramix-testlauncher: the test was ended by signal %d (%s)\n", sig, ::strsignal(sig));
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    return 128 + sig; // a signal that does not end a process by default
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    if (!CTestProcessTree::setSubreaper(true)) {
        std::perror("bramix-testlauncher: PR_SET_CHILD_SUBREAPER");
        return 2;
    }

    // The handlers are in place before the test exists; it starts with the dispositions we had.
    sigset_t forwarded;
    sigset_t before;
    sigemptyset(&forwarded);
    for (int sig : forwardedSignals)
        sigaddset(&forwarded, sig);
    ::sigprocmask(SIG_BLOCK, &forwarded, &before);
    struct sigaction previous[sizeof forwardedSignals / sizeof *forwardedSignals];
    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = forward;
    sigemptyset(&handler.sa_mask);
    for (size_t i = 0; i < sizeof forwardedSignals / sizeof *forwardedSignals; ++i)
        ::sigaction(forwardedSignals[i], &handler, &previous[i]);

    const pid_t test = ::fork();
    if (test == 0) {
        for (size_t i = 0; i < sizeof forwardedSignals / sizeof *forwardedSignals; ++i)
            ::sigaction(forwardedSignals[i], &previous[i], nullptr);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "bramix-testlauncher: cannot run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    if (test < 0) {
        std::perror("bramix-testlauncher: fork");
        return 2;
    }
    g_test = test;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);

    // Orphans adopted meanwhile are reaped as they end.
    int status = 0;
    for (;;) {
        int st = 0;
        const pid_t ended = ::waitpid(-1, &st, 0);
        if (ended == test) {
            status = st;
            break;
        }
        if (ended < 0 && errno != EINTR) {
            std::perror("bramix-testlauncher: waitpid");
            return 2;
        }
    }
    g_test = 0;

    const int self = int(::getpid());
    if (!CTestProcessTree::waitForNone(self, graceMs, reapEnded)) {
        const std::vector<CTestProcessTree::Process> left = CTestProcessTree::killAll(self, killMs, reapEnded);
        std::fprintf(
            stderr, "bramix-testlauncher: %s left %zu process(es) running (killed now):\n", argv[1], left.size());
        for (const CTestProcessTree::Process &p : left)
            std::fprintf(stderr, "  %s\n", CTestProcessTree::describe(p).c_str());
        reapEnded();
        if (!left.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return leftRunningExit;
    }
    reapEnded();
    return passOn(status);
}
