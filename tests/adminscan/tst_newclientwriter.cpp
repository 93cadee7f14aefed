#include "cfakeagent.h"
#include "cfileguard.h"
#include "chostileanswers.h"
#include "cnewclientwriter.h"
#include "cpcconfig.h"
#include "cset.h"
#include "cstoretestrun.h"
#include "ctestmemory.h"
#include "ctestprocess.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <vector>

namespace {

// A writer in a process of its own: "<fails> <count>" lists and fills clients 0 to count - 1 from
// eight threads, as a console's probes hand them over; with fails, no file it writes may pass
// kFailingFileBytes, so each of its fills fails while its list writes pass.
const char kWriterVariable[] = "BRAMIX_TEST_WRITER";
const rlim_t kFailingFileBytes = 256 * 1024;
const int kWriterThreads = 8;

QString writerUuid(int n)
{
    return QString("{0a0b0c0d-0000-4000-8000-%1}").arg(n, 12, 10, QChar('0'));
}

// A client's answer, whose file is larger than a failing writer may write.
QString writerAnswer(int n)
{
    return CHostileAnswers::realRows(writerUuid(n), QString("PC%1(192.0.2.%2)").arg(n).arg(n % 250 + 1), 320 * 1024);
}

int runWriter(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList setting = qEnvironmentVariable(kWriterVariable).split(QLatin1Char(' '));
    const bool fails = setting.value(0) == "1";
    const int count = setting.value(1).toInt();
    if (fails) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit {kFailingFileBytes, kFailingFileBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
    }
    std::vector<QString> answers;
    for (int n = 0; n < count; ++n)
        answers.push_back(writerAnswer(n));
    std::atomic<int> next {0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kWriterThreads; ++t) {
        threads.emplace_back(QThread::create([&] {
            for (int n = next++; n < count; n = next++) {
                CSet::NewPC pc;
                pc.uuid = writerUuid(n);
                pc.name = QString("PC%1").arg(n);
                pc.ip = QString("192.0.2.%1").arg(n % 250 + 1);
                CNewClientWriter::record(pc, answers[size_t(n)]);
            }
        }));
        threads.back()->start();
    }
    for (const auto &thread : threads)
        thread->wait();
    return 0;
}

} // namespace

// What the scan's writer leaves in list.xml and the client files, for a client new or known, whose
// file is good, empty or missing, when the fill can or cannot be done, and when the probe that waits
// for it is asked to stop while the file's lock is held elsewhere: a client listed before stays
// listed and its good file as it was; a client new to the list is listed only with a file that parses.
class TestNewClientWriter : public QObject
{
    Q_OBJECT
private:
    static CSet::NewPC client()
    {
        CSet::NewPC pc;
        pc.uuid = QStringLiteral("{0a0b0c0d-0000-4000-8000-000000000042}");
        pc.name = QStringLiteral("PC42");
        pc.ip = QStringLiteral("192.0.2.42");
        pc.version = QStringLiteral("2.1");
        pc.os = QStringLiteral("Linux");
        return pc;
    }

    static QString answerOf(const CSet::NewPC &pc)
    {
        CFakeAgent::Config config;
        config.uuid = pc.uuid;
        config.name = pc.name;
        return CFakeAgent::identityAnswer(config, pc.ip, false);
    }

    static bool listed(const QString &uuid)
    {
        CSet list;
        return list.openList() == 1 && list.findPC(uuid) == 1;
    }

    static QString fileOf(const QString &uuid) { return uuid + QStringLiteral(".xml"); }

private slots:
    void init()
    {
        CStoreTestRun::clear();
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        QVERIFY(CStoreTestRun::installShipped("configtempl.xml"));
    }

