#include "ctestenvironment.h"
#include "ctestprocess.h"
#include "ctestsubreaper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <cstring>

// Swaplet as a real process in a client directory of its own, with a short tick (test seam).
class TestSwaplet : public QObject
{
    Q_OBJECT

private:
    // Swaplet starts the client detached, and the service manager stand-in starts services in a
    // session of their own: as their reaper the test waits for them and ends them, also when it fails.
    CTestSubreaper m_reaper;

    struct Run
    {
        int exitCode = -1;
        bool finished = false;
        QByteArray log;
    };

    // A client directory holding Swaplet, the service manager stand-in and a stub client program.
    QString makeClientDir(CTestEnvironment &env, const QString &name = QStringLiteral("client"))
    {
        const QString dir = env.filePath(name);
        QDir().mkpath(dir);
        QStringList staged {QStringLiteral("Swaplet")};
        if (QFileInfo::exists(CTestEnvironment::stagedFile(QStringLiteral("libadvapi32.so"))))
            staged << QStringLiteral("libadvapi32.so");
        if (!CTestEnvironment::copyStaged(staged, dir))
            return QString();
        return dir;
    }

    // A client program that records how it was started: working directory, arguments, its version.
    static QByteArray stubClient(const QByteArray &version, int delayMs = 0)
    {
        QByteArray script = "#!/bin/sh\n";
        if (delayMs > 0)
            script += "sleep " + QByteArray::number(delayMs / 1000.0) + "\n";
        script += "echo \"" + version + "|$(pwd)|$*\" >> \"$(dirname \"$0\")/client-runs.txt\"\n";
        return script;
    }

    static bool writeFile(const QString &path, const QByteArray &data, QFile::Permissions perms)
    {
        return CTestEnvironment::writeFile(path, data) && QFile::setPermissions(path, perms);
    }

    // The old set (client, library, data file) in place and the update files beside it; the update
    // files' paths, Swaplet's arguments. Empty when a file could not be written.
    static QStringList writeOldSetAndUpdates(const QString &dir, const QStringList &updates)
    {
        const QFile::Permissions exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        if (!writeFile(dir + "/BramixClient", stubClient("old"), exec)
            || !CTestEnvironment::writeFile(dir + "/libInquix.so", "old library")
            || !CTestEnvironment::writeFile(dir + "/data.bin", "old data"))
            return {};
        QStringList args;
        for (const QString &update : updates) {
            const QString target = update.left(update.lastIndexOf('.'));
            if (!writeFile(dir + "/" + update,
                    target == "BramixClient" ? stubClient("new") : "new " + target.toLatin1(),
                    QFile::ReadOwner | QFile::WriteOwner))
                return {};
            args << dir + "/" + update;
        }
        return args;
    }

    Run runSwaplet(const QString &dir, const QStringList &args, const QProcessEnvironment &extra = {})
    {
        Run run;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRAMIX_TEST_SWAPLET_TICK_MS"), QStringLiteral("50"));
        const QStringList keys = extra.keys();
        for (const QString &k : keys)
            env.insert(k, extra.value(k));
        p.setProcessEnvironment(env);
        p.setProgram(dir + QStringLiteral("/Swaplet"));
        p.setArguments(args);
        p.start();
        if (!p.waitForStarted(10000))
            return run;
        run.finished = CTestProcess::finish(p, 20000);
        run.exitCode = p.exitCode();
        if (!p.readAllStandardOutput().isEmpty() || !p.readAllStandardError().isEmpty())
            run.exitCode = -100; // Swaplet prints nothing of its own
        run.log = CTestEnvironment::readFile(dir + QStringLiteral("/updateLog.log"));
        return run;
    }

    // The outcome lines of every entry of a log, each entry checked for its header.
    static QList<QByteArray> entries(const QByteArray &log)
    {
        static const QRegularExpression header(
            QStringLiteral("^\n(January|February|March|April|May|June|July|August|September|October|November|"
                           "December) \\d\\d \\d{4} \\d\\d:\\d\\d:\\d\\d \n"));
        QList<QByteArray> out;
        QString text = QString::fromLocal8Bit(log);
        while (!text.isEmpty()) {
            const QRegularExpressionMatch m = header.match(text);
            if (!m.hasMatch()) {
                out << QByteArray("BAD ENTRY: ") + text.toLocal8Bit();
                break;
            }
            text = text.mid(m.capturedLength());
            int next = text.indexOf(QLatin1String("\n\n"));
            while (next >= 0 && !header.match(text.mid(next + 1)).hasMatch())
                next = text.indexOf(QLatin1String("\n\n"), next + 1);
            const QString body = next < 0 ? text : text.left(next + 1);
            out << body.toLocal8Bit();
            text = next < 0 ? QString() : text.mid(next + 1);
        }
        return out;
    }

