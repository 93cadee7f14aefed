// The update check in this process, against a test server on the server port: the request's bytes,
// and the server's file push stored as the update file and handed to (a stub) Swaplet.

#include "cagentfixture.h"
#include "ccommandframe.h"
#include "cfailedupdate.h"
#include "cfakeserver.h"
#include "cmessages.h"
#include "crelocatedrun.h"
#include "cswaplet.h"
#include "cupdate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QScopeGuard>
#include <QtTest>

namespace {

// Every file the tests touch (set.xml, the update files, the failure record and Swaplet itself) is
// resolved against the test executable's own directory.
QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString setPath()
{
    return appDir() + QStringLiteral("/set.xml");
}

// Writes each UTF-16 code unit as two bytes, high byte first, so 'u' (0x0075) gives 0x00 0x75.
// Iterating a QString yields code units, so a character outside the BMP comes out as two surrogate
// units, four bytes.
QByteArray utf16be(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

// Emits the low `width` bytes of value, most significant first, and drops anything above them;
// value 0x1234 with width 4 gives 00 00 12 34, and with width 1 gives only 34.
QByteArray bigEndian(quint64 value, int width)
{
    QByteArray out;
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// The client address as this test works it out: the first non-IPv6 address other than 127.0.0.1,
// else the last one listed.
QString address()
{
    QString a = "127.0.0.1";
    for (const QHostAddress &h : QNetworkInterface::allAddresses()) {
        a = h.toString();
        if (h.protocol() != QAbstractSocket::IPv6Protocol && a != "127.0.0.1")
            break;
    }
    return a;
}

// Writes each piece on its own, flushing and waiting up to a second, then turns the event loop so
// the update check in this same process can read that piece before the next one arrives. It stops
// early once the peer has closed, so the remaining pieces are dropped rather than written to a
// dead socket.
void feed(QTcpSocket *socket, const QList<QByteArray> &pieces)
{
    for (const QByteArray &piece : pieces) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->write(piece);
        socket->flush();
        socket->waitForBytesWritten(1000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
}

// Splits at absolute offsets, which must ascend; 10 bytes cut at {2, 5} give [0,2), [2,5) and
// [5,10). An empty list gives the whole array as one piece, and an offset past the end gives empty
// pieces.
QList<QByteArray> cut(const QByteArray &bytes, const QList<int> &at)
{
    QList<QByteArray> out;
    int from = 0;
    for (int p : at) {
        out << bytes.mid(from, p - from);
        from = p;
    }
    out << bytes.mid(from);
    return out;
}

} // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private:
    CTestEnvironment m_env;

    // Writes set.xml with the UUID "{u}" and the given server element; the update check reads its
    // server address from this file.
    bool writeSet(const QString &server)
    {
        return CTestEnvironment::writeFile(setPath(), CAgentFixture::setDocument("{u}", server));
    }

private slots:
    // Leftover "*.temp*" files from an earlier test would make the later "no temp file appears"
    // checks fail, so they are removed before each test.
    void init()
    {
        QDir dir(appDir());
        for (const QString &name : dir.entryList({"*.temp*"}, QDir::Files))
            dir.remove(name);
        // Each test's objects hand over anew.
        CSwaplet::resetHandOver();
    }

    // checkUpdate returns 0 before the server has seen anything, so the request is waited for
    // separately.
    void requestBytes()
    {
        QVERIFY(writeSet("127.0.0.1"));
        CFakeServer server;
        QVERIFY(server.listen());
        CUpdate update;
        QCOMPARE(update.checkUpdate(), 0);
        QVERIFY(server.waitForText("update:", 15000));
        const QString text = "update:2.1.20090713:2:" + QHostInfo::localHostName() + "(" + address() + ")";
        // The request frame is a 2-byte length of 4 plus the text bytes, a 4-byte length of the
        // text bytes, then the UTF-16BE text; a 30-character text gives 00 40, 00 00 00 3C, then
        // 60 bytes.
        const QByteArray expected = bigEndian(4 + 2 * text.size(), 2) + bigEndian(2 * text.size(), 4) + utf16be(text);
        QCOMPARE(server.connectionWith("update:")->bytes, expected);
        // Unanswered, the server closes: nothing more happens.
        server.connectionWith("update:")->socket->disconnectFromHost();
        // No answer and a closed connection must leave no update file behind within 300 ms.
        QVERIFY(!CTestEnvironment::waitFor([&] { return QDir(appDir()).entryList({"*.temp*"}).size() > 0; }, 300));
    }

    void emptyServerAddressMakesNoConnection()
    {
        QVERIFY(writeSet(""));
        CFakeServer server;
        QVERIFY(server.listen());
        CUpdate update;
        QCOMPARE(update.checkUpdate(), 0);
        // An empty server address still gives 0 from checkUpdate but opens no connection.
        QVERIFY(!CTestEnvironment::waitFor([&] { return server.connectionCount() > 0; }, 500));
    }

    void unreadableSetThrowsBeforeConnecting()
    {
        // The root element is never closed, so parsing fails and checkUpdate throws a C string
        // before it connects.
        QVERIFY(CTestEnvironment::writeFile(setPath(), "<set><server>127.0.0.1</server>"));
        CFakeServer server;
        QVERIFY(server.listen());
        CUpdate update;
        QString text;
        try {
            update.checkUpdate();
        } catch (const char *t) {
            text = t;
        }
        QCOMPARE(text, "Xml file format error in CSet::init");
        QVERIFY(!CTestEnvironment::waitFor([&] { return server.connectionCount() > 0; }, 300));
    }

    // Offsets cut the two frames written back to back. The first frame is a 4-byte total, a 2-byte
    // header length, the 25-byte header and 3000 payload bytes (3031 bytes), so 2 falls in the
    // total, 5 in the header length, 12 in the header and 40 in the payload. Cutting at 1 through
    // 3035 splits every byte of the first frame and the first four bytes of the second, whose 34
    // bytes end at 3065.
    void pushIsHandedToSwaplet_data()
    {
        QTest::addColumn<QList<int>>("cuts");
        QTest::newRow("one piece") << QList<int>();
        QTest::newRow("inside the total") << QList<int> {2};
        QTest::newRow("inside the header length") << QList<int> {5};
        QTest::newRow("inside the header") << QList<int> {4, 6, 12};
        QTest::newRow("inside the payload") << QList<int> {40, 41, 500, 3000};
        QList<int> every;
        for (int i = 1; i < 3000 + 36; ++i)
            every << i;
        QTest::newRow("byte by byte") << every;
    }

    void pushIsHandedToSwaplet()
    {
        QFETCH(QList<int>, cuts);
        QVERIFY(writeSet("127.0.0.1"));
        CAgentFixture stub(appDir());
        QVERIFY(stub.isValid());
        CFakeServer server;
        server.setHoldUpdate(true);
        QVERIFY(server.listen());
        CUpdate update;
        update.checkUpdate();
        QVERIFY(server.waitForText("update:", 15000));

        QByteArray payload;
        // The byte values vary, so a dropped, doubled or shifted byte changes the comparison.
        for (int i = 0; i < 3000; ++i)
            payload.append(char(i * 7));
        const QByteArray first = CCommandFrame::encode("SWAPLETFILE:BramixClient:", payload);
        // 25 is the header "SWAPLETFILE:BramixClient:", and 6 is the two length fields.
        QCOMPARE(first.size(), 3000 + 25 + 6);
        // A second file follows on the same connection; the server then ends it.
        const QByteArray second = CCommandFrame::encode("SWAPLETFILE:other.bin:", "second");
        QTcpSocket *socket = server.connectionWith("update:")->socket;
        feed(socket, cut(first + second, cuts));
        // Nothing is handed over before the closing mark.
        QVERIFY(!CTestEnvironment::waitFor([&] { return QFile::exists(stub.swapletArgsPath()); }, 200));
        // The closing frame lists both pushed files with their contents; only after it, and the
        // server's close, is Swaplet expected to start.
        feed(socket,
            {CMessages::pushEndFrame(
                {CMessages::pushedFile("BramixClient", payload), CMessages::pushedFile("other.bin", "second")})});
        socket->disconnectFromHost();

        // The arguments follow the push order, and Swaplet runs in the application directory; the
        // first update file still holds the whole payload after the hand-over.
        QVERIFY(stub.waitForSwaplet());
        const QStringList arguments = stub.swapletArguments();
        QCOMPARE(arguments.size(), 2);
        QVERIFY2(stub.isUpdateFileOf(arguments.at(0), "BramixClient"), qPrintable(arguments.at(0)));
        QVERIFY2(stub.isUpdateFileOf(arguments.at(1), "other.bin"), qPrintable(arguments.at(1)));
        QCOMPARE(stub.swapletCopy(1), payload);
        QCOMPARE(stub.swapletCopy(2), QByteArray("second"));
        QCOMPARE(stub.swapletWorkingDir(), appDir());
        QCOMPARE(CTestEnvironment::readFile(arguments.at(0)), payload);
        stub.releaseSwaplet();
    }

    // Rows: a command frame without a payload, an unknown command, and the push command in lower
    // case, so matching the command name is case-sensitive.
    void framesOtherThanAPushAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("identity request") << CCommandFrame::encodeCommand("getUUID:10.0.0.1");
        QTest::newRow("unknown command") << CCommandFrame::encode("SWAPLETLIST:a:", "xyz");
        QTest::newRow("letter case") << CCommandFrame::encode("swapletfile:a:", "xyz");
    }

    void framesOtherThanAPushAreIgnored()
    {
        QFETCH(QByteArray, frame);
        QVERIFY(writeSet("127.0.0.1"));
        CAgentFixture stub(appDir());
        CFakeServer server;
        server.setHoldUpdate(true);
        QVERIFY(server.listen());
        CUpdate update;
        update.checkUpdate();
        QVERIFY(server.waitForText("update:", 15000));
        // Nothing more is read after an ignored frame, a push behind it included.
        feed(server.connectionWith("update:")->socket, {frame + CCommandFrame::encode("SWAPLETFILE:a:", "x")});
        QVERIFY(!CTestEnvironment::waitFor([&] { return QDir(appDir()).entryList({"*.temp*"}).size() > 0; }, 500));
        QVERIFY(!QFile::exists(stub.swapletArgsPath()));
    }

    // The name field is missing, empty, "." or "..", or holds a slash or backslash. The last two
    // rows are built by hand with the 14-byte header: one has a total of 16, the other a total
    // just under 0x7FFFFFFF.
    void refusedPushes_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("no name field") << CCommandFrame::encode("SWAPLETFILE", "xyz");
        QTest::newRow("empty name") << CCommandFrame::encode("SWAPLETFILE::", "xyz");
        QTest::newRow("dot") << CCommandFrame::encode("SWAPLETFILE:.:", "xyz");
        QTest::newRow("dot dot") << CCommandFrame::encode("SWAPLETFILE:..:", "xyz");
        QTest::newRow("slash") << CCommandFrame::encode("SWAPLETFILE:../x:", "xyz");
        QTest::newRow("backslash") << CCommandFrame::encode("SWAPLETFILE:..\\x:", "xyz");
        const QByteArray header = "SWAPLETFILE:a:";
        QTest::newRow("total below the head")
            << bigEndian(header.size() + 2, 4) + bigEndian(header.size(), 2) + header + "xyz";
        QTest::newRow("payload beyond 1 GiB")
            << bigEndian(0x7FFFFFF0, 4) + bigEndian(header.size(), 2) + header + "xyz";
    }

