#pragma once

#include <QStringList>

// While it lives, the test program is the reaper of the processes it starts: programs that detach
// themselves (a double fork, setsid, a service started through the stand-in service manager, a
// program that a program under test starts detached) stay below the test, which can wait for them
// and ends them, also when it fails. Ended ones are left for the launcher to reap, so that the
// test's own QProcess children are never waited for behind Qt's back.
class CTestSubreaper
{
public:
    CTestSubreaper();
    // Kills whatever still runs below the test program.
    ~CTestSubreaper();

    bool isActive() const { return m_active; }

    // What runs below the test program now, one "pid <pid>: <command line>" each.
    static QStringList running();

    // Waits up to timeoutMs for everything below the test program to end (the event loop runs
    // meanwhile), then kills what has not; returns what it had to kill. Call it when the test's own
    // QProcess objects have finished: it does not tell them from the rest.
    QStringList endAll(int timeoutMs);

private:
    bool m_active;
    bool m_wasSubreaper;
};
