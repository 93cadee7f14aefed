#include "canswerbudget.h"
#include "cscananswer.h"
#include "cstoretestrun.h"
#include "ctempspace.h"
#include "ctestenvironment.h"
#include "ctestmemory.h"
#include "ctestmount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

// The answer a probe keeps as its bytes arrive: admitted whole, then fed in pieces of every size: the
// text it gives, where it is kept and how much of the store's file system it takes, what it holds, its
// identity part, and the frames it refuses.
class TestScanAnswer : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_temp;
    QByteArray m_savedTmpdir;

    enum Temp { Usable, Missing, Full };

    // A serialised string: its byte count, then its UTF-16 big-endian units.
    static QByteArray serialised(const QString &text, quint32 length)
    {
        QByteArray out(4, '\0');
        qToBigEndian(length, out.data());
        for (QChar c : text) {
            out.append(char(c.unicode() >> 8));
            out.append(char(c.unicode() & 0xff));
        }
        return out;
    }
    static QByteArray serialised(const QString &text) { return serialised(text, quint32(text.size() * 2)); }

    static QString identity() { return "UUID:{3f2504e0-4f89-11d3-9a0c-0305e82c3301}|PC7(198.51.100.7)|2.1.20090713-1"; }

    // An identity part of exactly units characters (its host name padded).
    static QString identityOf(qsizetype units)
    {
        const QString before = "UUID:{3f2504e0-4f89-11d3-9a0c-0305e82c3301}|PC";
        const QString after = "(198.51.100.7)|2.1.20090713-1";
        return before + QString(units - before.size() - after.size(), 'x') + after;
    }

    // Units of every kind: ASCII, Latin-1, CJK, a surrogate pair, a zero low byte, the separators.
    static QString mixed(qsizetype units)
    {
        const QString pattern = QString::fromUtf8("a\xc3\xa9\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80\xe4\x80\x80"
                                                  "\xc4\x80\n$^");
        QString out = identity() + "^Software:";
        while (out.size() < units)
            out += pattern;
        out.truncate(units);
        return out;
    }

    // Takes the string of body (its count, then its units) as a probe does: room for each piece of at
    // most chunk bytes, then the piece, never more than asked for. step, when given, runs after each.
    static void take(CScanAnswer &answer, const QByteArray &body, qint64 announced, int chunk,
        const std::function<void()> &step = {})
    {
        if (answer.begin(announced, body.constData()) != CScanAnswer::NeedMore)
            return;
        answer.join();
        qint64 at = 4;
        while (answer.status() == CScanAnswer::NeedMore) {
            const qint64 wanted = answer.bytesWanted();
            QVERIFY(wanted > 0 && at + wanted <= announced);
            const qint64 n = qMin<qint64>(qMin<qint64>(chunk, wanted), body.size() - at);
            QVERIFY(n > 0);
            QCOMPARE(int(answer.take(n, QDeadlineTimer(10000))), int(CAnswerBudget::Taken));
            if (answer.status() != CScanAnswer::NeedMore)
                break;
            answer.feed(body.constData() + at, n);
            at += n;
            if (step)
                step();
        }
        // What follows the string in the body is never asked for.
        if (answer.status() == CScanAnswer::Complete)
            QCOMPARE(at, 4 + qint64(answer.size()) * 2);
    }

    // Bytes used on the file system of path.
    static qint64 usedBytes(const QString &path)
    {
        struct statvfs fs;
        if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
            return -1;
        return qint64(fs.f_blocks - fs.f_bfree) * qint64(fs.f_frsize);
    }

    static QStringList entries(const QString &dir)
    {
        return QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    // The unlinked files this process holds open in the directories answers may be kept in: the
    // process also holds what it inherited (a ctest's log, when another runs in the same build tree).
    QList<CTestMemory::DeletedFile> heldFiles() const
    {
        const QStringList dirs {QDir(m_temp.path()).canonicalPath(), QDir(CStoreTestRun::appDir()).canonicalPath()};
        QList<CTestMemory::DeletedFile> ours;
        for (const CTestMemory::DeletedFile &file : CTestMemory::deletedFiles(QCoreApplication::applicationPid())) {
            const QString dir = QFileInfo(file.path).path();
            const bool inOurs = std::any_of(dirs.cbegin(), dirs.cend(),
                [&](const QString &d) { return dir == d || dir.startsWith(d + QLatin1Char('/')); });
            if (inOurs)
                ours.append(file);
        }
        return ours;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        m_savedTmpdir = qgetenv("TMPDIR");
    }

    void init()
    {
        // The files go where the test can see them (the system's temporary directory, read anew at
        // each use).
        QVERIFY(QDir(m_temp.path()).mkpath("tmp"));
        qputenv("TMPDIR", QFile::encodeName(m_temp.filePath("tmp")));
    }

    void cleanup() { qputenv("TMPDIR", m_savedTmpdir); }

    void feed_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("announced"); // bytes of the body the frame announces
        QTest::addColumn<int>("chunk"); // bytes fed at a time at most
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inFile");

        const QString small = mixed(3000);
        const QByteArray smallBody = serialised(small);
        QTest::newRow("small, at once") << smallBody << qint64(smallBody.size()) << int(smallBody.size())
                                        << int(CScanAnswer::Complete) << small << false;
        QTest::newRow("small, a byte at a time")
            << smallBody << qint64(smallBody.size()) << 1 << int(CScanAnswer::Complete) << small << false;
        QTest::newRow("small, three bytes at a time")
            << smallBody << qint64(smallBody.size()) << 3 << int(CScanAnswer::Complete) << small << false;
        const QString large = mixed(100000);
        const QByteArray largeBody = serialised(large);
        QTest::newRow("large, in 16 KiB")
            << largeBody << qint64(largeBody.size()) << 16384 << int(CScanAnswer::Complete) << large << true;
        QTest::newRow("large, in odd pieces")
            << largeBody << qint64(largeBody.size()) << 4097 << int(CScanAnswer::Complete) << large << true;
        QTest::newRow("large, seven bytes at a time")
            << largeBody << qint64(largeBody.size()) << 7 << int(CScanAnswer::Complete) << large << true;
        // The switch between memory and a file.
        const QString limit = mixed(CScanAnswer::MemoryBytes / 2);
        QTest::newRow("64 KiB, in memory") << serialised(limit) << qint64(limit.size() * 2 + 4) << 5000
                                           << int(CScanAnswer::Complete) << limit << false;
        const QString beyond = mixed(CScanAnswer::MemoryBytes / 2 + 1);
        QTest::newRow("a unit over 64 KiB, in a file") << serialised(beyond) << qint64(beyond.size() * 2 + 4) << 5000
                                                       << int(CScanAnswer::Complete) << beyond << true;
        QTest::newRow("null string") << serialised(QString(), 0xFFFFFFFFu) << qint64(4) << 4
                                     << int(CScanAnswer::Complete) << QString() << false;
        QTest::newRow("empty string") << serialised(QString()) << qint64(4) << 4 << int(CScanAnswer::Complete)
                                      << QString() << false;
        QTest::newRow("odd length") << serialised("ab", 3) << qint64(8) << 8 << int(CScanAnswer::Invalid) << QString()
                                    << false;
        QTest::newRow("length beyond the frame") << serialised(small) << qint64(smallBody.size() - 2) << 512
                                                 << int(CScanAnswer::Invalid) << QString() << false;
        QTest::newRow("length beyond a large frame") << serialised(large) << qint64(largeBody.size() - 1) << 512
                                                     << int(CScanAnswer::Invalid) << QString() << false;
        QTest::newRow("length short of the frame") << smallBody + QByteArray(100, 'x') << qint64(smallBody.size() + 100)
                                                   << 512 << int(CScanAnswer::Complete) << small << false;
        QTest::newRow("frame too short for a length")
            << QByteArray(3, '\0') << qint64(3) << 3 << int(CScanAnswer::Invalid) << QString() << false;
    }
    void feed()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, announced);
        QFETCH(int, chunk);
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(bool, inFile);
        CAnswerBudget budget(qint64(16) * 1024 * 1024);
        {
            CScanAnswer answer(budget);
            take(answer, body, announced, chunk);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(int(answer.status()), status);
            if (status != CScanAnswer::Complete)
                return;
            QVERIFY(answer.finish());
            QCOMPARE(answer.text(), text);
            QCOMPARE(answer.isInFile(), inFile);
            QCOMPARE(heldFiles().size(), inFile ? 1 : 0);
            // The whole string holds its room, in memory or in a file; the file has no name.
            QCOMPARE(budget.held(), qint64(text.size()) * 2);
            QCOMPARE(entries(m_temp.filePath("tmp")), QStringList());
        }
        QCOMPARE(budget.held(), 0);
        QCOMPARE(heldFiles().size(), 0);
    }

    // The identity part must lie within the answer's first 4,096 units: one of exactly 4,096 is found,
    // followed by "^" or by nothing, however the units arrive; one unit more is not.
    void identityPart_data()
    {
        QTest::addColumn<int>("units"); // of the identity part
        QTest::addColumn<QString>("tail"); // what follows it
        QTest::addColumn<int>("chunk");
        QTest::addColumn<bool>("found");

        const QString rows = "^CPU:Name=Fake CPU\n^Software:" + QString(40000, 'r');
        QTest::newRow("4,095, then ^") << 4095 << rows << 16384 << true;
        QTest::newRow("4,096, then ^") << 4096 << rows << 16384 << true;
        QTest::newRow("4,096, then ^, a byte at a time") << 4096 << rows << 1 << true;
        QTest::newRow("4,096, then ^ in the next piece") << 4096 << rows << 8192 << true;
        QTest::newRow("4,096, then ^ alone") << 4096 << "^" << 9000 << true;
        QTest::newRow("4,097, then ^") << 4097 << rows << 16384 << false;
        QTest::newRow("4,098, then ^") << 4098 << rows << 16384 << false;
        QTest::newRow("4,096, nothing after") << 4096 << "" << 16384 << true;
        QTest::newRow("4,097, nothing after") << 4097 << "" << 16384 << false;
        QTest::newRow("4,096, then no ^ at all") << 4096 << QString(40000, 'r') << 16384 << false;
        QTest::newRow("short") << 80 << rows << 16384 << true;
    }
    void identityPart()
    {
        QFETCH(int, units);
        QFETCH(QString, tail);
        QFETCH(int, chunk);
        QFETCH(bool, found);
        const QString part = identityOf(units);
        QCOMPARE(part.size(), units);
        const QByteArray body = serialised(part + tail);
        CAnswerBudget budget(qint64(16) * 1024 * 1024);
        CScanAnswer answer(budget);
        take(answer, body, body.size(), chunk);
        QCOMPARE(int(answer.status()), int(CScanAnswer::Complete));
        QVERIFY(answer.finish());
        if (found)
            QCOMPARE(answer.identityPart(), QStringView(part));
        else
            QVERIFY2(answer.identityPart().isNull(), qPrintable(QString::number(answer.identityPart().size())));
    }

    // Where an answer over 64 KiB is kept: beside the store's files, whatever the temporary directory
    // is (usable, missing, or a full tmpfs); nothing left behind, and the text whole. Before, it went
    // to the temporary directory, and a small tmpfs there lost honest answers.
    void places_data()
    {
        QTest::addColumn<int>("temp");
        QTest::newRow("temporary directory usable") << int(Usable);
        QTest::newRow("TMPDIR missing") << int(Missing);
        QTest::newRow("temporary directory full") << int(Full);
    }
    void places()
    {
        QFETCH(int, temp);
        CTestMount mounts;
        QString tmp = m_temp.filePath("tmp");
        const QString own = QDir(CStoreTestRun::appDir()).canonicalPath();
        if (temp == Missing)
            tmp = m_temp.filePath("missing");
        if (temp == Full) {
            BRAMIX_MOUNT_GUARD();
            QVERIFY(mounts.tmpfs(tmp, 256 * 1024));
        }
        qputenv("TMPDIR", QFile::encodeName(tmp));
        const QStringList ownBefore = entries(own);

        const QString text = mixed(512 * 1024); // 1 MiB, beyond the full directory's room
        const QByteArray body = serialised(text);
        CAnswerBudget budget(qint64(16) * 1024 * 1024);
        {
            CScanAnswer answer(budget);
            take(answer, body, body.size(), 16384);
            QCOMPARE(int(answer.status()), int(CScanAnswer::Complete));
            QVERIFY(answer.finish());
            QVERIFY(answer.text() == text);
            QCOMPARE(budget.held(), qint64(body.size() - 4));
            QVERIFY(answer.isInFile());
            const QList<CTestMemory::DeletedFile> held = heldFiles();
            QCOMPARE(held.size(), 1);
            QCOMPARE(QFileInfo(held.first().path).path(), own);
            QVERIFY2(held.first().bytes >= body.size() - 4, qPrintable(QString::number(held.first().bytes)));
        }
        QCOMPARE(budget.held(), 0);
        QCOMPARE(heldFiles().size(), 0);
        QCOMPARE(entries(own), ownBefore);
    }

    // The store's file system is shared with the client files: the answers under way claim at most a
    // share of half of what would be free without them, left to them and their fills. An answer within
    // it is kept, and its file takes at most half of the file system; a larger one waits for room.
    void shareOfTheStoresFileSystem_data()
    {
        QTest::addColumn<int>("answerKiB");
        QTest::addColumn<bool>("kept");

        QTest::newRow("within the share") << 512 << true;
        QTest::newRow("beyond the share") << 2048 << false;
    }
    void shareOfTheStoresFileSystem()
    {
        QFETCH(int, answerKiB);
        QFETCH(bool, kept);
        BRAMIX_MOUNT_GUARD();
        CTestMount mounts;
        const qint64 size = 8 * 1024 * 1024;
        QVERIFY(mounts.tmpfs(CStoreTestRun::appDir(), size));
        const qint64 room = CTempSpace::scan().room();
        QVERIFY2(
            room > 0 && room <= size / 2 / (1 + CTempSpace::FillBytesPerAnswerByte), qPrintable(QString::number(room)));
        const qint64 before = usedBytes(CStoreTestRun::appDir());
        qint64 mostUsed = 0;

        const QString text = mixed(answerKiB * 512);
        const QByteArray body = serialised(text);
        {
            CScanAnswer answer;
            if (kept) {
                take(answer, body, body.size(), 16384,
                    [&] { mostUsed = qMax(mostUsed, usedBytes(CStoreTestRun::appDir()) - before); });
                QCOMPARE(int(answer.status()), int(CScanAnswer::Complete));
                QVERIFY(answer.finish());
                QVERIFY(answer.text() == text);
                QVERIFY(answer.isInFile());
            } else {
                QCOMPARE(int(answer.begin(body.size(), body.constData())), int(CScanAnswer::NeedMore));
                answer.join();
                QCOMPARE(int(answer.take(16384, QDeadlineTimer(300))), int(CAnswerBudget::TimedOut));
                QVERIFY(!answer.isInFile());
            }
        }
        qInfo("most used %lld KiB of %lld KiB", mostUsed / 1024, size / 1024);
        QVERIFY2(mostUsed <= size / 2, qPrintable(QString::number(mostUsed)));
        QCOMPARE(heldFiles().size(), 0);
        QCOMPARE(CAnswerBudget::scan().held(), 0);
    }

    // No room before the deadline, more than the whole budget, or asked to stop: nothing is taken and
    // the answer still wants its bytes.
    void noRoom_data()
    {
        QTest::addColumn<qint64>("capacity");
        QTest::addColumn<qint64>("heldByOthers");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<int>("wait");
        QTest::addColumn<int>("minMs"); // the least it waits

        const qint64 answer = 60 * 1024;
        QTest::newRow("deadline passes") << 2 * answer << answer + 1 << false << int(CAnswerBudget::TimedOut) << 250;
        QTest::newRow("larger than the budget")
            << answer - 2 << qint64(0) << false << int(CAnswerBudget::TooLarge) << 0;
        QTest::newRow("stopped") << 2 * answer << answer + 1 << true << int(CAnswerBudget::Stopped) << 0;
    }
    void noRoom()
    {
        QFETCH(qint64, capacity);
        QFETCH(qint64, heldByOthers);
        QFETCH(bool, stop);
        QFETCH(int, wait);
        QFETCH(int, minMs);
        CAnswerBudget budget(capacity);
        QVERIFY(budget.tryTake(heldByOthers));
        const QByteArray body = serialised(mixed(30 * 1024));
        CScanAnswer answer(budget);
        QCOMPARE(int(answer.begin(body.size(), body.constData())), int(CScanAnswer::NeedMore));
        answer.join();
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(int(answer.take(16384, QDeadlineTimer(300), [stop] { return stop; })), wait);
        QVERIFY2(timer.elapsed() >= minMs, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(int(answer.status()), int(CScanAnswer::NeedMore));
        QCOMPARE(answer.bytesTaken(), 0);
        QCOMPARE(budget.held(), heldByOthers);
        QCOMPARE(budget.waiting(), 0);
        QCOMPARE(heldFiles().size(), 0);
    }
};

BRAMIX_STORE_TEST_MAIN(TestScanAnswer)
#include "tst_scananswer.moc"
