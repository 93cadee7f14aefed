/*
 * Tests one CScanThread probe against a CFakeAgent listening on a test address: which foundPC and
 * ScanFailed signals it emits, whether list.xml and the client's inventory file change, and how
 * quickly it ends. Each test's init clears the store and installs the shipped list and template,
 * so every test starts with no clients listed. probe() starts a thread, collects its signals into
 * an Outcome and waits until the thread object is destroyed. listed() reads the list back through
 * CSet, so tests can compare what was stored. The answers rows cover frame modes, version parsing,
 * refused answers and UUID checks.
 */
#include "cadmintestrun.h"
#include "cfakeagent.h"
#include "cnetnsguard.h"
#include "cscanthread.h"
#include "cset.h"
#include "cstoretestrun.h"
#include "ctestenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

// One probe against one fake agent, in the test namespace: what it reports and what it writes.
class TestScanProbe : public QObject
{
    Q_OBJECT
private:
    // What one probe reported, gathered by the signal handlers in probe().
    struct Outcome
    {
        // One entry per foundPC signal, holding its name, uuid and flag in that order.
        QList<QStringList> found;
        // Number of ScanFailed signals received.
        int failed = 0;
    };

    // Runs one probe of target (our address from the launcher) to its end.
    static Outcome probe(const QString &target, int timeoutMs = 20000)
    {
        Outcome out;
        auto *thread = new CScanThread(nullptr, nullptr, target, CNetnsGuard::ownAddress());
        // The QPointer becomes null once the thread object is destroyed, which is how the wait
        // below tells that the probe has ended.
        QPointer<CScanThread> alive(thread);
        // With qApp as the context object, the slot runs in qApp's thread rather than in the
        // probe's thread.
        QObject::connect(thread, &CScanThread::foundPC, qApp, [&out](QString name, QString uuid, QString flag) {
            out.found.append({name, uuid, flag});
        });
        QObject::connect(thread, &CScanThread::ScanFailed, qApp, [&out] { ++out.failed; });
        thread->start();
        // If timeoutMs passes first, the Outcome gathered so far is returned, and the caller's
        // count checks then fail.
        CTestEnvironment::waitFor([&] { return !alive; }, timeoutMs);
        return out;
    }

    // Gives one "UUID name ip version os" string per list entry, in the order getPCList returns
    // them.
    static QStringList listed()
    {
        CSet list;
        list.openList();
        std::list<PCEntry> entries;
        list.getPCList(entries);
        QStringList out;
        for (const PCEntry &e : entries)
            out.append(QString::fromStdString(
                e.at("UUID") + " " + e.at("name") + " " + e.at("ip") + " " + e.at("version") + " " + e.at("os")));
        return out;
    }

private slots:
    void initTestCase() { BRAMIX_SCAN_GUARD(); }

    void init()
    {
        CStoreTestRun::clear();
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        QVERIFY(CStoreTestRun::installShipped("configtempl.xml"));
    }

    // Row columns: the agent's mode and the parts it answers with; answer, when set, is raw reply
    // text the row passes to the agent; listedAs is the expected "name ip version os".
    void answers_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("versionPart");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("listedAs"); // empty: a failure, nothing listed

