#include "canswerbudget.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// One answer arriving as a probe takes it in, in a thread of its own: room for a first burst, then a
// piece every so often, waiting on its peer in between; it leaves once whole, or once told to yield.
class CPlayedAnswer
{
public:
    struct Script
    {
        qint64 claim = 0;
        qint64 burst = 0; // taken at once
        qint64 piece = 0; // then this much every everyMs (0: nothing more)
        int everyMs = 100;
        bool lastTry = false;
    };

    CPlayedAnswer(CAnswerBudget &budget, const Script &script)
        : m_budget(budget)
        , m_script(script)
    {
        m_holder = m_budget.join(script.claim, script.lastTry);
        m_thread.reset(QThread::create([this] { play(); }));
        m_thread->start();
    }
    ~CPlayedAnswer()
    {
        m_stop = true;
        m_thread->wait();
    }

    bool yielded() const { return m_yielded; }
    bool complete() const { return m_complete; }
    bool done() const { return m_thread->isFinished(); }
    CAnswerBudget::Holder *holder() const { return m_holder; }

private:
    void play()
    {
        const auto stop = [this] { return m_stop.load(); };
        qint64 rest = m_script.claim;
        qint64 next = m_script.burst;
        while (!m_stop && rest > 0 && next > 0) {
            m_budget.setWaitingOnPeer(m_holder, false);
            const CAnswerBudget::Wait wait = m_budget.take(m_holder, qMin(next, rest), QDeadlineTimer(60000), stop);
            if (wait != CAnswerBudget::Taken)
                break;
            rest -= qMin(next, rest);
            next = m_script.piece;
            m_budget.setWaitingOnPeer(m_holder, true);
            // The peer's next piece, looked for as a probe does, in slices.
            QElapsedTimer gap;
            gap.start();
            while (rest > 0 && !m_stop && !m_budget.toldToYield(m_holder) && gap.elapsed() < m_script.everyMs)
                QThread::msleep(qMin<qint64>(10, m_script.everyMs - gap.elapsed()));
            if (m_budget.toldToYield(m_holder))
                break;
        }
        m_yielded = m_budget.toldToYield(m_holder);
        m_complete = rest == 0;
        // Whole or given up: what it held goes (a listed client gives its room back just so).
        while (!m_complete && !m_yielded && !m_stop) {
            QThread::msleep(10);
            m_yielded = m_budget.toldToYield(m_holder);
        }
        m_budget.leave(m_holder);
    }

    CAnswerBudget &m_budget;
    Script m_script;
    CAnswerBudget::Holder *m_holder;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_yielded {false};
    std::atomic<bool> m_complete {false};
};

const qint64 KiB = 1024;
const qint64 MiB = 1024 * 1024;

} // namespace

// The answer budget on its own: room follows the bytes taken, partial answers never wait on each
// other for ever, and holders that bring too little give their room up to an answer that waits.
class TestAnswerBudget : public QObject
{
    Q_OBJECT
private slots:
    // Two hundred answers that announce the largest size and bring 100 bytes hold 100 bytes each: an
    // answer of the largest size that comes after them takes its room at once.
    void roomFollowsTheBytes()
    {
        CAnswerBudget budget(17 * MiB);
        std::vector<CAnswerBudget::Holder *> claims;
        for (int i = 0; i < 200; ++i) {
            claims.push_back(budget.join(16 * MiB, false));
            QCOMPARE(int(budget.take(claims.back(), 100, QDeadlineTimer(1000))), int(CAnswerBudget::Taken));
            budget.setWaitingOnPeer(claims.back(), true);
        }
        QCOMPARE(budget.held(), 200 * 100);
        CAnswerBudget::Holder *honest = budget.join(16 * MiB, false);
        QElapsedTimer timer;
        timer.start();
        for (qint64 taken = 0; taken < 16 * MiB; taken += 64 * KiB)
            QCOMPARE(int(budget.take(honest, 64 * KiB, QDeadlineTimer(5000))), int(CAnswerBudget::Taken));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(budget.held(), 16 * MiB + 200 * 100);
        QCOMPARE(budget.yielded(), 0);
        budget.leave(honest);
        for (CAnswerBudget::Holder *h : claims)
            budget.leave(h);
        QCOMPARE(budget.held(), 0);
    }

