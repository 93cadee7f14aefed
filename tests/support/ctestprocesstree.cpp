/*
 * Reads the Linux process table directly from /proc to find and end the descendants of one
 * process. table takes a snapshot of every process's parent, state and name. running walks that
 * snapshot down from the root and fills in the command lines. waitForNone and killAll poll running
 * until it comes back empty or a deadline passes. A process can vanish between any two reads, so a
 * missing or short file counts as a process that is gone, not as an error.
 */
#include "ctestprocesstree.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

const auto pollInterval = std::chrono::milliseconds(20);

// The whole of a /proc file, or what could be read of it before its process went (ESRCH).
std::string readAll(const std::string &path)
{
    std::string out;
    // A vanished process fails the open and yields an empty string.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

// Every process of the table with its parent and state; the name (comm) stands in for the command
// line until that is read.
std::vector<CTestProcessTree::Process> table()
{
    std::vector<CTestProcessTree::Process> all;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return all;
    while (dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        // Only names made entirely of digits are processes.
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string stat = readAll("/proc/" + std::string(entry->d_name) + "/stat");
        // "pid (name) state ppid ...": the name may hold blanks and parentheses, so cut at the last ')'.
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
            continue; // gone meanwhile
        CTestProcessTree::Process p;
        p.pid = int(pid);
        // For "12 (a b) S 1 ...", the state sits two characters past the last ')' and the parent
        // four past it: state S, parent 1.
        p.state = stat[close + 2];
        p.parent = std::atoi(stat.c_str() + close + 4);
        p.commandLine = "[" + stat.substr(open + 1, close - open - 1) + "]";
        all.push_back(p);
    }
    ::closedir(proc);
    return all;
}

void sleepFor(std::chrono::milliseconds ms)
{
    std::this_thread::sleep_for(ms);
}

} // namespace

bool CTestProcessTree::setSubreaper(bool on)
{
    return ::prctl(PR_SET_CHILD_SUBREAPER, on ? 1UL : 0UL, 0UL, 0UL, 0UL) == 0;
}

bool CTestProcessTree::isSubreaper()
{
    int on = 0;
    return ::prctl(PR_GET_CHILD_SUBREAPER, &on, 0UL, 0UL, 0UL) == 0 && on != 0;
}

std::vector<CTestProcessTree::Process> CTestProcessTree::running(int root)
{
    const std::vector<Process> all = table();
    // The pointers into all stay valid because the vector does not change after it is filled.
    std::multimap<int, const Process *> children;
    for (const Process &p : all)
        children.emplace(p.parent, &p);
    std::vector<Process> found;
    // The walk is depth-first with a stack; only children are ever pushed, so root itself is never
    // added to found.
    std::vector<int> todo {root};
    while (!todo.empty()) {
        const int parent = todo.back();
        todo.pop_back();
        const auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            const Process &p = *it->second;
            // A zombie's children are still walked, although the zombie itself is skipped.
            todo.push_back(p.pid);
            if (p.state == 'Z' || p.state == 'X')
                continue;
            Process withArgs = p;
            std::string args = readAll("/proc/" + std::to_string(p.pid) + "/cmdline");
            // cmdline separates arguments with NULs and ends with one; a kernel thread's cmdline
            // is empty, so its [name] is kept.
            while (!args.empty() && args.back() == '\0')
                args.pop_back();
            for (char &c : args) {
                if (c == '\0')
                    c = ' ';
            }
            if (!args.empty())
                withArgs.commandLine = args;
            found.push_back(withArgs);
        }
    }
    return found;
}

bool CTestProcessTree::isRunning(int pid)
{
    const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    // A process that cannot be read gives an empty string and counts as not running.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool CTestProcessTree::waitForNone(int root, int timeoutMs, const std::function<void()> &meanwhile)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // meanwhile runs before each look, and the deadline is checked only after a look, so a
        // timeout of 0 still looks once.
        if (meanwhile)
            meanwhile();
        if (running(root).empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sleepFor(pollInterval);
    }
}

std::vector<CTestProcessTree::Process> CTestProcessTree::killAll(
    int root, int timeoutMs, const std::function<void()> &meanwhile)
{
    const std::vector<Process> first = running(root);
    std::vector<Process> now = first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!now.empty()) {
        // Each round sends SIGKILL before the deadline check, so even a call that has timed out
        // kills what it saw; errors for processes already gone are ignored.
        for (const Process &p : now)
            ::kill(p.pid, SIGKILL);
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        sleepFor(std::chrono::milliseconds(5));
        if (meanwhile)
            meanwhile();
        // Killed processes become zombies, which running leaves out, so the loop ends without
        // waiting for them to be reaped.
        now = running(root);
    }
    return first;
}

std::string CTestProcessTree::describe(const Process &process)
{
    return "pid " + std::to_string(process.pid) + ": " + process.commandLine;
}