    void record_data()
    {
        QTest::addColumn<bool>("known"); // listed before
        QTest::addColumn<QString>("file"); // before: "good", "empty" or "none"
        QTest::addColumn<bool>("templateMissing"); // the fill cannot be done
        QTest::addColumn<bool>("lockHeld"); // elsewhere, while the probe is asked to stop
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("listedAfter");
        QTest::addColumn<QString>("fileAfter"); // "good" (parses), "same", "empty" (or missing)

        using W = CNewClientWriter;
        QTest::newRow("new: filled") << false << "none" << false << false << int(W::Added) << true << "good";
        QTest::newRow("new, a stale empty file: filled")
            << false << "empty" << false << false << int(W::Added) << true << "good";
        QTest::newRow("new, the fill fails: not listed")
            << false << "none" << true << false << int(W::FillFailed) << false << "empty";
        QTest::newRow("new, the fill waits for a lock and is given up")
            << false << "none" << false << true << int(W::Dropped) << false << "empty";
        QTest::newRow("known, good file: left alone")
            << true << "good" << false << false << int(W::Known) << true << "same";
        QTest::newRow("known, empty file: filled")
            << true << "empty" << false << false << int(W::Known) << true << "good";
        QTest::newRow("known, no file: filled") << true << "none" << false << false << int(W::Known) << true << "good";
        QTest::newRow("known, empty file, the fill fails: still listed")
            << true << "empty" << true << false << int(W::Known) << true << "empty";
        QTest::newRow("known, no file, the fill waits for a lock and is given up: still listed")
            << true << "none" << false << true << int(W::Known) << true << "empty";
    }
    void record()
    {
        QFETCH(bool, known);
        QFETCH(QString, file);
        QFETCH(bool, templateMissing);
        QFETCH(bool, lockHeld);
        QFETCH(int, result);
        QFETCH(bool, listedAfter);
        QFETCH(QString, fileAfter);

        const CSet::NewPC pc = client();
        const QString answer = answerOf(pc);
        if (known)
            QCOMPARE(CSet().addPCs({pc}), 1);
        if (file == "good") {
            CPcConfig config(pc.uuid);
            QCOMPARE(config.open(), 1);
            QCOMPARE(config.createFromTemplate(answer), 0);
            QVERIFY(CStoreTestRun::parses(fileOf(pc.uuid)));
        } else if (file == "empty") {
            QVERIFY(CStoreTestRun::write(fileOf(pc.uuid), QByteArray()));
        }
        const QByteArray before = CStoreTestRun::read(fileOf(pc.uuid));
        if (templateMissing)
            QVERIFY(QFile::remove(CStoreTestRun::path("configtempl.xml")));

        // The lock is held by this thread, as another process would hold it: the fill waits for it.
        std::optional<CFileGuard> guard;
        if (lockHeld) {
            guard.emplace(CPcConfig::pathOf(pc.uuid));
            QVERIFY(guard->isLocked());
        }
        // record runs in a thread of its own, as a probe calls it.
        std::atomic<int> got {-1};
        std::unique_ptr<QThread> probe(QThread::create([&] { got = int(CNewClientWriter::record(pc, answer)); }));
        const auto joined = qScopeGuard([&] {
            guard.reset();
            probe->wait();
        });
        probe->start();
        if (lockHeld) {
            QVERIFY2(!probe->wait(500), "record returned while the file's lock was held");
            QElapsedTimer stopped;
            stopped.start();
            probe->requestInterruption();
            QVERIFY2(probe->wait(5000), "record still waits for the lock after its probe was asked to stop");
            QVERIFY2(stopped.elapsed() < 1500, qPrintable(QString::number(stopped.elapsed())));
        } else {
            probe->wait();
        }

        QCOMPARE(got.load(), result);
        QCOMPARE(listed(pc.uuid), listedAfter);
        if (fileAfter == "good")
            QVERIFY(CStoreTestRun::parses(fileOf(pc.uuid)));
        else if (fileAfter == "same")
            QCOMPARE(CStoreTestRun::read(fileOf(pc.uuid)), before);
        else
            QCOMPARE(QFileInfo(CStoreTestRun::path(fileOf(pc.uuid))).size(), 0);
        const QStringList temporaries
            = QDir(CStoreTestRun::appDir()).entryList({"*.bramix-new"}, QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(temporaries.isEmpty(), qPrintable(temporaries.join(' ')));
    }

    // A client deleted in the console while the scan fills its file stays deleted, and its old file
    // stays as it was. Before, the fill replaced the file (a history of years by a fresh inventory) and
    // listed the client again.
    void deleteDuringTheFillStays_data()
    {
        QTest::addColumn<QString>("oldFile"); // "good", "broken" (it does not parse) or "none"
        QTest::newRow("new again, with its old file") << "good";
        // A fill sets a file that does not parse aside before it writes: not for a client that is not
        // listed when the fill gets the file's lock.
        QTest::newRow("new again, its old file does not parse") << "broken";
        QTest::newRow("new, no file") << "none";
    }
    void deleteDuringTheFillStays()
    {
        QFETCH(QString, oldFile);
        const CSet::NewPC pc = client();
        const QString answer = answerOf(pc);
        if (oldFile == "good") {
            CPcConfig config(pc.uuid);
            QCOMPARE(config.open(), 1);
            QCOMPARE(config.createFromTemplate("UUID:" + pc.uuid + "|PC42(192.0.2.42)|2.1-2^CPU:Name=Old CPU\n"), 0);
        } else if (oldFile == "broken") {
            QVERIFY(CStoreTestRun::write(fileOf(pc.uuid), "<?xml version=\"1.0\"?>\n<pc><CPU><content>cut sh"));
        }
        const QByteArray before = CStoreTestRun::read(fileOf(pc.uuid));
        QVERIFY(!listed(pc.uuid));
        // The file's lock held here keeps the fill waiting once the client is listed.
        std::optional<CFileGuard> guard;
        guard.emplace(CPcConfig::pathOf(pc.uuid));
        QVERIFY(guard->isLocked());
        std::atomic<int> got {-1};
        std::unique_ptr<QThread> probe(QThread::create([&] { got = int(CNewClientWriter::record(pc, answer)); }));
        const auto joined = qScopeGuard([&] {
            guard.reset();
            probe->wait();
        });
        probe->start();
        QTRY_VERIFY_WITH_TIMEOUT(listed(pc.uuid), 20000);
        QCOMPARE(CSet().removePC(pc.uuid), 0);
        guard.reset();
        QVERIFY(probe->wait(30000));

        QCOMPARE(got.load(), int(CNewClientWriter::Removed));
        QVERIFY(!listed(pc.uuid));
        QCOMPARE(CStoreTestRun::read(fileOf(pc.uuid)), before);
        const QStringList temporaries
            = QDir(CStoreTestRun::appDir())
                  .entryList({"*.bramix-new", "*.broken"}, QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(temporaries.isEmpty(), qPrintable(temporaries.join(' ')));
    }

    // A client taken out of the list by the console keeps its file; found again, it is new to the list
    // and its file is filled anew. Whether the old file must be set aside (it does not parse) is seen
    // as it is read: a file of about 40 MB of short rows, one that parses and one cut short, costs the
    // fill a few MiB beside it, not a document tree of it (2.4 GB for such a file before).
    void relistingAClientWithALargeFile_data()
    {
        QTest::addColumn<bool>("cutShort");
        QTest::newRow("a large file that parses") << false;
        QTest::newRow("a large file cut short") << true;
    }
    void relistingAClientWithALargeFile()
    {
        if (!CTestMemory::figuresMean)
            QSKIP("the sanitizer's memory figures are not the console's");
        QFETCH(bool, cutShort);
        const CSet::NewPC pc = client();
        {
            // A file as the console writes one, of about 40 MB.
            CPcConfig config(pc.uuid);
            QCOMPARE(config.open(), 1);
            QCOMPARE(
                config.createFromTemplate(CHostileAnswers::realRows(pc.uuid, "PC42(192.0.2.42)", 42 * 1024 * 1024)), 0);
        }
        QFile file(CStoreTestRun::path(fileOf(pc.uuid)));
        const qint64 size = file.size();
        QVERIFY2(size > 36 * 1024 * 1024, qPrintable(QString::number(size)));
        if (cutShort)
            QVERIFY(file.resize(size - 100));
        QVERIFY(!listed(pc.uuid));
        const QString answer = answerOf(pc);

        QVERIFY(CTestMemory::resetPeak());
        const qint64 before = CTestMemory::statusKiB("VmHWM");
        std::atomic<int> got {-1};
        std::unique_ptr<QThread> probe(QThread::create([&] { got = int(CNewClientWriter::record(pc, answer)); }));
        probe->start();
        QVERIFY(probe->wait(120000));
        const qint64 grown = CTestMemory::statusKiB("VmHWM") - before;
        qInfo("file %lld KiB, peak grew by %lld KiB", size / 1024, grown);

        QCOMPARE(got.load(), int(CNewClientWriter::Added));
        QVERIFY(listed(pc.uuid));
        QVERIFY(CStoreTestRun::parses(fileOf(pc.uuid)));
        QVERIFY(CStoreTestRun::read(fileOf(pc.uuid)).size() < size / 4);
        QCOMPARE(QFileInfo::exists(CStoreTestRun::path(fileOf(pc.uuid) + ".broken")), cutShort);
        QVERIFY2(grown < 64 * 1024, qPrintable(QString::number(grown)));
    }

    // Two writers in two processes (two consoles) list and fill the same new clients at once, one of
    // them unable to write any client file: each of its fills fails and it takes its clients out
    // again, while the other fills them as known clients. No client whose file holds an inventory is
    // left out of the list, and every listed client's file is filled. Before, the failing writer
    // took a client out after the other had filled its file (it looked at the file before that
    // write, or without list.xml's lock).
    void twoWritersOnTheSameNewClients_data()
    {
        QTest::addColumn<bool>("firstFails");
        QTest::addColumn<bool>("secondFails");
        QTest::newRow("the second's fills fail") << false << true;
        QTest::newRow("both fill") << false << false;
    }
    void twoWritersOnTheSameNewClients()
    {
        QFETCH(bool, firstFails);
        QFETCH(bool, secondFails);
        const int count = 150;
        QElapsedTimer spent;
        spent.start();
        // A few rounds, each from an empty list: which writer lists a client first changes each time.
        for (int round = 0; round < 4 && spent.elapsed() < 60000; ++round) {
            CStoreTestRun::clear();
            QVERIFY(CStoreTestRun::installShipped("list.xml"));
            QVERIFY(CStoreTestRun::installShipped("configtempl.xml"));
            QProcess first;
            QProcess second;
            const auto end = qScopeGuard([&] {
                CTestProcess::finish(first, 1000);
                CTestProcess::finish(second, 1000);
            });
            QVERIFY(CTestProcess::startSelf(first, kWriterVariable, QString("%1 %2").arg(int(firstFails)).arg(count)));
            QVERIFY(
                CTestProcess::startSelf(second, kWriterVariable, QString("%1 %2").arg(int(secondFails)).arg(count)));
            for (QProcess *writer : {&first, &second}) {
                QVERIFY2(CTestProcess::finish(*writer, 120000), "a writer did not end within 120 s");
                QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
                QCOMPARE(writer->exitCode(), 0);
            }
            QStringList unlisted;
            QStringList unfilled;
            for (int n = 0; n < count; ++n) {
                const QString uuid = writerUuid(n);
                const bool filled = QFileInfo(CStoreTestRun::path(fileOf(uuid))).size() > 0;
                if (filled && !listed(uuid))
                    unlisted.append(uuid);
                if (listed(uuid) && !(filled && CStoreTestRun::parses(fileOf(uuid))))
                    unfilled.append(uuid);
            }
            QVERIFY2(unlisted.isEmpty(),
                qPrintable(QString("round %1: filled, not listed: %2").arg(round).arg(unlisted.join(' '))));
            QVERIFY2(unfilled.isEmpty(),
                qPrintable(QString("round %1: listed, not filled: %2").arg(round).arg(unfilled.join(' '))));
        }
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kWriterVariable))
        return runWriter(argc, argv);
    if (!CStoreTestRun::isRelocated())
        return CStoreTestRun::relocate(argc, argv, QStringList());
    QCoreApplication app(argc, argv);
    TestNewClientWriter tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_newclientwriter.moc"
