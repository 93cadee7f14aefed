#include "cadmintestrun.h"
#include "cfakeagent.h"
#include "chostileanswers.h"
#include "cnetnsguard.h"
#include "cpcconfig.h"
#include "cset.h"
#include "ctestdialogs.h"
#include "ctestenvironment.h"
#include "ctestthreadrefusal.h"
#include "qtm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Holds the locks of files from another process, as the server does while it applies a notice to a
// client's file: until 10 s after closing() (or at once when it goes), and at the longest 10 minutes.
class CLockHolder
{
public:
    explicit CLockHolder(const QStringList &paths)
    {
        QStringList args {"-c",
            "for f; do exec {fd}>>\"$f\"; flock -x $fd || exit 1; done; echo held; read -t 600 && read -t 10; true",
            "_"};
        for (const QString &path : paths) {
            const QFileInfo info(path);
            args.append(info.absoluteDir().canonicalPath() + '/' + info.fileName() + ".lock");
        }
        m_process.start("bash", args);
    }
    ~CLockHolder()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }
    bool held()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        return m_process.readLine() == "held\n";
    }
    // From now on the locks are held for 10 s more at the longest.
    bool closing()
    {
        m_process.write("closing\n");
        return m_process.waitForBytesWritten(5000);
    }

private:
    QProcess m_process;
};

} // namespace

// The scan's threads when they cannot be made, or are asked to stop. Threads of the probes, or of the
// writer that lists the clients and fills their files, refused: every probe still reports, so the
// scan ends, and the next scan with threads back finds every agent. The window closed during a scan:
// the probes end without waiting for the fills of the whole scan nor for locks another process holds,
// and no client stays listed without its file.
class TestScanThreadFail : public QObject
{
    Q_OBJECT
private:
    std::vector<std::unique_ptr<CFakeAgent>> m_agents;

