// The agent's service start: the four steps and their log texts, the listener's failure road, and
// pause/continue under the stand-in service manager.

#include "cagentfixture.h"
#include "cconsole.h"
#include "cfailedupdate.h"
#include "cfakedevice.h"
#include "cfakeserver.h"
#include "cmessages.h"
#include "winsvc.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QtTest>

#include <cerrno>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

class TestAgentStart : public QObject
{
    Q_OBJECT

private:
    // A Device that finds no object of any class, so every query is made.
    static bool installDevice(CAgentFixture &agent)
    {
        const QString file = agent.env().filePath("answers.json");
        return CFakeDevice::setAnswers(file, QJsonObject()) && CFakeDevice::install(file);
    }

    // A set.xml with one CPU change record the server has not acknowledged, the server on 127.0.0.1.
    static bool writePendingRecord(CAgentFixture &agent, const QString &uuid)
    {
        const QByteArray record = "      <record time=\"t\" type=\"add\" notice=\"no\" ID=\"{a}\">c=1\n</record>\n";
        return agent.writeSet(CAgentFixture::setDocument(
            uuid, "127.0.0.1", {{"CPU", "    <changelog>\n" + record + "    </changelog>\n"}}));
    }

private slots:
    void withoutDeviceNothingIsRecorded()
    {
        // Inquix not registered: no class can be queried, so the stored inventory stands and no
        // removal reaches the server; one line names each class.
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QByteArray set = CAgentFixture::setDocument("{1d7c2a5e-0000-4000-8000-000000000004}", "");
        set.replace("<CPU>\n    <content></content>", "<CPU>\n    <content>Name=c1\n</content>");
        QVERIFY(agent.writeSet(set));
        QVERIFY(agent.startConsole());
        QVERIFY(agent.waitForLog("service binding ok!"));
        QStringList expected;
        for (const QString &key : CAgentFixture::classKeys())
            expected << "inventory query of class " + key + " could not be made: no Device object";
        expected << "service binding ok!";
        QCOMPARE(agent.log(), expected);
        QCOMPARE(agent.readSet(), set);
    }