    void refusedPushes()
    {
        QFETCH(QByteArray, frame);
        QVERIFY(writeSet("127.0.0.1"));
        CAgentFixture stub(appDir());
        CFakeServer server;
        server.setHoldUpdate(true);
        QVERIFY(server.listen());
        CUpdate update;
        update.checkUpdate();
        QVERIFY(server.waitForText("update:", 15000));
        QTcpSocket *socket = server.connectionWith("update:")->socket;
        feed(socket, {frame});
        // Refused: the connection is closed, nothing written, no hand-over.
        QVERIFY(CTestEnvironment::waitFor([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
        QCOMPARE(QDir(appDir()).entryList({"*.temp*"}), QStringList());
        QVERIFY(!QFile::exists(stub.swapletArgsPath()));
    }

    void interruptedPushIsDeleted()
    {
        QVERIFY(writeSet("127.0.0.1"));
        CAgentFixture stub(appDir());
        CFakeServer server;
        server.setHoldUpdate(true);
        QVERIFY(server.listen());
        CUpdate update;
        update.checkUpdate();
        QVERIFY(server.waitForText("update:", 15000));
        QTcpSocket *socket = server.connectionWith("update:")->socket;
        // Only 2000 of the 5000-byte frame's bytes are sent, so the payload is cut off partway.
        const QByteArray frame = CCommandFrame::encode("SWAPLETFILE:BramixClient:", QByteArray(5000, 'p'));
        feed(socket, {frame.left(2000)});
        // Exactly one update file with some bytes in it shows the payload is being written to disk
        // before the connection breaks.
        QVERIFY(CTestEnvironment::waitFor([&] {
            const QStringList files = stub.updateFiles();
            return files.size() == 1 && QFileInfo(appDir() + "/" + files.first()).size() > 0;
        }));
        socket->disconnectFromHost();
        // Once the server closes mid-payload, the partly written file has to disappear, and
        // Swaplet must not be started.
        QVERIFY(CTestEnvironment::waitFor([&] { return stub.updateFiles().isEmpty(); }));
        QVERIFY(!QFile::exists(stub.swapletArgsPath()));
    }

    // A whole push from the server is handed over unless it holds the set that failed and is waiting
    // out its back-off, or every file of it is in place already; when Swaplet cannot be started, the
    // update check ends, its files removed.
    void serverPushIsHandedOverOnlyWhenItCanBeInstalled_data()
    {
        QTest::addColumn<QString>("record"); // none, "same" or "other" set recorded as failed
        QTest::addColumn<qint64>("retryInMs"); // the record's back-off from now
        QTest::addColumn<int>("inPlace"); // how many of the two files are in place already
        QTest::addColumn<bool>("startable");
        QTest::addColumn<bool>("handedOver");
        // Back-offs are given in milliseconds relative to now; a negative value puts the retry
        // time in the past.
        const qint64 minutes = 60 * 1000;
        QTest::newRow("no record") << "" << qint64(0) << 0 << true << true;
        QTest::newRow("the same set within its back-off") << "same" << 10 * minutes << 0 << true << false;
        QTest::newRow("the same set, back-off passed") << "same" << -minutes << 0 << true << true;
        QTest::newRow("another set within its back-off") << "other" << 10 * minutes << 0 << true << true;
        QTest::newRow("every file in place") << "" << qint64(0) << 2 << true << false;
        QTest::newRow("one file in place") << "" << qint64(0) << 1 << true << true;
        QTest::newRow("Swaplet cannot be started") << "" << qint64(0) << 0 << false << false;
    }
    void serverPushIsHandedOverOnlyWhenItCanBeInstalled()
    {
        QFETCH(QString, record);
        QFETCH(qint64, retryInMs);
        QFETCH(int, inPlace);
        QFETCH(bool, startable);
        QFETCH(bool, handedOver);
        QVERIFY(writeSet("127.0.0.1"));
        CAgentFixture stub(appDir());
        QVERIFY(stub.isValid());
        const QStringList names {"gate-lib.bin", "gate-client.bin"};
        const QList<QByteArray> contents {QByteArray(70000, 'l'), QByteArray(3000, 'c')};
        const QString recordPath = CFailedUpdate::recordPath(appDir());
        QFile::remove(recordPath);
        for (const QString &name : names)
            QFile::remove(appDir() + "/" + name);
        // The guard also runs when a QVERIFY returns early, so the record, the placed files and
        // Swaplet's owner permissions (read, write, execute) are restored for the next row.
        auto cleanUp = qScopeGuard([&] {
            QFile::remove(recordPath);
            for (const QString &name : names)
                QFile::remove(appDir() + "/" + name);
            QFile::setPermissions(appDir() + "/Swaplet", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        // Each entry of the set is the file name, its size and the SHA-256 of its content,
        // matching what the server will push.
        QList<CFailedUpdate::File> set;
        for (int i = 0; i < names.size(); ++i) {
            set.append({names.at(i), contents.at(i).size(),
                QCryptographicHash::hash(contents.at(i), QCryptographicHash::Sha256)});
        }
        // For "other" the recorded identity is taken from a set whose last size is one larger, so
        // the record names a set other than the one pushed.
        if (record == "other")
            set.last().size += 1;
        if (!record.isEmpty()) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // The record is line-based: set identity, failure count, when it failed (a second
            // ago), when a retry is allowed (now plus retryInMs), a reason, and a logged flag.
            QVERIFY(CTestEnvironment::writeFile(recordPath,
                "set " + CFailedUpdate::identity(set) + "\nfailures 1\nwhen " + QByteArray::number(now - 1000)
                    + "\nretry " + QByteArray::number(now + retryInMs) + "\nwhy a test\nlogged 1\n"));
        }
        // Writes the first inPlace files with exactly the content that will be pushed, so they
        // already match the set.
        for (int i = 0; i < inPlace; ++i)
            QVERIFY(CTestEnvironment::writeFile(appDir() + "/" + names.at(i), contents.at(i)));
        // Removing the execute bit makes Swaplet impossible to start, which is the "cannot be
        // started" row.
        if (!startable)
            QVERIFY(QFile::setPermissions(appDir() + "/Swaplet", QFile::ReadOwner | QFile::WriteOwner));

        CFakeServer server;
        // Unlike setHoldUpdate, the server answers the update request by itself with both file
        // frames and the closing frame.
        server.setUpdateAnswer({CCommandFrame::encode("SWAPLETFILE:" + names.at(0).toLatin1() + ":", contents.at(0)),
            CCommandFrame::encode("SWAPLETFILE:" + names.at(1).toLatin1() + ":", contents.at(1)),
            CMessages::pushEndFrame({CMessages::pushedFile(names.at(0), contents.at(0)),
                CMessages::pushedFile(names.at(1), contents.at(1))})});
        QVERIFY(server.listen());
        CUpdate update;
        update.checkUpdate();
        if (handedOver) {
            QVERIFY(stub.waitForSwaplet());
            QCOMPARE(stub.swapletArguments().size(), 2);
            QVERIFY(CSwaplet::isHandedOver());
            stub.releaseSwaplet();
            return;
        }
        // The push came whole, then its files went: nothing is left and nothing was handed over.
        QVERIFY(server.waitForText("update:", 15000));
        // Waits 1500 ms for Swaplet to record its arguments; the not-handed-over rows pass only if
        // that never happens.
        QVERIFY(!CTestEnvironment::waitFor([&] { return QFile::exists(stub.swapletArgsPath()); }, 1500));
        QCOMPARE(stub.updateFiles(), QStringList());
        QVERIFY(!CSwaplet::isHandedOver());
        // Files placed before the check keep their content, so removing the pushed update files
        // did not touch them.
        for (int i = 0; i < inPlace; ++i)
            QCOMPARE(CTestEnvironment::readFile(appDir() + "/" + names.at(i)), contents.at(i));
    }

    // A push whose payload is empty still produces an update file, of size 0, and that file is
    // Swaplet's only argument.
    void emptyFileIsHandedOver()
    {
        QVERIFY(writeSet("127.0.0.1"));
        CAgentFixture stub(appDir());
        CFakeServer server;
        server.setUpdateAnswer({CCommandFrame::encode("SWAPLETFILE:Swaplet.new:", QByteArray()),
            CMessages::pushEndFrame({CMessages::pushedFile("Swaplet.new", QByteArray())})});
        QVERIFY(server.listen());
        CUpdate update;
        update.checkUpdate();
        QVERIFY(stub.waitForSwaplet());
        const QStringList arguments = stub.swapletArguments();
        QCOMPARE(arguments.size(), 1);
        QVERIFY2(stub.isUpdateFileOf(arguments.first(), "Swaplet.new"), qPrintable(arguments.first()));
        QVERIFY(QFile::exists(arguments.first()));
        QCOMPARE(QFileInfo(arguments.first()).size(), 0);
        stub.releaseSwaplet();
    }
};

int main(int argc, char **argv)
{
    // Relocation is given argc and argv before the application object and the test runner see
    // them.
    CRelocatedRun::relocate(argc, argv);
    QCoreApplication app(argc, argv);
    TestUpdateCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatecheck.moc"