    static QString uuidOf(int n) { return QString("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QChar('0')); }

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
        CAdminTestRun::dialogs().reset();
    }

    void cleanup()
    {
        CTestThreadRefusal::set(CTestThreadRefusal::None);
        m_agents.clear();
    }

    // In this order: the first row is the first to need the writer's threads in this program.
    void scanEndsWhenThreadsFail_data()
    {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<bool>("beforeScan"); // refused from before the probes start, or right after
        QTest::newRow("the writer's threads") << int(CTestThreadRefusal::All) << false;
        QTest::newRow("every probe's thread") << int(CTestThreadRefusal::All) << true;
        QTest::newRow("every other thread") << int(CTestThreadRefusal::EveryOther) << true;
    }
    void scanEndsWhenThreadsFail()
    {
        QFETCH(int, refusal);
        QFETCH(bool, beforeScan);
        const QString net = CNetnsGuard::ownAddress().section('.', 0, 2) + '.';
        QStringList agents;
        for (int host : {7, 8, 9}) {
            CFakeAgent::Config config;
            config.mode = CFakeAgent::Delay; // answers once every probe has started
            config.delayMs = 1000;
            config.uuid = uuidOf(host);
            config.name = "PC" + QString::number(host);
            m_agents.push_back(std::make_unique<CFakeAgent>(config));
            QVERIFY(m_agents.back()->listen(QHostAddress(net + QString::number(host))));
            agents.append(config.uuid);
        }
        CTestThreadRefusal::resetCounts();
        qtm w;
        w.init();
        if (beforeScan)
            CTestThreadRefusal::set(CTestThreadRefusal::Mode(refusal));
        w.ui.action_Open->trigger();
        CTestThreadRefusal::set(CTestThreadRefusal::Mode(refusal));
        QCOMPARE(w.m_scanStarted, 255);
        // A bounded wait of its own: a scan that never ends fails the row within 30 s.
        const auto scanEnded = [&] { return w.m_scanFinished == w.m_scanStarted; };
        QVERIFY2(QTest::qWaitFor(scanEnded, 30000),
            qPrintable(QString("%1 of %2 reported, %3 refused")
                           .arg(w.m_scanFinished)
                           .arg(w.m_scanStarted)
                           .arg(CTestThreadRefusal::refused())));
        QVERIFY(CTestThreadRefusal::refused() > 0);
        const QStringList clients = CAdminTestRun::listedUuids();
        QCOMPARE(clients.size(), w.m_found);
        for (const QString &uuid : clients)
            QVERIFY2(CStoreTestRun::parses(uuid + ".xml"), qPrintable(uuid));
        if (!beforeScan)
            QCOMPARE(clients, agents);
        if (refusal == CTestThreadRefusal::All && beforeScan) {
            // No probe ran: each was refused its thread, and counted as failed.
            QVERIFY2(CTestThreadRefusal::refused() >= w.m_scanStarted,
                qPrintable(QString("%1 refused").arg(CTestThreadRefusal::refused())));
            for (const auto &agent : m_agents)
                QCOMPARE(agent->connectionCount(), 0);
            QCOMPARE(w.m_found, 0);
        }

        // With threads back, the same window's next scan lists every agent with a file that parses:
        // what the refused threads left behind holds neither the scan nor the writer.
        CTestThreadRefusal::set(CTestThreadRefusal::None);
        w.ui.action_Open->trigger();
        QCOMPARE(w.m_scanStarted, 255);
        QVERIFY2(QTest::qWaitFor(scanEnded, 30000), qPrintable(QString("%1 of 255 reported").arg(w.m_scanFinished)));
        QCOMPARE(CAdminTestRun::listedUuids(), agents);
        for (const QString &uuid : std::as_const(agents))
            QVERIFY2(CStoreTestRun::parses(uuid + ".xml"), qPrintable(uuid));
        for (const auto &agent : m_agents)
            QVERIFY(agent->identityRequests() > 0);
        QVERIFY(CAdminTestRun::dialogs().messages.isEmpty());
    }

    // Clients new and known (with a good file, an empty one and none), the locks of all their files
    // held by another process until 10 s after the close begins, and in one row list.xml's lock too,
    // taken once the new clients are listed. Every new client is listed while the first fills wait
    // for their locks. The window is closed then: it closes within 2 s (5 s on a loaded machine), the
    // new clients are taken out of the list again without a file (or, while list.xml's lock is held
    // elsewhere, stay listed with an empty file), and the known ones stay listed as they were. Before,
    // the close waited for the other process's locks: the client files', and list.xml's to take the
    // new clients out.
    void closingDropsWaitingFills_data()
    {
        QTest::addColumn<bool>("listLockHeld");
        QTest::newRow("the client files' locks held") << false;
        QTest::newRow("list.xml's lock held too") << true;
    }
    void closingDropsWaitingFills()
    {
        QFETCH(bool, listLockHeld);
        const QString net = CNetnsGuard::ownAddress().section('.', 0, 2) + '.';
        // The new agents answer after the known ones, whose fills are then the first to wait for locks.
        const auto agentAt = [&](int host) {
            CFakeAgent::Config config;
            if (host >= 20) {
                config.mode = CFakeAgent::Delay;
                config.delayMs = 1500;
            }
            config.uuid = uuidOf(host);
            config.name = "PC" + QString::number(host);
            config.answer
                = CHostileAnswers::realRows(config.uuid, QString("AGENT%1(%2%1)").arg(host).arg(net), 1024 * 1024);
            m_agents.push_back(std::make_unique<CFakeAgent>(config));
            return m_agents.back()->listen(QHostAddress(net + QString::number(host)));
        };
        // Known: a good file, an empty one, none.
        QStringList known;
        QStringList paths;
        for (int host : {17, 18, 19}) {
            QVERIFY(agentAt(host));
            CSet::NewPC pc;
            pc.uuid = uuidOf(host);
            pc.name = "PC" + QString::number(host);
            pc.ip = net + QString::number(host);
            QCOMPARE(CSet().addPCs({pc}), 1);
            known.append(pc.uuid);
            paths.append(CPcConfig::pathOf(pc.uuid));
        }
        {
            CPcConfig good(uuidOf(17));
            QCOMPARE(good.open(), 1);
            CFakeAgent::Config config;
            config.uuid = uuidOf(17);
            config.name = "PC17";
            QCOMPARE(good.createFromTemplate(CFakeAgent::identityAnswer(config, net + "17", false)), 0);
        }
        QVERIFY(CStoreTestRun::write(uuidOf(18) + ".xml", QByteArray()));
        const QByteArray goodBefore = CStoreTestRun::read(uuidOf(17) + ".xml");
        QVERIFY(CStoreTestRun::parses(uuidOf(17) + ".xml"));
        QStringList fresh;
        for (int host = 20; host < 32; ++host) {
            QVERIFY(agentAt(host));
            fresh.append(uuidOf(host));
            paths.append(CPcConfig::pathOf(uuidOf(host)));
        }
        CLockHolder locks(paths);
        QVERIFY(locks.held());

        auto window = std::make_unique<qtm>(nullptr, Qt::WindowFlags());
        window->init();
        window->ui.action_Open->trigger();
        // Every new client listed (the fills waiting for their locks do not hold the listing up), the
        // first fills waiting for the locks and the others for their turn.
        QVERIFY(CTestEnvironment::waitFor(
            [&] { return CAdminTestRun::listedUuids().size() == known.size() + fresh.size(); }, 20000));
        QTest::qWait(500);
        std::unique_ptr<CLockHolder> listLock;
        if (listLockHeld) {
            listLock = std::make_unique<CLockHolder>(QStringList {CStoreTestRun::path("list.xml")});
            QVERIFY(listLock->held());
            QVERIFY(listLock->closing());
        }

        QVERIFY(locks.closing());
        QElapsedTimer closing;
        closing.start();
        window->close();
        window.reset();
        const qint64 closeMs = closing.elapsed();
        qInfo("closed after %lld ms", static_cast<long long>(closeMs));
        QVERIFY2(closeMs < 5000, qPrintable(QString::number(closeMs)));

        QStringList listedAfter = known;
        if (listLockHeld)
            listedAfter += fresh;
        listedAfter.sort();
        QCOMPARE(CAdminTestRun::listedUuids(), listedAfter);
        QCOMPARE(CStoreTestRun::read(uuidOf(17) + ".xml"), goodBefore);
        for (const QString &uuid : std::as_const(fresh) + QStringList {uuidOf(18), uuidOf(19)})
            QVERIFY2(QFileInfo(CStoreTestRun::path(uuid + ".xml")).size() == 0, qPrintable(uuid));
        const QStringList temporaries
            = QDir(CStoreTestRun::appDir()).entryList({"*.bramix-new"}, QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(temporaries.isEmpty(), qPrintable(temporaries.join(' ')));
        QVERIFY(CAdminTestRun::dialogs().messages.isEmpty());
    }
};

BRAMIX_ADMIN_TEST_MAIN(TestScanThreadFail)
#include "tst_scanthreadfail.moc"