    void brokenSetLogsEveryGuardThenListens_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("asService");
        QTest::newRow("missing") << QByteArray() << false << false;
        QTest::newRow("empty") << QByteArray() << true << false;
        QTest::newRow("not well-formed") << QByteArray("<?xml version=\"1.0\"?>\n<set><UUID>x</set>\n") << true
                                         << false;
        QTest::newRow("missing, as a service") << QByteArray() << false << true;
    }

    void brokenSetLogsEveryGuardThenListens()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, present);
        QFETCH(bool, asService);
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QFile::remove(agent.setPath());
        if (present)
            QVERIFY(agent.writeSet(content));
        if (asService) {
            QVERIFY(agent.install());
            QVERIFY(agent.startService());
            QVERIFY(agent.waitForState(SERVICE_RUNNING));
        } else {
            QVERIFY(agent.startConsole());
        }
        QVERIFY(agent.waitForLog("service binding ok!"));
        const QStringList expected {"unknow exception in calling method of CSet",
            "unknow exception in calling method of CSet", "unknow exception in calling method of CChangeNotice",
            "service binding ok!"};
        QCOMPARE(agent.log(), expected);
        // The listener runs although nothing could be read: an identity request is taken and refused
        // without an answer, with one line.
        CConsole::Reply reply;
        CConsole::identity("getUUID:127.0.0.1", &reply);
        QVERIFY(reply.connected);
        QVERIFY(reply.closedByAgent);
        QVERIFY(reply.bytes.isEmpty());
        QVERIFY(agent.waitForLogCount(6));
        QCOMPARE(agent.log().mid(4),
            QStringList({"connect comeing the server!", "identity request not answered: set.xml cannot be read"}));
        if (asService)
            QCOMPARE(agent.state(), quint32(SERVICE_RUNNING));
        else
            QCOMPARE(agent.process().state(), QProcess::Running);
    }

    void rootOtherThanSetLogsTheSameGuards()
    {
        // A document whose root is not "set": the update check reads an empty server address (no
        // failure), the inventory step and the change notice fail.
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QVERIFY(agent.writeSet(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><server>127.0.0.1</server></config>\n"));
        QVERIFY(agent.startConsole());
        QVERIFY(agent.waitForLog("service binding ok!"));
        QCOMPARE(agent.log(),
            QStringList({"unknow exception in calling method of CSet",
                "unknow exception in calling method of CChangeNotice", "service binding ok!"}));
    }

    void agentPortTakenStopsTheService()
    {
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QVERIFY(installDevice(agent));
        QVERIFY(agent.writeSet(CAgentFixture::setDocument("{1d7c2a5e-0000-4000-8000-000000000001}", "")));
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::Any, CMessages::AgentPort));
        QVERIFY(agent.install());
        QVERIFY(agent.startService());
        QVERIFY(agent.waitForState(SERVICE_STOPPED));
        const QStringList log = agent.log();
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().startsWith("listen error:"), qPrintable(log.first()));
        // The toolkit's reason follows directly.
        const QString reason = log.first().mid(int(strlen("listen error:")));
        QVERIFY(!reason.isEmpty());
        QVERIFY(!reason.startsWith(' '));
        QVERIFY(!log.contains("service binding ok!"));
        QTRY_COMPARE_WITH_TIMEOUT(agent.servicePid(), 0, 15000);
    }

    // Update files of a push whose agent was killed are removed at the next start; those of a live
    // agent, those Swaplet is installing (named on its command line) and files of any other form stay.
    void leftoversOfADeadAgentAreRemovedAtStart()
    {
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QVERIFY(agent.writeSet(CAgentFixture::setDocument("{1d7c2a5e-0000-4000-8000-000000000007}", "")));
        QVERIFY(::kill(999999, 0) != 0 && errno == ESRCH);
        // The pid of a process that has ended (Qt forgets it once finished: a pid no process has).
        const QString gone = QString("999999");
        const QString installing = agent.filePath("data.bin.temp-" + gone + "-3");
        QProcess live; // stands for a live agent
        live.start("/bin/sleep", {"60"});
        QVERIFY(live.waitForStarted(10000));
        const QString livePid = QString::number(live.processId());
        // A killed agent that nobody has reaped yet: a zombie, whose pid still answers kill(pid, 0).
        const pid_t zombie = ::fork();
        QVERIFY(zombie >= 0);
        if (zombie == 0)
            ::_exit(0);
        siginfo_t ended {};
        QCOMPARE(::waitid(P_PID, id_t(zombie), &ended, WEXITED | WNOWAIT), 0);
        QCOMPARE(::kill(zombie, 0), 0);
        const QString dead = QString::number(zombie);
        const QStringList removed {
            "BramixClient.temp-" + gone + "-1", "libInquix.so.temp-" + gone + "-2", "BramixClient.temp-" + dead + "-4"};
        const QStringList kept {"BramixClient.temp-" + livePid + "-1", "data.bin.temp-" + gone + "-3",
            "BramixClient.temp", "notes.temp-x-1"};
        for (const QString &name : removed + kept)
            QVERIFY(CTestEnvironment::writeFile(agent.filePath(name), "left"));
        QProcess swaplet; // stands for Swaplet, whose arguments are the files it installs
        swaplet.start("/usr/bin/tail", {"-f", "/dev/null", installing});
        QVERIFY(swaplet.waitForStarted(10000));
        QVERIFY(agent.install());
        QVERIFY(agent.startService());
        QVERIFY(agent.waitForState(SERVICE_RUNNING));
        QVERIFY(agent.waitForLog("service binding ok!"));
        for (const QString &name : removed)
            QVERIFY2(!QFileInfo::exists(agent.filePath(name)), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFileInfo::exists(agent.filePath(name)), qPrintable(name));
        QVERIFY(agent.log().contains("3 update files left by an earlier run removed"));
        ::waitpid(zombie, nullptr, 0);
        live.kill();
        live.waitForFinished(10000);
        swaplet.kill();
        swaplet.waitForFinished(10000);
        QVERIFY(agent.control(SERVICE_CONTROL_STOP));
        QVERIFY(agent.waitForState(SERVICE_STOPPED));
    }

    // Swaplet killed half-way through an installation or its roll-back (the real program, run from
    // the agent's directory on three files beside the agent): the agent's next start makes the set
    // whole before anything else, the old set back unless every new file was in place, and leaves no
    // kept copy, plan or update file; then it listens as ever.
    void cutInstallationIsMendedAtStart_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("newSet");
        // Steps: link and rename data.bin (1, 2), rename extra.dat (3), link and rename notes.txt
        // (4, 5), then the kept copies (6, 7) and the plan (8) go.
        QTest::newRow("installation, mixed") << "kill-3" << false;
        QTest::newRow("installation, every new file in place") << "kill-6" << true;
        // notes.txt's rename fails: extra.dat removed (5), data.bin's kept copy back (6).
        QTest::newRow("roll-back, half-way") << "rename-3,kill-6" << false;
    }
    void cutInstallationIsMendedAtStart()
    {
        QFETCH(QString, fault);
        QFETCH(bool, newSet);
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QVERIFY(agent.writeSet(CAgentFixture::setDocument("{1d7c2a5e-0000-4000-8000-000000000008}", "")));
        QVERIFY(installDevice(agent));
        const QString swaplet = agent.filePath("Swaplet.real");
        QVERIFY(QFile::copy(CTestEnvironment::stagedFile("Swaplet"), swaplet));
        QVERIFY(CTestEnvironment::writeFile(agent.filePath("data.bin"), "old data"));
        QVERIFY(CTestEnvironment::writeFile(agent.filePath("notes.txt"), "old notes"));
        const QStringList updates {
            "data.bin.temp-99999999-1", "extra.dat.temp-99999999-2", "notes.txt.temp-99999999-3"};
        QStringList args;
        for (const QString &update : updates) {
            QVERIFY(CTestEnvironment::writeFile(
                agent.filePath(update), "new " + update.left(update.indexOf(".temp")).toLatin1()));
            args << agent.filePath(update);
        }
        QProcess killed;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BRAMIX_TEST_SWAPLET_TICK_MS", "50");
        env.insert("BRAMIX_TEST_SWAPLET_FAULT", fault);
        killed.setProcessEnvironment(env);
        killed.start(swaplet, args);
        QVERIFY(killed.waitForStarted(10000));
        QVERIFY(killed.waitForFinished(20000));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo::exists(agent.filePath("swaplet.plan")));

        QVERIFY(agent.startConsole());
        QVERIFY(agent.waitForLog("service binding ok!"));
        QVERIFY2(agent.log().contains(QString("an update installation cut short was mended: ")
                     + (newSet ? "every new file is in place" : "the old files are back")),
            qPrintable(agent.log().join('\n')));
        QCOMPARE(
            CTestEnvironment::readFile(agent.filePath("data.bin")), QByteArray(newSet ? "new data.bin" : "old data"));
        QCOMPARE(CTestEnvironment::readFile(agent.filePath("notes.txt")),
            QByteArray(newSet ? "new notes.txt" : "old notes"));
        QCOMPARE(QFileInfo::exists(agent.filePath("extra.dat")), newSet);
        QCOMPARE(
            QDir(agent.dir())
                .entryList({"*.temp-*", "*.swaplet-*", "swaplet.plan*", ".swaplet.plan*"}, QDir::Files | QDir::Hidden),
            QStringList());
    }

    // An update Swaplet could not install is told in the event log once, at the agent's next start:
    // why, and when the same update is tried again.
    void failedUpdateIsLoggedOnce()
    {
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QVERIFY(agent.writeSet(CAgentFixture::setDocument("{1d7c2a5e-0000-4000-8000-000000000009}", "")));
        QVERIFY(installDevice(agent));
        QVERIFY(CFailedUpdate::recordFailure(agent.dir(), QByteArray(64, 'a'), "\"x\" is not a regular file", nullptr));
        CFailedUpdate record;
        QVERIFY(record.load(agent.dir()));
        const QString line = "update not installed at " + CFailedUpdate::timeText(record.whenMs())
            + ": \"x\" is not a regular file; the same update is not installed again before "
            + CFailedUpdate::timeText(record.retryMs());
        for (int start = 1; start <= 2; ++start) {
            QVERIFY(agent.startConsole());
            QVERIFY(CTestEnvironment::waitFor([&] { return agent.log().count("service binding ok!") == start; }));
            QCOMPARE(agent.log().count(line), 1);
            agent.process().kill();
            QVERIFY(agent.waitForExit());
        }
        QVERIFY(record.load(agent.dir()));
        QVERIFY(record.isLogged());
    }

    void pauseAndContinueKeepTheListenerAnswering()
    {
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        const QString uuid = "{1d7c2a5e-0000-4000-8000-000000000002}";
        QVERIFY(agent.writeSet(CAgentFixture::setDocument(uuid, "")));
        QVERIFY(agent.install());
        QVERIFY(agent.startService());
        QVERIFY(agent.waitForState(SERVICE_RUNNING));
        QVERIFY(agent.waitForLog("service binding ok!"));

        QVERIFY(agent.control(SERVICE_CONTROL_PAUSE));
        QVERIFY(agent.waitForState(SERVICE_PAUSED));
        QVERIFY(CConsole::identity("getUUID:127.0.0.5").startsWith("UUID:" + uuid + "|"));

        QVERIFY(agent.control(SERVICE_CONTROL_CONTINUE));
        QVERIFY(agent.waitForState(SERVICE_RUNNING));
        QVERIFY(CConsole::identity("getUUID:127.0.0.6").startsWith("UUID:" + uuid + "|"));

        QVERIFY(agent.control(SERVICE_CONTROL_STOP));
        QVERIFY(agent.waitForState(SERVICE_STOPPED));
    }

    // set.xml replaced while its directory cannot be synced (a failing disk, preloaded into the
    // agent): the new inventory is kept, and the event log tells of the disk with warnings, so an
    // administrator who filters the log for warnings sees it.
    void directorySyncFailureIsLoggedAsAWarning()
    {
        const QString shim = QCoreApplication::applicationDirPath() + "/platformcore_dirsyncfail.so";
        QVERIFY2(QFileInfo::exists(shim), qPrintable(shim));
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QVERIFY(agent.writeSet(CAgentFixture::setDocument("{1d7c2a5e-0000-4000-8000-000000000005}", "")));
        const QString answers = agent.env().filePath("answers.json");
        QVERIFY(CFakeDevice::setAnswers(answers, QJsonObject {{"select * from Win32_Processor", "Name=c1\n"}}));
        QVERIFY(CFakeDevice::install(answers));
        const QString note = agent.env().filePath("dirsyncs-failed");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", shim);
        // A sanitizer build wants its runtime first; the shim only forwards to the next fsync.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        env.insert("BRAMIX_FAULT_DIRSYNC_ERRNO", QString::number(EIO));
        env.insert("BRAMIX_FAULT_DIRSYNC_NOTE", note);
        agent.process().setProcessEnvironment(env);
        QVERIFY(agent.startConsole());
        QVERIFY(agent.waitForLog("service binding ok!"));
        QVERIFY2(!CTestEnvironment::readFile(note).isEmpty(), "no directory sync failed");
        QVERIFY(agent.readSet().contains("Name=c1"));
        QStringList types;
        for (const CTestEnvironment::EventRecord &r : agent.env().eventRecords()) {
            if (r.source == CAgentFixture::serviceName() && r.strings.join('|').contains("could not be synced"))
                types << r.type;
        }
        QVERIFY(!types.isEmpty());
        QCOMPARE(types, QStringList(types.size(), "warning"));
    }

    void consoleRunSendsUpdateCheckAndNoticeAfterTheStartHook()
    {
        // Both messages go out on connections of their own, whatever their order.
        CFakeServer server;
        QVERIFY(server.listen());
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QVERIFY(installDevice(agent));
        QVERIFY(writePendingRecord(agent, "{1d7c2a5e-0000-4000-8000-000000000003}"));
        QVERIFY(agent.startConsole());
        QVERIFY(server.waitForText("update:"));
        QVERIFY(server.waitForText("changelog:"));
        QCOMPARE(server.connectionCount(), 2);
        QVERIFY(server.connectionWith("update:") != server.connectionWith("changelog:"));
        QCOMPARE(agent.log(), QStringList({"service binding ok!"}));
    }

    // The server's acknowledgement arrives while set.xml cannot be replaced (a full disk, preloaded
    // into the agent): an error goes to the event log, the records stay unmarked, and once the disk
    // has room the agent records them without being restarted, so the next start sends nothing.
    void acknowledgementThatCannotBeWrittenIsLoggedAndRetried()
    {
        const QString shim = QCoreApplication::applicationDirPath() + "/agent_setfull.so";
        QVERIFY2(QFileInfo::exists(shim), qPrintable(shim));
        CFakeServer server;
        server.setNoticeAnswers({"setChange:ok"});
        QVERIFY(server.listen());
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QVERIFY(installDevice(agent));
        QVERIFY(writePendingRecord(agent, "{1d7c2a5e-0000-4000-8000-000000000006}"));
        const QString full = agent.env().filePath("disk-full");
        QVERIFY(CTestEnvironment::writeFile(full, "full"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", shim);
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        env.insert("BRAMIX_FAULT_SETFULL_FLAG", full);
        agent.process().setProcessEnvironment(env);
        QVERIFY(agent.startConsole());
        QVERIFY(server.waitForText("changelog:"));

        const QString told = "set.xml cannot be written: the server's acknowledgement of 1 change records is not "
                             "recorded";
        QVERIFY(CTestEnvironment::waitFor([&] { return !agent.log().filter(told).isEmpty(); }));
        QStringList types;
        for (const CTestEnvironment::EventRecord &r : agent.env().eventRecords()) {
            if (r.source == CAgentFixture::serviceName() && r.strings.join('|').contains(told))
                types << r.type;
        }
        QCOMPARE(types, QStringList {"error"});
        QVERIFY(agent.readSet().contains("notice=\"no\""));

        // Room again: recorded while the agent runs, and nothing was sent a second time.
        QVERIFY(QFile::remove(full));
        QVERIFY(CTestEnvironment::waitFor([&] { return agent.readSet().contains("notice=\"yes\""); }, 60000));
        QVERIFY(!agent.readSet().contains("notice=\"no\""));
        QVERIFY(agent.waitForLog("acknowledged change records written to set.xml"));
        QCOMPARE(server.texts().filter("changelog:").size(), 1);
        QCOMPARE(agent.log().filter(told).size(), 1);

        // The next start has nothing to send.
        agent.process().kill();
        QVERIFY(agent.waitForExit());
        agent.process().setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        QVERIFY(agent.startConsole());
        QVERIFY(agent.waitForLogCount(agent.log().size() + 1));
        QVERIFY(!CTestEnvironment::waitFor([&] { return server.texts().filter("changelog:").size() > 1; }, 2000));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestAgentStart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_agentstart.moc"
