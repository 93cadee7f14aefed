/*
 * Checks that the store's XML files stay whole and complete while several processes and threads
 * change them at once. A helper executable, started through QProcess with a mode argument, writes
 * alongside threads in this process that run CStoreNoticeLoad. Afterwards each expected row is
 * counted in the client files and in list.xml. Other cases kill a looping writer midway and then
 * check that both files parse and can be written again. Another runs reader threads against a
 * process that keeps replacing the files by rename. init clears the store and installs the shipped
 * template and list before every case.
 */
#include "cpcconfig.h"
#include "cset.h"
#include "cstorenoticeload.h"
#include "cstoretestrun.h"
#include "ctestenvironment.h"
#include "ctestprocess.h"
#include "cxmlfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Each client gets a pc entry in list.xml and its own config file built from the template string,
// which holds one CPU row. The uuids are returned in creation order.
QStringList makeClients(int count)
{
    QStringList uuids;
    for (int i = 0; i < count; ++i) {
        const QString uuid = QUuid::createUuid().toString();
        CSet set;
        set.openList();
        set.addPC(uuid, QStringLiteral("client-%1").arg(i), QStringLiteral("10.0.0.%1").arg(i + 1), "2.1", "1");
        CPcConfig cfg(uuid);
        cfg.open();
        cfg.createFromTemplate(
            QStringLiteral("UUID:%1|client(10.0.0.1)|2.1-1^CPU:Name=Base CPU\n^Software:").arg(uuid));
        uuids.append(uuid);
    }
    return uuids;
}

QString helper()
{
    return CStoreTestRun::path(QStringLiteral("store_helper"));
}

// Every text of the elements named tag below the class element, counted.
QMap<QString, int> textsOf(const QDomDocument &doc, const QString &cls, const QString &tag)
{
    QMap<QString, int> out;
    // Only descendants of the root's first child named cls are searched. If there is no such
    // child, the null element yields an empty list and the map comes back empty.
    const QDomNodeList all = doc.documentElement().firstChildElement(cls).elementsByTagName(tag);
    for (int i = 0; i < all.count(); ++i)
        out[all.item(i).toElement().text()] += 1;
    return out;
}

} // namespace

