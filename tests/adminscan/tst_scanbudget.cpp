#include "cadmintestrun.h"
#include "cagentprocess.h"
#include "canswerbudget.h"
#include "cfakeagent.h"
#include "cnetnsguard.h"
#include "cpcconfig.h"
#include "cscananswer.h"
#include "cscanproblem.h"
#include "cscanthread.h"
#include "cset.h"
#include "cshortframe.h"
#include "cstoretestrun.h"
#include "ctempspace.h"
#include "ctestdialogs.h"
#include "ctestenvironment.h"
#include "ctestmount.h"
#include "qtm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <utility>
#include <vector>

// What the scan's probes hold while answers arrive, against fake agents in the test namespace:
// hostile agents that claim room and bring little never keep honest ones out, an honest slow agent is
// listed, the answers held stay within the budget whatever the temporary directory is, and what could
// not be kept is said.
class TestScanBudget : public QObject
{
    Q_OBJECT
private:
    QWidget m_window; // the probes' main window
    QTemporaryDir m_temp;
    QByteArray m_savedTmpdir;
    std::vector<std::unique_ptr<CFakeAgent>> m_agents;
    QStringList m_reports; // "<target> found|known|failed", in the order they came
    QHash<QString, qint64> m_reportMs; // ms from its start to each target's report
    QHash<QString, int> m_problems; // target -> CScanProblem::Kind
    QList<QPointer<CScanThread>> m_probes;

    static QString net() { return CNetnsGuard::ownAddress().section('.', 0, 2) + '.'; }
    static QString host(int n) { return net() + QString::number(n); }
    static QString uuidOf(int n) { return CAgentProcess::uuidOf(QHostAddress(host(n))); }
    // The store's directory on a tmpfs of bytes, with its list and template.
    static bool storeOnTmpfs(CTestMount &mounts, qint64 bytes)
    {
        const QByteArray list = CStoreTestRun::read("list.xml");
        const QByteArray templ = CStoreTestRun::read("configtempl.xml");
        return mounts.tmpfs(CStoreTestRun::appDir(), bytes) && CStoreTestRun::write("list.xml", list)
            && CStoreTestRun::write("configtempl.xml", templ);
    }

    // An agent in this process on host n answering with answer; one connection at a time, as a
    // real agent.
    CFakeAgent *agent(int n, const QString &answer)
    {
        CFakeAgent::Config config;
        config.oneConnection = true;
        config.answer = answer;
        m_agents.push_back(std::make_unique<CFakeAgent>(config));
        if (!m_agents.back()->listen(QHostAddress(host(n))))
            return nullptr;
        return m_agents.back().get();
    }
    static QString answerOf(int n, qint64 bytes)
    {
        return CAgentProcess::answerOf(uuidOf(n), "PC" + QString::number(n) + "(" + host(n) + ")", bytes);
    }

