// The agent's command listener in the running program: identity answers built from a fake Device's
// fixed answers, the console's address stored as server, file pushes handed over to a stub Swaplet,
// and every refusal.

#include "cagentfixture.h"
#include "ccommandframe.h"
#include "cconsole.h"
#include "cfailedupdate.h"
#include "cfakedevice.h"
#include "cfakeserver.h"
#include "cmessages.h"
#include "cshortframe.h"
#include "winsvc.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace {

const QString kUuid = QStringLiteral("{7a3f0c2d-2222-4000-8000-00000000bbbb}");

QString serverOf(const QByteArray &set)
{
    QDomDocument doc;
    doc.setContent(set, true);
    return doc.documentElement().firstChildElement("server").text();
}

QByteArray payload(int size)
{
    QByteArray out;
    for (int i = 0; i < size; ++i)
        out.append(char((i * 31) ^ (i >> 3)));
    return out;
}

// Peers of our own on the agent port, in a thread of their own so that the test's blocking console
// calls do not hold them: pushes, each announced as almost 1 GiB and sending pushPerSecond bytes a
// second, and from a second later drippers, each sending a request's head a byte every 500 ms and
// connecting again 100 ms after the agent closed it. Everything they opened is closed by stop() or
// the destructor.
class CHostilePeers
{
public:
    CHostilePeers(int pushes, int pushPerSecond, int drippers)
        : m_pushes(size_t(pushes), -1)
        , m_pushPerSecond(pushPerSecond)
        , m_drippers(size_t(drippers))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~CHostilePeers() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    qint64 pushed() const { return m_pushed; }
    int connects() const { return m_connects; }
    // Every push is still open.
    bool pushesUnderWay() const { return m_pushesOpen == int(m_pushes.size()); }

private:
    struct Peer
    {
        int fd = -1;
        size_t sent = 0;
        QDeadlineTimer next {0}; // the next byte, or the next connection
    };

    static int connectToAgent()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(CMessages::AgentPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }
    // False once the agent has closed the connection.
    static bool alive(int fd)
    {
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    void run()
    {
        const QByteArray name = "SWAPLETFILE:slow.bin:";
        QByteArray head;
        QDataStream(&head, QIODevice::WriteOnly) << qint32((1 << 30) - 4096 + name.size() + 6) << quint16(name.size());
        head += name;
        // Never whole within the agent's wait for a head.
        const QByteArray dripped = CCommandFrame::encodeCommand("getUUID:127.0.0.66" + QString(100, ' '));
        for (int &push : m_pushes) {
            push = connectToAgent();
            if (push >= 0 && ::send(push, head.constData(), size_t(head.size()), MSG_NOSIGNAL) == head.size())
                ++m_pushesOpen;
        }
        const QByteArray slice(m_pushPerSecond / 10, 'p');
        QDeadlineTimer nextSlice(0);
        // The pushes' heads are read before the drippers come, as they would be on any network.
        const QDeadlineTimer drippersFrom(1000);
        while (!m_stop) {
            for (int &push : m_pushes) {
                if (push < 0 || !nextSlice.hasExpired())
                    continue;
                if (alive(push) && ::send(push, slice.constData(), size_t(slice.size()), MSG_NOSIGNAL) > 0) {
                    m_pushed += slice.size();
                    continue;
                }
                ::close(push);
                push = -1;
                --m_pushesOpen;
            }
            if (nextSlice.hasExpired())
                nextSlice.setRemainingTime(100);
            for (Peer &peer : m_drippers) {
                if (!drippersFrom.hasExpired())
                    break;
                if (peer.fd >= 0 && !alive(peer.fd)) {
                    ::close(peer.fd);
                    peer.fd = -1;
                    peer.next.setRemainingTime(100);
                }
                if (!peer.next.hasExpired())
                    continue;
                if (peer.fd < 0) {
                    peer.fd = connectToAgent();
                    peer.sent = 0;
                    ++m_connects;
                }
                if (peer.fd >= 0 && peer.sent < size_t(dripped.size())
                    && ::send(peer.fd, dripped.constData() + peer.sent, 1, MSG_NOSIGNAL) == 1)
                    ++peer.sent;
                peer.next.setRemainingTime(peer.fd >= 0 ? 500 : 100);
            }
            QThread::msleep(10);
        }
        for (int push : m_pushes) {
            if (push >= 0)
                ::close(push);
        }
        for (Peer &peer : m_drippers) {
            if (peer.fd >= 0)
                ::close(peer.fd);
        }
    }

    std::vector<int> m_pushes;
    const int m_pushPerSecond;
    std::vector<Peer> m_drippers;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<qint64> m_pushed {0};
    std::atomic<int> m_connects {0};
    std::atomic<int> m_pushesOpen {0};
};

} // namespace