class TestStoreConcurrency : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        CStoreTestRun::clear();
        QVERIFY(CStoreTestRun::installShipped("configtempl.xml"));
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
    }

    // The helper and this process each run a notice load and an adder load at the same time. The
    // tags P/PA (helper) and T/TA (local) keep their rows apart, so every row's owner is known.
    void noticesAndListChangesFromTwoProcesses()
    {
        const int clients = 4;
        const int threads = 3;
        const int perThread = 25;
        const int adds = 20;
        const QStringList uuids = makeClients(clients);

        QProcess notices;
        notices.start(
            helper(), {"notices", "P", QString::number(threads), QString::number(perThread), uuids.join(',')});
        QProcess adder;
        adder.start(helper(), {"adder", "PA", QString::number(adds)});
        QVERIFY(notices.waitForStarted(10000));
        QVERIFY(adder.waitForStarted(10000));

        int localNotices = -1;
        int localAdder = -1;
        // Runs in threads so the local loads overlap the helper's, not follow them.
        std::unique_ptr<QThread> n(
            QThread::create([&] { localNotices = CStoreNoticeLoad::runNotices("T", threads, perThread, uuids); }));
        std::unique_ptr<QThread> a(QThread::create([&] { localAdder = CStoreNoticeLoad::runAdder("TA", adds); }));
        n->start();
        a->start();
        QVERIFY(n->wait(240000));
        QVERIFY(a->wait(240000));
        QVERIFY(notices.waitForFinished(240000));
        QVERIFY(adder.waitForFinished(240000));
        QCOMPARE(notices.exitCode(), 0);
        QCOMPARE(adder.exitCode(), 0);
        QCOMPARE(localNotices, 0);
        QCOMPARE(localAdder, 0);

        // Every change is in the files exactly once.
        for (int c = 0; c < clients; ++c) {
            QDomDocument doc;
            QVERIFY(CStoreTestRun::parses(uuids.at(c) + ".xml", &doc));
            const QMap<QString, int> cpu = textsOf(doc, "CPU", "content");
            const QMap<QString, int> cpuRecords = textsOf(doc, "CPU", "record");
            const QMap<QString, int> software = textsOf(doc, "Software", "content");
            int expected = 0;
            for (const QString tag : {"P", "T"}) {
                for (int t = 0; t < threads; ++t) {
                    for (int k = 0; k < perThread; ++k) {
                        // clientOf sends each (thread, k) pair to one client, so only the rows
                        // aimed at client c are checked in its file.
                        if (CStoreNoticeLoad::clientOf(t, k, clients) != c)
                            continue;
                        ++expected;
                        QCOMPARE(cpu.value(CStoreNoticeLoad::cpuRow(tag, t, k)), 1);
                        QCOMPARE(cpuRecords.value(CStoreNoticeLoad::cpuRow(tag, t, k)), 1);
                        QCOMPARE(software.value(CStoreNoticeLoad::softwareRow(tag, t, k)), 1);
                    }
                }
            }
            // The extra content is the Base CPU row written by makeClients. With 3 threads, 25
            // rows each and two tags, the 150 rows are spread over the 4 clients, and their
            // expected counts plus one each must match.
            QCOMPARE(doc.documentElement().firstChildElement("CPU").elementsByTagName("content").count(), expected + 1);
        }

        QDomDocument list;
        QVERIFY(CStoreTestRun::parses("list.xml", &list));
        QMap<QString, int> names;
        QMap<QString, QString> notice;
        const QDomNodeList pcs = list.elementsByTagName("pc");
        for (int i = 0; i < pcs.count(); ++i) {
            const QDomElement e = pcs.item(i).toElement();
            names[e.firstChildElement("name").text()] += 1;
            notice[e.attribute("UUID")] = e.attribute("notice");
        }
        QMap<QString, int> folders;
        const QDomNodeList fs = list.elementsByTagName("folder");
        for (int i = 0; i < fs.count(); ++i)
            folders[fs.item(i).toElement().firstChildElement("name").text()] += 1;
        // Each adder iteration adds one pc and one folder per tag. That gives 4 + 2·20 = 44 pcs
        // and 40 folders.
        QCOMPARE(pcs.count(), clients + 2 * adds);
        QCOMPARE(fs.count(), 2 * adds);
        for (int i = 0; i < adds; ++i) {
            for (const QString tag : {"PA", "TA"}) {
                QCOMPARE(names.value(QString("%1-%2").arg(tag).arg(i)), 1);
                QCOMPARE(folders.value(QString("%1-f%2").arg(tag).arg(i)), 1);
            }
        }
        // Every notice load leaves the clients it touched at "no", so no original "yes" may
        // survive.
        for (const QString &uuid : uuids)
            QCOMPARE(notice.value(uuid), QString("no"));
    }

    void killedWriterLeavesParseableFiles_data()
    {
        QTest::addColumn<int>("progress"); // CPU rows the writer has added before it is killed
        QTest::newRow("early") << 1;
        QTest::newRow("later") << 15;
        QTest::newRow("much later") << 40;
    }

    // The writer is killed only after the reader has seen more than progress content elements,
    // template row included. With progress 1, at least two CPU rows must be in the file first.
    void killedWriterLeavesParseableFiles()
    {
        QFETCH(int, progress);
        const QString uuid = makeClients(1).first();
        const QString file = uuid + ".xml";
        QProcess writer;
        writer.start(helper(), {"loop", uuid});
        QVERIFY(writer.waitForStarted(10000));
        // The helper's first output is used as the sign that its loop has begun.
        QVERIFY(writer.waitForReadyRead(30000));
        // Read along while it writes: every version a reader sees is complete.
        int seen = 0;
        QVERIFY(CTestEnvironment::waitFor(
            [&] {
                QDomDocument doc;
                if (!CStoreTestRun::parses(file, &doc) || !CStoreTestRun::parses("list.xml"))
                    return true; // ends the wait; the checks below fail
                seen = doc.documentElement().firstChildElement("CPU").elementsByTagName("content").count();
                return seen > progress;
            },
            60000));
        writer.kill();
        QVERIFY(writer.waitForFinished(10000));
        QDomDocument doc;
        QVERIFY(CStoreTestRun::parses(file, &doc));
        QVERIFY(CStoreTestRun::parses("list.xml"));
        // The lock died with the process: the next writer goes ahead.
        CPcConfig cfg(uuid);
        // Here open and openList report success as 1, while applyChange and addFolder report it as
        // 0.
        QCOMPARE(cfg.open(), 1);
        QCOMPARE(cfg.applyChange(uuid + "^CPU$add$Name=after\n"), 0);
        CSet set;
        QCOMPARE(set.openList(), 1);
        QCOMPARE(set.addFolder("after", "{a}"), 0);
        // Parsing again after the new writes shows the writes left well-formed files, not just
        // that they returned 0.
        QVERIFY(CStoreTestRun::parses(file));
        QVERIFY(CStoreTestRun::parses("list.xml"));
    }

    // Another process replaces list.xml and a client file by rename, again and again, while this one
    // reads them as the console's views and scan do: not a single read finds either missing.
    void replacedFilesAreNeverReadAsMissing()
    {
        const QString uuid = makeClients(1).first();
        const QString clientFile = CPcConfig::pathOf(uuid);
        QProcess writer;
        std::atomic<bool> done {false};
        std::vector<std::unique_ptr<QThread>> readers;
        // However the test ends, the readers stop and the writer is gone before the next test.
        const auto end = qScopeGuard([&] {
            done = true;
            for (auto &t : readers)
                t->wait(30000);
            CTestProcess::finish(writer, 30000);
        });
        // A separate process, so the rename races with reads across process boundaries, not only
        // between threads.
        writer.start(helper(), {"replace", uuid, "3000"});
        QVERIFY(writer.waitForStarted(10000));
        std::atomic<int> listMissing {0};
        std::atomic<int> clientMissing {0};
        std::atomic<int> reads {0};
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back(QThread::create([&] {
                while (!done) {
                    CSet list;
                    // Any result other than 1 counts as list.xml missing for that read.
                    if (list.openList() != 1)
                        ++listMissing;
                    QByteArray raw;
                    // Anything short of Parsed counts, so a torn or empty read shows up as missing
                    // too.
                    if (CXmlFile::read(clientFile, raw) != CXmlFile::Parsed)
                        ++clientMissing;
                    ++reads;
                }
            }));
            readers.back()->start();
        }
        QVERIFY(writer.waitForFinished(60000));
        // Set before waiting so the readers leave their loop. The scope guard setting it again
        // later does no harm.
        done = true;
        for (auto &t : readers)
            QVERIFY(t->wait(30000));
        // The helper prints how many replacements it made. At least 10 are required so the readers
        // really overlapped many renames.
        const int replaced = writer.readAllStandardOutput().trimmed().toInt();
        QVERIFY2(replaced >= 10, qPrintable(QStringLiteral("only %1 replacements").arg(replaced)));
        QVERIFY(reads > 0);
        QVERIFY2(listMissing == 0 && clientMissing == 0,
            qPrintable(QStringLiteral("of %1 reads, %2 found list.xml missing and %3 the client file")
                           .arg(reads.load())
                           .arg(listMissing.load())
                           .arg(clientMissing.load())));
    }
};

BRAMIX_STORE_TEST_MAIN(TestStoreConcurrency, "store_helper")
#include "tst_storeconcurrency.moc"
