#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <functional>

// What the identity answers of the scan's probes hold, in memory and in temporary files together.
// A probe that is about to take in an answer's body takes the whole of it here first, all or
// nothing, and only then reads it: so every answer that has its bytes can be completed, and no
// number of probes can fill the budget with partial answers that all wait for more room. A probe
// that finds no room waits, reading nothing (the agent and the kernel keep the bytes), in the order
// the probes asked. What a probe takes is held until its client is listed and its file filled, or
// until the probe ends: a peer that stops sending is cut within seconds (CScanThread), so a peer
// that announces much and sends little holds its part only that long.
class CAnswerBudget
{
public:
    // The budget every probe of the console shares: eight answers of the largest size at once. In
    // memory (a temporary directory that is full or missing) that stays well within what the console
    // may take beside its own 80 MiB; in files it keeps a small tmpfs from filling up.
    static constexpr qint64 ScanBytes = qint64(128) * 1024 * 1024;

    enum Wait {
        Taken,
        TimedOut, // the deadline passed before there was room
        Stopped, // the caller asked to stop
        TooLarge // more than the whole budget: there will never be room
    };

    explicit CAnswerBudget(qint64 capacity);

    static CAnswerBudget &scan();

    // Takes bytes once they fit beside what is held and every caller that asked earlier has taken
    // its part; waits until then, until deadline, or until stop() returns true (asked every 100 ms).
    Wait take(qint64 bytes, const QDeadlineTimer &deadline, const std::function<bool()> &stop = {});
    // Takes bytes when they fit now and nobody waits; false, taking nothing, otherwise.
    bool tryTake(qint64 bytes);
    void release(qint64 bytes);

    void setCapacity(qint64 capacity);
    qint64 capacity() const;
    qint64 held() const;
    // Callers waiting in take().
    int waiting() const;
    // The most bytes held at once since the last resetPeak().
    qint64 peak() const;
    void resetPeak();

private:
    void takeLocked(qint64 bytes);

    mutable QMutex m_lock;
    QWaitCondition m_room;
    qint64 m_capacity;
    qint64 m_held = 0;
    qint64 m_peak = 0;
    quint64 m_nextTicket = 0;
    QList<quint64> m_queue; // tickets of the callers waiting, in the order they asked
};
