#include "canswerbudget.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const qint64 KiB = 1024;

// One answer waiting for its admission in a thread of its own, as its probe does.
class CWaitingAnswer
{
public:
    CWaitingAnswer(CAnswerBudget &budget, qint64 claim, int deadlineMs = 30000)
        : m_budget(budget)
        , m_holder(budget.join(claim))
    {
        m_thread.reset(QThread::create([this, deadlineMs] {
            m_wait = int(m_budget.admit(m_holder, QDeadlineTimer(deadlineMs), [this] { return m_stop.load(); }));
        }));
        m_thread->start();
    }
    ~CWaitingAnswer()
    {
        m_stop = true;
        m_thread->wait();
        m_budget.leave(m_holder);
    }
    // The outcome of admit(), -1 while it waits.
    int wait() const { return m_wait; }
    bool admitted() const { return m_wait == CAnswerBudget::Taken; }
    void leave()
    {
        m_thread->wait();
        m_budget.leave(m_holder);
        m_holder = nullptr;
    }

private:
    CAnswerBudget &m_budget;
    CAnswerBudget::Holder *m_holder;
    std::unique_ptr<QThread> m_thread;
    std::atomic<int> m_wait {-1};
    std::atomic<bool> m_stop {false};
};

} // namespace

// The answer budget admits each answer with its whole size, in turns: what it admits can always be
// completed, a small answer is not held up behind a large one for long, and a large one is not kept
// out by a stream of small ones.
class TestAnswerBudget : public QObject
{
    Q_OBJECT
private slots:
    // Answers are admitted whole while their sizes fit together; the next waits until one leaves.
    void admittedWhileTheyFit()
    {
        CAnswerBudget budget(1000 * KiB);
        CWaitingAnswer a(budget, 400 * KiB);
        CWaitingAnswer b(budget, 400 * KiB);
        QTRY_VERIFY(a.admitted() && b.admitted());
        QCOMPARE(budget.held(), 800 * KiB);
        CWaitingAnswer c(budget, 400 * KiB);
        QTRY_COMPARE(budget.waiting(), 1);
        QTest::qWait(300);
        QCOMPARE(c.wait(), -1);
        a.leave();
        QTRY_VERIFY(c.admitted());
        QCOMPARE(budget.held(), 800 * KiB);
        QVERIFY(budget.peak() <= 1000 * KiB);
    }

    // A small answer that fits goes ahead of a large one that waits, until the large one has waited
    // its turn: from then on nothing goes ahead of it, so it is admitted as soon as the room it needs
    // is given back. Before, room followed each answer's pace, and a large honest answer could wait
    // behind smaller ones until the scan's end.
    void turnsByTimeWaited()
    {
        CAnswerBudget budget(1000 * KiB);
        QVERIFY(budget.tryTake(600 * KiB));
        const auto releaseAtEnd = qScopeGuard([&] { budget.release(budget.held()); });
        CWaitingAnswer large(budget, 800 * KiB);
        QTRY_COMPARE(budget.waiting(), 1);
        {
            CWaitingAnswer small(budget, 100 * KiB);
            QTRY_VERIFY(small.admitted());
        }
        QTest::qWait(CAnswerBudget::TurnMs + 200);
        CWaitingAnswer late(budget, 100 * KiB);
        QTRY_COMPARE(budget.waiting(), 2);
        QTest::qWait(300);
        QCOMPARE(late.wait(), -1);
        budget.release(600 * KiB);
        QTRY_VERIFY(large.admitted());
        QTRY_VERIFY(late.admitted());
    }

    // An answer larger than the room could ever be, alone, does not hold the others up.
    void oneThatNeverFitsHoldsNobodyUp()
    {
        CAnswerBudget budget(1000 * KiB);
        QVERIFY(budget.tryTake(300 * KiB));
        const auto releaseAtEnd = qScopeGuard([&] { budget.release(300 * KiB); });
        CWaitingAnswer large(budget, 900 * KiB, 60000);
        QTRY_COMPARE(budget.waiting(), 1);
        QTest::qWait(CAnswerBudget::TurnMs + 200);
        // It fits alone: nothing goes ahead of it any more.
        CWaitingAnswer small(budget, 100 * KiB);
        QTest::qWait(300);
        QCOMPARE(small.wait(), -1);
        // The room shrinks below its size: it can no longer fit alone, and no longer holds the small
        // one up.
        budget.setCapacity(800 * KiB);
        QTRY_VERIFY(small.admitted());
        QCOMPARE(large.wait(), -1);
    }

    // No room before the deadline, more than the whole capacity, or asked to stop: nothing is held.
    void noRoom_data()
    {
        QTest::addColumn<qint64>("claim");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<int>("wait");
        QTest::addColumn<int>("minMs"); // the least it waits

        QTest::newRow("deadline passes") << 200 * KiB << 300 << int(CAnswerBudget::TimedOut) << 250;
        QTest::newRow("larger than the capacity") << 1001 * KiB << 300 << int(CAnswerBudget::TooLarge) << 0;
        QTest::newRow("stopped") << 200 * KiB << 30000 << int(CAnswerBudget::Stopped) << 0;
    }
    void noRoom()
    {
        QFETCH(qint64, claim);
        QFETCH(int, deadlineMs);
        QFETCH(int, wait);
        QFETCH(int, minMs);
        CAnswerBudget budget(1000 * KiB);
        QVERIFY(budget.tryTake(900 * KiB));
        CAnswerBudget::Holder *h = budget.join(claim);
        QElapsedTimer timer;
        timer.start();
        const bool stop = wait == CAnswerBudget::Stopped;
        QCOMPARE(int(budget.admit(h, QDeadlineTimer(deadlineMs), [stop] { return stop; })), wait);
        QVERIFY2(timer.elapsed() >= minMs, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!budget.isAdmitted(h));
        budget.leave(h);
        QCOMPARE(budget.held(), 900 * KiB);
        QCOMPARE(budget.waiting(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAnswerBudget)
#include "tst_answerbudget.moc"