    // Answers that each bring their bytes in small steps, waiting on their peers now and then (so
    // more of them start than could all be whole at once), in a budget that holds a few: every one
    // is completed, none waits for ever on the others' half-read answers.
    void partialAnswersNeverWaitOnEachOther_data()
    {
        QTest::addColumn<int>("answers");
        QTest::addColumn<qint64>("claim");
        QTest::addColumn<qint64>("capacity");
        QTest::newRow("12 of 1 MiB in 4 MiB") << 12 << 1 * MiB << 4 * MiB;
        QTest::newRow("24 of 1 MiB in 3.5 MiB") << 24 << 1 * MiB << 7 * MiB / 2;
        QTest::newRow("8 of 1 MiB in 1 MiB") << 8 << 1 * MiB << 1 * MiB;
    }
    void partialAnswersNeverWaitOnEachOther()
    {
        QFETCH(int, answers);
        QFETCH(qint64, claim);
        QFETCH(qint64, capacity);
        CAnswerBudget budget(capacity);
        std::atomic<int> whole {0};
        std::atomic<bool> stop {false};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < answers; ++i) {
            threads.emplace_back(QThread::create([&, i] {
                QRandomGenerator random(quint32(i + 1));
                CAnswerBudget::Holder *h = budget.join(claim, false);
                qint64 rest = claim;
                while (rest > 0 && !stop) {
                    const qint64 step = qMin<qint64>(rest, 8 * KiB + random.bounded(56 * 1024));
                    if (budget.take(h, step, QDeadlineTimer(60000), [&] { return stop.load(); })
                        != CAnswerBudget::Taken)
                        break;
                    rest -= step;
                    // Now and then the peer's next bytes are not there yet.
                    if (random.bounded(2) == 0) {
                        budget.setWaitingOnPeer(h, true);
                        QThread::usleep(200);
                        budget.setWaitingOnPeer(h, false);
                    }
                }
                if (rest == 0) {
                    ++whole;
                    QThread::msleep(5); // its client is listed
                }
                budget.leave(h);
            }));
            threads.back()->start();
        }
        const auto end = qScopeGuard([&] {
            stop = true;
            for (auto &t : threads)
                t->wait();
        });
        QTRY_COMPARE_WITH_TIMEOUT(whole.load(), answers, 30000);
        QVERIFY(budget.peak() <= capacity);
    }

    // An answer waits for room that another holds while waiting on its peer: the holder is told to
    // yield when it brings less than a sixteenth of the best pace shown (its own burst counts), or
    // when at its pace its rest would not arrive before the waiting answer's deadline; a holder that
    // keeps a pace that finishes in time, or holds little, keeps its room, as does a last try that
    // keeps its own pace.
    void slowHolderGivesWay_data()
    {
        QTest::addColumn<qint64>("burst");
        QTest::addColumn<qint64>("piece"); // every 100 ms
        QTest::addColumn<bool>("lastTry");
        QTest::addColumn<int>("deadlineMs"); // of the waiting answer
        QTest::addColumn<bool>("yields");
        QTest::addColumn<int>("wait"); // the waiting answer's end

        // Room 600 KiB; the holder announces 600 KiB, the waiting answer 500 KiB.
        QTest::newRow("a trickle after a burst")
            << 200 * KiB << 512LL << false << 30000 << true << int(CAnswerBudget::Taken);
        QTest::newRow("a pace that finishes in time")
            << 200 * KiB << 5 * KiB << false << 30000 << false << int(CAnswerBudget::Taken);
        QTest::newRow("a pace that would finish too late")
            << 200 * KiB << 5 * KiB << false << 4000 << true << int(CAnswerBudget::Taken);
        QTest::newRow("nothing after a claim") << 100LL << 0LL << false << 30000 << false << int(CAnswerBudget::Taken);
        // A last try is judged against its own pace alone: a trickle after a burst gives way, a steady
        // pace that would finish too late keeps its room.
        QTest::newRow("a trickle after a burst, last try")
            << 200 * KiB << 512LL << true << 10000 << true << int(CAnswerBudget::Taken);
        QTest::newRow("a steady pace that would finish too late, last try")
            << 300 * KiB << 5 * KiB << true << 3000 << false << int(CAnswerBudget::TimedOut);
        QTest::newRow("full speed") << 200 * KiB << 64 * KiB << false << 30000 << false << int(CAnswerBudget::Taken);
    }
    void slowHolderGivesWay()
    {
        QFETCH(qint64, burst);
        QFETCH(qint64, piece);
        QFETCH(bool, lastTry);
        QFETCH(int, deadlineMs);
        QFETCH(bool, yields);
        QFETCH(int, wait);
        CAnswerBudget budget(600 * KiB);
        CPlayedAnswer holder(budget, {600 * KiB, burst, piece, 100, lastTry});
        QTRY_VERIFY(budget.held() >= burst);
        // The waiting answer has its first bytes: all its room must be had for it to go on.
        CAnswerBudget::Holder *waiting = budget.join(500 * KiB, false);
        const auto leave = qScopeGuard([&] { budget.leave(waiting); });
        QElapsedTimer timer;
        timer.start();
        const CAnswerBudget::Wait result = budget.take(waiting, 500 * KiB, QDeadlineTimer(deadlineMs));
        qInfo("waited %lld ms", timer.elapsed());
        QCOMPARE(int(result), wait);
        QTRY_VERIFY(holder.done() || !yields);
        QCOMPARE(holder.yielded(), yields);
        if (yields) // at once: within a window of its pace and a few slices
            QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    // An answer that fits beside what the answers held may still need starts at once, whatever its
    // place among those that wait: a small answer behind large ones that asked first (and cannot start
    // while the first brings its bytes) takes its room at once, and the large ones go on waiting.
    // Before, answers started in the order they asked and the small one waited behind them.
    void smallAnswerNeverWaitsBehindLargerOnes_data()
    {
        QTest::addColumn<int>("largeWaiting");
        QTest::newRow("one large waits") << 1;
        QTest::newRow("eight large wait") << 8;
    }
    void smallAnswerNeverWaitsBehindLargerOnes()
    {
        QFETCH(int, largeWaiting);
        CAnswerBudget budget(1 * MiB);
        CAnswerBudget::Holder *first = budget.join(600 * KiB, false);
        QCOMPARE(int(budget.take(first, 64 * KiB, QDeadlineTimer(1000))), int(CAnswerBudget::Taken));
        std::atomic<bool> stop {false};
        std::vector<CAnswerBudget::Holder *> large;
        std::vector<std::unique_ptr<QThread>> threads;
        const auto end = qScopeGuard([&] {
            stop = true;
            for (const auto &thread : threads)
                thread->wait();
            for (CAnswerBudget::Holder *h : large)
                budget.leave(h);
            budget.leave(first);
        });
        for (int i = 0; i < largeWaiting; ++i) {
            CAnswerBudget::Holder *h = budget.join(600 * KiB, false);
            large.push_back(h);
            threads.emplace_back(QThread::create([&budget, &stop, h] {
                budget.take(h, 1 * KiB, QDeadlineTimer(60000), [&stop] { return stop.load(); });
            }));
            threads.back()->start();
        }
        QTRY_COMPARE(budget.waiting(), largeWaiting);

        CAnswerBudget::Holder *small = budget.join(100 * KiB, false);
        const auto leaveSmall = qScopeGuard([&] { budget.leave(small); });
        QCOMPARE(int(budget.take(small, 100 * KiB, QDeadlineTimer(5000))), int(CAnswerBudget::Taken));
        QCOMPARE(budget.held(), 64 * KiB + 100 * KiB);
        QCOMPARE(budget.waiting(), largeWaiting);
    }

    // Of several slow holders the slowest gives way first, and only as many as the waiting answer
    // needs.
    void slowestGivesWayFirst()
    {
        CAnswerBudget budget(1 * MiB);
        CPlayedAnswer slowest(budget, {400 * KiB, 300 * KiB, 512, 100, false});
        CPlayedAnswer slow(budget, {400 * KiB, 300 * KiB, 2 * KiB, 100, false});
        QTRY_VERIFY(budget.held() >= 600 * KiB);
        CAnswerBudget::Holder *waiting = budget.join(600 * KiB, false);
        const auto leave = qScopeGuard([&] { budget.leave(waiting); });
        // Neither can finish before this deadline at its pace; the room of one is enough.
        QCOMPARE(int(budget.take(waiting, 600 * KiB, QDeadlineTimer(3000))), int(CAnswerBudget::Taken));
        QVERIFY(slowest.yielded());
        QVERIFY(!slow.yielded());
        QCOMPARE(budget.yielded(), 1);
    }

    // Answers admitted while the room allowed them all to be completed, each with its next bytes
    // waiting to be taken in, when the room shrinks below what any of them still needs (the temporary
    // space follows the disk): they would each wait for the others' room until their deadlines. The
    // first try that holds least gives way at once, a last try only after every first try, and the
    // others are completed.
    void answersStuckByShrinkingRoomGiveWay_data()
    {
        QTest::addColumn<QList<qint64>>("held"); // each answer of 1 MiB holds this much
        QTest::addColumn<QList<bool>>("lastTry");
        QTest::addColumn<qint64>("shrinkTo"); // capacity, after they took their room
        QTest::addColumn<QList<bool>>("givesWay");
        QTest::newRow("two, the smaller gives way")
            << QList<qint64> {700 * KiB, 600 * KiB} << QList<bool> {false, false} << 1400 * KiB
            << QList<bool> {false, true};
        QTest::newRow("a last try keeps its room over a first try") << QList<qint64> {600 * KiB,
            700 * KiB} << QList<bool> {true, false} << 1400 * KiB << QList<bool> {false, true};
        QTest::newRow("three, two must give way")
            << QList<qint64> {600 * KiB, 500 * KiB, 400 * KiB} << QList<bool> {false, false, false} << 1500 * KiB
            << QList<bool> {false, true, true};
    }
    void answersStuckByShrinkingRoomGiveWay()
    {
        QFETCH(QList<qint64>, held);
        QFETCH(QList<bool>, lastTry);
        QFETCH(qint64, shrinkTo);
        QFETCH(QList<bool>, givesWay);
        CAnswerBudget budget(4 * MiB);
        QList<CAnswerBudget::Holder *> holders;
        for (int i = 0; i < held.size(); ++i) {
            holders.append(budget.join(1 * MiB, lastTry.at(i)));
            QCOMPARE(int(budget.take(holders.last(), held.at(i), QDeadlineTimer(1000))), int(CAnswerBudget::Taken));
        }
        budget.setCapacity(shrinkTo);
        std::vector<std::atomic<int>> results(held.size());
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < held.size(); ++i) {
            results[i] = -1;
            threads.emplace_back(QThread::create([&, i] {
                CAnswerBudget::Holder *h = holders.at(i);
                CAnswerBudget::Wait wait = CAnswerBudget::Taken;
                for (qint64 rest = 1 * MiB - held.at(i); rest > 0 && wait == CAnswerBudget::Taken; rest -= 64 * KiB)
                    wait = budget.take(h, qMin(rest, 64 * KiB), QDeadlineTimer(20000));
                results[i] = wait;
                if (wait == CAnswerBudget::Taken)
                    QThread::msleep(20); // its client is listed
                budget.leave(h);
            }));
            threads.back()->start();
        }
        const auto end = qScopeGuard([&] {
            budget.setCapacity(16 * MiB);
            for (auto &t : threads)
                t->wait();
        });
        QElapsedTimer timer;
        timer.start();
        for (auto &t : threads)
            QVERIFY(t->wait(10000));
        // Long before the 20 s deadlines the stuck answers would otherwise wait for.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        for (int i = 0; i < held.size(); ++i)
            QCOMPARE(results[i].load(), int(givesWay.at(i) ? CAnswerBudget::Yielded : CAnswerBudget::Taken));
        QCOMPARE(budget.held(), 0);
    }

    // A probe asks its agent again once no first try waits for room; a last try that waits does not
    // hold it back.
    void quietOnceNoFirstTryWaits()
    {
        CAnswerBudget budget(1 * MiB);
        QVERIFY(budget.tryTake(1 * MiB));
        CAnswerBudget::Holder *first = budget.join(100 * KiB, false);
        CAnswerBudget::Holder *last = budget.join(200 * KiB, true);
        std::atomic<int> firstTook {-1};
        std::atomic<int> lastTook {-1};
        std::unique_ptr<QThread> firstThread(
            QThread::create([&] { firstTook = budget.take(first, 10 * KiB, QDeadlineTimer(20000)); }));
        std::unique_ptr<QThread> lastThread(
            QThread::create([&] { lastTook = budget.take(last, 100 * KiB, QDeadlineTimer(20000)); }));
        const auto end = qScopeGuard([&] {
            budget.setCapacity(16 * MiB);
            firstThread->wait();
            lastThread->wait();
            budget.leave(first);
            budget.leave(last);
        });
        firstThread->start();
        QTRY_COMPARE(budget.waiting(), 1);
        lastThread->start();
        QTRY_COMPARE(budget.waiting(), 2);
        QVERIFY(!budget.waitUntilQuiet(QDeadlineTimer(300)));
        // Room for the first try alone: the last try still waits, and it is quiet.
        budget.release(100 * KiB);
        QVERIFY(firstThread->wait(5000));
        QCOMPARE(firstTook.load(), int(CAnswerBudget::Taken));
        QCOMPARE(budget.waiting(), 1);
        QVERIFY(budget.waitUntilQuiet(QDeadlineTimer(1000)));
        QCOMPARE(lastTook.load(), -1);
    }
};

QTEST_GUILESS_MAIN(TestAnswerBudget)
#include "tst_answerbudget.moc"