    void startProbe(int n)
    {
        const QString target = host(n);
        auto *thread = new CScanThread(nullptr, &m_window, target, CNetnsGuard::ownAddress());
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        connect(thread, &CScanThread::foundPC, qApp, [this, target, timer](QString name) {
            m_reportMs.insert(target, timer->elapsed());
            m_reports.append(target + (name.isEmpty() ? " known" : " found"));
        });
        connect(thread, &CScanThread::scanProblem, qApp,
            [this](QString strIP, int kind) { m_problems.insert(strIP, kind); });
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

    static int softwareRows(const QString &uuid)
    {
        QDomDocument doc;
        if (!CStoreTestRun::parses(uuid + ".xml", &doc))
            return -1;
        return doc.documentElement().firstChildElement("Software").elementsByTagName("content").count();
    }

    static bool scanDone(const qtm &w) { return w.m_scanStarted > 0 && w.m_scanFinished == w.m_scanStarted; }

private slots:
    void initTestCase()
    {
        BRAMIX_SCAN_GUARD();
        QVERIFY(m_temp.isValid());
        m_savedTmpdir = qgetenv("TMPDIR");
        CDialogs::setInstance(&CAdminTestRun::dialogs());
    }

    void init()
    {
        CAdminTestRun::dialogs().messages.clear();
        CStoreTestRun::clear();
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        QVERIFY(CStoreTestRun::installShipped("configtempl.xml"));
        m_reports.clear();
        m_reportMs.clear();
        m_problems.clear();
        m_probes.clear();
        CAnswerBudget::scan().resetPeak();
    }

    void cleanup()
    {
        for (const QPointer<CScanThread> &p : std::as_const(m_probes)) {
            if (p)
                p->requestInterruption();
        }
        probesDone(10000);
        m_agents.clear();
        CAnswerBudget::scan().setCapacity(CAnswerBudget::NoCapacity);
        CScanThread::setReadWait(CScanThread::ReadMs);
        CScanThread::setDeadline(CScanThread::DeadlineMs);
        CScanThread::setScanLimit(CScanThread::ScanLimitMs);
        CScanThread::setPaceWindow(CScanThread::PaceWindowMs);
        CScanThread::setYieldAfter(CScanThread::YieldAfterMs);
        qputenv("TMPDIR", m_savedTmpdir);
    }

    // Hostile agents on the first hosts of the /24 answer at once; honest ones after them answer a
    // second late, as a real agent does once it has taken its inventory: 8 with answers of the largest
    // size here and 8 ordinary ones. Whatever the hostile ones do, every honest agent is listed with a
    // file that parses, soon, and the scan ends; no hostile one is listed. With room for all (the
    // store's disk) nobody waits for the hostile ones; with room for eight answers, the hostile ones
    // hold it until their pace is judged (here over 5 s), and the budget is never exceeded.
    void honestAgentsGetTheirTurn_data()
    {
        QTest::addColumn<int>("hostile");
        QTest::addColumn<QString>("conduct"); // their group's words (see CAgentProcess)
        QTest::addColumn<int>("scanEndsMs"); // at the latest
        QTest::addColumn<QString>("largeConduct"); // of the large honest agents
        QTest::addColumn<bool>("roomForEight"); // else the store disk's room

        const QString largest = "bytes=" + QString::number(2 * 1024 * 1024);
        const QString honest = "mode=honest delay=1000";
        QTest::newRow("silent after a claim") << 40 << "mode=claim " + largest << 60000 << honest << false;
        QTest::newRow("the last 72 KiB at 5 KiB/s")
            << 40 << "mode=lure rest=73728 piece=5120 every=1000 " + largest << 60000 << honest << false;
        QTest::newRow("exactly 16 KiB every 5 s")
            << 40 << "mode=lure rest=73728 piece=16384 every=5000 " + largest << 60000 << honest << false;
        // A pace just above the floor that cuts a slow answer: it is never cut, and completes; the
        // honest ones never wait for it, as the store's disk has room for all.
        QTest::newRow("just above the stall rule")
            << 16 << "mode=lure rest=1048576 piece=55296 every=1000 " + largest << 150000 << honest << false;
        QTest::newRow("well above it, after a burst")
            << 40 << "mode=lure rest=1048576 piece=262144 every=1000 " + largest << 60000 << honest << false;
        // Room for eight answers: the lures hold it until they are judged, then honest ones get it.
        QTest::newRow("the last 72 KiB at 5 KiB/s, room for eight")
            << 40 << "mode=lure rest=73728 piece=5120 every=1000 " + largest << 90000 << honest << true;
        QTest::newRow("silent after a claim, room for eight")
            << 40 << "mode=claim " + largest << 90000 << honest << true;
        // Just above the floor (18 KiB/s): never cut for pace, but none could bring its answer before
        // the scan's limit, so each gives its room up to those that wait once its pace is judged (here
        // after 5 s). Before, they held the room until the scan's end and no large honest answer got
        // in.
        QTest::newRow("at 18 KiB/s, room for eight")
            << 40 << "mode=pace rest=1024 piece=1843 every=100 " + largest << 90000 << honest << true;
        QTest::newRow("many at once, silent after a claim")
            << 200 << "mode=claim " + largest << 60000 << honest << false;
        // At the large honest agents' own pace (256 KiB/s), all but the last KiB: pace tells them
        // apart from nobody. Their answers are kept beside the store's files, which have room for all:
        // nobody waits for them. Before, they held the memory's room and the small honest answers
        // waited behind them in line.
        const QString pace = "piece=26214 every=100 ";
        QTest::newRow("at the honest pace")
            << 40 << "mode=pace rest=1024 " + pace + largest << 60000 << "mode=slow " + pace << false;
    }
    void honestAgentsGetTheirTurn()
    {
        QFETCH(int, hostile);
        QFETCH(QString, conduct);
        QFETCH(int, scanEndsMs);
        QFETCH(QString, largeConduct);
        QFETCH(bool, roomForEight);
        const qint64 largest = 2 * 1024 * 1024;
        if (roomForEight) {
            CAnswerBudget::scan().setCapacity(8 * largest);
            CScanThread::setPaceWindow(5000);
            CScanThread::setYieldAfter(5000);
        }
        // Hostile answers cut for their pace are asked for again until the scan's limit.
        CScanThread::setScanLimit(scanEndsMs - 10000);
        const int firstHonest = 2 + hostile;
        QStringList honest;
        for (int n = firstHonest; n < firstHonest + 16; ++n)
            honest.append(uuidOf(n));
        honest.sort();
        CAgentProcess agents;
        QVERIFY(agents.start({QString("first=%1 count=%2 %3").arg(host(2)).arg(hostile).arg(conduct),
            QString("first=%1 count=8 %2 bytes=%3").arg(host(firstHonest)).arg(largeConduct).arg(largest),
            QString("first=%1 count=8 mode=honest delay=1000 bytes=4096").arg(host(firstHonest + 8))}));

        qtm w;
        w.init();
        QElapsedTimer timer;
        qint64 lastHonestMs = -1;
        int honestShown = 0;
        // The tree gets an item once its client is listed with its file (its tag is set just after).
        QTimer sample;
        int seen = w.ui.treeWidget->topLevelItemCount();
        connect(&sample, &QTimer::timeout, this, [&] {
            for (; seen < w.ui.treeWidget->topLevelItemCount(); ++seen) {
                const QString tag = w.ui.treeWidget->topLevelItem(seen)->data(0, Qt::UserRole).toString();
                if (honest.contains(tag.section('=', 1))) {
                    ++honestShown;
                    lastHonestMs = timer.elapsed();
                }
            }
        });
        sample.start(20);
        timer.start();
        w.ui.action_Open->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(scanDone(w), scanEndsMs + 60000);
        const qint64 scanMs = timer.elapsed();
        QTest::qWait(100); // the last items sampled
        qInfo("scan %lld ms, last honest agent listed after %lld ms", scanMs, lastHonestMs);
        QCOMPARE(CAdminTestRun::listedUuids(), honest);
        QCOMPARE(honestShown, honest.size());
        for (int n = firstHonest; n < firstHonest + 16; ++n)
            QVERIFY2(softwareRows(uuidOf(n)) > (n < firstHonest + 8 ? 5000 : 0), qPrintable(host(n)));
        QVERIFY2(scanMs < scanEndsMs, qPrintable(QString::number(scanMs)));
        // Soon after they answer: with room for all they never waited for the hostile ones to be cut;
        // with room for eight, for a few rounds of them.
        QVERIFY2(lastHonestMs < CTestEnvironment::workMs(roomForEight ? 60000 : 15000),
            qPrintable(QString::number(lastHonestMs)));
        if (roomForEight)
            QVERIFY(CAnswerBudget::scan().peak() <= 8 * largest);
        QVERIFY(CAdminTestRun::dialogs().messages.size() <= 1);
        QTRY_COMPARE(CAnswerBudget::scan().held(), 0);
    }

    // Honest agents whose answers arrive at 100 KiB/s from the start, needing many stall windows (the
    // largest one more than the first try's deadline, here shortened as the console's 120 s would be
    // by a 16 MiB answer): each is listed with its file.
    void slowHonestAgentsAreListed()
    {
        CScanThread::setDeadline(15000);
        const QList<QPair<int, qint64>> agentsAndBytes {
            {60, 2 * 1024 * 1024 - 16}, {61, 1024 * 1024}, {62, 256 * 1024}};
        QStringList groups;
        for (const auto &[n, bytes] : agentsAndBytes)
            groups.append(QString("first=%1 count=1 mode=slow piece=10240 every=100 bytes=%2").arg(host(n)).arg(bytes));
        CAgentProcess agents;
        QVERIFY(agents.start(groups));
        for (const auto &agentAndBytes : agentsAndBytes)
            startProbe(agentAndBytes.first);
        QVERIFY(probesDone(CScanThread::ScanLimitMs + 30000));
        for (const auto &[n, bytes] : agentsAndBytes) {
            qInfo("%s (%lld bytes) reported after %lld ms", qPrintable(host(n)), bytes, m_reportMs.value(host(n)));
            QVERIFY2(m_reports.contains(host(n) + " found"), qPrintable(m_reports.join(", ")));
            QVERIFY(softwareRows(uuidOf(n)) > 0);
        }
        QVERIFY(m_problems.isEmpty());
    }

    // Honest agents at a link's pace whose answers stall, or come slowly for longer than the pace
    // window: each is listed with its file. Before, a stall was judged against the best burst seen,
    // and such answers gave their room up and were lost; and a window of 30 s cut an answer stalling
    // 28 s, or one at 40 KiB/s stalling 20 s after every 512 KiB. The rows pin the pace floor and its
    // window: 100 KiB/s for 70 s is cut by a floor of 128 KiB/s, a stall of 8 s by a window of 5 s.
    void stallingHonestAgentsAreListed()
    {
        const qint64 MiB = 1024 * 1024;
        struct Group
        {
            int first;
            int count;
            QString conduct;
        };
        const QList<Group> groups {
            {100, 4, QString("piece=65536 every=50 stallevery=524288 stall=2000 bytes=%1").arg(2 * MiB)},
            {104, 1, QString("piece=10240 every=100 bytes=%1").arg(7 * MiB)},
            {105, 1, "piece=10240 every=100 stallevery=20480 stall=8000 bytes=40960"},
            {106, 1, QString("piece=10240 every=100 stallevery=524288 stall=28000 bytes=%1").arg(MiB)},
            {107, 2, "piece=4096 every=100 stallevery=524288 stall=20000 bytes=2000000"},
        };
        // The longest, 2 MB at 40 KiB/s with three stalls of 20 s, takes about 111 s.
        CScanThread::setScanLimit(150000);
        QStringList lines;
        QList<int> hosts;
        for (const Group &g : groups) {
            lines.append(QString("first=%1 count=%2 mode=slow %3").arg(host(g.first)).arg(g.count).arg(g.conduct));
            for (int n = g.first; n < g.first + g.count; ++n)
                hosts.append(n);
        }
        CAgentProcess agents;
        QVERIFY(agents.start(lines));
        for (int n : hosts)
            startProbe(n);
        QVERIFY(probesDone(200000));
        for (int n : hosts) {
            qInfo("%s reported after %lld ms", qPrintable(host(n)), m_reportMs.value(host(n)));
            QVERIFY2(m_reports.contains(host(n) + " found"), qPrintable(m_reports.join(", ")));
            QVERIFY(softwareRows(uuidOf(n)) > 0);
        }
        QVERIFY(m_problems.isEmpty());
    }

    // An answer whose file cannot be written (another program fills the store's disk for a while) is
    // asked for again until the scan's limit, and its client is listed once there is room. Before, an
    // answer that gave its room up on its last try was lost.
    void answerThatCouldNotBeKeptIsAskedAgain()
    {
        BRAMIX_MOUNT_GUARD();
        CTestMount mounts;
        QVERIFY(storeOnTmpfs(mounts, 64 * 1024 * 1024));
        CScanThread::setScanLimit(60000);
        // 1 MiB at 256 KiB/s.
        CFakeAgent::Config config;
        config.oneConnection = true;
        config.answer = answerOf(110, 1024 * 1024);
        config.mode = CFakeAgent::Drip;
        config.dripBytes = 26214;
        config.dripMs = 100;
        m_agents.push_back(std::make_unique<CFakeAgent>(config));
        CFakeAgent *slow = m_agents.back().get();
        QVERIFY(slow->listen(QHostAddress(host(110))));
        startProbe(110);
        // Once the answer is under way, another program takes all the disk for 3 s.
        QTRY_VERIFY_WITH_TIMEOUT(CAnswerBudget::scan().held() > 0, 10000);
        QFile filler(CStoreTestRun::path("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
        QTest::qWait(3000);
        filler.close();
        QVERIFY(filler.remove());
        QVERIFY(probesDone(60000));
        QCOMPARE(m_reports, QStringList {host(110) + " found"});
        QCOMPARE(slow->identityRequests(), 2);
        QVERIFY(softwareRows(uuidOf(110)) > 1000);
    }

    // A client whose file could not be written (another program filled the store's disk while its
    // answer came) is asked again once there is room, and listed. Before, it was named in the summary
    // and lost, while the scan ran on for minutes with room again.
    void fillThatFailedOnAFullDiskIsAskedAgain()
    {
        BRAMIX_MOUNT_GUARD();
        CTestMount mounts;
        QVERIFY(storeOnTmpfs(mounts, 16 * 1024 * 1024));
        CScanThread::setScanLimit(60000);
        // An answer kept in memory, all but its last bytes at once, those 2 s later: the disk is
        // filled meanwhile, so the answer is whole but its client's file cannot be written.
        CFakeAgent::Config config;
        config.oneConnection = true;
        config.answer = answerOf(111, 48 * 1024);
        config.mode = CFakeAgent::Drip;
        config.dripBytes = 2;
        config.dripMs = 2000;
        config.sendAtOnce = CShortFrame::encode(config.answer).size() - 2;
        m_agents.push_back(std::make_unique<CFakeAgent>(config));
        CFakeAgent *agent = m_agents.back().get();
        QVERIFY(agent->listen(QHostAddress(host(111))));
        startProbe(111);
        QTRY_VERIFY_WITH_TIMEOUT(CAnswerBudget::scan().held() > 0, 10000);
        // All but a few KiB taken: enough for the list, not for the client's file.
        QFile filler(CStoreTestRun::path("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (const qint64 block : {1024 * 1024, 4096}) {
            const QByteArray bytes(block, 'x');
            while (filler.write(bytes) == bytes.size()) { }
        }
        QVERIFY(filler.resize(filler.size() - 16 * 1024));
        // Asked again after the fill failed; it waits for room meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(agent->identityRequests() == 2, 20000);
        QVERIFY(!CAdminTestRun::listedUuids().contains(uuidOf(111)));
        filler.close();
        QVERIFY(filler.remove());
        QVERIFY(probesDone(60000));
        QCOMPARE(m_reports, QStringList {host(111) + " found"});
        QCOMPARE(agent->identityRequests(), 2);
        QVERIFY(softwareRows(uuidOf(111)) > 0);
        QVERIFY(m_problems.isEmpty());
    }

    // Answers that fit in memory, many at once: each takes room for what arrived, so no more is held
    // than the capacity, and every file holds every row.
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
        for (int n = 10; n < 10 + agents; ++n)
            QVERIFY(agent(n, answerOf(n, 45 * 1024)));
        CAnswerBudget::scan().setCapacity(qint64(capacityKiB) * 1024);
        for (int n = 10; n < 10 + agents; ++n)
            startProbe(n);
        QVERIFY(probesDone(60000));
        QCOMPARE(m_reports.filter(" found").size(), agents);
        const int rows = softwareRows(uuidOf(10));
        QVERIFY(rows > 100);
        for (int n = 10; n < 10 + agents; ++n)
            QCOMPARE(softwareRows(uuidOf(n)), rows);
        QVERIFY2(CAnswerBudget::scan().peak() <= qint64(capacityKiB) * 1024,
            qPrintable(QString::number(CAnswerBudget::scan().peak())));
        QCOMPARE(CAnswerBudget::scan().held(), 0);
    }

    // Answers made of nothing but separators, beside real ones: each client gets a file that parses,
    // without a content element for the empty rows.
    void separatorAnswersGiveGoodFiles()
    {
        const int units = 1024 * 1024;
        QVERIFY(agent(20, answerOf(20, 0).section('^', 0, 0) + "^Software:" + QString(units, '$')));
        QVERIFY(agent(21, answerOf(21, 0).section('^', 0, 0) + QString(units, '^')));
        QVERIFY(agent(22, answerOf(22, 200 * 1024)));
        for (int n : {20, 21, 22})
            startProbe(n);
        QVERIFY(probesDone(60000));
        QCOMPARE(m_reports.filter(" found").size(), 3);
        QCOMPARE(softwareRows(uuidOf(20)), 0);
        QCOMPARE(softwareRows(uuidOf(21)), 0);
        QVERIFY(softwareRows(uuidOf(22)) > 100);
        QCOMPARE(CAnswerBudget::scan().held(), 0);
    }

    // Answers of 1 MiB when the temporary directory is full, or missing: every client is listed with
    // every row, the answers kept in memory within the budget.
    void answersKeptWithoutRoomOnDisk_data()
    {
        QTest::addColumn<bool>("full"); // a full tmpfs, else a missing directory
        QTest::newRow("temporary directory full") << true;
        QTest::newRow("temporary directory missing") << false;
    }
    void answersKeptWithoutRoomOnDisk()
    {
        QFETCH(bool, full);
        CTestMount mounts;
        const QString tmp = m_temp.filePath(full ? "full" : "missing");
        if (full) {
            BRAMIX_MOUNT_GUARD();
            QVERIFY(QDir().mkpath(tmp));
            QVERIFY(mounts.tmpfs(tmp, 256 * 1024));
        }
        qputenv("TMPDIR", QFile::encodeName(tmp));
        const QList<int> hosts {60, 61, 62, 63, 64, 65};
        for (int n : hosts)
            QVERIFY(agent(n, answerOf(n, 1024 * 1024)));
        for (int n : hosts)
            startProbe(n);
        QVERIFY(probesDone(60000));
        QCOMPARE(m_reports.filter(" found").size(), hosts.size());
        const int rows = softwareRows(uuidOf(60));
        QVERIFY(rows > 5000);
        for (int n : hosts)
            QCOMPARE(softwareRows(uuidOf(n)), rows);
        QVERIFY(CAnswerBudget::scan().peak() <= CAnswerBudget::scan().capacity());
        QCOMPARE(CAnswerBudget::scan().held(), 0);
        QVERIFY(m_problems.isEmpty());
    }

    // A store without room for all: the store on a tmpfs where one answer fits with its fill, and the
    // client files written take the room of the others, which wait for it until the scan's limit.
    // Some clients are listed, each with a file that parses; the others are not listed, have no file,
    // and are told (no room for their answer, or their file could not be written, or list.xml). Before,
    // a failed fill left its client listed with an empty file.
    void fillsWithoutRoomAreNotListed()
    {
        BRAMIX_MOUNT_GUARD();
        const qint64 answerBytes = 1024 * 1024;
        // The size of one client file for such an answer, filled where there is room.
        qint64 fileBytes = 0;
        {
            CPcConfig config(uuidOf(79));
            QCOMPARE(config.open(), 1);
            QCOMPARE(config.createFromTemplate(answerOf(79, answerBytes)), 0);
            fileBytes = QFileInfo(CPcConfig::pathOf(uuidOf(79))).size();
        }
        QVERIFY(fileBytes > answerBytes / 2);
        const qint64 storeBytes
            = CStoreTestRun::read("list.xml").size() + CStoreTestRun::read("configtempl.xml").size();
        CTestMount mounts;
        const qint64 share = 2 * (1 + CTempSpace::FillBytesPerAnswerByte);
        QVERIFY(storeOnTmpfs(mounts, storeBytes + 64 * 1024 + share * answerBytes + fileBytes / 2));
        CScanThread::setScanLimit(10000);

        const QList<int> hosts {80, 81, 82, 83, 84, 85};
        for (int n : hosts)
            QVERIFY(agent(n, answerOf(n, answerBytes)));
        for (int n : hosts)
            startProbe(n);
        QVERIFY(probesDone(60000));

        const QStringList listed = CAdminTestRun::listedUuids();
        QVERIFY(!listed.isEmpty());
        for (int n : hosts) {
            const QString file = uuidOf(n) + ".xml";
            if (listed.contains(uuidOf(n))) {
                QVERIFY2(CStoreTestRun::parses(file), qPrintable(file));
                QVERIFY(m_reports.contains(host(n) + " found"));
                continue;
            }
            QVERIFY(m_reports.contains(host(n) + " failed"));
            const int kind = m_problems.value(host(n), -1);
            QVERIFY2(
                kind == CScanProblem::FileFailed || kind == CScanProblem::ListFailed || kind == CScanProblem::NoRoom,
                qPrintable(host(n)));
            QCOMPARE(QFileInfo(CStoreTestRun::path(file)).size(), 0);
        }
        QVERIFY(listed.size() < hosts.size());
        const QStringList temporaries
            = QDir(CStoreTestRun::appDir()).entryList({"*.bramix-new"}, QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(temporaries.isEmpty(), qPrintable(temporaries.join(' ')));
        QCOMPARE(CAnswerBudget::scan().held(), 0);
    }

    // An honest answer that waits for room longer than the probe waits for a silent peer: the wait was
    // the console's, not the agent's, whose bytes were there all along. It is listed at the first try.
    // Before, it was cut as too slow once room came, and asked again.
    void waitForRoomIsNotThePeersSilence()
    {
        // The room is held by others for 3 s.
        CScanThread::setReadWait(1000);
        CAnswerBudget::scan().setCapacity(4 * 1024 * 1024);
        const qint64 others = CAnswerBudget::scan().capacity();
        QVERIFY(CAnswerBudget::scan().tryTake(others));
        bool released = false;
        const auto release = [&released, others] {
            if (!std::exchange(released, true))
                CAnswerBudget::scan().release(others);
        };
        const auto releaseAtEnd = qScopeGuard(release);
        CFakeAgent *honest = agent(90, answerOf(90, 1024 * 1024));
        QVERIFY(honest);
        startProbe(90);
        QTimer later;
        later.setSingleShot(true);
        connect(&later, &QTimer::timeout, release);
        later.start(3000);
        QVERIFY(probesDone(30000));
        QCOMPARE(m_reports, QStringList {host(90) + " found"});
        QCOMPARE(honest->identityRequests(), 1);
        QVERIFY(CStoreTestRun::parses(uuidOf(90) + ".xml"));
    }

    // An answer that cannot be kept loses its client and is told as such (no room), once: one larger
    // than the whole budget at once; one that finds no room before the scan's limit. Nothing is listed.
    void answersThatCannotBeKept_data()
    {
        QTest::addColumn<bool>("tooLarge"); // else the budget is held by others past the deadlines
        QTest::addColumn<int>("requests"); // identity requests each agent got
        QTest::newRow("larger than the whole budget") << true << 1;
        QTest::newRow("no room before the scan's limit") << false << 1;
    }
    void answersThatCannotBeKept()
    {
        QFETCH(bool, tooLarge);
        QFETCH(int, requests);
        CScanThread::setDeadline(3000);
        CScanThread::setScanLimit(8000);
        const QList<int> hosts {70, 71, 72};
        QList<CFakeAgent *> agents;
        for (int n : hosts)
            agents.append(agent(n, answerOf(n, 60 * 1024)));
        CAnswerBudget::scan().setCapacity(tooLarge ? 30 * 1024 : 4 * 1024 * 1024);
        const qint64 others = tooLarge ? 0 : CAnswerBudget::scan().capacity();
        QVERIFY(CAnswerBudget::scan().tryTake(others));
        const auto release = qScopeGuard([others] { CAnswerBudget::scan().release(others); });
        for (int n : hosts)
            startProbe(n);
        QVERIFY(probesDone(30000));
        QCOMPARE(m_reports.filter(" failed").size(), hosts.size());
        for (int n : hosts)
            QCOMPARE(m_problems.value(host(n), -1), int(CScanProblem::NoRoom));
        for (CFakeAgent *a : agents)
            QCOMPARE(a->identityRequests(), requests);
        QCOMPARE(CAdminTestRun::listedUuids(), QStringList());
        QCOMPARE(CAnswerBudget::scan().held(), others);
        // The probes say nothing themselves: the scan's summary does.
        QVERIFY(CAdminTestRun::dialogs().messages.isEmpty());
    }
};

int main(int argc, char **argv)
{
    int agentsExit = 0;
    if (CAgentProcess::serveIfAsked(argc, argv, &agentsExit))
        return agentsExit;
    if (!CStoreTestRun::isRelocated())
        return CStoreTestRun::relocate(argc, argv, QStringList());
    CAdminTestRun::prepare();
    QApplication app(argc, argv);
    CAdminTestRun::setUp(app);
    TestScanBudget tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_scanbudget.moc"