class TestAgentListener : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<CAgentFixture> m_agent;
    QString m_mounted; // the agent's directory, when it is a tmpfs of this test

    // A fresh agent with its own platform state, the fake Device answering answers (WQL text to
    // answer), running as a console run until its listener is up.
    bool start(const QByteArray &set, const QJsonObject &answers = QJsonObject())
    {
        m_agent.reset(new CAgentFixture);
        if (!m_agent->isValid() || !m_agent->writeSet(set))
            return false;
        const QString file = m_agent->env().filePath("answers.json");
        if (!CFakeDevice::setAnswers(file, answers) || !CFakeDevice::install(file))
            return false;
        return m_agent->startConsole() && m_agent->waitForLog("service binding ok!");
    }

    bool stillAnswering() { return CConsole::identity("getUUID:127.0.0.1").startsWith("UUID:"); }

    // Makes the agent's directory a tmpfs with room bytes free beside the agent's files, in a mount
    // namespace that this test process's main thread (which starts the agent) takes for itself.
    // Empty when done, else why not.
    QString putOnSmallDisk(qint64 room)
    {
        static bool ownNamespace = false;
        if (!ownNamespace) {
            if (::unshare(CLONE_NEWNS) != 0)
                return QStringLiteral("no mount namespace here: ") + QString::fromLocal8Bit(std::strerror(errno));
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return QStringLiteral("mounts cannot be made private: ") + QString::fromLocal8Bit(std::strerror(errno));
            ownNamespace = true;
        }
        const QString dir = m_agent->dir();
        const QString kept = m_agent->env().filePath("agent-files");
        if (!QDir().mkpath(kept) || QProcess::execute("cp", {"-a", dir + "/.", kept + "/"}) != 0)
            return QStringLiteral("the agent's files cannot be copied");
        qint64 used = 256 * 1024; // the directory and its inodes
        for (const QFileInfo &file : QDir(kept).entryInfoList(QDir::Files | QDir::Hidden))
            used += (file.size() + 4095) / 4096 * 4096;
        const QByteArray options = "size=" + QByteArray::number(used + room);
        if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) != 0)
            return QStringLiteral("no tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        m_mounted = dir;
        if (QProcess::execute("cp", {"-a", kept + "/.", dir + "/"}) != 0)
            return QStringLiteral("the agent's files cannot be copied back");
        return QString();
    }

    QStringList temps() const { return QDir(m_agent->dir()).entryList({"*.temp*"}, QDir::Files); }

