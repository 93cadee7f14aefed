#pragma once

#include <functional>
#include <string>
#include <vector>

// The processes below one process, as the kernel's process table shows them: whatever a test
// started, daemons included once a subreaper has adopted them. Plain C++ without Qt, so that the
// test launcher can use it before and after the test's own process.
class CTestProcessTree
{
public:
    struct Process
    {
        int pid = 0;
        int parent = 0;
        char state = '?';
        std::string commandLine; // arguments joined by blanks; "[name]" when there are none
    };

    // Makes the calling process the reaper of its orphaned descendants (or stops it being one), so
    // that processes which detach themselves (double fork, setsid) stay below it.
    static bool setSubreaper(bool on);
    static bool isSubreaper();

    // Every process whose chain of parents leads to root, root itself left out. Processes that have
    // ended but are not yet reaped (zombies) are not running and are left out.
    static std::vector<Process> running(int root);

    // Whether pid is a process that has not ended (a zombie has).
    static bool isRunning(int pid);

    // Polls until nothing runs below root or timeoutMs has passed; meanwhile is called between the
    // looks (the launcher reaps its zombies there). True when nothing runs any more.
    static bool waitForNone(int root, int timeoutMs, const std::function<void()> &meanwhile = {});

    // Kills (SIGKILL) everything running below root, looking again until nothing runs (a process
    // may fork before its turn) or timeoutMs has passed. Returns what ran at the first look.
    static std::vector<Process> killAll(int root, int timeoutMs, const std::function<void()> &meanwhile = {});

    // "pid <pid>: <command line>", for reports.
    static std::string describe(const Process &process);
};
