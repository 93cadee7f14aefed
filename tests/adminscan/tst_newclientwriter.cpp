#include "cfakeagent.h"
#include "cfileguard.h"
#include "cnewclientwriter.h"
#include "cpcconfig.h"
#include "cset.h"
#include "cstoretestrun.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>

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
};

BRAMIX_STORE_TEST_MAIN(TestNewClientWriter)
#include "tst_newclientwriter.moc"
