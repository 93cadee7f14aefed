#include "cadmintestrun.h"
#include "cfakeagent.h"
#include "chostileanswers.h"
#include "cnetnsguard.h"
#include "cset.h"
#include "ctestdialogs.h"
#include "ctestenvironment.h"
#include "ctestmemory.h"
#include "ctestmount.h"
#include "ctestprocess.h"
#include "qtm.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

#include <sys/statvfs.h>

namespace {

// Set in the child that plays the agents: "<first address> <count>".
const char kAgentsVariable[] = "BRAMIX_TEST_HOSTILE_AGENTS";

QString uuidOf(quint32 address)
{
    return QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(address, 8, 16, QLatin1Char('0'));
}

// The agents, in a process of their own so that their answers do not count as the console's memory:
// all but the last answer with a real inventory of just under 16 MiB, the last with one block of
// millions of "$". They serve until standard input closes.
int serveAgents(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList spec = qEnvironmentVariable(kAgentsVariable).split(QLatin1Char(' '));
    const quint32 first = QHostAddress(spec.value(0)).toIPv4Address();
    const int count = spec.value(1).toInt();
    for (int i = 0; i < count; ++i) {
        const QHostAddress address(first + quint32(i));
        CFakeAgent::Config config;
        config.uuid = uuidOf(first + quint32(i));
        const QString label = QStringLiteral("AGENT%1(%2)").arg(i).arg(address.toString());
        config.answer = i + 1 < count ? CHostileAnswers::realRows(config.uuid, label)
                                      : CHostileAnswers::dollars(config.uuid, label);
        auto *agent = new CFakeAgent(config, &app);
        if (!agent->listen(address))
            return 1;
    }
    CFakeAgent::serveUntilInputCloses(count);
    return 0;
}

} // namespace

// The console's scan against agents whose answers are as large as a probe takes, all at once.
class TestScanHostile : public QObject
{
    Q_OBJECT
private:
    static QString net() { return CNetnsGuard::ownAddress().section('.', 0, 2) + '.'; }

    // The agents' process, serving count agents from host 20 on once this returns true.
    static bool startAgents(QProcess &agents, int count)
    {
        return CTestProcess::startSelf(agents, kAgentsVariable, net() + "20 " + QString::number(count))
            && CTestProcess::firstLine(agents).trimmed() == QByteArray("listening ") + QByteArray::number(count);
    }

    // Half of what the file system of dir has free now, in KiB: what the console's temporary files may
    // take at most.
    static qint64 shareKiB(const QString &dir)
    {
        struct statvfs fs;
        if (::statvfs(QFile::encodeName(dir).constData(), &fs) != 0)
            return -1;
        return qint64(fs.f_bavail) * qint64(fs.f_frsize) / 2 / 1024;
    }

    // KiB in use on the file system of dir: for a file system that holds only the console's files, all
    // they take at one moment (the open files, looked at one by one, are not seen at one moment).
    static qint64 usedKiB(const QString &dir)
    {
        struct statvfs fs;
        if (::statvfs(QFile::encodeName(dir).constData(), &fs) != 0)
            return -1;
        return qint64(fs.f_blocks - fs.f_bfree) * qint64(fs.f_frsize) / 1024;
    }

    // The Software rows of a client file, read as a stream; -1 when it does not parse.
    static int softwareRows(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
            return -1;
        QXmlStreamReader reader(&file);
        int rows = 0;
        bool inSoftware = false;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("Software"))
                inSoftware = true;
            else if (reader.isEndElement() && reader.name() == QLatin1String("Software"))
                inSoftware = false;
            else if (inSoftware && reader.isStartElement() && reader.name() == QLatin1String("content"))
                ++rows;
        }
        return reader.hasError() ? -1 : rows;
    }