        const QString u = "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}";
        const QString v = "2.1.20090713-1";
        // The version part "2.1.20090713-1" is split at its dash into the version "2.1.20090713"
        // and the os "1".
        QTest::newRow("short frame") << int(CFakeAgent::Short) << u << v << ""
                                     << "PC7 198.51.100.7 2.1.20090713 1";
        QTest::newRow("extended frame") << int(CFakeAgent::Extended) << u << v << ""
                                        << "PC7 198.51.100.7 2.1.20090713 1";
        QTest::newRow("dripped") << int(CFakeAgent::Drip) << u << v << ""
                                 << "PC7 198.51.100.7 2.1.20090713 1";
        QTest::newRow("delayed") << int(CFakeAgent::Delay) << u << v << ""
                                 << "PC7 198.51.100.7 2.1.20090713 1";
        QTest::newRow("Linux client") << int(CFakeAgent::Short) << u << "2.1.20090713-2"
                                      << ""
                                      << "PC7 198.51.100.7 2.1.20090713 2";
        // With no dash the split fails: the client is still listed, with version "unknown" and os
        // 5.
        QTest::newRow("version without -") << int(CFakeAgent::Short) << u << "2.1.20090713"
                                           << ""
                                           << "PC7 198.51.100.7 unknown 5";
        QTest::newRow("version with two -") << int(CFakeAgent::Short) << u << "2.1-2009-1"
                                            << ""
                                            << "PC7 198.51.100.7 unknown 5";
        // The rows from here on are refusals: a single ScanFailed and nothing written.
        QTest::newRow("another service") << int(CFakeAgent::WrongPrefix) << u << v << ""
                                         << "";
        // Same text as an accepted answer except for a lower-case "uuid:" prefix, so only the case
        // of the prefix causes the refusal.
        QTest::newRow("prefix in the wrong case")
            << int(CFakeAgent::Short) << u << v << "uuid:" + u + "|PC7(198.51.100.7)|" + v << "";
        QTest::newRow("closed without answer") << int(CFakeAgent::Close) << u << v << ""
                                               << "";
        QTest::newRow("answer beyond 16 MiB announced") << int(CFakeAgent::Oversize) << u << v << ""
                                                        << "";
        QTest::newRow("two identity fields") << int(CFakeAgent::Short) << u << v << "UUID:" + u + "|PC7(198.51.100.7)"
                                             << "";
        QTest::newRow("UUID alone") << int(CFakeAgent::Short) << u << v << "UUID"
                                    << "";
        QTest::newRow("UUID without braces")
            << int(CFakeAgent::Short) << "3f2504e0-4f89-11d3-9a0c-0305e82c3301" << v << ""
            << "";
        QTest::newRow("UUID one digit short")
            << int(CFakeAgent::Short) << "{3f2504e0-4f89-11d3-9a0c-0305e82c330}" << v << ""
            << "";
        QTest::newRow("UUID naming a path") << int(CFakeAgent::Short) << "{../../../tmp/x}" << v << ""
                                            << "";
        QTest::newRow("UUID empty") << int(CFakeAgent::Short) << "" << v << ""
                                    << "";
        QTest::newRow("UUID with a non-hex digit")
            << int(CFakeAgent::Short) << "{3f2504e0-4f89-11d3-9a0c-0305e82c330g}" << v << ""
            << "";
        // The identity part must lie within the answer's first 4,096 characters, and may fill them.
        const QString identityStart = "UUID:" + u + "|PC7(198.51.100.7)|";
        // Builds a version part that brings the identity part to identityUnits characters.
        // identityStart is 5 + 38 + 19 = 62 characters, so for 4096 it gives "2.1." plus 4028
        // nines plus "-1", 4034 characters, and 62 + 4034 = 4096.
        const auto longVersion = [&](int identityUnits) {
            return "2.1." + QString(identityUnits - identityStart.size() - 4 - 2, '9') + "-1";
        };
        QTest::newRow("identity part of 4,096 characters")
            << int(CFakeAgent::Short) << u << longVersion(4096) << ""
            << "PC7 198.51.100.7 " + longVersion(4096).section('-', 0, 0) + " 1";
        QTest::newRow("identity part of 4,097 characters") << int(CFakeAgent::Short) << u << longVersion(4097) << ""
                                                           << "";
    }

    void answers()
    {
        QFETCH(int, mode);
        QFETCH(QString, uuid);
        QFETCH(QString, versionPart);
        QFETCH(QString, answer);
        QFETCH(QString, listedAs);

        CFakeAgent::Config config;
        config.mode = CFakeAgent::Mode(mode);
        config.uuid = uuid;
        config.versionPart = versionPart;
        config.answer = answer;
        config.delayMs = 300;
        config.dripMs = 2;
        CFakeAgent agent(config);
        QVERIFY(agent.listen(QHostAddress("198.51.100.7")));
        // Snapshots taken before the probe, so the refusal rows can show that neither the list nor
        // the set of files changed.
        const QByteArray before = CStoreTestRun::read("list.xml");
        const QStringList filesBefore = QDir(CStoreTestRun::appDir()).entryList(QDir::Files);

        QElapsedTimer timer;
        timer.start();
        const Outcome out = probe("198.51.100.7");
        // Refusals come at once, not after the 30000 ms read wait.
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        // Every row, accepted or refused, expects exactly one identity request, so the probe does
        // not ask twice here.
        QCOMPARE(agent.identityRequests(), 1);
        if (listedAs.isEmpty()) {
            QCOMPARE(out.failed, 1);
            QCOMPARE(out.found.size(), 0);
            QCOMPARE(CStoreTestRun::read("list.xml"), before);
            QCOMPARE(QDir(CStoreTestRun::appDir()).entryList(QDir::Files), filesBefore);
            return;
        }
        QCOMPARE(out.failed, 0);
        QCOMPARE(out.found.size(), 1);
        // The flag of foundPC is the fourth field of listedAs, the os, for example "1" for the
        // first row.
        QCOMPARE(out.found.at(0), QStringList({"PC7(198.51.100.7)", uuid, listedAs.section(' ', 3, 3)}));
        QCOMPARE(listed(), QStringList {uuid + " " + listedAs});
        QDomDocument doc;
        QVERIFY(CStoreTestRun::parses(uuid + ".xml", &doc));
        const QDomElement cpu = doc.documentElement().firstChildElement("CPU").firstChildElement("content");
        QCOMPARE(cpu.attribute("digest"), QString("Fake CPU 3.0GHz"));
        if (mode == CFakeAgent::Extended) {
            // Only the extended frame carries 600 software entries; the size check shows that the
            // answer really was longer than 32765 characters.
            QCOMPARE(doc.documentElement().firstChildElement("Software").elementsByTagName("content").count(), 600);
            QVERIFY(agent.answerText().size() > 32765);
        }
    }

    void requestBytes()
    {
        CFakeAgent agent({});
        QVERIFY(agent.listen(QHostAddress("198.51.100.7")));
        probe("198.51.100.7");
        QTRY_COMPARE(agent.requestBytes().size(), 1);
        const QByteArray header = "getUUID:" + CNetnsGuard::ownAddress().toLatin1();
        QByteArray expected;
        expected.append(char(0)).append(char(0)).append(char(0)).append(char(header.size() + 2));
        expected.append(char(0)).append(char(header.size()));
        expected.append(header);
        QCOMPARE(agent.requestBytes().at(0), expected);
    }

    void knownClientWritesNothing()
    {
        CFakeAgent agent({});
        QVERIFY(agent.listen(QHostAddress("198.51.100.7")));
        QCOMPARE(probe("198.51.100.7").found.size(), 1);
        const QByteArray list = CStoreTestRun::read("list.xml");
        const QByteArray file = CStoreTestRun::read(CFakeAgent::Config().uuid + ".xml");
        const Outcome again = probe("198.51.100.7");
        // A second probe of a listed client reports it as known, with an empty name and uuid and
        // flag "0", and rewrites neither file.
        QCOMPARE(again.found, QList<QStringList>({{"", "", "0"}}));
        QCOMPARE(CStoreTestRun::read("list.xml"), list);
        QCOMPARE(CStoreTestRun::read(CFakeAgent::Config().uuid + ".xml"), file);
    }

    // A new client whose inventory file cannot be filled (a broken template) is not listed, however
    // often it is asked again until the scan's limit (here 4 s); the next scan, with the template
    // mended, lists it with its file.
    void newClientWithoutInventoryIsNotListed()
    {
        const QString uuid = CFakeAgent::Config().uuid;
        const QByteArray templ = CStoreTestRun::read("configtempl.xml");
        // The template's CPU element is left unclosed, so the inventory file cannot be filled from
        // it.
        QVERIFY(CStoreTestRun::write("configtempl.xml", "<pcconfig><CPU></pcconfig>"));
        CFakeAgent agent({});
        QVERIFY(agent.listen(QHostAddress("198.51.100.7")));
        CScanThread::setScanLimit(4000);
        // The guard puts the limit back even if a check returns early; the line after it restores
        // the limit at once so the second probe runs with the normal limit.
        const auto limitBack = qScopeGuard([] { CScanThread::setScanLimit(CScanThread::ScanLimitMs); });
        const Outcome first = probe("198.51.100.7");
        CScanThread::setScanLimit(CScanThread::ScanLimitMs);
        QCOMPARE(first.failed, 1);
        // More than one request shows the probe asked again until the 4 s limit ran out.
        QVERIFY(agent.identityRequests() > 1);
        QVERIFY(first.found.isEmpty());
        QCOMPARE(listed(), QStringList());
        // QFileInfo::size() is 0 both for an empty file and for a missing one, so either outcome
        // passes.
        QCOMPARE(QFileInfo(CStoreTestRun::path(uuid + ".xml")).size(), 0);

        QVERIFY(CStoreTestRun::write("configtempl.xml", templ));
        const Outcome second = probe("198.51.100.7");
        QCOMPARE(second.found.size(), 1);
        QCOMPARE(second.found.first().value(1), uuid);
        QCOMPARE(listed().size(), 1);
        QVERIFY(CStoreTestRun::parses(uuid + ".xml"));
    }

    // A listed client whose inventory file was never filled (the console ended between listing and
    // filling, or it was listed before fills that failed took clients out again) gets it at the next
    // scan, still counted as known.
    void knownClientWithoutInventoryIsFilled_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("empty file") << "empty";
        QTest::newRow("missing file") << "missing";
    }
    void knownClientWithoutInventoryIsFilled()
    {
        QFETCH(QString, damage);
        const QString file = CFakeAgent::Config().uuid + ".xml";
        CFakeAgent agent({});
        QVERIFY(agent.listen(QHostAddress("198.51.100.7")));
        QCOMPARE(probe("198.51.100.7").found.size(), 1);
        if (damage == "empty")
            QVERIFY(CStoreTestRun::write(file, QByteArray()));
        else
            QVERIFY(QFile::remove(CStoreTestRun::path(file)));
        const QByteArray list = CStoreTestRun::read("list.xml");
        // The list stays byte for byte the same: the client counts as known while its file is
        // filled again.
        QCOMPARE(probe("198.51.100.7").found, QList<QStringList>({{"", "", "0"}}));
        QCOMPARE(CStoreTestRun::read("list.xml"), list);
        QDomDocument doc;
        QVERIFY(CStoreTestRun::parses(file, &doc));
        QCOMPARE(doc.documentElement().firstChildElement("CPU").firstChildElement("content").attribute("digest"),
            QString("Fake CPU 3.0GHz"));
        // Filled once: the next scan leaves the file as it is, though the agent (on another address
        // now) answers with another CPU.
        const QByteArray filled = CStoreTestRun::read(file);
        CFakeAgent::Config moved;
        // A different address and a different CPU name, so an overwrite of the filled file would
        // show.
        moved.answer = "UUID:" + moved.uuid + "|PC7(198.51.100.8)|2.1.20090713-1^CPU:Name=Other CPU 4.0GHz\n";
        CFakeAgent other(moved);
        QVERIFY(other.listen(QHostAddress("198.51.100.8")));
        QCOMPARE(probe("198.51.100.8").found, QList<QStringList>({{"", "", "0"}}));
        QCOMPARE(other.identityRequests(), 1);
        QCOMPARE(CStoreTestRun::read(file), filled);
    }

    void listWithOtherRootCountsKnown()
    {
        // A list whose root element is not the shipped one; the probe counts the client as known
        // and leaves the list untouched.
        QVERIFY(CStoreTestRun::write("list.xml", "<?xml version=\"1.0\"?>\n<clients/>\n"));
        CFakeAgent agent({});
        QVERIFY(agent.listen(QHostAddress("198.51.100.7")));
        QCOMPARE(probe("198.51.100.7").found, QList<QStringList>({{"", "", "0"}}));
        QCOMPARE(CStoreTestRun::read("list.xml"), QByteArray("<?xml version=\"1.0\"?>\n<clients/>\n"));
    }

    void noAgentFails()
    {
        // No agent listens on .9, so the probe has nothing to connect to.
        const Outcome out = probe("198.51.100.9");
        QCOMPARE(out.failed, 1);
    }

    // Many probes reaching one agent at once (its two addresses, a second scan): listed once.
    void concurrentProbesListOnce()
    {
        CFakeAgent a({});
        CFakeAgent b({});
        QVERIFY(a.listen(QHostAddress("198.51.100.7")));
        QVERIFY(b.listen(QHostAddress("198.51.100.8")));
        QList<QPointer<CScanThread>> threads;
        int found = 0;
        int known = 0;
        // Odd i probes .7 and even i probes .8, ten threads each, all reaching the same UUID.
        for (int i = 0; i < 20; ++i) {
            auto *t
                = new CScanThread(nullptr, nullptr, i % 2 ? "198.51.100.7" : "198.51.100.8", CNetnsGuard::ownAddress());
            // Only the name argument is used: an empty name means a known client. The conditional
            // picks which counter is incremented.
            connect(t, &CScanThread::foundPC, this, [&](QString name) { ++(name.isEmpty() ? known : found); });
            threads.append(t);
        }
        for (CScanThread *t : std::as_const(threads))
            t->start();
        // All 20 probes must report, and exactly one of them as new, so the client is listed only
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(found + known, 20, 20000);
        QCOMPARE(found, 1);
        QCOMPARE(listed().size(), 1);
        // Waits until every thread object is destroyed, so none outlives found and known, which
        // the slots capture by reference.
        QTRY_VERIFY(std::all_of(threads.cbegin(), threads.cend(), [](const QPointer<CScanThread> &t) { return !t; }));
    }

    // A peer that drips a byte now and then must not hold the probe beyond its read waits: an
    // interruption ends it at once.
    void interruptionEndsProbePromptly()
    {
        CFakeAgent::Config config;
        config.mode = CFakeAgent::Silent;
        CFakeAgent agent(config);
        QVERIFY(agent.listen(QHostAddress("198.51.100.7")));
        auto *thread = new CScanThread(nullptr, nullptr, "198.51.100.7", CNetnsGuard::ownAddress());
        QPointer<CScanThread> alive(thread);
        thread->start();
        // Once the request has arrived, the probe is inside its read wait when the interruption is
        // asked for.
        QTRY_COMPARE(agent.identityRequests(), 1);
        QElapsedTimer timer;
        timer.start();
        thread->requestInterruption();
        QVERIFY(thread->wait(5000));
        // The probe must stop well within 2 s even though wait() alone would allow 5 s.
        QVERIFY2(timer.elapsed() < 2000, "the probe did not stop within its wait slices");
        QTRY_VERIFY(!alive);
    }
};

BRAMIX_ADMIN_TEST_MAIN(TestScanProbe)

#include "tst_scanprobe.moc"
