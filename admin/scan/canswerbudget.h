#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <functional>

class CTempSpace;

// The room that the identity answers of the scan's probes may claim at once: the store disk's room
// (CTempSpace), and at most the budget's capacity. An answer is admitted with the whole size its
// frame announces, so every answer admitted can be completed whatever the others do: none has to
// give its room up again, and no answers wait on each other. Answers are admitted in the order they
// began to wait, among those whose room is there: an earlier answer keeps room from the later ones
// only when it could be admitted now, so no answer waits behind claims that cannot be admitted, and
// none is let in where it would delay an earlier one that could start. An answer asked for again
// (its earlier try was cut or could not be kept) goes after all that waited before it, so that a
// claim that keeps coming back cannot take, piece by piece, the room an earlier larger one waits for.
// Nothing here judges an answer's pace: its probe does, and gives its room up (leave()) when an
// answer it cannot finish in time holds room that others wait for (othersWaitFor()).
class CAnswerBudget
{
public:
    enum Wait {
        Taken,
        TimedOut, // the deadline passed before there was room
        Stopped, // the caller asked to stop
        TooLarge // the answer is larger than the whole capacity: there will never be room
    };

    // One answer while it arrives and until its client is listed. Opaque to the callers.
    struct Holder;

    // space, when given, bounds the room by its disk's (the scan's budget has CTempSpace::scan()).
    explicit CAnswerBudget(qint64 capacity = NoCapacity, CTempSpace *space = nullptr);
    ~CAnswerBudget();
    CAnswerBudget(const CAnswerBudget &) = delete;
    CAnswerBudget &operator=(const CAnswerBudget &) = delete;

    static CAnswerBudget &scan();
    // No bound beyond the disk's room.
    static constexpr qint64 NoCapacity = qint64(1) << 60;

    // An answer of claim bytes begins to arrive: it holds nothing until it is admitted. again: it is
    // asked for again.
    Holder *join(qint64 claim, bool again = false);
    // Waits until h's whole claim is admitted (at once when it is), until deadline, or until stop()
    // returns true (asked every 100 ms).
    Wait admit(Holder *h, const QDeadlineTimer &deadline, const std::function<bool()> &stop = {});
    bool isAdmitted(const Holder *h) const;
    // True when an answer waits that could be admitted if h gave its room back.
    bool othersWaitFor(const Holder *h) const;
    // Gives back all h holds and forgets it.
    void leave(Holder *h);

    // Room held outside any answer (for tests: room that is not there).
    bool tryTake(qint64 bytes);
    void release(qint64 bytes);

    // The capacity is a bound below the disk's room (for tests).
    void setCapacity(qint64 capacity);
    qint64 capacity() const;
    // Claimed by the answers admitted (and by tryTake).
    qint64 held() const;
    // Answers waiting in admit().
    int waiting() const;
    // The most held at once since the last resetPeak().
    qint64 peak() const;
    void resetPeak();

private:
    qint64 roomLocked() const;
    bool mayGoNow(const Holder *h) const;

    mutable QMutex m_lock;
    QWaitCondition m_changed;
    qint64 m_capacity;
    CTempSpace *m_space;
    qint64 m_held = 0;
    qint64 m_peak = 0;
    QList<Holder *> m_waiting; // in the order they began to wait
};
