#include "canswerbudget.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

const qint64 KiB = 1024;

// One answer waiting for its admission in a thread of its own, as its probe does.
class CWaitingAnswer
{
public:
    CWaitingAnswer(CAnswerBudget &budget, qint64 claim, int deadlineMs = 30000, bool again = false)
        : m_budget(budget)
        , m_holder(budget.join(claim, again))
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

// The answer budget admits each answer with its whole size, in the order they wait among those whose
// room is there: what it admits can always be completed, and no answer waits behind claims that
// cannot be admitted.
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

    // Large claims that cannot be admitted now hold nothing back, however long they have waited:
    // small answers whose room is there are admitted at once. Before, once a claim had waited 2 s, an
    // answer of a few hundred bytes waited behind it with megabytes of room left.
    void manyClaimsWaitingWhileSmallAnswersAreAdmitted()
    {
        CAnswerBudget budget(1000 * KiB);
        QVERIFY(budget.tryTake(600 * KiB));
        std::vector<std::unique_ptr<CWaitingAnswer>> claims;
        for (int i = 0; i < 6; ++i) {
            claims.push_back(std::make_unique<CWaitingAnswer>(budget, 800 * KiB));
            QTRY_COMPARE(budget.waiting(), i + 1); // they wait in this order
        }
        QTest::qWait(2500);
        for (int i = 0; i < 3; ++i) {
            CWaitingAnswer small(budget, 100 * KiB);
            QTRY_VERIFY_WITH_TIMEOUT(small.admitted(), 1000);
        }
        QCOMPARE(budget.waiting(), 6);
        // The room comes back: the claim that waited longest is admitted, no other fits beside it.
        budget.release(600 * KiB);
        QTRY_VERIFY(claims.front()->admitted());
        QTest::qWait(300);
        for (size_t i = 1; i < claims.size(); ++i)
            QCOMPARE(claims.at(i)->wait(), -1);
        claims.front()->leave();
        QTRY_VERIFY(claims.at(1)->admitted());
        // Each waits its turn, at once when the room is back.
        claims.clear();
        QCOMPARE(budget.waiting(), 0);
    }

    // An earlier answer that can start keeps its room from the later ones: when room comes back for
    // it, a later small one does not take part of it.
    void anEarlierAnswerThatCanStartKeepsItsRoom()
    {
        CAnswerBudget budget(1000 * KiB);
        QVERIFY(budget.tryTake(1000 * KiB));
        CWaitingAnswer large(budget, 800 * KiB);
        QTRY_COMPARE(budget.waiting(), 1);
        CWaitingAnswer small(budget, 300 * KiB);
        QTRY_COMPARE(budget.waiting(), 2);
        budget.release(1000 * KiB);
        QTRY_VERIFY(large.admitted());
        QTest::qWait(300);
        QCOMPARE(small.wait(), -1);
        large.leave();
        QTRY_VERIFY(small.admitted());
    }

    // An answer asked for again goes after those that waited before it, even where its room is
    // there: a claim cut and asked again cannot take, piece by piece, the room that an earlier larger
    // answer waits for. A first try in its place goes ahead; and one that could not fit even alone
    // holds nobody up.
    void anAnswerAskedAgainGoesAfterThoseThatWait_data()
    {
        QTest::addColumn<bool>("again");
        QTest::addColumn<bool>("goesAhead");
        QTest::newRow("asked again") << true << false;
        QTest::newRow("first try") << false << true;
    }
    void anAnswerAskedAgainGoesAfterThoseThatWait()
    {
        QFETCH(bool, again);
        QFETCH(bool, goesAhead);
        CAnswerBudget budget(1000 * KiB);
        QVERIFY(budget.tryTake(1000 * KiB));
        CWaitingAnswer large(budget, 800 * KiB);
        QTRY_COMPARE(budget.waiting(), 1);
        CWaitingAnswer later(budget, 300 * KiB, 30000, again);
        QTRY_COMPARE(budget.waiting(), 2);
        budget.release(500 * KiB);
        if (goesAhead) {
            QTRY_VERIFY(later.admitted());
            return;
        }
        QTest::qWait(300);
        QCOMPARE(later.wait(), -1);
        budget.release(500 * KiB);
        QTRY_VERIFY(large.admitted());
        QTest::qWait(300);
        QCOMPARE(later.wait(), -1);
        large.leave();
        QTRY_VERIFY(later.admitted());
        // Behind one that could not fit even alone, it goes at once.
        CWaitingAnswer tooLarge(budget, 900 * KiB);
        QTRY_COMPARE(budget.waiting(), 1);
        budget.setCapacity(850 * KiB);
        CWaitingAnswer third(budget, 300 * KiB, 30000, true);
        QTRY_VERIFY(third.admitted());
    }

    // An admitted answer is told when its room would let a waiting one in; not for one that could not
    // fit even then.
    void othersWaitForItsRoom()
    {
        CAnswerBudget budget(1000 * KiB);
        CWaitingAnswer first(budget, 600 * KiB);
        QTRY_VERIFY(first.admitted());
        CAnswerBudget::Holder *mine = budget.join(300 * KiB);
        QCOMPARE(int(budget.admit(mine, QDeadlineTimer(1000))), int(CAnswerBudget::Taken));
        const auto leaveAtEnd = qScopeGuard([&] { budget.leave(mine); });
        QVERIFY(!budget.othersWaitFor(mine));
        {
            CWaitingAnswer tooLarge(budget, 500 * KiB);
            QTRY_COMPARE(budget.waiting(), 1);
            QVERIFY(!budget.othersWaitFor(mine));
        }
        CWaitingAnswer fits(budget, 350 * KiB);
        QTRY_COMPARE(budget.waiting(), 1);
        QVERIFY(budget.othersWaitFor(mine));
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
