/*
 * Wraps QProcess for tests: it runs a program to its end under a timeout, ends one that overstays,
 * starts this test program again as a helper, reads the helper's first line, and narrows CPU
 * affinity. run relies on finish, so both end an overdue program the same way.
 */
#include "ctestprocess.h"

#include <QCoreApplication>
#include <QProcess>

#include <sched.h>

int CTestProcess::run(const QString &program, const QStringList &args, const QProcessEnvironment &env,
    const QString &workingDir, QByteArray *output, int timeoutMs)
{
    QProcess p;
    // The given environment replaces the test's own entirely.
    p.setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    if (!output)
        p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return NotStarted;
    if (!finish(p, timeoutMs))
        return TimedOut;
    if (output)
        *output = p.readAllStandardOutput();
    // A normal exit code lies between 0 and 255, so it never clashes with the negative Failure
    // values.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : Crashed;
}

bool CTestProcess::finish(QProcess &p, int timeoutMs)
{
    if (p.waitForFinished(timeoutMs))
        return true;
    p.kill();
    // Waiting after the kill collects the ended process before QProcess goes out of scope.
    p.waitForFinished(5000);
    return false;
}

bool CTestProcess::startSelf(QProcess &p, const char *variable, const QString &value)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), value);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {});
    return p.waitForStarted();
}

QByteArray CTestProcess::firstLine(QProcess &p)
{
    while (!p.canReadLine() && p.state() == QProcess::Running)
        p.waitForReadyRead(1000);
    return p.readLine();
}

void CTestProcess::keepToCores(int cores)
{
    cpu_set_t all;
    cpu_set_t some;
    CPU_ZERO(&some);
    if (::sched_getaffinity(0, sizeof all, &all) != 0)
        return;
    // Takes the lowest-numbered allowed CPUs; allowed CPUs 2, 3, 5 and 7 with cores 2 give 2 and
    // 3. With cores 0 the set is empty, the kernel rejects it, and the affinity stays as it was.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    }
    ::sched_setaffinity(0, sizeof some, &some);
}
