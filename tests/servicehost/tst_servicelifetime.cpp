// A service's life through the command line while other commands race it: one copy whatever
// happens to its starter, an uninstall while it runs, installs and uninstalls that lose a race, and
// the texts of a failed stop.

#include "cservicefixture.h"
#include "ctestprocess.h"
#include "ctestprocesstree.h"
#include "ctestsubreaper.h"
#include "qtservicecontroller.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// The processes below the test that run the test service's program (starters, services, and a
// starter's child before it runs the program: all carry its command line).
QList<int> programProcesses(const QString &program)
{
    QList<int> pids;
    const std::string prefix = program.toStdString();
    for (const CTestProcessTree::Process &p : CTestProcessTree::running(int(::getpid()))) {
        if (p.commandLine.compare(0, prefix.size(), prefix) == 0)
            pids << p.pid;
    }
    return pids;
}

QString describeBelow()
{
    return CTestSubreaper::running().join(QStringLiteral("; "));
}

// Whether pid has a child process now.
bool hasChild(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    return f.open(QIODevice::ReadOnly) && !f.readAll().trimmed().isEmpty();
}

} // namespace

class TestServiceLifetime : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void killedStarterLeavesOneReachableCopy_data();
    void killedStarterLeavesOneReachableCopy();
    void uninstallWhileRunningMarksForDeletion_data();
    void uninstallWhileRunningMarksForDeletion();
    void racedInstallsAndUninstallsSucceed();
    void stopWarningCarriesServiceError_data();
    void stopWarningCarriesServiceError();
    void installOverServiceBeingRemoved();
    void terminateWhileStarting();
    void lostEventLogRecordsSaidOnce();

private:
    CTestSubreaper m_reaper; // services detach: they stay below the test, which ends them
};

void TestServiceLifetime::cleanup()
{
    // Whatever a failed row left running does not meet the next row.
    m_reaper.endAll(1000);
}

void TestServiceLifetime::killedStarterLeavesOneReachableCopy_data()
{
    QTest::addColumn<bool>("atFork");
    QTest::addColumn<int>("rounds");
    // Once it has forked the new process: before the start is recorded, the window that matters.
    QTest::newRow("killed once it forked") << true << 20;
    QTest::newRow("killed 0-20 ms after it began") << false << 20;
}

// Two starts at once, one starter killed (SIGKILL) on the way: never two copies of the service, and
// the copy that runs is the one the service manager knows, so -t stops it.
void TestServiceLifetime::killedStarterLeavesOneReachableCopy()
{
    QFETCH(bool, atFork);
    QFETCH(int, rounds);
    QVERIFY(m_reaper.isActive());
    CServiceFixture fx;
    QVERIFY(fx.install());
    for (int round = 0; round < rounds; ++round) {
        QProcess victim;
        QProcess other;
        const auto cleanup = qScopeGuard([&] {
            CTestProcess::finish(victim, 1000);
            CTestProcess::finish(other, 1000);
        });
        victim.start(fx.program(), {});
        other.start(fx.program(), {});
        QVERIFY(victim.waitForStarted(10000));
        const qint64 pid = victim.processId();
        if (atFork) {
            QDeadlineTimer limit(10000);
            while (victim.state() == QProcess::Running && !hasChild(pid) && !limit.hasExpired()) { }
        } else {
            QThread::usleep(QRandomGenerator::global()->bounded(20000));
        }
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(victim.waitForFinished(10000));
        QVERIFY(other.waitForFinished(30000));

        // What is left settles to at most one process: the service the manager recorded.
        QVERIFY2(CTestEnvironment::waitFor([&] { return programProcesses(fx.program()).size() <= 1; }, 5000),
            qPrintable(QStringLiteral("round %1: %2").arg(round).arg(describeBelow())));
        const QList<int> left = programProcesses(fx.program());
        if (!left.isEmpty()) {
            QVERIFY2(CTestEnvironment::waitFor([&] { return fx.servicePid() == left.first(); }, 5000),
                qPrintable(
                    QStringLiteral("round %1: copy %2 is not the recorded service").arg(round).arg(left.first())));
            QVERIFY(fx.waitForState(SERVICE_RUNNING));
        }
        QCOMPARE(fx.run({QStringLiteral("-t")}).exitCode, 0);
        QVERIFY2(CTestEnvironment::waitFor([&] { return programProcesses(fx.program()).isEmpty(); }, 15000),
            qPrintable(QStringLiteral("round %1: -t left %2").arg(round).arg(describeBelow())));
    }
}

void TestServiceLifetime::uninstallWhileRunningMarksForDeletion_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("stopped by -t") << QStringLiteral("-t");
    QTest::newRow("process killed") << QStringLiteral("kill");
    QTest::newRow("application quits") << QStringLiteral("-c 7");
}