private slots:
    void initTestCase()
    {
        BRAMIX_SCAN_GUARD();
        CDialogs::setInstance(&CAdminTestRun::dialogs());
    }

    void init()
    {
        QCOMPARE(CNetnsGuard::check(), QString());
        CStoreTestRun::clear();
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        QVERIFY(CStoreTestRun::installShipped("configtempl.xml"));
    }

    // 24 real answers of 16 MiB and one of 8.4 million "$": the scan ends, every client is listed
    // with a file that parses, and the console stays within 256 MiB (it took 2 GiB for the 24 real
    // ones alone, and the "$" one grew it without bound); the temporary files it holds open take at
    // most half of what their file system had free.
    void largestAnswersAtOnce()
    {
        const int count = 25;
        QProcess agents;
        QVERIFY(startAgents(agents, count));

        const bool measured = CTestMemory::resetPeak();
        const qint64 before = CTestMemory::statusKiB("VmRSS");
        const qint64 share = shareKiB(QDir::tempPath());
        qint64 peakFiles = 0;
        {
            QTimer sample;
            connect(&sample, &QTimer::timeout, this, [&peakFiles] {
                peakFiles = qMax(peakFiles, CTestMemory::deletedFilesKiB(QCoreApplication::applicationPid()));
            });
            sample.start(20);
            qtm w;
            w.init();
            w.ui.action_Open->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(w.m_scanStarted > 0 && w.m_scanFinished == w.m_scanStarted, 240000);
            QCOMPARE(w.m_found, count);
        }
        const qint64 peak = CTestMemory::statusKiB("VmHWM");
        qInfo("console peak %lld KiB (%lld KiB before the scan), temporary files at most %lld KiB", peak, before,
            peakFiles);
        agents.closeWriteChannel();
        QVERIFY(agents.waitForFinished(30000));

        std::list<PCEntry> clients;
        {
            CSet list;
            list.openList();
            list.getPCList(clients);
        }
        QCOMPARE(int(clients.size()), count);
        const quint32 first = QHostAddress(net() + "20").toIPv4Address();
        for (int i = 0; i < count; ++i) {
            const QString file = uuidOf(first + quint32(i)) + ".xml";
            QDomDocument doc;
            QVERIFY2(CStoreTestRun::parses(file, &doc), qPrintable(file));
            const int rows = doc.documentElement().firstChildElement("Software").elementsByTagName("content").count();
            if (i + 1 < count)
                QVERIFY2(rows > 60000, qPrintable(QString::number(rows)));
            else
                QCOMPARE(rows, 0);
        }
        if (CTestMemory::figuresMean && measured)
            QVERIFY2(peak < 256 * 1024, qPrintable(QString::number(peak)));
        QVERIFY2(peakFiles > 0 && peakFiles <= share, qPrintable(QString("%1 of %2").arg(peakFiles).arg(share)));
        QVERIFY(CAdminTestRun::dialogs().messages.isEmpty());
    }

    // The same agents scanned by the console as installed: its own program in a directory of its own,
    // started there, on every core and on two (the C library's heaps follow the core count), with the
    // system's temporary directory, with a tmpfs of 128 MiB (memory too) and with one that is full:
    // every client is listed, the process and the temporary files it holds open stay within 256 MiB
    // each, and the files within half of a tmpfs.
    void installedConsoleStaysSmall_data()
    {
        QTest::addColumn<int>("cores"); // 0: every core
        QTest::addColumn<int>("tmpfsMiB"); // the temporary directory a tmpfs of this size; 0: the system's
        QTest::newRow("every core") << 0 << 0;
        QTest::newRow("two cores") << 2 << 0;
        QTest::newRow("every core, a tmpfs of 128 MiB") << 0 << 128;
        QTest::newRow("two cores, a tmpfs of 128 MiB") << 2 << 128;
        // Nothing fits: every answer is kept in memory.
        QTest::newRow("every core, a full tmpfs") << 0 << 1;
        QTest::newRow("two cores, a full tmpfs") << 2 << 1;
    }
    void installedConsoleStaysSmall()
    {
        if (!CTestMemory::figuresMean)
            QSKIP("the sanitizer's memory figures are not the console's");
        QFETCH(int, cores);
        QFETCH(int, tmpfsMiB);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        CTestMount mounts; // unmounted before tmp goes
        if (tmpfsMiB > 0) {
            BRAMIX_MOUNT_GUARD();
            QVERIFY(mounts.tmpfs(tmp.path(), qint64(tmpfsMiB) * 1024 * 1024));
        }
        const int count = 25;
        QProcess agents;
        QVERIFY(startAgents(agents, count));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(QProcess::execute("bash",
                     {CTestEnvironment::sourceDir() + "/scripts/install.sh", "admin", dir.path(),
                         CTestEnvironment::stageDir()}),
            0);
        const QString program = dir.filePath("bramix-consolescan");
        QVERIFY(QFile::copy(BRAMIX_CONSOLESCAN, program));
        QVERIFY(QFile::setPermissions(program, QFile::permissions(BRAMIX_CONSOLESCAN)));

        QProcess console;
        console.setWorkingDirectory(dir.path());
        console.setProgram(program);
        if (tmpfsMiB > 0) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("TMPDIR", tmp.path());
            console.setProcessEnvironment(env);
        }
        if (cores > 0)
            console.setChildProcessModifier([cores] { CTestProcess::keepToCores(cores); });
        const qint64 share = shareKiB(tmpfsMiB > 0 ? tmp.path() : QDir::tempPath());
        console.start();
        QVERIFY(console.waitForStarted());
        qint64 peakFiles = 0;
        qint64 peakUsed = 0;
        QElapsedTimer timer;
        timer.start();
        while (!console.waitForFinished(20) && timer.elapsed() < 240000) {
            peakFiles = qMax(peakFiles, CTestMemory::deletedFilesKiB(console.processId()));
            if (tmpfsMiB > 0)
                peakUsed = qMax(peakUsed, usedKiB(tmp.path()));
        }
        if (console.state() != QProcess::NotRunning) {
            console.kill();
            console.waitForFinished();
            QFAIL("the console did not end");
        }
        const QString err = QString::fromLocal8Bit(console.readAllStandardError());
        QCOMPARE(console.exitCode(), 0);
        QVERIFY2(err.contains("scaned,found " + QString::number(count)), qPrintable(err));
        const QRegularExpressionMatch peak = QRegularExpression("peak resident (\\d+) KiB").match(err);
        QVERIFY2(peak.hasMatch(), qPrintable(err));
        qInfo("installed console peak %s KiB, temporary files at most %lld KiB (%lld KiB of the tmpfs used)",
            qPrintable(peak.captured(1)), peakFiles, peakUsed);
        agents.closeWriteChannel();
        QVERIFY(agents.waitForFinished(30000));

        const quint32 first = QHostAddress(net() + "20").toIPv4Address();
        for (int i = 0; i < count; ++i) {
            const int rows = softwareRows(dir.filePath(uuidOf(first + quint32(i)) + ".xml"));
            QVERIFY2(i + 1 < count ? rows > 60000 : rows == 0, qPrintable(QString::number(rows)));
        }
        QVERIFY2(peak.captured(1).toLongLong() < 256 * 1024, qPrintable(peak.captured(1)));
        // The temporary file system is shared: at most half of what it had free; a tmpfs of its own at
        // most half full.
        if (tmpfsMiB > 0)
            QVERIFY2(peakUsed <= share, qPrintable(QString("%1 of %2").arg(peakUsed).arg(share)));
        else
            QVERIFY2(peakFiles <= share, qPrintable(QString("%1 of %2").arg(peakFiles).arg(share)));
        QVERIFY2(!err.contains("message box"), qPrintable(err));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kAgentsVariable))
        return serveAgents(argc, argv);
    if (!CStoreTestRun::isRelocated())
        return CStoreTestRun::relocate(argc, argv, QStringList());
    CAdminTestRun::prepare();
    QApplication app(argc, argv);
    CAdminTestRun::setUp(app);
    TestScanHostile tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_scanhostile.moc"
