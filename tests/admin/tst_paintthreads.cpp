// The toolkit's painting threads when the system refuses threads: at the first window, or later. The
// console runs in a child of the test, as main runs it: a painting that waits for ever for a part no
// thread runs, or an end that waits for such a thread, cannot be undone in the test's own process.
// Every wait on the child is bounded, and a child that hangs is ended.

#include "cadmintestrun.h"
#include "cpaintthreads.h"
#include "ctestprocess.h"
#include "ctestthreadrefusal.h"
#include "qtm.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include <cstdio>

namespace {

// Set in the child: "<refusal> <start|later>".
const char kChildVariable[] = "BRAMIX_TEST_PAINT_THREADS";

void say(const char *what, qint64 ms)
{
    std::printf("%s %lld\n", what, static_cast<long long>(ms));
    std::fflush(stdout);
}

// The console with threads refused while its first window is built ("start", lifted before the window
// shows: its first painting shares work out among the pool's threads, which no pool can run while no
// thread at all can be made) or from once it has shown ("later", never lifted): the window, then a
// smooth scaling of an image large enough to be shared out among the painting threads, then the end,
// as main ends. Says "shown <ms>" and "scaled <ms>" on standard output.
int runChild(int argc, char **argv)
{
    CAdminTestRun::prepare();
    QApplication app(argc, argv);
    CAdminTestRun::setUp(app);
    const QStringList setting = qEnvironmentVariable(kChildVariable).split(QLatin1Char(' '));
    const auto refusal = CTestThreadRefusal::Mode(setting.value(0).toInt());
    const bool atStart = setting.value(1) == QLatin1String("start");
    if (atStart)
        CTestThreadRefusal::set(refusal);
    QElapsedTimer timer;
    timer.start();
    int status = 1;
    {
        qtm window(nullptr, {});
        window.init();
        CTestThreadRefusal::set(CTestThreadRefusal::None);
        window.show();
        QCoreApplication::processEvents();
        say("shown", timer.elapsed());
        if (!atStart)
            CTestThreadRefusal::set(refusal);

        timer.restart();
        QImage large(4000, 3000, QImage::Format_ARGB32_Premultiplied);
        large.fill(Qt::darkCyan);
        const QImage scaled = large.scaled(1000, 750, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        say("scaled", timer.elapsed());
        if (scaled.size() == QSize(1000, 750))
            status = 0;
        window.close();
    }
    CPaintThreads::setExitStatus(status);
    return status;
}

} // namespace

class TestPaintThreads : public QObject
{
    Q_OBJECT
private:
    // The child's next line, "<what> <ms>": its figure, or -1 when it did not come within timeoutMs.
    static qint64 figure(QProcess &child, const QByteArray &what, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!child.canReadLine() && child.state() == QProcess::Running && timer.elapsed() < timeoutMs)
            child.waitForReadyRead(100);
        if (!child.canReadLine())
            return -1;
        const QList<QByteArray> fields = child.readLine().trimmed().split(' ');
        return fields.value(0) == what ? fields.value(1).toLongLong() : -1;
    }

private slots:
    void paintingNeverWaitsForARefusedThread_data()
    {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("when");
        QTest::newRow("all, at start") << int(CTestThreadRefusal::All) << "start";
        QTest::newRow("every other, at start") << int(CTestThreadRefusal::EveryOther) << "start";
        QTest::newRow("all, later") << int(CTestThreadRefusal::All) << "later";
        QTest::newRow("every other, later") << int(CTestThreadRefusal::EveryOther) << "later";
    }
    // The first window shows at once, a later smooth scaling ends, and so does the program. Before,
    // the first window waited 5 s for threads that never started, a scaling after threads refused at
    // start waited for ever for the parts the pool gave to them, and so did the program's end.
    void paintingNeverWaitsForARefusedThread()
    {
        QFETCH(int, refusal);
        QFETCH(QString, when);
        QProcess child;
        QVERIFY(CTestProcess::startSelf(child, kChildVariable, QString::number(refusal) + ' ' + when));

        // A window takes well under a second; waiting for the refused threads took 5 s.
        const qint64 shownMs = figure(child, "shown", 30000);
        QVERIFY2(shownMs >= 0, "the first window did not show within 30 s");
        QVERIFY2(shownMs < 4000, qPrintable(QString("the first window took %1 ms").arg(shownMs)));
        const qint64 scaledMs = figure(child, "scaled", 30000);
        QVERIFY2(scaledMs >= 0, "the smooth scaling did not end within 30 s");
        QVERIFY2(child.waitForFinished(30000), "the program did not end within 30 s");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return runChild(argc, argv);
    if (!CStoreTestRun::isRelocated())
        return CStoreTestRun::relocate(argc, argv, QStringList());
    CAdminTestRun::prepare();
    QApplication app(argc, argv);
    CAdminTestRun::setUp(app);
    TestPaintThreads tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_paintthreads.moc"