private slots:
    void cleanup()
    {
        if (!m_mounted.isEmpty()) {
            // The stand-in Swaplet's files are on the tmpfs: it is ended while they can be seen.
            const qint64 stub = m_agent ? m_agent->swapletPid() : 0;
            if (stub > 0 && CAgentFixture::processAlive(stub)) {
                ::kill(pid_t(stub), SIGKILL);
                CTestEnvironment::waitFor([&] { return !CAgentFixture::processAlive(stub); }, 5000);
            }
            ::umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
        }
        m_mounted.clear();
        m_agent.reset();
    }

    void identityAnswerLayout()
    {
        const QJsonObject answers {{"select * from Win32_BIOS", "Manufacturer=A:B|C\n"},
            {"select * from Win32_Processor", "Name=c1\n^Name=c2\n"}, {"select * from Win32_Product", "Name=s$x\n"},
            {"select * from Win32_Printer", QJsonValue::Null}};
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1"), answers));
        CConsole::Reply reply;
        const QString text = CConsole::identity("getUUID:127.0.2.3", &reply);
        QVERIFY(reply.closedByAgent);
        const QString expected = "UUID:" + kUuid + "|" + CMessages::hostLabel() + "|2.1.20090713-2"
            + "^BIOS:Manufacturer=A B C\n^BaseBoard:^CDROMDrive:^CPU:Name=c1\n$Name=c2\n^DesktopMonitor:^DiskDrive:"
              "^MemoryDevice:^NetworkAdapter:^OS:^Printer:^Software:Name=s$x\n^SoundDevice:^VideoController:";
        QCOMPARE(text, expected);
        QCOMPARE(reply.bytes, CShortFrame::encode(expected)); // one frame, normal form, nothing after it
        QCOMPARE(serverOf(m_agent->readSet()), "127.0.2.3");
        QVERIFY(m_agent->log().contains("connect comeing the server!"));
    }

    void headerForms_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("stored");
        QTest::newRow("further fields") << "getUUID:127.0.2.4:extra:more"
                                        << "127.0.2.4";
        QTest::newRow("white space at both ends") << " \tgetUUID:127.0.2.5 \r\n"
                                                  << "127.0.2.5";
        QTest::newRow("empty address") << "getUUID:"
                                       << "";
        QTest::newRow("control characters dropped")
            << QString("getUUID:127.0.2.7") + QChar(0x01) + QChar(0x1B) << "127.0.2.7";
    }

    void headerForms()
    {
        QFETCH(QString, header);
        QFETCH(QString, stored);
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        QVERIFY(CConsole::identity(header).startsWith("UUID:" + kUuid + "|"));
        QCOMPARE(serverOf(m_agent->readSet()), stored);
    }

    void rootOtherThanSetGivesEmptyUuidAndStoresNothing()
    {
        const QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n  <UUID>" + kUuid.toLatin1()
            + "</UUID>\n  <server>127.0.0.1</server>\n</config>\n";
        QVERIFY(start(doc));
        QVERIFY(CConsole::identity("getUUID:127.0.2.6").startsWith("UUID:|"));
        QCOMPARE(m_agent->readSet(), doc);
    }

    void identityRequestWithoutAddressIsRefused_data()
    {
        QTest::addColumn<QString>("header");
        QTest::newRow("no address field") << "getUUID";
        // Nothing of it could be stored: set.xml would stop parsing, or hold an empty server.
        QTest::newRow("only control characters") << QString("getUUID:") + QChar(0x01) + QChar(0x02) + QChar(0x1B);
        QTest::newRow("NUL") << QString("getUUID:") + QChar(0);
    }
    void identityRequestWithoutAddressIsRefused()
    {
        QFETCH(QString, header);
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        const QByteArray before = m_agent->readSet();
        const CConsole::Reply reply = CConsole::exchange(CCommandFrame::encodeCommand(header));
        QVERIFY(reply.closedByAgent);
        QVERIFY(reply.bytes.isEmpty());
        QCOMPARE(m_agent->readSet(), before);
        QVERIFY(stillAnswering());
    }

    void largeIdentityAnswerUsesTheExtendedFrame()
    {
        QString software;
        QStringList rows;
        for (int i = 0; i < 400; ++i) {
            const QString row = QStringLiteral("Name=package-%1\nDescription=%2\n").arg(i).arg(QString(120, 'd'));
            rows << row;
            software += (software.isEmpty() ? "" : "^") + row;
        }
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1"), {{"select * from Win32_Product", software}}));
        CConsole::Reply reply;
        const QString text = CConsole::identity("getUUID:10.1.2.7", &reply);
        QVERIFY(text.size() > CShortFrame::MaxShortUnits);
        QCOMPARE(reply.bytes.left(2), QByteArray("\xFF\xFF"));
        CMessages::IdentityAnswer answer;
        QVERIFY(CMessages::parseIdentityAnswer(text, &answer));
        QCOMPARE(answer.classes.size(), 13);
        QCOMPARE(answer.classes.at(10).classKey, "Software");
        QCOMPARE(answer.classes.at(10).rows, rows);
        QVERIFY(text.contains("^Software:" + rows.join('$') + "^SoundDevice:"));
    }

    // Every file of the connection is handed over, in the order pushed, once the console ends it.
    void pushIsHandedToSwaplet_data()
    {
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("size");
        QTest::newRow("one piece") << 0 << QStringList {"BramixClient"} << 3000;
        QTest::newRow("byte by byte") << 1 << QStringList {"BramixClient"} << 3000;
        QTest::newRow("pieces of 7") << 7 << QStringList {"BramixClient"} << 3000;
        QTest::newRow("two files") << 0 << QStringList {"libInquix.so", "BramixClient"} << 3000;
        QTest::newRow("two files, byte by byte") << 1 << QStringList {"libInquix.so", "BramixClient"} << 3000;
        QTest::newRow("several MiB") << 0 << QStringList {"libInquix.so", "BramixClient"} << 5 * 1024 * 1024 + 3;
        QTest::newRow("empty file") << 0 << QStringList {"Inquix.dll"} << 0;
        // The later file of a name pushed twice on one connection is the one handed over.
        QTest::newRow("one name twice") << 0 << QStringList {"BramixClient", "BramixClient"} << 3000;
    }

    void pushIsHandedToSwaplet()
    {
        QFETCH(int, pieceSize);
        QFETCH(QStringList, names);
        QFETCH(int, size);
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        // A file at the old update file's name belongs to no push of this agent and stays.
        QVERIFY(CTestEnvironment::writeFile(m_agent->filePath("BramixClient.temp"), QByteArray(9000, 'o')));
        QByteArray bytes;
        QList<QByteArray> files;
        for (int i = 0; i < names.size(); ++i)
            files << payload(size) + QByteArray::number(i);
        bytes = CConsole::wholePush(names, files);
        const CConsole::Reply reply
            = CConsole::push(pieceSize ? CConsole::pieces(bytes, pieceSize) : QList<QByteArray> {bytes});
        QVERIFY(reply.bytes.isEmpty());
        QVERIFY(m_agent->waitForSwaplet());
        if (names.size() == 2 && names.at(0) == names.at(1)) {
            names.removeFirst();
            files.removeFirst();
        }
        const QStringList arguments = m_agent->swapletArguments();
        QCOMPARE(arguments.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY2(m_agent->isUpdateFileOf(arguments.at(i), names.at(i)), qPrintable(arguments.at(i)));
            QCOMPARE(m_agent->swapletCopy(i + 1), files.at(i));
        }
        QCOMPARE(m_agent->swapletWorkingDir(), m_agent->dir());
        QStringList handed;
        for (const QString &path : arguments)
            handed << QFileInfo(path).fileName();
        handed.sort();
        QCOMPARE(m_agent->updateFiles(), handed);
        QCOMPARE(CTestEnvironment::readFile(m_agent->filePath("BramixClient.temp")), QByteArray(9000, 'o'));
        // The agent ends itself with code 0.
        QVERIFY(m_agent->waitForExit());
        QCOMPARE(m_agent->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_agent->process().exitCode(), 0);
        // Handed over, the files are Swaplet's: the ending agent leaves them.
        QCOMPARE(m_agent->updateFiles(), handed);
        m_agent->releaseSwaplet();
    }

    // The console's push is tried at once, even when it holds a set that failed and waits out its
    // back-off; it is not handed over when every file is in place already, nor when Swaplet cannot
    // be started: the agent then goes on answering, its files removed, the event log saying why.
    void consolePushIsHandedOverOnlyWhenItCanBeInstalled_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<QString>("logged");
        QTest::newRow("the failed set within its back-off") << "failed" << true << QString();
        QTest::newRow("every file in place")
            << "in place" << false << "update not installed: every file of the console's push is in place already";
        QTest::newRow("Swaplet cannot be started")
            << "not startable" << false << "update not installed: Swaplet cannot be started (";
    }
    void consolePushIsHandedOverOnlyWhenItCanBeInstalled()
    {
        QFETCH(QString, kind);
        QFETCH(bool, handedOver);
        QFETCH(QString, logged);
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        const QStringList names {"libInquix.so", "packages.dat"};
        const QList<QByteArray> files {payload(70000), payload(3000)};
        if (kind == "failed") {
            QList<CFailedUpdate::File> set;
            for (int i = 0; i < names.size(); ++i)
                set.append({names.at(i), files.at(i).size(),
                    QCryptographicHash::hash(files.at(i), QCryptographicHash::Sha256)});
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            QVERIFY(CTestEnvironment::writeFile(m_agent->filePath("failedUpdate.txt"),
                "set " + CFailedUpdate::identity(set) + "\nfailures 1\nwhen " + QByteArray::number(now) + "\nretry "
                    + QByteArray::number(now + 600000) + "\nwhy a test\nlogged 1\n"));
        } else if (kind == "in place") {
            for (int i = 0; i < names.size(); ++i)
                QVERIFY(CTestEnvironment::writeFile(m_agent->filePath(names.at(i)), files.at(i)));
        } else {
            QVERIFY(QFile::setPermissions(m_agent->filePath("Swaplet"), QFile::ReadOwner | QFile::WriteOwner));
        }
        const CConsole::Reply reply = CConsole::push({CConsole::wholePush(names, files)});
        QVERIFY(reply.bytes.isEmpty());
        if (handedOver) {
            QVERIFY(m_agent->waitForSwaplet());
            QCOMPARE(m_agent->swapletArguments().size(), 2);
            QVERIFY(m_agent->waitForExit());
            m_agent->releaseSwaplet();
            return;
        }
        QVERIFY2(CTestEnvironment::waitFor([&] {
            const QStringList lines = m_agent->log();
            return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.startsWith(logged); });
        }),
            qPrintable(m_agent->log().join('\n')));
        QCOMPARE(temps(), QStringList());
        QVERIFY(!QFile::exists(m_agent->swapletArgsPath()));
        // Still listening and answering, also a while later.
        QVERIFY(stillAnswering());
        QVERIFY(!m_agent->waitForExit(1000));
        QVERIFY(stillAnswering());
        if (kind == "in place") {
            for (int i = 0; i < names.size(); ++i)
                QCOMPARE(CTestEnvironment::readFile(m_agent->filePath(names.at(i))), files.at(i));
        }
    }

    void refusedCommands_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("push without name field") << CCommandFrame::encode("SWAPLETFILE", "xyz");
        QTest::newRow("empty name") << CCommandFrame::encode("SWAPLETFILE::", "xyz");
        QTest::newRow("dot") << CCommandFrame::encode("SWAPLETFILE:.:", "xyz");
        QTest::newRow("dot dot") << CCommandFrame::encode("SWAPLETFILE:..:", "xyz");
        QTest::newRow("slash") << CCommandFrame::encode("SWAPLETFILE:sub/x:", "xyz");
        QTest::newRow("backslash") << CCommandFrame::encode("SWAPLETFILE:sub\\x:", "xyz");
        // The file system reads a name up to its NUL: this one would write straight over set.xml.
        QTest::newRow("NUL") << CCommandFrame::encode(QString("SWAPLETFILE:set.xml") + QChar(0) + "x:", "xyz");
        QTest::newRow("control character")
            << CCommandFrame::encode(QString("SWAPLETFILE:a") + QChar(0x01) + "b:", "xyz");
        QTest::newRow("line feed") << CCommandFrame::encode("SWAPLETFILE:a\nb:", "xyz");
        QTest::newRow("C1 control") << CCommandFrame::encode(QString("SWAPLETFILE:a") + QChar(0x9B) + "b:", "xyz");
        const QByteArray header = "SWAPLETFILE:a:";
        QByteArray small;
        QDataStream(&small, QIODevice::WriteOnly) << qint32(header.size() + 5) << quint16(header.size());
        QTest::newRow("total below the head") << small + header + "xyz";
        QByteArray huge;
        QDataStream(&huge, QIODevice::WriteOnly) << qint32((1 << 30) + header.size() + 7) << quint16(header.size());
        QTest::newRow("payload beyond 1 GiB") << huge + header + "xyz";
    }

    void refusedCommands()
    {
        QFETCH(QByteArray, frame);
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        const QStringList before = QDir(m_agent->dir()).entryList(QDir::Files);
        const QByteArray set = m_agent->readSet();
        const CConsole::Reply reply = CConsole::exchange(frame);
        QVERIFY(reply.closedByAgent);
        QVERIFY(reply.bytes.isEmpty());
        QCOMPARE(temps(), QStringList());
        QCOMPARE(m_agent->readSet(), set);
        QCOMPARE(QDir(m_agent->dir()).entryList(QDir::Files), before);
        QVERIFY(stillAnswering());
        QVERIFY(!QFile::exists(m_agent->swapletArgsPath()));
        QCOMPARE(m_agent->process().state(), QProcess::Running);
    }

    void updateFileThatIsALinkIsMadeAnew()
    {
        // A link planted at the name the next update file would take is passed over, never written
        // through.
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        const QString victim = m_agent->env().filePath("victim");
        QVERIFY(CTestEnvironment::writeFile(victim, "keep"));
        const QString planted
            = m_agent->filePath(QStringLiteral("BramixClient.temp-%1-1").arg(m_agent->process().processId()));
        QVERIFY(QFile::link(victim, planted));
        const QByteArray file = payload(5000);
        CConsole::push({CConsole::wholePush({"BramixClient"}, {file})});
        QVERIFY(m_agent->waitForSwaplet());
        QCOMPARE(CTestEnvironment::readFile(victim), QByteArray("keep"));
        QVERIFY(QFileInfo(planted).isSymLink());
        QVERIFY(m_agent->swapletArguments().value(0) != planted);
        QCOMPARE(m_agent->swapletCopy(), file);
        QVERIFY(m_agent->waitForExit());
        m_agent->releaseSwaplet();
    }

    // A file of the push that cannot be created (its name too long for the file system): nothing of
    // the push is kept, the event log says the update is not installed, and the agent runs on.
    void updateFileThatCannotBeCreatedDropsThePush()
    {
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        const QString longName(250, QLatin1Char('n'));
        const CConsole::Reply reply = CConsole::push({CCommandFrame::encode("SWAPLETFILE:BramixClient:", "data")
            + CCommandFrame::encode("SWAPLETFILE:" + longName + ":", "more")});
        QVERIFY(reply.connected);
        QVERIFY(CTestEnvironment::waitFor([&] {
            return m_agent->log().filter("update not installed: a file of the console's push cannot be taken").size()
                == 1;
        }));
        QCOMPARE(m_agent->updateFiles(), QStringList());
        QVERIFY(stillAnswering());
        QVERIFY(!QFile::exists(m_agent->swapletArgsPath()));
    }

    void unknownCommandIsIgnored()
    {
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
        QVERIFY(socket.waitForConnected(10000));
        // Nothing after an unknown command is read, a push behind it included.
        socket.write(CCommandFrame::encodeCommand("getuuid:10.0.0.1") + CCommandFrame::encode("SWAPLETFILE:a:", "x"));
        QVERIFY(socket.waitForBytesWritten(5000));
        QVERIFY(!socket.waitForReadyRead(1000));
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(temps(), QStringList());
        // The next connection replaces this one and is served.
        QVERIFY(stillAnswering());
        QVERIFY(CTestEnvironment::waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
        QCOMPARE(serverOf(m_agent->readSet()), "127.0.0.1");
    }

    // A push cut anywhere, or ended without a closing mark that matches its files, installs nothing
    // and removes the files it wrote, and only those: a file of another push (here one a killed
    // agent left) stays. A pusher killed between two files ends its connection after whole frames,
    // and a peer may reset it there.
    void cutPushRemovesOnlyItsOwnFiles_data()
    {
        const QByteArray lib = payload(40000);
        const QByteArray client = payload(50000) + "client";
        const QByteArray first = CCommandFrame::encode("SWAPLETFILE:libInquix.so:", lib);
        const QByteArray second = CCommandFrame::encode("SWAPLETFILE:BramixClient:", client);
        const QStringList names {"libInquix.so", "BramixClient"};
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("reset");
        QTest::newRow("inside the first payload") << first.left(20000) << false;
        QTest::newRow("inside the second head") << first + second.left(9) << false;
        QTest::newRow("inside the second payload") << first + second.left(30000) << false;
        QTest::newRow("one byte short") << first + second.chopped(1) << false;
        QTest::newRow("another command after a file")
            << first + CCommandFrame::encodeCommand("getUUID:127.0.0.9") << false;
        QTest::newRow("pusher killed between two files") << first << false;
        QTest::newRow("connection reset after a whole frame") << first << true;
        QTest::newRow("whole frames, no closing mark") << first + second << false;
        QTest::newRow("inside the closing mark")
            << first + second + CConsole::closingMark(names, {lib, client}).chopped(3) << false;
        QTest::newRow("mark with another size")
            << first + second + CConsole::closingMark(names, {lib, client + "x"}) << false;
        // Only the digest tells this file from the one the pusher meant.
        QByteArray changed = client;
        changed[1000] = char(changed.at(1000) ^ 0x20);
        QTest::newRow("mark with the right size and another digest")
            << first + second + CConsole::closingMark(names, {lib, changed}) << false;
        QTest::newRow("mark naming a file not sent") << first + CConsole::closingMark(names, {lib, client}) << false;
        QTest::newRow("mark leaving a file out")
            << first + second + CConsole::closingMark({"BramixClient"}, {client}) << false;
    }

    void cutPushRemovesOnlyItsOwnFiles()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, reset);
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        const QString other = m_agent->filePath("BramixClient.temp-999999-1");
        QVERIFY(CTestEnvironment::writeFile(other, "another push"));
        if (reset) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
            QVERIFY(socket.waitForConnected(10000));
            socket.write(sent);
            QVERIFY(CTestEnvironment::waitFor([&] { return socket.bytesToWrite() == 0; }));
            QVERIFY(CTestEnvironment::waitFor([&] { return m_agent->updateFiles().size() == 2; }));
            const linger hard {1, 0};
            ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            socket.close();
        } else {
            CConsole::push(CConsole::pieces(sent, 10000));
        }
        QVERIFY(CTestEnvironment::waitFor(
            [&] { return !m_agent->log().filter("update not installed: the console's push").isEmpty(); }));
        QCOMPARE(m_agent->updateFiles(), QStringList {"BramixClient.temp-999999-1"});
        QCOMPARE(CTestEnvironment::readFile(other), QByteArray("another push"));
        QVERIFY(stillAnswering());
        QVERIFY(!QFile::exists(m_agent->swapletArgsPath()));
        QCOMPARE(serverOf(m_agent->readSet()), "127.0.0.1");
    }

    // A connection that comes while a push is received is served at once: an identity request is
    // answered, and a whole push is handed over; the push under way is then closed, its file removed.
    void secondConnectionDuringPush()
    {
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
        QVERIFY(socket.waitForConnected(10000));
        const QByteArray push = CConsole::wholePush({"BramixClient"}, {payload(50000)});
        socket.write(push.left(20000));
        QVERIFY(socket.waitForBytesWritten(5000));
        QVERIFY(CTestEnvironment::waitFor([&] { return !m_agent->updateFiles().isEmpty(); }));

        QElapsedTimer answered;
        answered.start();
        QVERIFY(CConsole::identity("getUUID:127.0.0.7").startsWith("UUID:"));
        QVERIFY2(answered.elapsed() < 10000, qPrintable(QString::number(answered.elapsed())));
        QCOMPARE(serverOf(m_agent->readSet()), "127.0.0.7");
        const QByteArray file = payload(3000) + "second";
        QTcpSocket otherPush;
        otherPush.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
        QVERIFY(otherPush.waitForConnected(10000));
        otherPush.write(CConsole::wholePush({"BramixClient"}, {file}));
        QVERIFY(otherPush.waitForBytesWritten(5000));

        QVERIFY(m_agent->waitForSwaplet());
        QCOMPARE(m_agent->swapletArguments().size(), 1);
        QCOMPARE(m_agent->swapletCopy(), file);
        QVERIFY(CTestEnvironment::waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(m_agent->waitForExit());
        QCOMPARE(m_agent->updateFiles(), QStringList {QFileInfo(m_agent->swapletArguments().first()).fileName()});
        m_agent->releaseSwaplet();
    }

    // A push below the least pace (64 KiB in 10 s) is cut once a window has passed, its file removed,
    // and the agent runs on.
    void slowPushIsCut_data()
    {
        QTest::addColumn<int>("everyMs");
        QTest::addColumn<int>("bytes"); // sent each time
        QTest::newRow("a byte every 2 s") << 2000 << 1;
        QTest::newRow("1 KiB/s") << 1000 << 1024;
    }

    void slowPushIsCut()
    {
        QFETCH(int, everyMs);
        QFETCH(int, bytes);
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        QTcpSocket drip;
        drip.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
        QVERIFY(drip.waitForConnected(10000));
        // Far more than the test sends: the push cannot end by itself.
        const QByteArray frame = CCommandFrame::encode("SWAPLETFILE:BramixClient:", payload(200000));
        drip.write(frame.left(40));
        QVERIFY(drip.waitForBytesWritten(5000));
        QVERIFY(CTestEnvironment::waitFor([&] { return !m_agent->updateFiles().isEmpty(); }));
        QElapsedTimer clock;
        clock.start();
        for (int sent = 40; drip.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 40000; sent += bytes) {
            drip.write(frame.mid(sent, bytes));
            drip.waitForBytesWritten(1000);
            if (drip.waitForDisconnected(everyMs))
                break;
        }
        QCOMPARE(drip.state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(clock.elapsed() < 25000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!m_agent->log().filter("update not installed: the console's push was too slow").isEmpty());
        QCOMPARE(m_agent->updateFiles(), QStringList());
        QVERIFY(stillAnswering());
        QVERIFY(!QFile::exists(m_agent->swapletArgsPath()));
    }

    // A peer that does not send its request's head within a few seconds is closed: it holds no place.
    void headThatDoesNotComeIsClosed_data()
    {
        QTest::addColumn<int>("head"); // bytes of the head sent at once
        QTest::addColumn<int>("everyMs"); // then one more byte so often; 0: none
        QTest::newRow("nothing sent") << 0 << 0;
        QTest::newRow("half a head") << 12 << 0;
        QTest::newRow("a byte every second") << 1 << 1000;
    }

    void headThatDoesNotComeIsClosed()
    {
        QFETCH(int, head);
        QFETCH(int, everyMs);
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        const QByteArray request = CCommandFrame::encodeCommand("getUUID:127.0.0.5" + QString(200, ' '));
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
        QVERIFY(peer.waitForConnected(10000));
        QElapsedTimer clock;
        clock.start();
        peer.write(request.left(head));
        for (int sent = head; peer.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 20000;) {
            if (everyMs > 0 && sent < request.size() - 1)
                peer.write(request.mid(sent++, 1));
            peer.waitForBytesWritten(100);
            peer.waitForDisconnected(everyMs > 0 ? everyMs : 500);
        }
        QCOMPARE(peer.state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(peer.readAll().isEmpty());
        QCOMPARE(serverOf(m_agent->readSet()), "127.0.0.1");
        QVERIFY(stillAnswering());
    }

    // Peers that would keep the console out: four pushes announced as 1 GiB, each just above the
    // least pace, and more peers dripping request heads than the agent keeps connections, each connecting again
    // when closed. The console's identity requests are answered, and its push installed.
    void consoleIsServedBesideHostilePeers()
    {
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        CHostilePeers peers(4, 10 * 1024, 80);
        const bool going
            = CTestEnvironment::waitFor([&] { return peers.pushed() > 4 * 20 * 1024 && peers.connects() >= 80; });
        QVERIFY2(going, qPrintable(QStringLiteral("pushed %1, connects %2").arg(peers.pushed()).arg(peers.connects())));
        QTest::qWait(6000); // the drippers' first heads have run out of time, and they came again
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer answered;
            answered.start();
            QVERIFY2(CConsole::identity(QStringLiteral("getUUID:127.0.0.%1").arg(20 + i)).startsWith("UUID:"),
                qPrintable(QString::number(i)));
            QVERIFY2(answered.elapsed() < 10000, qPrintable(QString::number(answered.elapsed())));
        }
        QVERIFY(peers.pushesUnderWay());
        const QByteArray file = payload(300000) + "console";
        QElapsedTimer served;
        served.start();
        const CConsole::Reply reply = CConsole::push({CConsole::wholePush({"BramixClient"}, {file})});
        QVERIFY(reply.connected);
        QVERIFY(m_agent->waitForSwaplet(60000));
        QVERIFY2(served.elapsed() < 60000, qPrintable(QString::number(served.elapsed())));
        QCOMPARE(m_agent->swapletCopy(), file);
        QVERIFY(m_agent->waitForExit());
        peers.stop();
        // The slow pushes' files went with them.
        QCOMPARE(m_agent->updateFiles(), QStringList {QFileInfo(m_agent->swapletArguments().first()).fileName()});
        m_agent->releaseSwaplet();
    }

    // Pushes beside each other hold no more than their disk has free: beyond that the push slowest
    // over its whole life gives way, its file removed, and the other goes on and is installed.
    void pushesBesideEachOtherHoldWhatTheDiskHasFree()
    {
        m_agent.reset(new CAgentFixture);
        QVERIFY(m_agent->isValid());
        QVERIFY(m_agent->writeSet(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        const QString answers = m_agent->env().filePath("answers.json");
        QVERIFY(CFakeDevice::setAnswers(answers, QJsonObject()) && CFakeDevice::install(answers));
        const QString why = putOnSmallDisk(32 << 20);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(m_agent->startConsole() && m_agent->waitForLog("service binding ok!"));

        // A push of 8 MiB over 5 s first, then a fast one: 17.5 MiB together, with 14.5 MiB free.
        // (The stand-in Swaplet copies the fast one's 10 MiB twice, so there is room for that too.)
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
        QVERIFY(slow.waitForConnected(10000));
        const QByteArray slowPush = CConsole::wholePush({"libInquix.so"}, {QByteArray(20 << 20, 's')});
        int slowSent = (8 << 20) + 100;
        slow.write(slowPush.left(slowSent));
        QVERIFY(CTestEnvironment::waitFor([&] { return slow.bytesToWrite() == 0; }));
        QTest::qWait(5000);
        const QByteArray file = payload(10 << 20) + "fast";
        const QByteArray fastPush = CConsole::wholePush({"BramixClient"}, {file});
        QTcpSocket fast;
        fast.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
        QVERIFY(fast.waitForConnected(10000));
        fast.write(fastPush.left(19 << 19));
        QElapsedTimer clock;
        clock.start();
        while (slow.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 20000) {
            slow.write(slowPush.mid(slowSent, 64 * 1024));
            slowSent += 64 * 1024;
            fast.waitForBytesWritten(50);
            slow.waitForBytesWritten(50);
            slow.waitForDisconnected(400);
        }
        QCOMPARE(slow.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(CTestEnvironment::waitFor([&] { return fast.bytesToWrite() == 0; }));
        QVERIFY(!m_agent->log().filter("update not installed: the console's push gave way").isEmpty());
        QCOMPARE(m_agent->updateFiles().size(), 1);

        fast.write(fastPush.mid(19 << 19));
        QVERIFY(CTestEnvironment::waitFor([&] { return fast.bytesToWrite() == 0; }));
        QVERIFY(m_agent->waitForSwaplet());
        QCOMPARE(m_agent->swapletArguments().size(), 1);
        QVERIFY(m_agent->isUpdateFileOf(m_agent->swapletArguments().first(), "BramixClient"));
        QVERIFY(CTestEnvironment::readFile(m_agent->swapletArguments().first()) == file);
        QVERIFY(m_agent->waitForExit());
        m_agent->releaseSwaplet();
    }

    // The agent stopped while a push is being received removes the partial file.
    void partialPushIsRemovedWhenTheAgentStops()
    {
        m_agent.reset(new CAgentFixture);
        QVERIFY(m_agent->isValid());
        QVERIFY(m_agent->writeSet(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        QVERIFY(m_agent->install());
        QVERIFY(m_agent->startService());
        QVERIFY(m_agent->waitForState(SERVICE_RUNNING));
        QVERIFY(m_agent->waitForLog("service binding ok!"));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
        QVERIFY(socket.waitForConnected(10000));
        socket.write(CCommandFrame::encode("SWAPLETFILE:BramixClient:", payload(50000)).left(20000));
        QVERIFY(socket.waitForBytesWritten(5000));
        QVERIFY(CTestEnvironment::waitFor([&] { return !m_agent->updateFiles().isEmpty(); }));
        QVERIFY(m_agent->control(SERVICE_CONTROL_STOP));
        QVERIFY(m_agent->waitForState(SERVICE_STOPPED));
        QCOMPARE(m_agent->updateFiles(), QStringList());
        QVERIFY(!QFile::exists(m_agent->swapletArgsPath()));
    }

    // The server's answer to the update check and the console's push arrive at once, with the same
    // file name: the push that completes began first, the other one began while it was under way
    // and is then still under way or cut. The file handed over is always the whole one, still there
    // after the agent has ended, and nothing of the other push is left.
    void twoPushesOfOneNameAtOnce_data()
    {
        QTest::addColumn<bool>("serverFirst"); // the road that completes
        QTest::addColumn<bool>("otherClosed"); // the other road is cut by its peer, not left under way
        QTest::newRow("console completes, server still pushing") << false << false;
        QTest::newRow("server completes, console still pushing") << true << false;
        QTest::newRow("console completes, server cut") << false << true;
        QTest::newRow("server completes, console cut") << true << true;
    }

    void twoPushesOfOneNameAtOnce()
    {
        QFETCH(bool, serverFirst);
        QFETCH(bool, otherClosed);
        CFakeServer server;
        server.setHoldUpdate(true);
        QVERIFY(server.listen());
        QVERIFY(start(CAgentFixture::setDocument(kUuid, "127.0.0.1")));
        QVERIFY(server.waitForText("update:"));
        QTcpSocket *fromServer = server.connectionWith("update:")->socket;
        QTcpSocket fromConsole;
        fromConsole.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
        QVERIFY(fromConsole.waitForConnected(10000));

        const QByteArray serverFile = payload(300000) + "server";
        const QByteArray consoleFile = payload(200000) + "console";
        const QByteArray serverFrame = CConsole::wholePush({"BramixClient"}, {serverFile});
        const QByteArray consoleFrame = CConsole::wholePush({"BramixClient"}, {consoleFile});
        QTcpSocket *whole = serverFirst ? fromServer : &fromConsole;
        QTcpSocket *other = serverFirst ? &fromConsole : fromServer;
        const QByteArray wholeFrame = serverFirst ? serverFrame : consoleFrame;
        const QByteArray otherFrame = serverFirst ? consoleFrame : serverFrame;
        auto send = [](QTcpSocket *socket, const QByteArray &bytes) {
            socket->write(bytes);
            return CTestEnvironment::waitFor([socket] { return socket->bytesToWrite() == 0; });
        };
        // Whatever stands in the directory for a push of the name, by size.
        auto sizes = [&] {
            QList<qint64> out;
            for (const QFileInfo &f : QDir(m_agent->dir()).entryInfoList({"BramixClient.temp*"}, QDir::Files))
                out << f.size();
            return out;
        };
        auto anyReached = [&](qint64 size) {
            for (qint64 s : sizes()) {
                if (s >= size)
                    return true;
            }
            return false;
        };
        // The first 100000 bytes of the push that completes, then 150000 of the other one.
        const int head = 6 + QByteArray("SWAPLETFILE:BramixClient:").size();
        QVERIFY(send(whole, wholeFrame.left(100000)));
        QVERIFY(CTestEnvironment::waitFor([&] { return anyReached(100000 - head); }));
        QVERIFY(send(other, otherFrame.left(150000)));
        QVERIFY(CTestEnvironment::waitFor([&] { return anyReached(150000 - head); }));
        if (otherClosed) {
            other->disconnectFromHost();
            QVERIFY(CTestEnvironment::waitFor([&] { return !anyReached(150000 - head); }));
        }
        QVERIFY(send(whole, wholeFrame.mid(100000)));
        whole->disconnectFromHost();

        QVERIFY(m_agent->waitForSwaplet());
        const QStringList arguments = m_agent->swapletArguments();
        QCOMPARE(arguments.size(), 1);
        QCOMPARE(m_agent->swapletCopy(), serverFirst ? serverFile : consoleFile);
        QVERIFY(m_agent->waitForExit());
        // What Swaplet is to put in place is still the whole file; nothing else is left.
        QCOMPARE(CTestEnvironment::readFile(arguments.first()), serverFirst ? serverFile : consoleFile);
        QCOMPARE(sizes(), QList<qint64> {(serverFirst ? serverFile : consoleFile).size()});
        m_agent->releaseSwaplet();
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestAgentListener test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_agentlistener.moc"
