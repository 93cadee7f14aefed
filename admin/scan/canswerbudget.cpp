#include "canswerbudget.h"

#include "ctempspace.h"

#include <QMutexLocker>
#include <QVarLengthArray>

#include <algorithm>

namespace {

const int kSliceMs = 100;
// Samples of a holder's progress closer together than this are kept as one.
const qint64 kSampleMs = 20;
// Samples are kept for the longest window anybody asks about (the probes' stall window) and a bit.
const qint64 kKeptMs = 10000;
// How long the best pace of the holders that left still counts.
const qint64 kLeftBestMs = 10000;

struct Sample
{
    qint64 activeMs;
    qint64 bytes; // all the holder had taken then
};

} // namespace

struct CAnswerBudget::Holder
{
    qint64 claim = 0;
    qint64 held = 0;
    bool lastTry = false;
    bool admitted = false; // it took room once: it is part of what must be completed
    bool yield = false;
    bool onPeer = false;
    bool onDisk = false; // in the temporary space's pool
    qint64 joinedAt = 0;
    qint64 hungryMs = 0; // time spent waiting for room, which is not held against it
    qint64 hungrySince = -1;
    std::deque<Sample> samples;
    qint64 bestPace = 0; // the most it brought in any PaceWindowMs of its active time, per second

    qint64 rest() const { return claim - held; }
};

CAnswerBudget::CAnswerBudget(qint64 capacity)
    : m_capacity(capacity)
{
    m_clock.start();
}

CAnswerBudget::~CAnswerBudget()
{
    qDeleteAll(m_holders);
}

CAnswerBudget &CAnswerBudget::scan()
{
    static CAnswerBudget budget(ScanBytes);
    return budget;
}

CAnswerBudget::Holder *CAnswerBudget::join(qint64 claim, bool lastTry, CTempSpace *space)
{
    auto *h = new Holder;
    h->claim = qMax<qint64>(claim, 0);
    h->lastTry = lastTry;
    h->onDisk = space != nullptr;
    QMutexLocker locker(&m_lock);
    if (space)
        m_space = space;
    h->joinedAt = m_clock.elapsed();
    m_holders.append(h);
    return h;
}

qint64 CAnswerBudget::roomOf(const Holder *h) const
{
    if (!h->onDisk)
        return m_capacity;
    if (!m_space)
        return 0;
    // What the fills of the answers under way, whole, and of h may need on the store's file system
    // counts against it.
    qint64 answers = h->admitted ? 0 : h->claim;
    for (const Holder *g : m_holders) {
        if (g->admitted && !g->yield)
            answers += g->claim;
    }
    return m_space->room(qint64(CTempSpace::FillBytesPerAnswerByte) * answers, h->admitted ? 0 : 1);
}

qint64 &CAnswerBudget::heldOf(const Holder *h)
{
    return h->onDisk ? m_heldOnDisk : m_held;
}

qint64 CAnswerBudget::heldOf(const Holder *h) const
{
    return h->onDisk ? m_heldOnDisk : m_held;
}

bool CAnswerBudget::moveToMemory(Holder *h)
{
    QMutexLocker locker(&m_lock);
    if (!h->onDisk)
        return true;
    h->onDisk = false;
    const bool fits = m_capacity - m_held - expectedNeed(h) >= h->claim;
    if (!fits) {
        h->onDisk = true;
        return false;
    }
    m_heldOnDisk -= h->held;
    m_held += h->held;
    m_peak = qMax(m_peak, m_held);
    m_changed.wakeAll();
    return true;
}

qint64 CAnswerBudget::activeMs(const Holder *h) const
{
    const qint64 now = m_clock.elapsed();
    return now - h->joinedAt - h->hungryMs - (h->hungrySince >= 0 ? now - h->hungrySince : 0);
}

// What h had taken at active time activeFrom: the last sample at or before it.
qint64 CAnswerBudget::bytesSince(const Holder *h, qint64 activeFrom) const
{
    qint64 bytes = 0;
    for (auto it = h->samples.crbegin(); it != h->samples.crend(); ++it) {
        if (it->activeMs <= activeFrom) {
            bytes = it->bytes;
            break;
        }
    }
    return h->held - bytes;
}

