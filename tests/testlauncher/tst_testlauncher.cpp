#include "ctestenvironment.h"
#include "ctestprocess.h"
#include "ctestprocesstree.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The launcher every CTest test runs under, on stand-in tests that leave processes behind or not.
class TestLauncher : public QObject
{
    Q_OBJECT

private:
    struct Outcome
    {
        bool finished = false;
        QProcess::ExitStatus status = QProcess::NormalExit;
        int exitCode = -1;
        QByteArray err;
        QList<int> left; // what the stand-in test left behind
    };

    static constexpr int leftRunningExit = 125;

    static bool namespacesPermitted()
    {
        return QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")}) == 0;
    }

    // Starts the stand-in test for what through the launcher (and netns-run.sh), in dir.
    static void start(QProcess &launcher, const QString &dir, const QString &what, int exitCode, bool netns = false)
    {
        QStringList args;
        if (netns)
            args << QStringLiteral(BRAMIX_NETNS_RUN);
        args << QStringLiteral(BRAMIX_LAUNCHERCASE) << dir + QStringLiteral("/pids") << what
             << QString::number(exitCode);
        // Whatever this test inherited, the stand-in ends by the signals it is sent.
        launcher.setChildProcessModifier([] {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
        });
        launcher.start(QStringLiteral(BRAMIX_TESTLAUNCHER), args);
    }

    static Outcome finish(QProcess &launcher, const QString &dir)
    {
        Outcome o;
        // The launcher's grace and kill bounds with room for a loaded machine.
        o.finished = CTestProcess::finish(launcher, 60000);
        o.status = launcher.exitStatus();
        o.exitCode = launcher.exitCode();
        o.err = launcher.readAllStandardError();
        const QList<QByteArray> lines = CTestEnvironment::readFile(dir + QStringLiteral("/pids")).split('\n');
        for (const QByteArray &l : lines) {
            if (!l.isEmpty())
                o.left << l.toInt();
        }
        return o;
    }

    // Every process the stand-in left is gone, and the launcher named each of them, or none.
    static void checkLeftovers(const Outcome &o, bool reported)
    {
        for (int pid : o.left)
            QVERIFY2(!CTestProcessTree::isRunning(pid), qPrintable(QString::number(pid) + " still runs"));
        if (!reported) {
            QVERIFY2(!o.err.contains("left"), o.err.constData());
            return;
        }
        QVERIFY(!o.left.isEmpty());
        QVERIFY2(
            o.err.contains("left " + QByteArray::number(o.left.size()) + " process(es) running"), o.err.constData());
        for (int pid : o.left) {
            const QByteArray named = "pid " + QByteArray::number(pid) + ": " BRAMIX_LAUNCHERCASE " ";
            QVERIFY2(o.err.contains(named), o.err.constData());
        }
    }

private slots:
    // Only a test that ends everything it started passes; a daemon escapes neither the launcher nor
    // a network namespace between them. The test's own exit status passes through.
    void failsTestsLeavingProcesses_data()
    {
        QTest::addColumn<bool>("netns");
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("exitCode"); // of the stand-in test
        QTest::addColumn<bool>("crash"); // the launcher ends by a signal
        QTest::addColumn<int>("expected"); // its exit code otherwise
        QTest::addColumn<bool>("reported");
        QTest::newRow("passes") << false << "nothing" << 0 << false << 0 << false;
        QTest::newRow("fails") << false << "nothing" << 3 << false << 3 << false;
        QTest::newRow("plain child left") << false << "plain-child" << 0 << false << leftRunningExit << true;
        QTest::newRow("double-forked daemon left") << false << "daemon" << 0 << false << leftRunningExit << true;
        QTest::newRow("setsid child left") << false << "setsid-child" << 0 << false << leftRunningExit << true;
        QTest::newRow("fails and leaves a child") << false << "plain-child" << 2 << false << 2 << true;
        QTest::newRow("cleans up its child") << false << "cleaned-up" << 0 << false << 0 << false;
        QTest::newRow("child ending meanwhile") << false << "ending-child" << 0 << false << 0 << false;
        QTest::newRow("killed by a signal") << false << "killed" << 0 << true << 0 << false;
        QTest::newRow("aborts") << false << "aborts" << 0 << true << 0 << false;
        QTest::newRow("daemon left in a namespace") << true << "daemon" << 0 << false << leftRunningExit << true;
        QTest::newRow("passes in a namespace") << true << "cleaned-up" << 0 << false << 0 << false;
    }
    void failsTestsLeavingProcesses()
    {
        QFETCH(bool, netns);
        QFETCH(QString, what);
        QFETCH(int, exitCode);
        QFETCH(bool, crash);
        QFETCH(int, expected);
        QFETCH(bool, reported);
        if (netns && !namespacesPermitted())
            QSKIP("unshare -rn is not permitted here");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess launcher;
        start(launcher, dir.path(), what, exitCode, netns);
        const Outcome o = finish(launcher, dir.path());
        QVERIFY(o.finished);
        QCOMPARE(o.status, crash ? QProcess::CrashExit : QProcess::NormalExit);
        if (!crash)
            QCOMPARE(o.exitCode, expected);
        checkLeftovers(o, reported);
    }

    // CTest's timeout and an interrupt reach the test through the launcher, which still ends what the
    // test left and then ends by the same signal.
    void forwardsSignals_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void forwardsSignals()
    {
        QFETCH(int, sig);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess launcher;
        start(launcher, dir.path(), QStringLiteral("wait"), 0);
        QVERIFY(CTestEnvironment::waitFor([&] { return QFile::exists(dir.filePath(QStringLiteral("pids"))); }, 30000));
        QVERIFY(!launcher.waitForFinished(200)); // the stand-in waits for the signal
        ::kill(pid_t(launcher.processId()), sig);
        const Outcome o = finish(launcher, dir.path());
        QVERIFY(o.finished);
        QCOMPARE(o.status, QProcess::CrashExit);
        QVERIFY2(o.err.contains("ended by signal " + QByteArray::number(sig)), o.err.constData());
        checkLeftovers(o, true);
    }
};

QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_testlauncher.moc"
