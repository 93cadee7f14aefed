#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <deque>
#include <functional>

class CTempSpace;

// The room that the identity answers of the scan's probes hold, in two pools: answers kept in memory
// share the budget's capacity; answers kept in temporary files share the room the temporary space
// gives them (half of what would be free without them), however large, and hold in memory only
// their probe's read step. An answer in one pool never waits for room in the other, nor yields to it.
// In each pool, room follows the bytes: a probe takes room for bytes that have arrived and waits in its
// socket, a small step at a time, never for the size its agent announces. The size an answer
// announces only bounds what it may still bring, and serves two ends: an answer starts only when its
// whole size fits beside what the answers that are bringing bytes still need (so honest answers that
// arrive together are not all left half-read), whatever its place among the answers that wait (one
// that fits is never held up by larger ones that asked first; a large one is not kept out for ever,
// as each agent is asked at most twice), and a step is given only when every answer held can
// still be completed in some order (so partial answers never wait on each other for ever).
//
// When an answer waits for room that answers bringing nothing hold, those are judged against each
// other and against the waiting one, not against a fixed pace: one that brought in its last second
// less than a PaceRatio-th of the most any holder brought in a second (its own burst counts), or at
// whose pace the rest would not arrive before the waiting one's deadline, is told to give its room up
// at once, the slowest first, until the waiting one fits. A last try is told so only when it
// brought in its last second less than a PaceRatio-th of its own best second: a steady answer keeps
// its room however slow it is, one that brought most of its bytes at once and then next to nothing
// does not.
//
// The temporary space's room follows the disk, and may shrink under the answers held until they can
// no longer be completed in any order, each waiting for room the others hold: then the first tries
// that hold least are told to give theirs up (and are asked again later) until the rest can.
class CAnswerBudget
{
public:
    // The budget every probe of the console shares: eight answers of the largest size at once. In
    // memory that stays well within what the console may take beside its own 80 MiB.
    static constexpr qint64 ScanBytes = qint64(128) * 1024 * 1024;
    // A holder's pace is what it brought in this much of its active time (time it did not spend
    // waiting for room), per second.
    static constexpr int PaceWindowMs = 1000;
    // A holder that brings less than this share of the best pace yields to an answer that waits.
    static constexpr int PaceRatio = 16;

    enum Wait {
        Taken,
        TimedOut, // the deadline passed before there was room
        Stopped, // the caller asked to stop
        TooLarge, // the answer is larger than the whole budget: there will never be room
        Yielded // the holder was told to give its room up
    };

    // One answer while it arrives and until its client is listed. Opaque to the callers.
    struct Holder;

    explicit CAnswerBudget(qint64 capacity);
    ~CAnswerBudget();
    CAnswerBudget(const CAnswerBudget &) = delete;
    CAnswerBudget &operator=(const CAnswerBudget &) = delete;

    static CAnswerBudget &scan();

    // An answer of at most claim bytes begins to arrive: it holds nothing yet. lastTry: its agent's
    // last try, judged against its own pace only, and not waited for by waitUntilQuiet(). space, when
    // given, keeps the answer in its files: the answer takes its room there, not in memory.
    Holder *join(qint64 claim, bool lastTry, CTempSpace *space = nullptr);
    // An answer in a file that the temporary space can take no further goes on in memory: true when
    // the memory's room has its whole size now beside what the answers there may still need (what it
    // holds moves with it), false when it has not (nothing changes).
    bool moveToMemory(Holder *h);
    // Takes room for bytes more of h's answer (at most what it may still bring): waits until they
    // fit, judging the holders that bring nothing, until deadline, until stop() returns true (asked
    // every 100 ms), or until h is told to yield.
    Wait take(Holder *h, qint64 bytes, const QDeadlineTimer &deadline, const std::function<bool()> &stop = {});
    // h waits for bytes from its peer (true), or has bytes to take in (false); only a holder waiting
    // on its peer is judged.
    void setWaitingOnPeer(Holder *h, bool waiting);
    // True once h was told to give its room up.
    bool toldToYield(const Holder *h) const;
    // What h brought in the last windowMs of its active time; its active time so far in *activeMs.
    qint64 recentBytes(const Holder *h, int windowMs, qint64 *activeMs) const;
    // Gives back all h holds and forgets it.
    void leave(Holder *h);

    // Waits until no first try waits for room (a probe asks its agent again only then): true then,
    // false at deadline or when stop() says so.
    bool waitUntilQuiet(const QDeadlineTimer &deadline, const std::function<bool()> &stop = {});

    // Room held outside any answer (for tests: another part of the console holding room).
    bool tryTake(qint64 bytes);
    void release(qint64 bytes);

    void setCapacity(qint64 capacity);
    qint64 capacity() const;
    // Held in memory, and in temporary files.
    qint64 held() const;
    qint64 heldOnDisk() const;
    // Answers waiting in take().
    int waiting() const;
    // Holders told to yield since the last resetPeak().
    int yielded() const;
    // The most bytes held in memory at once since the last resetPeak().
    qint64 peak() const;
    void resetPeak();

private:
    enum Refusal { Granted, NoFit, NotYetAdmitted, Unsafe };

    Refusal refusal(const Holder *h, qint64 bytes) const;
    bool safeAfter(const Holder *h, qint64 bytes) const;
    // Whether the answers admitted to that pool can be completed in some order with the room it has now.
    bool completable(bool onDisk) const;
    void giveWayIfStuck(bool onDisk);
    qint64 expectedNeed(const Holder *except) const;
    // The room of h's pool, and what that pool holds.
    qint64 roomOf(const Holder *h) const;
    qint64 &heldOf(const Holder *h);
    qint64 heldOf(const Holder *h) const;
    void judge(const Holder *h, qint64 bytes, Refusal why, const QDeadlineTimer &deadline);
    void grant(Holder *h, qint64 bytes);
    qint64 activeMs(const Holder *h) const;
    qint64 bytesSince(const Holder *h, qint64 activeFrom) const;
    void noteSample(Holder *h);
    qint64 bestPace() const;

    mutable QMutex m_lock;
    QWaitCondition m_changed;
    QElapsedTimer m_clock;
    qint64 m_capacity;
    qint64 m_held = 0;
    qint64 m_heldOnDisk = 0;
    CTempSpace *m_space = nullptr; // of the answers in files
    qint64 m_peak = 0;
    int m_yielded = 0;
    QList<Holder *> m_holders;
    QList<Holder *> m_waiting; // in take()
    int m_firstTriesWaiting = 0;
    // The best pace of the holders that left lately: a scan's honest answers set it for the slow
    // ones that hold room after them.
    qint64 m_leftBestPace = 0;
    qint64 m_leftBestAt = 0;
};