void CAnswerBudget::noteSample(Holder *h)
{
    const qint64 now = activeMs(h);
    if (!h->samples.empty() && now - h->samples.back().activeMs < kSampleMs)
        h->samples.back().bytes = h->held;
    else
        h->samples.push_back({now, h->held});
    // One sample older than what is asked about stays as the base of the longest window.
    while (h->samples.size() > 1 && h->samples[1].activeMs < now - kKeptMs)
        h->samples.pop_front();
    // A holder younger than the window is measured over a whole window all the same: a short answer
    // read at once does not make every other holder look slow.
    h->bestPace = qMax(h->bestPace, bytesSince(h, now - PaceWindowMs) * 1000 / PaceWindowMs);
}

qint64 CAnswerBudget::recentBytes(const Holder *h, int windowMs, qint64 *activeMsOut) const
{
    QMutexLocker locker(&m_lock);
    const qint64 now = activeMs(h);
    if (activeMsOut)
        *activeMsOut = now;
    return bytesSince(h, now - windowMs);
}

void CAnswerBudget::setWaitingOnPeer(Holder *h, bool waiting)
{
    QMutexLocker locker(&m_lock);
    if (h->onPeer == waiting)
        return;
    // What it still needs counts for less beside answers that start once it waits; the waiting ones
    // see it at their next look (every kSliceMs). Waking them all here, each time a reader empties
    // its socket's buffer, cost hundreds of waiting probes a turn of the lock per 64 KiB read.
    h->onPeer = waiting;
}

bool CAnswerBudget::toldToYield(const Holder *h) const
{
    QMutexLocker locker(&m_lock);
    return h->yield;
}

void CAnswerBudget::leave(Holder *h)
{
    if (!h)
        return;
    QMutexLocker locker(&m_lock);
    heldOf(h) -= h->held;
    const qint64 now = m_clock.elapsed();
    if (h->bestPace >= m_leftBestPace || now - m_leftBestAt > kLeftBestMs) {
        m_leftBestPace = h->bestPace;
        m_leftBestAt = now;
    }
    m_holders.removeOne(h);
    m_waiting.removeOne(h);
    delete h;
    m_changed.wakeAll();
}

// What the answers held in except's pool may need soon, beside it as it starts: the whole rest of one that has bytes
// waiting to be taken in, and for one that waits on its peer what it brought in its last second (an
// answer that announced much and brought little stands in nobody's way).
qint64 CAnswerBudget::expectedNeed(const Holder *except) const
{
    qint64 need = 0;
    for (const Holder *g : m_holders) {
        if (g == except || !g->admitted || g->yield || g->onDisk != except->onDisk)
            continue;
        need += g->onPeer ? qMin(g->rest(), bytesSince(g, activeMs(g) - PaceWindowMs)) : g->rest();
    }
    return need;
}

// Whether, with bytes more given to h, every answer held in its pool can still be completed: taken
// one after the other, the one that needs least first, each finds its rest free and gives all it
// holds back once its client is listed.
bool CAnswerBudget::safeAfter(const Holder *h, qint64 bytes) const
{
    qint64 free = roomOf(h) - heldOf(h) - bytes;
    QVarLengthArray<std::pair<qint64, qint64>, 256> holders; // rest, held
    qint64 mostRest = 0;
    for (const Holder *g : m_holders) {
        if ((g != h && !g->admitted) || g->onDisk != h->onDisk)
            continue;
        const qint64 held = g->held + (g == h ? bytes : 0);
        const qint64 rest = g->yield ? 0 : g->claim - held;
        mostRest = qMax(mostRest, rest);
        holders.append({rest, held});
    }
    if (free >= mostRest)
        return true;
    std::sort(holders.begin(), holders.end());
    for (const auto &[rest, held] : holders) {
        if (rest > free)
            return false;
        free += held;
    }
    return true;
}