// -u on a running service marks it: -v still tells it runs, a start and a new -i are refused, a
// second -u is content, and -t reaches it. Once it has stopped, however, it is gone.
void TestServiceLifetime::uninstallWhileRunningMarksForDeletion()
{
    QFETCH(QString, then);
    CServiceFixture fx;
    QVERIFY(fx.install());
    QVERIFY(fx.startRunning());
    const qint64 pid = fx.servicePid();
    QVERIFY(pid > 0);

    auto r = fx.run({QStringLiteral("-u")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("The service Bramix Test Service has been uninstalled.\n"));
    r = fx.run({QStringLiteral("-v")});
    QVERIFY2(r.out.contains("is installed and running"), r.out.constData());
    QCOMPARE(fx.state(), DWORD(SERVICE_RUNNING));
    // A second -u finds it as asked.
    r = fx.run({QStringLiteral("-u")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("The service Bramix Test Service has been uninstalled.\n"));
    // No new start, and no new entry under its name, while it is marked.
    QVERIFY(!QtServiceController(CServiceFixture::serviceName()).start());
    {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        QVERIFY(manager);
        const std::u16string name = CServiceFixture::serviceName().toStdU16String();
        const std::u16string path = fx.program().toStdU16String();
        SC_HANDLE created = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, 0x110,
            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        const DWORD error = GetLastError();
        if (created)
            CloseServiceHandle(created);
        CloseServiceHandle(manager);
        QVERIFY(!created);
        QCOMPARE(error, DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
    }
    QCOMPARE(fx.servicePid(), pid);

    if (then == QLatin1String("kill")) {
        ::kill(pid_t(pid), SIGKILL);
    } else {
        r = fx.run(then.split(QLatin1Char(' ')));
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData());
    }
    QVERIFY2(CTestEnvironment::waitFor([&] { return programProcesses(fx.program()).isEmpty(); }, 20000),
        qPrintable(describeBelow()));
    r = fx.run({QStringLiteral("-v")});
    QVERIFY2(r.out.contains("is not installed and not running"), r.out.constData());
    QVERIFY(fx.databaseEntry().isEmpty());
    // The name is free again.
    QVERIFY(fx.install());
    QVERIFY(fx.startRunning());
    QVERIFY(QtServiceController(CServiceFixture::serviceName()).stop());
}

// Several -i at once, then several -u at once: each finds the state as asked, so each succeeds.
void TestServiceLifetime::racedInstallsAndUninstallsSucceed()
{
    CServiceFixture fx;
    // Many other services make each look at the database take a while, so the commands queue for
    // its lock and most look before the first one changes it.
    QJsonArray others;
    for (int i = 0; i < 3000; ++i) {
        const QString name = QStringLiteral("Other %1").arg(i);
        others.append(QJsonObject {{QStringLiteral("name"), name}, {QStringLiteral("displayName"), name},
            {QStringLiteral("serviceType"), 0x110}, {QStringLiteral("startType"), 3},
            {QStringLiteral("binaryPath"), QStringLiteral("/nonexistent")}});
    }
    QVERIFY(CTestEnvironment::writeFile(fx.env().platformRoot() + QStringLiteral("/services.json"),
        QJsonDocument(QJsonObject {{QStringLiteral("services"), others}}).toJson()));
    const int processes = 8;
    for (int round = 0; round < 8; ++round) {
        for (const char *option : {"-i", "-u"}) {
            std::vector<std::unique_ptr<QProcess>> runs;
            const auto cleanup = qScopeGuard([&] {
                for (auto &p : runs)
                    CTestProcess::finish(*p, 1000);
            });
            for (int i = 0; i < processes; ++i) {
                runs.push_back(std::make_unique<QProcess>());
                runs.back()->start(fx.program(), {QString::fromLatin1(option)});
            }
            for (auto &p : runs) {
                QVERIFY(p->waitForFinished(30000));
                QVERIFY2(p->exitCode() == 0,
                    qPrintable(QStringLiteral("round %1 %2: %3")
                                   .arg(round)
                                   .arg(QLatin1String(option), QString::fromLocal8Bit(p->readAllStandardError()))));
            }
        }
        QVERIFY(fx.databaseEntry().isEmpty());
    }
}

void TestServiceLifetime::stopWarningCarriesServiceError_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QByteArray>("warnings");
    QTest::newRow("not installed") << QStringLiteral("missing")
                                   << QByteArray("The service could not be stopped. (The specified service does not "
                                                 "exist as an installed service.)\n");
    QTest::newRow("not running") << QStringLiteral("stopped")
                                 << QByteArray("stopping (The service has not been started.)\n"
                                               "The service could not be stopped. (The service has not been "
                                               "started.)\n");
    QTest::newRow("cannot be stopped") << QStringLiteral("nostop")
                                       << QByteArray("stopping (The requested control is not valid for this "
                                                     "service.)\n"
                                                     "The service could not be stopped. (The requested control is "
                                                     "not valid for this service.)\n");
    QTest::newRow("still stopping after the wait")
        << QStringLiteral("slow")
        << QByteArray("The service could not be stopped. (The service did not respond to the start or control "
                      "request in a timely fashion.)\n");
}

// -t's warnings name the error the service manager reported, not a stale or foreign one.
void TestServiceLifetime::stopWarningCarriesServiceError()
{
    QFETCH(QString, situation);
    QFETCH(QByteArray, warnings);
    CServiceFixture fx;
    if (situation == QLatin1String("nostop"))
        fx.setServiceEnv("BXTEST_FLAGS", "nostop");
    if (situation == QLatin1String("slow"))
        fx.setServiceEnv("BXTEST_EXITDELAY", "5000");
    if (situation != QLatin1String("missing"))
        QVERIFY(fx.install());
    if (situation == QLatin1String("nostop") || situation == QLatin1String("slow"))
        QVERIFY(fx.startRunning());
    const auto r = fx.run({QStringLiteral("-t")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, warnings);
}

// An upgrade that runs -u, then -i, then a start while the old copy still runs: -i must not claim
// an install that vanishes once the old copy stops. It says why and fails; once the old copy has
// stopped, -i installs.
void TestServiceLifetime::installOverServiceBeingRemoved()
{
    CServiceFixture fx;
    QVERIFY(fx.install());
    QVERIFY(fx.startRunning());
    auto r = fx.run({QStringLiteral("-u")});
    QCOMPARE(r.exitCode, 0);

    r = fx.run({QStringLiteral("-i")});
    QVERIFY2(r.exitCode != 0, r.err.constData());
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err,
        QByteArray("The service Bramix Test Service is being removed: it is installed again only once it has "
                   "stopped (stop it with -t, then install it)\n"));
    QVERIFY(!QtServiceController(CServiceFixture::serviceName()).start());

    r = fx.run({QStringLiteral("-t")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(CTestEnvironment::waitFor([&] { return programProcesses(fx.program()).isEmpty(); }, 20000),
        qPrintable(describeBelow()));
    r = fx.run({QStringLiteral("-i")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith("The service Bramix Test Service has been installed under: "), r.out.constData());
    QVERIFY(fx.startRunning());
    r = fx.run({QStringLiteral("-v")});
    QVERIFY2(r.out.contains("is installed and running"), r.out.constData());
    QVERIFY(QtServiceController(CServiceFixture::serviceName()).stop());
}

// -t on a service whose start hook still runs waits for the start to end, then stops it.
void TestServiceLifetime::terminateWhileStarting()
{
    CServiceFixture fx;
    fx.setServiceEnv("BXTEST_HOLDSTART", QFile::encodeName(fx.holdPath()));
    QVERIFY(fx.install());
    QCOMPARE(fx.run({}).exitCode, 0);
    QVERIFY(fx.waitForHook(QStringLiteral("start ")));
    QCOMPARE(fx.state(), DWORD(SERVICE_START_PENDING));

    QProcess terminate;
    const auto cleanup = qScopeGuard([&] { CTestProcess::finish(terminate, 1000); });
    terminate.start(fx.program(), {QStringLiteral("-t")});
    QVERIFY(terminate.waitForStarted());
    // Still waiting while the start goes on.
    QVERIFY(!terminate.waitForFinished(1500));
    QVERIFY(CTestEnvironment::writeFile(fx.holdPath(), "go"));
    QVERIFY(CTestProcess::finish(terminate, 30000));
    QCOMPARE(terminate.exitCode(), 0);
    QCOMPARE(terminate.readAllStandardError(), QByteArray());
    QCOMPARE(fx.state(), DWORD(SERVICE_STOPPED));
    QVERIFY2(fx.hooks().join(QLatin1Char('\n')).contains(QStringLiteral("stop thread=main")),
        qPrintable(fx.hooks().join(QLatin1Char(';'))));
}

// A service whose records the event log does not take says so on its standard error, once.
void TestServiceLifetime::lostEventLogRecordsSaidOnce()
{
    CServiceFixture fx;
    // A directory where the log's file should be: no record can be written.
    QVERIFY(QDir().mkpath(fx.env().platformRoot() + QStringLiteral("/eventlog.txt")));
    QVERIFY(fx.install());
    QVERIFY(fx.startRunning()); // logs its start
    QCOMPARE(fx.run({QStringLiteral("-c"), QStringLiteral("3")}).exitCode, 0); // and a command
    QVERIFY(fx.waitForHook(QStringLiteral("command 3")));
    QCOMPARE(fx.run({QStringLiteral("-t")}).exitCode, 0); // and its stop
    QVERIFY(fx.waitForState(SERVICE_STOPPED));
    const QStringList outputs
        = QDir(fx.env().platformRoot() + QStringLiteral("/services")).entryList({QStringLiteral("*.out")}, QDir::Files);
    QCOMPARE(outputs.size(), 1);
    const QByteArray err
        = CTestEnvironment::readFile(fx.env().platformRoot() + QStringLiteral("/services/") + outputs.first());
    // Whole, not cut as a comparison's message would be: a sanitizer's report after the line names its cause.
    QVERIFY2(err
            == QByteArray("The service Bramix Test Service could not write to the event log (Access is denied.); "
                          "records it cannot write are lost\n"),
        err.constData());
}

QTEST_GUILESS_MAIN(TestServiceLifetime)
#include "tst_servicelifetime.moc"
