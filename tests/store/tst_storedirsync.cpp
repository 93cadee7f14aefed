// A change notice while the server's directory syncs fail after the rename: the client file and
// list.xml are replaced, so the notice is acknowledged and its row stored once, however the agent
// resends what is not acknowledged. A file system without directory sync (EINVAL) is no fault; an
// I/O error is, and the event log warns of it. The failure is preloaded into the server.
#include "cfaultserver.h"
#include "ctestenvironment.h"
#include "ctestxml.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

#include <cerrno>

namespace {

const QString kUuid = QStringLiteral("{0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6}");
const QString kService = QStringLiteral("Bramix Server Service");

} // namespace

class TestStoreDirSync : public QObject
{
    Q_OBJECT
private slots:
    void noticeStoredOnceAndAcknowledged_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("logged");
        QTest::newRow("file system without directory sync") << EINVAL << false;
        QTest::newRow("I/O error") << EIO << true;
    }

    void noticeStoredOnceAndAcknowledged()
    {
        QFETCH(int, error);
        QFETCH(bool, logged);
        const QString shim = QCoreApplication::applicationDirPath() + QStringLiteral("/platformcore_dirsyncfail.so");
        QVERIFY2(QFileInfo::exists(shim), qPrintable(shim));
        CTestEnvironment env; // the server's event log
        CFaultServer server;
        QVERIFY(server.isValid());
        QVERIFY(server.addClients({kUuid}));
        const QString note = env.filePath(QStringLiteral("dirsyncs-failed"));
        server.setEnv(QStringLiteral("BRAMIX_PLATFORM_ROOT"), env.platformRoot());
        server.setEnv(QStringLiteral("LD_PRELOAD"), shim);
        // A sanitizer build wants its runtime first; the shim only forwards to the next fsync.
        server.setEnv(QStringLiteral("ASAN_OPTIONS"),
            qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
        server.setEnv(QStringLiteral("BRAMIX_FAULT_DIRSYNC_ERRNO"), QString::number(error));
        server.setEnv(QStringLiteral("BRAMIX_FAULT_DIRSYNC_NOTE"), note);
        QVERIFY(server.start());

        // As the agent: a notice that is not acknowledged is sent again, here once.
        const QString row = QStringLiteral("Caption=Durable package\nVersion=1.0\n");
        int sends = 0;
        bool acknowledged = false;
        while (!acknowledged && sends < 2) {
            ++sends;
            acknowledged = CFaultServer::timedNotice(kUuid, row) >= 0;
        }
        QVERIFY2(!CTestEnvironment::readFile(note).isEmpty(), "no directory sync failed");
        QCOMPARE(CFaultServer::storedRows(server.file(kUuid + QStringLiteral(".xml"))).value(row), 1);
        QVERIFY(acknowledged);
        QCOMPARE(sends, 1);
        QCOMPARE(CTestXml::noticeOf(server.file(QStringLiteral("list.xml")), kUuid), QStringLiteral("no"));

        const QStringList unsynced = env.eventLog(kService).filter(QStringLiteral("could not be synced"));
        if (!logged) {
            QCOMPARE(unsynced, QStringList());
            return;
        }
        // One line for each file replaced: the client file and list.xml, each a warning, so a log
        // filtered for warnings shows the failing disk.
        QCOMPARE(unsynced.size(), 2);
        QStringList types;
        for (const CTestEnvironment::EventRecord &r : env.eventRecords()) {
            if (r.source == kService
                && r.strings.join(QLatin1Char('|')).contains(QStringLiteral("could not be synced")))
                types << r.type;
        }
        QCOMPARE(types, QStringList({QStringLiteral("warning"), QStringLiteral("warning")}));
        QVERIFY2(unsynced.filter(kUuid + QStringLiteral(".xml")).size() == 1, qPrintable(unsynced.join('\n')));
        QVERIFY2(unsynced.filter(QStringLiteral("list.xml")).size() == 1, qPrintable(unsynced.join('\n')));
        QVERIFY2(unsynced.at(0).contains(QString::fromLocal8Bit(std::strerror(EIO))), qPrintable(unsynced.at(0)));
    }
};

QTEST_GUILESS_MAIN(TestStoreDirSync)
#include "tst_storedirsync.moc"