bool CAnswerBudget::completable(bool onDisk) const
{
    const Holder *any = nullptr;
    for (const Holder *g : m_holders) {
        if (g->admitted && g->onDisk == onDisk) {
            any = g;
            break;
        }
    }
    return !any || safeAfter(any, 0);
}

void CAnswerBudget::giveWayIfStuck(bool onDisk)
{
    while (!completable(onDisk)) {
        // A last try that gives way loses its client; a first try is asked again.
        Holder *victim = nullptr;
        for (Holder *g : m_holders) {
            if (!g->admitted || g->yield || g->onDisk != onDisk)
                continue;
            if (!victim || std::make_pair(g->lastTry, g->held) < std::make_pair(victim->lastTry, victim->held))
                victim = g;
        }
        if (!victim)
            return;
        victim->yield = true;
        ++m_yielded;
    }
}

CAnswerBudget::Refusal CAnswerBudget::refusal(const Holder *h, qint64 bytes) const
{
    const qint64 room = roomOf(h);
    if (heldOf(h) + bytes > room)
        return NoFit;
    // An answer that fits starts, whatever its place among those that wait: a small one never waits
    // behind larger ones that asked first.
    if (!h->admitted && room - heldOf(h) - expectedNeed(h) < h->rest())
        return NotYetAdmitted;
    return safeAfter(h, bytes) ? Granted : Unsafe;
}

qint64 CAnswerBudget::bestPace() const
{
    qint64 best = m_clock.elapsed() - m_leftBestAt <= kLeftBestMs ? m_leftBestPace : 0;
    for (const Holder *g : m_holders)
        best = qMax(best, g->bestPace);
    return best;
}

// h is refused: the holders that wait on their peers and bring too little for the room they hold
// are told to give it up, the slowest first, until h would fit.
void CAnswerBudget::judge(const Holder *h, qint64 bytes, Refusal why, const QDeadlineTimer &deadline)
{
    giveWayIfStuck(h->onDisk);
    qint64 need;
    switch (why) {
    case NoFit:
        need = heldOf(h) + bytes - roomOf(h);
        break;
    case NotYetAdmitted:
        need = h->rest() + expectedNeed(h) + heldOf(h) - roomOf(h);
        break;
    case Unsafe:
        need = 1;
        break;
    default:
        return;
    }
    for (const Holder *g : m_holders) {
        if (g->yield && g->onDisk == h->onDisk)
            need -= g->held;
    }
    if (need <= 0)
        return;
    const qint64 best = bestPace();
    const qint64 leftMs = deadline.isForever() ? -1 : deadline.remainingTime();
    QVarLengthArray<std::pair<qint64, Holder *>, 64> slow;
    for (Holder *g : m_holders) {
        if (g == h || !g->admitted || g->yield || !g->onPeer || g->rest() <= 0 || g->onDisk != h->onDisk)
            continue;
        const qint64 active = activeMs(g);
        if (active < PaceWindowMs)
            continue;
        const qint64 pace = bytesSince(g, active - PaceWindowMs) * 1000 / PaceWindowMs;
        bool tooSlow;
        if (g->lastTry) {
            // A last try only against its own best: one that brought most of its answer at once and
            // then almost nothing holds room it does not use; a steady one, however slow, keeps it.
            tooSlow = pace * PaceRatio < g->bestPace;
        } else {
            const bool behindTheBest = pace * PaceRatio < best;
            const bool cannotFinish = leftMs >= 0 && g->rest() * 1000 > pace * leftMs;
            tooSlow = behindTheBest || cannotFinish;
        }
        if (tooSlow)
            slow.append({pace, g});
    }
    std::sort(slow.begin(), slow.end());
    for (const auto &[pace, g] : slow) {
        Q_UNUSED(pace);
        g->yield = true;
        ++m_yielded;
        need -= g->held;
        if (need <= 0)
            break;
    }
}

void CAnswerBudget::grant(Holder *h, qint64 bytes)
{
    h->held += bytes;
    h->admitted = true;
    heldOf(h) += bytes;
    m_peak = qMax(m_peak, m_held);
}

