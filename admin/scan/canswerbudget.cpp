#include "canswerbudget.h"

#include "ctempspace.h"

#include <algorithm>

namespace {

const int kSliceMs = 100;

} // namespace

struct CAnswerBudget::Holder
{
    qint64 claim = 0;
    bool admitted = false;
    bool again = false;
};

CAnswerBudget::CAnswerBudget(qint64 capacity, CTempSpace *space)
    : m_capacity(capacity)
    , m_space(space)
{ }

CAnswerBudget::~CAnswerBudget() = default;

CAnswerBudget &CAnswerBudget::scan()
{
    static CAnswerBudget budget(NoCapacity, &CTempSpace::scan());
    return budget;
}

CAnswerBudget::Holder *CAnswerBudget::join(qint64 claim, bool again)
{
    Holder *h = new Holder;
    h->claim = qMax<qint64>(0, claim);
    h->again = again;
    return h;
}

qint64 CAnswerBudget::roomLocked() const
{
    // The disk's figures are read anew each time (client files written a moment ago count).
    return m_space ? qMin(m_capacity, m_space->room()) : m_capacity;
}

bool CAnswerBudget::mayGoNow(const Holder *h) const
{
    // Each earlier answer that could be admitted now keeps its room; one that cannot keeps none, so a
    // small answer never waits behind large claims whose room is not there.
    const qint64 room = roomLocked();
    qint64 free = room - m_held;
    for (const Holder *before : m_waiting) {
        if (before == h)
            break;
        if (before->claim <= free)
            free -= before->claim;
        // One asked again waits behind all before it, but one that could not fit even alone.
        else if (h->again && before->claim <= room)
            return false;
    }
    return h->claim <= free;
}

bool CAnswerBudget::othersWaitFor(const Holder *h) const
{
    QMutexLocker locker(&m_lock);
    if (!h || !h->admitted || m_waiting.isEmpty())
        return false;
    const qint64 free = roomLocked() - m_held + h->claim;
    return std::any_of(m_waiting.cbegin(), m_waiting.cend(), [free](const Holder *w) { return w->claim <= free; });
}

CAnswerBudget::Wait CAnswerBudget::admit(Holder *h, const QDeadlineTimer &deadline, const std::function<bool()> &stop)
{
    QMutexLocker locker(&m_lock);
    if (!h || h->admitted)
        return Taken;
    if (h->claim > m_capacity)
        return TooLarge;
    m_waiting.append(h);
    Wait result = Taken;
    for (;;) {
        if (mayGoNow(h))
            break;
        if (stop && stop()) {
            result = Stopped;
            break;
        }
        if (deadline.hasExpired()) {
            result = TimedOut;
            break;
        }
        // The disk's room changes without a word to us: looked at again every slice.
        m_changed.wait(&m_lock, QDeadlineTimer(qMin<qint64>(kSliceMs, qMax<qint64>(1, deadline.remainingTime()))));
    }
    m_waiting.removeOne(h);
    if (result == Taken) {
        h->admitted = true;
        m_held += h->claim;
        m_peak = qMax(m_peak, m_held);
    }
    // Those behind it may go now, or no longer wait behind its claim.
    m_changed.wakeAll();
    return result;
}

bool CAnswerBudget::isAdmitted(const Holder *h) const
{
    QMutexLocker locker(&m_lock);
    return h && h->admitted;
}

void CAnswerBudget::leave(Holder *h)
{
    if (!h)
        return;
    {
        QMutexLocker locker(&m_lock);
        if (h->admitted)
            m_held -= h->claim;
        m_changed.wakeAll();
    }
    delete h;
}

bool CAnswerBudget::tryTake(qint64 bytes)
{
    QMutexLocker locker(&m_lock);
    if (m_held + bytes > m_capacity)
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

int CAnswerBudget::waiting() const
{
    QMutexLocker locker(&m_lock);
    return m_waiting.size();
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
}
