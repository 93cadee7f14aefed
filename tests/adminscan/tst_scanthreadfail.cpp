#include "cadmintestrun.h"
#include "cfakeagent.h"
#include "cfileguard.h"
#include "chostileanswers.h"
#include "cnetnsguard.h"
#include "cnewclientwriter.h"
#include "cpcconfig.h"
#include "cset.h"
#include "ctestdialogs.h"
#include "ctestenvironment.h"
#include "ctestthreadrefusal.h"
#include "qtm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Holds the locks of client files from a thread of its own, as the server holds a client's file
// while it applies a notice to it, until the time asked for has passed after release() (and at the
// latest when it goes).
class CFileLocks
{
public:
    explicit CFileLocks(const QStringList &paths)
        : m_thread([this, paths] {
            std::vector<std::unique_ptr<CFileGuard>> guards;
            for (const QString &path : paths)
                guards.push_back(std::make_unique<CFileGuard>(path));
            m_held.release();
            m_go.acquire();
            QThread::msleep(ulong(m_delayMs.load()));
        })
    {
        m_held.acquire();
    }
    ~CFileLocks()
    {
        release(0);
        m_thread.join();
    }
    void release(int delayMs)
    {
        if (m_released)
            return;
        m_released = true;
        m_delayMs = delayMs;
        m_go.release();
    }

private:
    QSemaphore m_held;
    QSemaphore m_go;
    std::atomic<int> m_delayMs {0};
    bool m_released = false;
    std::thread m_thread;
};

} // namespace

// The scan's threads when they cannot be made, or are asked to stop. Threads of the probes, or of the
// writer that lists the clients and fills their files, refused: every probe still reports, so the
// scan ends, and the next scan with threads back finds every agent. The window closed during a scan:
// the probes end without waiting for the fills of the whole scan, and no client stays listed without
// its file.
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

    // Agents answering real inventories of 16 MiB; list.xml locked until every answer is in, so that
    // all are listed in one write, and every client file locked, so that the first fills wait for
    // their locks and the others for their turn. The window closes within 8 s, the files' locks held
    // for the first 2 s of it (time enough for every probe to see it is asked to stop): the fills that
    // had not started are dropped and their clients taken out of the list, those that had started
    // finish, and every client listed has a whole file; no other is listed or has a file. Before, the
    // window waited for every fill.
    void closingDropsWaitingFills()
    {
        const int count = 24;
        const QString net = CNetnsGuard::ownAddress().section('.', 0, 2) + '.';
        QStringList uuids;
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const int host = 20 + i;
            CFakeAgent::Config config;
            config.uuid = uuidOf(host);
            config.answer = CHostileAnswers::realRows(config.uuid, QString("AGENT%1(%2%1)").arg(host).arg(net));
            m_agents.push_back(std::make_unique<CFakeAgent>(config));
            QVERIFY(m_agents.back()->listen(QHostAddress(net + QString::number(host))));
            uuids.append(config.uuid);
            paths.append(CPcConfig::pathOf(config.uuid));
        }
        uuids.sort();
        CFileLocks fileLocks(paths);
        CFileLocks listLock({CStoreTestRun::path("list.xml")});

        auto window = std::make_unique<qtm>(nullptr, Qt::WindowFlags());
        window->init();
        window->ui.action_Open->trigger();
        // Until every agent has given its answer, or no more came for 2 s (answers beyond what the
        // console holds at once wait unread).
        int answered = 0;
        QElapsedTimer still;
        still.start();
        QVERIFY(CTestEnvironment::waitFor(
            [&] {
                int now = 0;
                for (const auto &agent : m_agents)
                    now += int(agent->requestBytes().size());
                if (now != answered) {
                    answered = now;
                    still.restart();
                }
                return answered == count || (answered > 0 && still.elapsed() > 2000);
            },
            120000));
        QVERIFY2(answered > CNewClientWriter::Workers, qPrintable(QString::number(answered)));
        listLock.release(0);
        QVERIFY(CTestEnvironment::waitFor([&] { return CAdminTestRun::listedUuids().size() == answered; }, 30000));

        QElapsedTimer closing;
        closing.start();
        fileLocks.release(2000);
        window->close();
        window.reset();
        const qint64 closeMs = closing.elapsed();
        qInfo("closed after %lld ms, %d clients listed before", static_cast<long long>(closeMs), answered);
        QVERIFY2(closeMs < 8000, qPrintable(QString::number(closeMs)));

        const QStringList kept = CAdminTestRun::listedUuids();
        QVERIFY2(kept.size() <= CNewClientWriter::Workers, qPrintable(kept.join(' ')));
        for (const QString &uuid : std::as_const(uuids)) {
            const QString file = uuid + ".xml";
            if (kept.contains(uuid))
                QVERIFY2(CStoreTestRun::parses(file), qPrintable(file));
            else
                QVERIFY2(!QFile::exists(CStoreTestRun::path(file)), qPrintable(file));
        }
        const QStringList temporaries
            = QDir(CStoreTestRun::appDir()).entryList({"*.bramix-new"}, QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(temporaries.isEmpty(), qPrintable(temporaries.join(' ')));
        QVERIFY(CAdminTestRun::dialogs().messages.isEmpty());
    }
};

BRAMIX_ADMIN_TEST_MAIN(TestScanThreadFail)
#include "tst_scanthreadfail.moc"