    static QList<QByteArray> clientRuns(const QString &dir)
    {
        QByteArray data = CTestEnvironment::readFile(dir + QStringLiteral("/client-runs.txt"));
        QList<QByteArray> lines = data.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

private slots:
    void initTestCase() { QVERIFY(m_reaper.isActive()); }

    // Every client run and service a test function started has ended when it is over.
    void cleanup()
    {
        const QStringList left = m_reaper.endAll(20000);
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + left.join(QStringLiteral("; "))));
    }

    void noArgument()
    {
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        QVERIFY(writeFile(
            dir + "/BramixClient", stubClient("old"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const Run run = runSwaplet(dir, {});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(run.log), QList<QByteArray> {"para not set\n"});
        QVERIFY(clientRuns(dir).isEmpty());
    }

    // The target is the argument cut at its last "."; the new file replaces the old one atomically,
    // keeps the old file's permission bits, and the client is started as a process with "-s" in its
    // directory when no client service is installed.
    void replaceAndFallBack_data()
    {
        QTest::addColumn<QString>("updateName");
        QTest::addColumn<QString>("targetName");
        QTest::newRow("temp ending") << "BramixClient.temp"
                                     << "BramixClient";
        QTest::newRow("only the last dot") << "BramixClient.exe.temp"
                                           << "BramixClient.exe";
        QTest::newRow("any ending") << "setup.zip"
                                    << "setup";
        QTest::newRow("the agent's update file") << "BramixClient.temp-4711-3"
                                                 << "BramixClient";
    }
    void replaceAndFallBack()
    {
        QFETCH(QString, updateName);
        QFETCH(QString, targetName);
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        const QFile::Permissions exec755 = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(writeFile(dir + "/BramixClient", stubClient("old"), exec755));
        if (targetName != QLatin1String("BramixClient"))
            QVERIFY(writeFile(dir + "/" + targetName, "old " + targetName.toLatin1(), exec755));
        // The pushed file arrives without execute bits; the old file's bits must win.
        const QByteArray newContent
            = targetName == QLatin1String("BramixClient") ? stubClient("new") : QByteArray("new content\n");
        QVERIFY(writeFile(dir + "/" + updateName, newContent, QFile::ReadOwner | QFile::WriteOwner));

        const Run run = runSwaplet(dir, {dir + "/" + updateName});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entries(run.log),
            QList<QByteArray> {"update file is:" + QFile::encodeName(dir + "/" + targetName)
                + "\nstart service Failed,start client as Process \n"});
        QVERIFY(!QFileInfo::exists(dir + "/" + updateName));
        QCOMPARE(CTestEnvironment::readFile(dir + "/" + targetName), newContent);
        QCOMPARE(QFileInfo(dir + "/" + targetName).permissions() & 0x7077, exec755 & 0x7077);

        // The fallback start ran the directory's BramixClient with "-s" in that directory.
        const QByteArray version = targetName == QLatin1String("BramixClient") ? "new" : "old";
        QVERIFY(CTestEnvironment::waitFor([&] { return !clientRuns(dir).isEmpty(); }));
        QCOMPARE(clientRuns(dir), QList<QByteArray> {version + "|" + QFile::encodeName(dir) + "|-s"});
    }

    // An update of several files: all are put in place, the client program last whatever the order
    // given, and the client is started once. When one of them cannot be put in place, none is.
    void severalFilesAreInstalledWhole_data()
    {
        QTest::addColumn<QStringList>("updates"); // in the order given
        QTest::addColumn<bool>("installed");
        QTest::newRow("library, then client") << QStringList {"libInquix.so.temp-9-1", "BramixClient.temp-9-2"} << true;
        QTest::newRow("given with the client first")
            << QStringList {"BramixClient.temp-9-1", "libInquix.so.temp-9-2"} << true;
        QTest::newRow("three files") << QStringList {"BramixClient.temp", "libInquix.so.temp", "set.xml.temp"} << true;
        QTest::newRow("library missing") << QStringList {"libInquix.so.temp-9-1", "BramixClient.temp-9-2"} << false;
        QTest::newRow("client missing") << QStringList {"libInquix.so.temp-9-1", "BramixClient.temp-9-2"} << false;
        QTest::newRow("library onto a directory") << QStringList {"folder.temp-9-1", "BramixClient.temp-9-2"} << false;
    }
    void severalFilesAreInstalledWhole()
    {
        QFETCH(QStringList, updates);
        QFETCH(bool, installed);
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        QDir().mkpath(dir + "/folder");
        const QFile::Permissions exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QVERIFY(writeFile(dir + "/BramixClient", stubClient("old"), exec));
        QVERIFY(CTestEnvironment::writeFile(dir + "/libInquix.so", "old library"));
        QVERIFY(CTestEnvironment::writeFile(dir + "/set.xml", "old set"));
        const QString missing = QString::fromLatin1(QTest::currentDataTag()).section(' ', 0, 0);
        QMap<QString, QByteArray> content; // target name -> new content
        QStringList args;
        for (const QString &update : updates) {
            const QString target = update.left(update.lastIndexOf('.'));
            content[target] = target == "BramixClient" ? stubClient("new") : "new " + target.toLatin1();
            if (!(target == "BramixClient" ? missing == "client" : missing == "library" && target == "libInquix.so"))
                QVERIFY(writeFile(dir + "/" + update, content[target], QFile::ReadOwner | QFile::WriteOwner));
            args << dir + "/" + update;
        }
        const Run run = runSwaplet(dir, args);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> logged = entries(run.log);
        QCOMPARE(logged.size(), 1);
        const QList<QByteArray> lines = logged.first().split('\n');
        // One line per file, the client's last, then the outcome.
        if (installed)
            QCOMPARE(lines.size(), updates.size() + 2);
        QCOMPARE(lines.at(updates.size() - 1), "update file is:" + QFile::encodeName(dir + "/BramixClient"));
        QCOMPARE(lines.at(updates.size()),
            installed ? QByteArray("start service Failed,start client as Process ") : QByteArray("Rename failed"));
        if (!installed) {
            QCOMPARE(lines.size(), updates.size() + 4);
            QVERIFY2(lines.at(updates.size() + 1).startsWith("update not installed: ")
                    && lines.at(updates.size() + 1).endsWith("; the old client is started again"),
                lines.at(updates.size() + 1).constData());
            QCOMPARE(lines.at(updates.size() + 2), QByteArray("start service Failed,start client as Process "));
        }
        for (auto it = content.cbegin(); it != content.cend(); ++it) {
            const QString target = dir + "/" + it.key();
            if (installed) {
                QCOMPARE(CTestEnvironment::readFile(target), it.value());
            } else if (it.key() == "folder") {
                QVERIFY(QFileInfo(target).isDir());
            } else {
                QVERIFY(CTestEnvironment::readFile(target) != it.value());
            }
        }
        if (!installed) {
            // The agent's update files are of no further use and are removed; the old client runs again.
            for (const QString &update : updates)
                QVERIFY2(!QFileInfo::exists(dir + "/" + update), qPrintable(update));
            QVERIFY(CTestEnvironment::waitFor([&] { return !clientRuns(dir).isEmpty(); }));
            QVERIFY(!CTestEnvironment::waitFor([&] { return clientRuns(dir).size() > 1; }, 1000));
            QCOMPARE(clientRuns(dir), QList<QByteArray> {"old|" + QFile::encodeName(dir) + "|-s"});
            return;
        }
        QVERIFY(CTestEnvironment::waitFor([&] { return !clientRuns(dir).isEmpty(); }));
        QVERIFY(!CTestEnvironment::waitFor([&] { return clientRuns(dir).size() > 1; }, 1000));
        QCOMPARE(clientRuns(dir), QList<QByteArray> {"new|" + QFile::encodeName(dir) + "|-s"});
        // No old file is kept beside the new ones.
        QCOMPARE(QDir(dir).entryList({"*.swaplet-*"}, QDir::Files), QStringList());
    }

    // Arguments that cannot be renamed: "Rename failed" and why, nothing is touched, and the old
    // client is started again, once.
    void renameFails_data()
    {
        QTest::addColumn<QString>("argument"); // relative to the client directory, "" for empty
        QTest::addColumn<QString>("target"); // expected target text, relative
        QTest::addColumn<QStringList>("bystanders"); // files that must stay as they are
        QTest::newRow("empty argument") << QString() << QString() << QStringList {"BramixClient"};
        QTest::newRow("missing update file") << "BramixClient.temp"
                                             << "BramixClient" << QStringList {"BramixClient"};
        QTest::newRow("no dot in the file name") << "sub.d/BramixClient"
                                                 << "sub" << QStringList {"sub", "sub.d/BramixClient", "BramixClient"};
        QTest::newRow("target is a directory") << "folder.temp"
                                               << "folder" << QStringList {"folder.temp", "BramixClient"};
    }
    void renameFails()
    {
        QFETCH(QString, argument);
        QFETCH(QString, target);
        QFETCH(QStringList, bystanders);
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        QDir().mkpath(dir + "/sub.d");
        QDir().mkpath(dir + "/folder");
        QVERIFY(writeFile(
            dir + "/BramixClient", stubClient("old"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(CTestEnvironment::writeFile(dir + "/sub", "bystander"));
        QVERIFY(CTestEnvironment::writeFile(dir + "/sub.d/BramixClient", "update without dot"));
        QVERIFY(CTestEnvironment::writeFile(dir + "/folder.temp", "update onto a directory"));
        QMap<QString, QByteArray> before;
        for (const QString &f : bystanders)
            before[f] = CTestEnvironment::readFile(dir + "/" + f);

        const QString arg = argument.isEmpty() ? QString() : dir + "/" + argument;
        const QString targetText = target.isEmpty() && argument.isEmpty() ? QString() : dir + "/" + target;
        const Run run = runSwaplet(dir, {arg});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QList<QByteArray> logged = entries(run.log);
        QCOMPARE(logged.size(), 1);
        const QByteArray expectedStart
            = "update file is:" + QFile::encodeName(targetText) + "\nRename failed\nupdate not installed: ";
        const QByteArray expectedEnd
            = "; the old client is started again\nstart service Failed,start client as Process \n";
        QVERIFY2(logged.first().startsWith(expectedStart) && logged.first().endsWith(expectedEnd),
            logged.first().constData());
        for (const QString &f : bystanders) {
            QVERIFY2(QFileInfo(dir + "/" + f).isFile(), qPrintable(f));
            QCOMPARE(CTestEnvironment::readFile(dir + "/" + f), before[f]);
        }
        QVERIFY(QFileInfo(dir + "/folder").isDir());
        QVERIFY(CTestEnvironment::waitFor([&] { return !clientRuns(dir).isEmpty(); }));
        QCOMPARE(clientRuns(dir), QList<QByteArray> {"old|" + QFile::encodeName(dir) + "|-s"});
    }

    // A rename that fails after the first files are in place (a busy file): every old file is put
    // back, the update files are removed, the log says why and the old client is started again.
    void renameFailsMidWayRollsBack_data()
    {
        QTest::addColumn<int>("failing"); // which rename fails, the client's being the last
        QTest::newRow("second of three") << 2;
        QTest::newRow("the client's, last") << 3;
    }
    void renameFailsMidWayRollsBack()
    {
        QFETCH(int, failing);
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        const QStringList args
            = writeOldSetAndUpdates(dir, {"libInquix.so.temp-9-1", "data.bin.temp-9-2", "BramixClient.temp-9-3"});
        QVERIFY(!args.isEmpty());
        QProcessEnvironment fault;
        fault.insert("BRAMIX_TEST_SWAPLET_FAULT", QString("rename-%1").arg(failing));
        const Run run = runSwaplet(dir, args, fault);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(CTestEnvironment::readFile(dir + "/libInquix.so"), QByteArray("old library"));
        QCOMPARE(CTestEnvironment::readFile(dir + "/data.bin"), QByteArray("old data"));
        QCOMPARE(CTestEnvironment::readFile(dir + "/BramixClient"), stubClient("old"));
        QCOMPARE(QDir(dir).entryList({"*.temp-*", "*.swaplet-*"}, QDir::Files), QStringList());
        const QList<QByteArray> logged = entries(run.log);
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().contains("Rename failed\nupdate not installed: ")
                && logged.first().contains(strerror(EBUSY)),
            logged.first().constData());
        QVERIFY(CTestEnvironment::waitFor([&] { return !clientRuns(dir).isEmpty(); }));
        QVERIFY(!CTestEnvironment::waitFor([&] { return clientRuns(dir).size() > 1; }, 1000));
        QCOMPARE(clientRuns(dir), QList<QByteArray> {"old|" + QFile::encodeName(dir) + "|-s"});
    }

    // Swaplet killed (as by a crash or a power cut) before each link, rename or unlink of an
    // installation of four files (one of them new to the directory), and of its roll-back after the
    // client's rename failed: its next run makes the set whole, the old one or, once every new file
    // was in place, the new one, and leaves no kept copy, update file or plan behind.
    void killedInstallationIsMendedAtTheNextRun_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("newSet");
        // Install: link and rename the library (1, 2) and the data file (3, 4), rename the new file
        // (5), link and rename the client (6, 7); then the kept copies (8-10) and the plan (11) go.
        for (int n = 1; n <= 11; ++n)
            QTest::addRow("installation, step %d", n) << QString("kill-%1").arg(n) << (n > 7);
        // Roll-back after the client's rename failed: the new file removed (7), the data file and the
        // library back (8, 9), the client's kept copy (10), its update file (11) and the plan (12) go.
        for (int n = 7; n <= 12; ++n)
            QTest::addRow("roll-back, step %d", n) << QString("rename-4,kill-%1").arg(n) << false;
    }
    void killedInstallationIsMendedAtTheNextRun()
    {
        QFETCH(QString, fault);
        QFETCH(bool, newSet);
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        const QStringList updates {
            "libInquix.so.temp-9-1", "data.bin.temp-9-2", "extra.dat.temp-9-3", "BramixClient.temp-9-4"};
        const QStringList args = writeOldSetAndUpdates(dir, updates);
        QVERIFY(!args.isEmpty());
        QProcessEnvironment faults;
        faults.insert("BRAMIX_TEST_SWAPLET_FAULT", fault);
        QProcess p;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("BRAMIX_TEST_SWAPLET_TICK_MS", "50");
        penv.insert("BRAMIX_TEST_SWAPLET_FAULT", fault);
        p.setProcessEnvironment(penv);
        p.start(dir + "/Swaplet", args);
        QVERIFY(p.waitForStarted(10000));
        QVERIFY(CTestProcess::finish(p, 20000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit); // killed where it was told
        QVERIFY(clientRuns(dir).isEmpty());
        // No moment without a file: wherever it was killed, every file of the old set has a file.
        for (const char *name : {"BramixClient", "libInquix.so", "data.bin"})
            QVERIFY2(QFileInfo(dir + "/" + name).isFile(), name);

        // Its next run, with nothing to install.
        const Run run = runSwaplet(dir, {});
        QVERIFY(run.finished);
        const QList<QByteArray> logged = entries(run.log);
        QVERIFY(!logged.isEmpty());
        QCOMPARE(logged.last(),
            "an installation cut short was mended: "
                + QByteArray(newSet ? "every new file is in place" : "the old files are back") + "\npara not set\n");
        QCOMPARE(CTestEnvironment::readFile(dir + "/BramixClient"), stubClient(newSet ? "new" : "old"));
        QCOMPARE(
            CTestEnvironment::readFile(dir + "/libInquix.so"), QByteArray(newSet ? "new libInquix.so" : "old library"));
        QCOMPARE(CTestEnvironment::readFile(dir + "/data.bin"), QByteArray(newSet ? "new data.bin" : "old data"));
        QCOMPARE(QFileInfo::exists(dir + "/extra.dat"), newSet);
        QCOMPARE(QDir(dir).entryList(
                     {"*.temp-*", "*.swaplet-*", "swaplet.plan*", ".swaplet.plan*"}, QDir::Files | QDir::Hidden),
            QStringList());
    }

    // A set that failed is recorded beside the client with its back-off: 10 minutes after its first
    // failure, doubling with each further failure of that set; another set starts anew, and an
    // installed set leaves no record.
    void failedSetIsRecordedWithItsBackOff()
    {
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        QVERIFY(writeFile(
            dir + "/BramixClient", stubClient("old"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QDir().mkpath(dir + "/folder"); // a directory where a file must go: never installed
        auto tryOnce = [&](const QByteArray &content) {
            if (!CTestEnvironment::writeFile(dir + "/folder.temp-9-1", content)
                || !writeFile(dir + "/BramixClient.temp-9-2", stubClient("new"), QFile::ReadOwner | QFile::WriteOwner))
                return false;
            const Run run = runSwaplet(dir, {dir + "/folder.temp-9-1", dir + "/BramixClient.temp-9-2"});
            const int runs = clientRuns(dir).size();
            return run.finished && CTestEnvironment::waitFor([&] { return clientRuns(dir).size() > runs - 1; });
        };
        const QString record = dir + "/failedUpdate.txt";
        auto field = [&](const QByteArray &key) {
            for (const QByteArray &line : CTestEnvironment::readFile(record).split('\n')) {
                if (line.startsWith(key + ' '))
                    return line.mid(key.size() + 1);
            }
            return QByteArray();
        };
        auto backOffMinutes
            = [&] { return double(field("retry").toLongLong() - field("when").toLongLong()) / 60000.0; };
        QVERIFY(tryOnce("a"));
        const QByteArray set = field("set");
        QCOMPARE(set.size(), 64);
        QCOMPARE(field("failures"), QByteArray("1"));
        QCOMPARE(backOffMinutes(), 10.0);
        QVERIFY2(field("why").contains("folder"), field("why").constData());
        QCOMPARE(field("logged"), QByteArray("0"));
        QVERIFY(tryOnce("a"));
        QCOMPARE(field("set"), set);
        QCOMPARE(backOffMinutes(), 20.0);
        QVERIFY(tryOnce("a"));
        QCOMPARE(backOffMinutes(), 40.0);
        QVERIFY(tryOnce("b")); // another set
        QVERIFY(field("set") != set);
        QCOMPARE(field("failures"), QByteArray("1"));
        QCOMPARE(backOffMinutes(), 10.0);
        QVERIFY(QDir().rmdir(dir + "/folder"));
        QVERIFY(tryOnce("b"));
        QCOMPARE(CTestEnvironment::readFile(dir + "/folder"), QByteArray("b"));
        QVERIFY(!QFileInfo::exists(record));
    }

    // The started client must outlive Swaplet: it still runs after Swaplet has ended.
    void fallbackOutlivesSwaplet()
    {
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        QVERIFY(writeFile(
            dir + "/BramixClient", stubClient("old"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(writeFile(dir + "/BramixClient.temp", stubClient("slow", 1500), QFile::ReadOwner | QFile::WriteOwner));
        const Run run = runSwaplet(dir, {dir + "/BramixClient.temp"});
        QVERIFY(run.finished);
        QVERIFY(clientRuns(dir).isEmpty()); // still sleeping when Swaplet is gone
        QVERIFY(CTestEnvironment::waitFor([&] { return !clientRuns(dir).isEmpty(); }, 15000));
        QCOMPARE(clientRuns(dir), QList<QByteArray> {"slow|" + QFile::encodeName(dir) + "|-s"});
    }

    // A log that cannot be opened: each tick does nothing; once it can be opened the job runs.
    void retriesWhileLogCannotBeOpened()
    {
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        QVERIFY(writeFile(
            dir + "/BramixClient", stubClient("old"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(writeFile(dir + "/BramixClient.temp", stubClient("new"), QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(QDir().mkpath(dir + "/updateLog.log")); // a directory: cannot be opened for appending

        QProcess p;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert(QStringLiteral("BRAMIX_TEST_SWAPLET_TICK_MS"), QStringLiteral("50"));
        p.setProcessEnvironment(penv);
        p.start(dir + "/Swaplet", {dir + "/BramixClient.temp"});
        QVERIFY(p.waitForStarted(10000));
        // Many ticks pass without any effect.
        QVERIFY(!p.waitForFinished(1000));
        QVERIFY(QFileInfo::exists(dir + "/BramixClient.temp"));
        QCOMPARE(CTestEnvironment::readFile(dir + "/BramixClient"), stubClient("old"));

        QVERIFY(QDir().rmdir(dir + "/updateLog.log"));
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray log = CTestEnvironment::readFile(dir + "/updateLog.log");
        QCOMPARE(entries(log).size(), 1);
        QCOMPARE(CTestEnvironment::readFile(dir + "/BramixClient"), stubClient("new"));
    }

    // The service road: the new client is put in place and started by the service manager as the
    // service "Bramix Client Service"; while that service runs, a further start is refused and
    // Swaplet falls back to starting the program.
    void startsClientService()
    {
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        QVERIFY2(QFileInfo::exists(dir + "/libadvapi32.so"), "service manager stand-in not staged");
        const QString stub = QCoreApplication::applicationDirPath() + "/swaplet_stubclient";
        const QByteArray program = CTestEnvironment::readFile(stub);
        QVERIFY(!program.isEmpty());
        const QFile::Permissions exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QVERIFY(writeFile(dir + "/BramixClient", program, exec));

        auto client = [&](const QStringList &args) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(dir + "/BramixClient", args);
            return p.waitForFinished(20000) ? p.exitCode() : -1000;
        };
        QCOMPARE(client({"-i"}), 0);

        // The new version differs from the old by its size: trailing bytes do not change a program.
        const QByteArray newProgram = program + QByteArray(4096, '\0');
        QVERIFY(writeFile(dir + "/BramixClient.temp", newProgram, QFile::ReadOwner | QFile::WriteOwner));
        Run run = runSwaplet(dir, {dir + "/BramixClient.temp"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QByteArray line = "update file is:" + QFile::encodeName(dir + "/BramixClient") + "\n";
        QCOMPARE(entries(run.log), QList<QByteArray> {line + "start service OK\n"});
        QVERIFY(CTestEnvironment::waitFor([&] { return !clientRuns(dir).isEmpty(); }, 20000));
        QCOMPARE(clientRuns(dir), QList<QByteArray> {"service|" + QByteArray::number(newProgram.size())});
        QVERIFY(QFileInfo(dir + "/BramixClient").permissions() & QFile::ExeOwner);

        // Running already: the service manager refuses, so the program is started with "-s", and its
        // own start request is refused too ("could not start", -4). The test waits for it to end: a
        // request arriving after the stop below would start the service again.
        QVERIFY(writeFile(dir + "/BramixClient.temp", newProgram + "x", QFile::ReadOwner | QFile::WriteOwner));
        run = runSwaplet(dir, {dir + "/BramixClient.temp"});
        QVERIFY(run.finished);
        QCOMPARE(entries(run.log).size(), 2);
        QCOMPARE(entries(run.log).last(), line + "start service Failed,start client as Process \n");
        QVERIFY(CTestEnvironment::waitFor([&] { return clientRuns(dir).size() == 2; }, 20000));
        QCOMPARE(clientRuns(dir).last(), QByteArray("-s|-4"));

        // The stop ends the service's process.
        QCOMPARE(client({"-t"}), 0);
        QVERIFY2(CTestEnvironment::waitFor([] { return CTestSubreaper::running().isEmpty(); }, 20000),
            qPrintable(CTestSubreaper::running().join(QStringLiteral("; "))));
        QCOMPARE(client({"-u"}), 0);
    }

    // An exception after the rename: "Unknow exception", the job runs again at the next tick and
    // goes on with the file it already put in place instead of losing it.
    void exceptionAfterRenameKeepsNewFile()
    {
        CTestEnvironment env;
        const QString dir = makeClientDir(env);
        QVERIFY(!dir.isEmpty());
        QVERIFY(writeFile(
            dir + "/BramixClient", stubClient("old"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(writeFile(dir + "/BramixClient.temp", stubClient("new"), QFile::ReadOwner | QFile::WriteOwner));
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("BRAMIX_TEST_SWAPLET_FAULT"), QStringLiteral("after-rename"));
        const Run run = runSwaplet(dir, {dir + "/BramixClient.temp"}, extra);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QByteArray line = "update file is:" + QFile::encodeName(dir + "/BramixClient") + "\n";
        QCOMPARE(entries(run.log),
            (QList<QByteArray> {
                line + "Unknow exception\n", line + "start service Failed,start client as Process \n"}));
        QCOMPARE(CTestEnvironment::readFile(dir + "/BramixClient"), stubClient("new"));
        QVERIFY(CTestEnvironment::waitFor([&] { return !clientRuns(dir).isEmpty(); }));
        QCOMPARE(clientRuns(dir), QList<QByteArray> {"new|" + QFile::encodeName(dir) + "|-s"});
    }
};

QTEST_GUILESS_MAIN(TestSwaplet)
#include "tst_swaplet.moc"