CAnswerBudget::Wait CAnswerBudget::take(
    Holder *h, qint64 bytes, const QDeadlineTimer &deadline, const std::function<bool()> &stop)
{
    QMutexLocker locker(&m_lock);
    if (h->yield)
        return Yielded;
    bytes = qMin(bytes, h->rest());
    if (bytes <= 0)
        return Taken;
    h->hungrySince = m_clock.elapsed();
    const bool wasAdmitted = h->admitted;
    m_waiting.append(h);
    if (!h->lastTry)
        ++m_firstTriesWaiting;
    Wait result;
    for (;;) {
        if (h->yield) {
            result = Yielded;
            break;
        }
        // The temporary space's room changes with the disk: an answer there waits for it instead.
        if (!h->onDisk && h->claim > m_capacity) {
            result = TooLarge;
            break;
        }
        const Refusal why = refusal(h, bytes);
        if (why == Granted) {
            grant(h, bytes);
            result = Taken;
            break;
        }
        if (stop && stop()) {
            result = Stopped;
            break;
        }
        if (deadline.hasExpired()) {
            result = TimedOut;
            break;
        }
        judge(h, bytes, why, deadline);
        const qint64 left = deadline.isForever() ? kSliceMs : qMin<qint64>(kSliceMs, deadline.remainingTime());
        m_changed.wait(&m_lock, QDeadlineTimer(qMax<qint64>(left, 1)));
    }
    m_waiting.removeOne(h);
    if (!h->lastTry)
        --m_firstTriesWaiting;
    h->hungryMs += m_clock.elapsed() - h->hungrySince;
    h->hungrySince = -1;
    if (result == Taken)
        noteSample(h);
    // An answer that starts, or leaves the line without room, changes what the others may expect.
    // Room given to an answer under way makes nobody else fit: the others are not woken for each step.
    if (result != Taken || !wasAdmitted)
        m_changed.wakeAll();
    return result;
}

bool CAnswerBudget::waitUntilQuiet(const QDeadlineTimer &deadline, const std::function<bool()> &stop)
{
    QMutexLocker locker(&m_lock);
    for (;;) {
        if (m_firstTriesWaiting == 0)
            return true;
        if ((stop && stop()) || deadline.hasExpired())
            return false;
        const qint64 left = deadline.isForever() ? kSliceMs : qMin<qint64>(kSliceMs, deadline.remainingTime());
        m_changed.wait(&m_lock, QDeadlineTimer(qMax<qint64>(left, 1)));
    }
}

bool CAnswerBudget::tryTake(qint64 bytes)
{
    QMutexLocker locker(&m_lock);
    if (!m_waiting.isEmpty() || m_held + bytes > m_capacity)
        return false;
    m_held += bytes;
    m_peak = qMax(m_peak, m_held);
    return true;
}

void CAnswerBudget::release(qint64 bytes)
{
    QMutexLocker locker(&m_lock);
    m_held -= bytes;
    m_changed.wakeAll();
}

void CAnswerBudget::setCapacity(qint64 capacity)
{
    QMutexLocker locker(&m_lock);
    m_capacity = capacity;
    m_changed.wakeAll();
}

qint64 CAnswerBudget::capacity() const
{
    QMutexLocker locker(&m_lock);
    return m_capacity;
}

qint64 CAnswerBudget::held() const
{
    QMutexLocker locker(&m_lock);
    return m_held;
}

qint64 CAnswerBudget::heldOnDisk() const
{
    QMutexLocker locker(&m_lock);
    return m_heldOnDisk;
}

int CAnswerBudget::waiting() const
{
    QMutexLocker locker(&m_lock);
    return int(m_waiting.size());
}

int CAnswerBudget::yielded() const
{
    QMutexLocker locker(&m_lock);
    return m_yielded;
}

qint64 CAnswerBudget::peak() const
{
    QMutexLocker locker(&m_lock);
    return m_peak;
}

void CAnswerBudget::resetPeak()
{
    QMutexLocker locker(&m_lock);
    m_peak = m_held;
    m_yielded = 0;
}
