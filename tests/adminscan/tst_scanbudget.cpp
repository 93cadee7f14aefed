#include "cadmintestrun.h"
#include "canswerbudget.h"
#include "cfakeagent.h"
#include "chostileanswers.h"
#include "cnetnsguard.h"
#include "cscananswer.h"
#include "cscanthread.h"
#include "cset.h"
#include "cstoretestrun.h"
#include "ctestdialogs.h"
#include "ctestenvironment.h"
#include "ctestmount.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// What the scan's probes hold while answers arrive, against fake agents in the test namespace: slow
// peers hold their room only until they are cut, the answers held stay within the budget, answers
// are kept whether the temporary directory has room or not, and one that cannot be kept is said.
class TestScanBudget : public QObject
{
    Q_OBJECT
private:
    QWidget m_window; // the probes' main window, which their message boxes name
    QTemporaryDir m_temp;
    QByteArray m_savedTmpdir;
    std::vector<std::unique_ptr<CFakeAgent>> m_agents;
    QStringList m_reports; // "<target> found|known|failed", in the order they came
    QHash<QString, qint64> m_reportMs; // ms from its start to each target's report
    QList<QPointer<CScanThread>> m_probes;

    static QString net() { return CNetnsGuard::ownAddress().section('.', 0, 2) + '.'; }
    static QString uuidOf(int n) { return QString("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QChar('0')); }

    // An agent on host n of the test /24 answering with the identity followed by tail, or with the
    // whole answer given; one connection at a time, as a real agent.
    CFakeAgent *agent(int n, const QString &tail, CFakeAgent::Mode mode = CFakeAgent::Short, int dripMs = 0,
        qint64 sendAtOnce = 0, const QString &answer = QString(), int dripBytes = 1)
    {
        CFakeAgent::Config config;
        config.mode = mode;
        config.dripMs = dripMs;
        config.dripBytes = dripBytes;
        config.sendAtOnce = sendAtOnce;
        config.oneConnection = true;
        config.uuid = uuidOf(n);
        config.name = "PC" + QString::number(n);
        const QString address = net() + QString::number(n);
        config.answer = answer.isEmpty() ? CFakeAgent::identityAnswer(config, address, false) + tail : answer;
        m_agents.push_back(std::make_unique<CFakeAgent>(config));
        if (!m_agents.back()->listen(QHostAddress(address)))
            return nullptr;
        return m_agents.back().get();
    }

    void startProbe(int n)
    {
        const QString target = net() + QString::number(n);
        auto *thread = new CScanThread(nullptr, &m_window, target, CNetnsGuard::ownAddress());
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        connect(thread, &CScanThread::foundPC, qApp, [this, target, timer](QString name) {
            m_reportMs.insert(target, timer->elapsed());
            m_reports.append(target + (name.isEmpty() ? " known" : " found"));
        });
        connect(thread, &CScanThread::ScanFailed, qApp, [this, target, timer] {
            m_reportMs.insert(target, timer->elapsed());
            m_reports.append(target + " failed");
        });
        m_probes.append(thread);
        thread->start();
    }

    bool probesDone(int timeoutMs)
    {
        return CTestEnvironment::waitFor(
            [this] { return std::none_of(m_probes.cbegin(), m_probes.cend(), [](const auto &p) { return bool(p); }); },
            timeoutMs);
    }

    static int softwareRows(int n)
    {
        QDomDocument doc;
        if (!CStoreTestRun::parses(uuidOf(n) + ".xml", &doc))
            return -1;
        return doc.documentElement().firstChildElement("Software").elementsByTagName("content").count();
    }

    // The texts of the Software rows in the file of host n.
    static QStringList softwareTexts(int n)
    {
        QDomDocument doc;
        QStringList out;
        if (!CStoreTestRun::parses(uuidOf(n) + ".xml", &doc))
            return out;
        const QDomNodeList all = doc.documentElement().firstChildElement("Software").elementsByTagName("content");
        for (int i = 0; i < all.count(); ++i)
            out.append(all.item(i).toElement().text());
        return out;
    }

    static QStringList rowList(int count, int width)
    {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out.append(QString("Caption=Package %1 ").arg(i) + QString(width, 'w') + "\nVendor=V\n");
        return out;
    }

    static QString rows(int count, int width) { return "^Software:" + rowList(count, width).join('$'); }

private slots:
    void initTestCase()
    {
        BRAMIX_SCAN_GUARD();
        QVERIFY(m_temp.isValid());
        m_savedTmpdir = qgetenv("TMPDIR");
    }

    void init()
    {
        CAdminTestRun::dialogs().messages.clear();
        CStoreTestRun::clear();
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        QVERIFY(CStoreTestRun::installShipped("configtempl.xml"));
        m_reports.clear();
        m_reportMs.clear();
        m_probes.clear();
    }

    void cleanup()
    {
        for (const QPointer<CScanThread> &p : std::as_const(m_probes)) {
            if (p)
                p->requestInterruption();
        }
        probesDone(10000);
        m_agents.clear();
        CAnswerBudget::scan().setCapacity(CAnswerBudget::ScanBytes);
        CScanThread::setReadWait(CScanThread::ReadMs);
        CScanThread::setDeadline(CScanThread::DeadlineMs);
        CScanAnswer::setFileFeatures(CScanAnswer::AllFileFeatures);
        qputenv("TMPDIR", m_savedTmpdir);
    }

    // Peers that announce the largest answer and then send little now and then take the whole budget
    // before honest peers with large and small answers: the honest probes wait for room (they do not
    // fail), the slow ones are cut within seconds and give it back, long before their deadline, and
    // every honest probe then reports its client.
    void slowPeersReleaseTheirRoom_data()
    {
        QTest::addColumn<qint64>("atOnce"); // bytes of each slow frame sent at once, before the drip (< 0: all but)
        QTest::addColumn<int>("dripBytes"); // bytes sent every 250 ms
        QTest::newRow("announced, then dripped") << qint64(6 + 4 + 2) << 1;
        QTest::newRow("15 MiB at once, then dripped") << qint64(15 * 1024 * 1024) << 1;
        // 32 KiB/s: more than a few bytes, but the rest could not arrive before the deadline.
        QTest::newRow("announced, then a steady trickle") << qint64(6 + 4 + 2) << 8 * 1024;
        // Its last bytes could arrive in time at this pace, but a few bytes in seconds is no progress.
        QTest::newRow("all but 100 bytes at once, then dripped") << -qint64(100) << 1;
    }
    void slowPeersReleaseTheirRoom()
    {
        QFETCH(qint64, atOnce);
        QFETCH(int, dripBytes);
        // The agents answer from this test's own thread: on a loaded machine it can fall seconds behind,
        // so the waits leave room for that. The slow peers send every 250 ms: never idle, and only the
        // stall rule or their deadline can end them.
        const int deadlineMs = 40000;
        CScanThread::setDeadline(deadlineMs);
        CScanThread::setReadWait(20000);
        const QList<int> slow {30, 31, 32, 33};
        const QList<int> honest {40, 41, 42, 43, 50, 51, 52, 53};
        const QString largest = CHostileAnswers::realRows(uuidOf(30), "SLOW(" + net() + "30)");
        if (atOnce < 0) // what is left unsent of the frame: its count, the string's count, the string
            atOnce += 6 + 4 + largest.size() * 2;
        // Room for the slow answers and nothing beside them.
        CAnswerBudget::scan().setCapacity(slow.size() * largest.size() * 2);
        for (int n : slow)
            QVERIFY(agent(n, QString(), CFakeAgent::Drip, 250, atOnce, largest, dripBytes));
        for (int n : honest)
            QVERIFY(agent(n, n < 50 ? rows(6000, 60) : QString()));
        for (int n : slow)
            startProbe(n);
        QTRY_COMPARE_WITH_TIMEOUT(CAnswerBudget::scan().held(), CAnswerBudget::scan().capacity(), 20000);
        for (int n : honest)
            startProbe(n);
        const auto reported = [this](const QList<int> &hosts) {
            return int(std::count_if(hosts.cbegin(), hosts.cend(),
                [this](int n) { return m_reportMs.contains(net() + QString::number(n)); }));
        };
        // They wait for room (a loaded machine may start them only once the first slow one is cut).
        QTRY_VERIFY_WITH_TIMEOUT(CAnswerBudget::scan().waiting() == honest.size() || reported(slow) > 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(reported(honest) == honest.size() && reported(slow) == slow.size(), 2 * deadlineMs);
        for (int n : slow) {
            const QString target = net() + QString::number(n);
            QVERIFY(m_reports.contains(target + " failed"));
            // Cut, not ended by the deadline: a few windows of the stall rule at most.
            QVERIFY2(m_reportMs.value(target) < deadlineMs / 2, qPrintable(QString::number(m_reportMs.value(target))));
        }
        qint64 slowestHonest = -1;
        for (int n : honest)
            slowestHonest = qMax(slowestHonest, m_reportMs.value(net() + QString::number(n), -1));
        qInfo("the slowest honest probe reported after %lld ms", slowestHonest);
        QCOMPARE(m_reports.filter(" found").size(), honest.size());
        QTRY_COMPARE(CAnswerBudget::scan().held(), 0);
        for (int n : honest)
            QCOMPARE(softwareRows(n), n < 50 ? 6000 : 0);
        QStringList expected;
        for (int n : honest)
            expected.append(uuidOf(n));
        expected.sort();
        QCOMPARE(CAdminTestRun::listedUuids(), expected);
        // A slow peer is a failed probe, like one that never answers: nothing to say.
        QVERIFY(CAdminTestRun::dialogs().messages.isEmpty());
    }

    // Answers that fit in memory, many at once: each takes its room before it is read and waits for it
    // while the budget is full, so no more is held than the capacity, and every file holds every row.
    void answersHeldStayWithinCapacity_data()
    {
        QTest::addColumn<int>("capacityKiB");
        QTest::newRow("room for all") << 16 * 1024;
        QTest::newRow("room for two") << 100;
        QTest::newRow("room for one") << 50;
    }
    void answersHeldStayWithinCapacity()
    {
        QFETCH(int, capacityKiB);
        const int agents = 12;
        const QStringList expected = rowList(250, 60); // about 45 KiB on the wire
        for (int n = 10; n < 10 + agents; ++n)
            QVERIFY(agent(n, "^Software:" + expected.join('$')));
        CAnswerBudget::scan().setCapacity(qint64(capacityKiB) * 1024);
        CAnswerBudget::scan().resetPeak();
        for (int n = 10; n < 10 + agents; ++n)
            startProbe(n);
        QVERIFY(probesDone(60000));
        QCOMPARE(m_reports.size(), agents);
        QCOMPARE(m_reports.filter(" found").size(), agents);
        for (int n = 10; n < 10 + agents; ++n)
            QCOMPARE(softwareTexts(n), expected);
        QVERIFY2(CAnswerBudget::scan().peak() <= qint64(capacityKiB) * 1024,
            qPrintable(QString::number(CAnswerBudget::scan().peak())));
        QCOMPARE(CAnswerBudget::scan().held(), 0);
    }

    // Answers made of nothing but separators, beside real ones: each client gets a file that parses,
    // without a content element for the empty rows.
    void separatorAnswersGiveGoodFiles()
    {
        const int units = 1024 * 1024;
        QVERIFY(agent(20, "^Software:" + QString(units, '$')));
        QVERIFY(agent(21, QString(units, '^')));
        QVERIFY(agent(22, rows(800, 60)));
        for (int n : {20, 21, 22})
            startProbe(n);
        QVERIFY(probesDone(60000));
        QCOMPARE(m_reports.filter(" found").size(), 3);
        QCOMPARE(softwareRows(20), 0);
        QCOMPARE(softwareRows(21), 0);
        QCOMPARE(softwareRows(22), 800);
        QCOMPARE(CAnswerBudget::scan().held(), 0);
    }

    // Answers of 1 MiB when the temporary directory is full, or missing: every client is listed with
    // every row, the answers kept in memory (or in the program's own directory) within the budget.
    void answersKeptWithoutRoomOnDisk_data()
    {
        QTest::addColumn<bool>("full"); // a full tmpfs, else a missing directory
        QTest::addColumn<int>("features");
        QTest::newRow("temporary directory full") << true << int(CScanAnswer::AllFileFeatures);
        QTest::newRow("temporary directory full, without room reservation") << true << int(CScanAnswer::UnnamedFiles);
        QTest::newRow("temporary directory missing") << false << int(CScanAnswer::AllFileFeatures);
    }
    void answersKeptWithoutRoomOnDisk()
    {
        QFETCH(bool, full);
        QFETCH(int, features);
        CTestMount mounts;
        const QString tmp = m_temp.filePath(full ? "full" : "missing");
        if (full) {
            BRAMIX_MOUNT_GUARD();
            QVERIFY(QDir().mkpath(tmp));
            QVERIFY(mounts.tmpfs(tmp, 256 * 1024));
        }
        qputenv("TMPDIR", QFile::encodeName(tmp));
        CScanAnswer::setFileFeatures(features);
        const QList<int> hosts {60, 61, 62, 63, 64, 65};
        for (int n : hosts)
            QVERIFY(agent(n, rows(6000, 60)));
        CAnswerBudget::scan().resetPeak();
        for (int n : hosts)
            startProbe(n);
        QVERIFY(probesDone(60000));
        QCOMPARE(m_reports.filter(" found").size(), hosts.size());
        for (int n : hosts)
            QCOMPARE(softwareRows(n), 6000);
        QVERIFY(CAnswerBudget::scan().peak() <= CAnswerBudget::scan().capacity());
        QCOMPARE(CAnswerBudget::scan().held(), 0);
        QVERIFY(CAdminTestRun::dialogs().messages.isEmpty());
    }

    // An answer that truly cannot be kept (larger than the whole budget, or no room before the
    // probe's deadline) loses its client, and the console says so for each, as for the other
    // failures that lose a client; nothing is listed.
    void unkeptAnswersAreSaid_data()
    {
        QTest::addColumn<bool>("tooLarge"); // else the budget is held by others past the deadline
        QTest::newRow("larger than the whole budget") << true;
        QTest::newRow("no room before the deadline") << false;
    }
    void unkeptAnswersAreSaid()
    {
        QFETCH(bool, tooLarge);
        CScanThread::setDeadline(8000);
        const QList<int> hosts {70, 71, 72};
        for (int n : hosts)
            QVERIFY(agent(n, rows(6000, 60)));
        CAnswerBudget::scan().setCapacity(tooLarge ? 100 * 1024 : 4 * 1024 * 1024);
        const qint64 others = tooLarge ? 0 : CAnswerBudget::scan().capacity();
        QVERIFY(CAnswerBudget::scan().tryTake(others));
        const auto release = qScopeGuard([others] { CAnswerBudget::scan().release(others); });
        for (int n : hosts)
            startProbe(n);
        QVERIFY(probesDone(30000));
        QCOMPARE(m_reports.filter(" failed").size(), hosts.size());
        QTRY_COMPARE(CAdminTestRun::dialogs().messages.size(), hosts.size());
        QStringList texts;
        for (const CTestDialogs::Message &m : std::as_const(CAdminTestRun::dialogs().messages)) {
            QCOMPARE(m.title, QString("Fetal error"));
            QVERIFY(m.hasParent);
            texts.append(m.text);
        }
        QStringList expected;
        for (int n : hosts)
            expected.append("No room to keep the answer of " + net() + QString::number(n) + ".\n");
        texts.sort();
        QCOMPARE(texts, expected);
        QCOMPARE(CAdminTestRun::listedUuids(), QStringList());
        QCOMPARE(CAnswerBudget::scan().held(), others);
    }
};

BRAMIX_ADMIN_TEST_MAIN(TestScanBudget)
#include "tst_scanbudget.moc"
