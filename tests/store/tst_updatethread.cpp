#include "cmessages.h"
#include "cpushcapture.h"
#include "cstoretestrun.h"
#include "cupdatethread.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The push's stall deadline in this test; the thread reads it when it is made.
const int kStallMs = 1500;

bool writeAt(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray pattern(qint64 size, int seed)
{
    QByteArray out(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 31 + seed) & 0xFF);
    return out;
}

// A connected pair as the server has it: the agent's socket and the server's socket of the accepted
// connection (without parent, as the server's worker makes it).
struct Connection
{
    QTcpServer server;
    QTcpSocket agent;
    QTcpSocket *worker = nullptr;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        agent.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!agent.waitForConnected(10000) || !server.waitForNewConnection(10000))
            return false;
        worker = server.nextPendingConnection();
        worker->setParent(nullptr);
        return true;
    }
    ~Connection() { delete worker; }
};

} // namespace

class TestUpdateThread : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    QString makeFile(const QString &name, const QByteArray &data)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        f.write(data);
        return path;
    }

private slots:
    void frames_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::newRow("empty file") << QList<qint64> {0};
        QTest::newRow("one piece") << QList<qint64> {8192};
        QTest::newRow("piece and a byte") << QList<qint64> {8193};
        QTest::newRow("two files") << QList<qint64> {10, 5};
        QTest::newRow("empty then full") << QList<qint64> {0, 3};
        QTest::newRow("large") << QList<qint64> {3 * 1024 * 1024 + 17};
    }

    void frames()
    {
        QFETCH(QList<qint64>, sizes);
        QStringList paths;
        QList<QByteArray> contents;
        for (int i = 0; i < sizes.size(); ++i) {
            contents.append(pattern(sizes.at(i), i));
            paths.append(makeFile(QString("update%1.exe").arg(i), contents.last()));
        }
        Connection c;
        QVERIFY(c.open());
        CUpdateThread thread(nullptr, c.worker, paths, "0");
        QSignalSpy ok(&thread, &CUpdateThread::updateOK);
        QSignalSpy failed(&thread, &CUpdateThread::updateConnectFailed);
        thread.start();
        QByteArray bytes;
        QVERIFY(CPushCapture::collect(&c.agent, &thread, &bytes));
        QCOMPARE(ok.count(), 1);
        QCOMPARE(ok.at(0).at(0).toString(), QString("0"));
        QCOMPARE(failed.count(), 0);
        // The given socket is handed back, disconnected, not deleted.
        QCOMPARE(c.worker->thread(), QThread::currentThread());
        QCOMPARE(c.worker->state(), QAbstractSocket::UnconnectedState);

        qint64 expected = 0;
        bool incomplete = true;
        const QList<CPushCapture::Frame> got = CPushCapture::frames(bytes, &incomplete);
        QVERIFY(!incomplete);
        // One frame per file, then the closing mark naming each with its size and digest.
        QCOMPARE(got.size(), sizes.size() + 1);
        QList<CMessages::PushedFile> marked;
        for (int i = 0; i < sizes.size(); ++i) {
            const QString header = QString("SWAPLETFILE:update%1.exe:").arg(i);
            QCOMPARE(got.at(i).fields, QStringList({"SWAPLETFILE", QString("update%1.exe").arg(i), ""}));
            QCOMPARE(int(got.at(i).headerLength), header.size());
            QCOMPARE(qint64(got.at(i).total), sizes.at(i) + header.size() + 6);
            QVERIFY(got.at(i).payload == contents.at(i));
            expected += 6 + header.size() + sizes.at(i);
            marked.append(CMessages::pushedFile(QString("update%1.exe").arg(i), contents.at(i)));
        }
        QCOMPARE(got.last().fields, QStringList({"SWAPLETEND", ""}));
        QCOMPARE(got.last().payload, CMessages::buildPushEnd(marked));
        expected += CMessages::pushEndFrame(marked).size();
        QCOMPARE(qint64(bytes.size()), expected);
    }

    // A published file rewritten while it goes out (an administrator copying a new build over it):
    // the push ends at that file without the closing mark, so the agent installs nothing, and the
    // failure names the file.
    void fileChangedWhileSent_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("truncated") << "truncate";
        QTest::newRow("rewritten in place, same size, part not sent yet") << "tail";
        QTest::newRow("rewritten in place, same size, part already sent") << "head";
    }
    void fileChangedWhileSent()
    {
        QFETCH(QString, change);
        const qint64 size = 32 * 1024 * 1024;
        const QString first = makeFile("first.so", pattern(4096, 1));
        const QString big = makeFile("changing.exe", pattern(size, 2));
        Connection c;
        QVERIFY(c.open());
        CUpdateThread thread(nullptr, c.worker, {first, big}, "0");
        QSignalSpy ok(&thread, &CUpdateThread::updateOK);
        QSignalSpy failed(&thread, &CUpdateThread::updateConnectFailed);
        thread.start();
        // The head of the big file has gone out: it is being sent, and the agent's buffers hold it up.
        QByteArray bytes;
        QElapsedTimer clock;
        clock.start();
        while (bytes.size() < 4096 + 100 && clock.elapsed() < 20000) {
            c.agent.waitForReadyRead(100);
            bytes += c.agent.readAll();
        }
        QVERIFY(bytes.size() > 4096 + 100);
        {
            QFile f(big);
            if (change == "truncate") {
                QVERIFY(f.resize(size / 2));
            } else {
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.seek(change == "tail" ? size - 10 : 0));
                QCOMPARE(f.write("0123456789"), 10);
            }
        }
        QVERIFY(CPushCapture::collect(&c.agent, &thread, &bytes));
        QCOMPARE(ok.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(thread.failure(), CUpdateThread::FileChanged);
        QCOMPARE(thread.failedFile(), big);
        for (const CPushCapture::Frame &frame : CPushCapture::frames(bytes))
            QVERIFY(frame.fields.value(0) != "SWAPLETEND");
    }

    void emptyListIsSuccess()
    {
        Connection c;
        QVERIFY(c.open());
        CUpdateThread thread(nullptr, c.worker, QStringList(), "0");
        QSignalSpy ok(&thread, &CUpdateThread::updateOK);
        QSignalSpy failed(&thread, &CUpdateThread::updateConnectFailed);
        thread.start();
        QByteArray bytes;
        QVERIFY(CPushCapture::collect(&c.agent, &thread, &bytes));
        QCOMPARE(ok.count(), 1);
        QCOMPARE(failed.count(), 0);
        QVERIFY(bytes.isEmpty());
    }

    void refusedFileSendsNothing_data()
    {
        QTest::addColumn<QString>("bad"); // the second file of three
        QTest::addColumn<int>("failure"); // CUpdateThread::Failure the push reports
        const int unreadable = CUpdateThread::FileUnreadable;
        const int name = CUpdateThread::NameNotSendable;
        QTest::newRow("missing") << "missing" << unreadable;
        QTest::newRow("directory") << "directory" << unreadable;
        QTest::newRow("pipe") << "pipe" << unreadable;
        QTest::newRow("colon in name") << "a:b.exe" << name;
        QTest::newRow("outside Latin-1") << QString::fromUtf8("\xe6\x9b\xb4\xe6\x96\xb0.exe") << name;
        QTest::newRow("backslash in name") << "a\\b.exe" << name;
        QTest::newRow("path ends in slash") << "slash" << name;
        QTest::newRow("control character in name") << QString("a") + QChar(0x01) + "b.exe" << name;
        QTest::newRow("line feed in name") << "a\nb.exe" << name;
        QTest::newRow("C1 control in name") << QString("a") + QChar(0x85) + "b.exe" << name;
        // The file system reads the name up to the NUL: the first file would go out under it.
        QTest::newRow("NUL in name") << "nul" << name;
    }

    void refusedFileSendsNothing()
    {
        QFETCH(QString, bad);
        QFETCH(int, failure);
        const QByteArray first = pattern(20000, 1);
        QString badPath;
        if (bad == "missing") {
            badPath = m_dir.filePath("gone.exe");
        } else if (bad == "pipe") {
            // Opening a pipe for reading waits for a writer: a push must never try.
            badPath = m_dir.filePath("pipe.exe");
            QVERIFY(::mkfifo(QFile::encodeName(badPath).constData(), 0600) == 0);
        } else if (bad == "directory") {
            badPath = m_dir.filePath("sub");
            QDir().mkpath(badPath);
        } else if (bad == "nul") {
            badPath = m_dir.filePath("first.exe") + QChar(0) + ".exe";
        } else if (bad == "slash") {
            badPath = m_dir.filePath("sub") + "/";
            QDir().mkpath(badPath);
        } else {
            badPath = makeFile(bad, pattern(100, 2));
            QVERIFY(QFile::exists(badPath));
        }
        const QStringList paths {makeFile("first.exe", first), badPath, makeFile("third.exe", pattern(10, 3))};
        Connection c;
        QVERIFY(c.open());
        CUpdateThread thread(nullptr, c.worker, paths, "0");
        QSignalSpy ok(&thread, &CUpdateThread::updateOK);
        QSignalSpy failed(&thread, &CUpdateThread::updateConnectFailed);
        thread.start();
        QByteArray bytes;
        QVERIFY(CPushCapture::collect(&c.agent, &thread, &bytes));
        QCOMPARE(ok.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QString("0"));
        QCOMPARE(int(thread.failure()), failure);
        QCOMPARE(thread.failedFile(), badPath);
        // The agent installs a connection's files as a whole and cannot tell a push ended between
        // two files from a complete one: the first file must not go out alone.
        QVERIFY(bytes.isEmpty());
    }

    void refusedFirstFileSendsNothing()
    {
        Connection c;
        QVERIFY(c.open());
        CUpdateThread thread(nullptr, c.worker, {m_dir.filePath("none.exe"), makeFile("ok.exe", "x")}, "0");
        QSignalSpy ok(&thread, &CUpdateThread::updateOK);
        QSignalSpy failed(&thread, &CUpdateThread::updateConnectFailed);
        thread.start();
        QByteArray bytes;
        QVERIFY(CPushCapture::collect(&c.agent, &thread, &bytes));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(ok.count(), 0);
        QVERIFY(bytes.isEmpty());
    }

    void interruptionEndsABlockedPush()
    {
        // The agent reads nothing: the socket buffers fill and the thread waits for them to drain.
        const QString big = makeFile("big.exe", pattern(48 * 1024 * 1024, 5));
        Connection c;
        QVERIFY(c.open());
        c.agent.setReadBufferSize(4096);
        CUpdateThread thread(nullptr, c.worker, {big}, "0");
        QSignalSpy ok(&thread, &CUpdateThread::updateOK);
        QSignalSpy failed(&thread, &CUpdateThread::updateConnectFailed);
        thread.start();
        QVERIFY(!thread.wait(300));
        thread.requestInterruption();
        QVERIFY(thread.wait(10000));
        QCOMPARE(ok.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(thread.failure(), CUpdateThread::Interrupted);
    }

    // A push ends as a failure once it has written nothing for the stall deadline, however long it
    // has run before; a client that keeps reading, however slowly, gets its whole file. The agent
    // reads straight from its socket, step bytes every pace ms, until it has taken stopAfter bytes.
    // The slow reader reads a quarter of the deadline apart (its whole file takes three deadlines), so
    // that on a loaded machine it may come three quarters of a deadline late and still be a reader.
    // Before, it read 0.6 s apart against 1.5 s, and at most what its socket's buffer held each time:
    // its file took 55 s of the test's 60, and it was cut on a loaded machine.
    void stallDeadline_data()
    {
        QTest::addColumn<qint64>("step");
        QTest::addColumn<int>("pace");
        QTest::addColumn<qint64>("stopAfter");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<bool>("delivered");
        const qint64 size = 12 * 1024 * 1024;
        QTest::newRow("never reads") << qint64(0) << 100 << qint64(0) << kStallMs << false;
        QTest::newRow("reads slowly, longer than the deadline")
            << qint64(1024 * 1024) << 1000 << size * 2 << 4000 << true;
        QTest::newRow("stops reading midway")
            << qint64(1024 * 1024) << 100 << qint64(2 * 1024 * 1024) << kStallMs << false;
    }

    void stallDeadline()
    {
        QFETCH(qint64, step);
        QFETCH(int, pace);
        QFETCH(qint64, stopAfter);
        QFETCH(int, stallMs);
        QFETCH(bool, delivered);
        // Far more than the socket buffers of both ends hold.
        const QByteArray data = pattern(12 * 1024 * 1024, 7);
        const QString big = makeFile("stall.exe", data);
        Connection c;
        QVERIFY(c.open());
        c.agent.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
        qputenv("BRAMIX_TEST_PUSH_STALL_MS", QByteArray::number(stallMs));
        CUpdateThread thread(nullptr, c.worker, {big}, "0");
        qunsetenv("BRAMIX_TEST_PUSH_STALL_MS");
        QSignalSpy ok(&thread, &CUpdateThread::updateOK);
        QSignalSpy failed(&thread, &CUpdateThread::updateConnectFailed);
        QSignalSpy stalled(&thread, &CUpdateThread::updateStalled);
        QElapsedTimer clock;
        clock.start();
        thread.start();
        const auto stop = qScopeGuard([&] {
            thread.requestInterruption();
            thread.wait();
        });
        QByteArray bytes;
        QElapsedTimer sinceRead;
        sinceRead.start();
        qint64 lastByte = 0; // when the agent last took a byte
        while (!thread.wait(20) && clock.elapsed() < 120000) {
            if (step == 0 || qint64(bytes.size()) >= stopAfter || sinceRead.elapsed() < pace)
                continue;
            sinceRead.restart();
            // step bytes, as the sender refills the socket's buffer, for at most 200 ms.
            QByteArray piece(step, '\0');
            qint64 got = 0;
            QElapsedTimer reading;
            reading.start();
            while (got < step && reading.elapsed() < 200) {
                const qint64 n
                    = ::recv(int(c.agent.socketDescriptor()), piece.data() + got, size_t(step - got), MSG_DONTWAIT);
                if (n > 0)
                    got += n;
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    break;
                else {
                    // Not through the socket object, which would take the bytes into its own buffer.
                    pollfd ready {int(c.agent.socketDescriptor()), POLLIN, 0};
                    ::poll(&ready, 1, 10);
                }
            }
            if (got > 0) {
                bytes.append(piece.constData(), got);
                lastByte = clock.elapsed();
            }
        }
        QVERIFY(thread.isFinished());
        const qint64 ended = clock.elapsed();
        if (delivered) {
            QVERIFY(CPushCapture::collect(&c.agent, &thread, &bytes));
            QCOMPARE(ok.count(), 1);
            QCOMPARE(failed.count(), 0);
            QVERIFY2(ended > stallMs, qPrintable(QString::number(ended)));
            const QList<CPushCapture::Frame> got = CPushCapture::frames(bytes);
            QCOMPARE(got.size(), 2);
            QVERIFY(got.at(0).payload == data);
            QCOMPARE(got.at(1).fields.value(0), QString("SWAPLETEND"));
            return;
        }
        QCOMPARE(ok.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QString("0"));
        QCOMPARE(thread.failure(), CUpdateThread::AgentNotReading);
        QCOMPARE(thread.failedFile(), big);
        QCOMPARE(stalled.count(), 1); // told once, well before the end
        QCOMPARE(stalled.at(0).at(0).toString(), QString("0"));
        // Ended by the deadline, counted from the last byte the socket took, not from the start.
        const qint64 idle = ended - lastByte;
        QVERIFY2(idle >= stallMs - 100 && idle < stallMs + 3000,
            qPrintable(QString("ended %1 ms after the agent's last read").arg(idle)));
        QVERIFY(qint64(bytes.size()) < qint64(data.size()));
        qInfo("push to an agent that %s: failed %lld ms after its last read (deadline %d ms)",
            step == 0 ? "never reads" : "stopped reading", idle, stallMs);
    }

    void peerGoneIsFailure()
    {
        const QString big = makeFile("big2.exe", pattern(48 * 1024 * 1024, 6));
        Connection c;
        QVERIFY(c.open());
        CUpdateThread thread(nullptr, c.worker, {big}, "0");
        QSignalSpy ok(&thread, &CUpdateThread::updateOK);
        QSignalSpy failed(&thread, &CUpdateThread::updateConnectFailed);
        thread.start();
        QVERIFY(c.agent.waitForReadyRead(10000));
        c.agent.abort();
        QVERIFY(thread.wait(30000));
        QCOMPARE(ok.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(thread.failure(), CUpdateThread::AgentClosed);
    }

    // What a caller opened before it recorded the update is what goes out, even when the file is
    // deleted before the push reads it.
    void openedFileDeletedBeforeThePush()
    {
        const QByteArray data = pattern(100000, 9);
        const QString path = makeFile("opened.exe", data);
        Connection c;
        QVERIFY(c.open());
        CUpdateThread thread(nullptr, c.worker, {path}, "0");
        QVERIFY(thread.openFiles().isEmpty());
        QVERIFY(QFile::remove(path));
        QSignalSpy ok(&thread, &CUpdateThread::updateOK);
        thread.start();
        QByteArray bytes;
        QVERIFY(CPushCapture::collect(&c.agent, &thread, &bytes));
        QCOMPARE(ok.count(), 1);
        const QList<CPushCapture::Frame> got = CPushCapture::frames(bytes);
        QCOMPARE(got.size(), 2);
        QVERIFY(got.at(0).payload == data);
        QCOMPARE(got.at(1).payload, CMessages::buildPushEnd({CMessages::pushedFile("opened.exe", data)}));
    }

    // Every file that cannot be pushed is named, with what is wrong with it, before anything is sent;
    // checkFile says the same of each one alone, and neither blocks on a pipe.
    void unreadableFileTakenForReadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("problem");
        QTest::newRow("regular") << "regular" << int(CUpdateThread::FileReadable);
        QTest::newRow("empty file") << "empty" << int(CUpdateThread::FileReadable);
        QTest::newRow("missing") << "missing" << int(CUpdateThread::FileMissing);
        QTest::newRow("directory") << "directory" << int(CUpdateThread::FileNotRegular);
        QTest::newRow("pipe") << "pipe" << int(CUpdateThread::FileNotRegular);
        QTest::newRow("dangling link") << "dangling" << int(CUpdateThread::FileMissing);
        QTest::newRow("link to a file") << "link" << int(CUpdateThread::FileReadable);
        QTest::newRow("colon in name") << "name" << int(CUpdateThread::FileNameNotSendable);
        if (::geteuid() != 0) // root opens whatever the mode says
            QTest::newRow("no permission") << "mode" << int(CUpdateThread::FileNotOpened);
    }
    void unreadableFileTakenForReadable()
    {
        QFETCH(QString, kind);
        QFETCH(int, problem);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString good = dir.filePath("good.exe");
        QVERIFY(writeAt(good, "good"));
        QString path = dir.filePath("tested.exe");
        if (kind == "regular" || kind == "mode")
            QVERIFY(writeAt(path, "bytes"));
        else if (kind == "empty")
            QVERIFY(writeAt(path, QByteArray()));
        else if (kind == "directory")
            QVERIFY(QDir().mkpath(path));
        else if (kind == "pipe")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        else if (kind == "dangling")
            QVERIFY(QFile::link(dir.filePath("nowhere"), path));
        else if (kind == "link")
            QVERIFY(QFile::link(good, path));
        else if (kind == "name")
            QVERIFY(writeAt(path = dir.filePath("a:b.exe"), "bytes"));
        if (kind == "mode")
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        QCOMPARE(int(CUpdateThread::checkFile(path)), problem);
        CUpdateThread thread(nullptr, nullptr, {good, path, good}, "0");
        const QList<QPair<int, CUpdateThread::FileProblem>> problems = thread.openFiles();
        if (problem == CUpdateThread::FileReadable) {
            QVERIFY(problems.isEmpty());
        } else {
            QCOMPARE(problems.size(), 1);
            QCOMPARE(problems.at(0).first, 1);
            QCOMPARE(int(problems.at(0).second), problem);
        }
    }

    void getFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("forward slashes") << "/srv/up/BramixClient.exe"
                                         << "BramixClient.exe";
        QTest::newRow("backslashes") << "C:\\up\\BramixClient.exe"
                                     << "BramixClient.exe";
        QTest::newRow("bare") << "BramixClient.exe"
                              << "BramixClient.exe";
        QTest::newRow("mixed, cut at last slash") << "C:\\a/b\\c.exe"
                                                  << "b\\c.exe";
    }

    void getFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        CUpdateThread thread(nullptr);
        QString out;
        QVERIFY(QMetaObject::invokeMethod(
            &thread, "getFileName", Qt::DirectConnection, Q_RETURN_ARG(QString, out), Q_ARG(QString, path)));
        QCOMPARE(out, name);
    }
};

BRAMIX_STORE_TEST_MAIN(TestUpdateThread)
#include "tst_updatethread.moc"
