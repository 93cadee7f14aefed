/*
 * Shares a byte budget among threads under one mutex. take() queues a ticket and waits on m_room
 * until it is first in line and its bytes fit. tryTake() takes only when nobody waits, and
 * release() and setCapacity() wake the waiters so they check again. m_held and m_peak change only
 * under the lock, through takeLocked().
 */
#include "canswerbudget.h"

#include <QMutexLocker>

namespace {

const int kSliceMs = 100;

} // namespace

CAnswerBudget::CAnswerBudget(qint64 capacity)
    : m_capacity(capacity)
{ }

CAnswerBudget &CAnswerBudget::scan()
{
    // One instance for the process, built on first use; a function-local static is initialised
    // once even when threads call at the same time.
    static CAnswerBudget budget(ScanBytes);
    return budget;
}

CAnswerBudget::Wait CAnswerBudget::take(qint64 bytes, const QDeadlineTimer &deadline, const std::function<bool()> &stop)
{
    QMutexLocker locker(&m_lock);
    const quint64 ticket = m_nextTicket++;
    m_queue.append(ticket);
    Wait result = Taken;
    for (;;) {
        // Checked on every pass, since setCapacity() may lower the capacity while this caller
        // waits.
        if (bytes > m_capacity) {
            result = TooLarge;
            break;
        }
        if (m_queue.first() == ticket && m_held + bytes <= m_capacity) {
            takeLocked(bytes);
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
        // Waits at most 100 ms at a time so that stop() is asked again; with 250 ms left the waits
        // are about 100, 100 and 50 ms.
        const qint64 left = deadline.isForever() ? kSliceMs : qMin<qint64>(kSliceMs, deadline.remainingTime());
        m_room.wait(&m_lock, QDeadlineTimer(left));
    }
    m_queue.removeOne(ticket);
    // The next in line may fit now, or may be first now.
    m_room.wakeAll();
    return result;
}

bool CAnswerBudget::tryTake(qint64 bytes)
{
    QMutexLocker locker(&m_lock);
    if (!m_queue.isEmpty() || m_held + bytes > m_capacity)
        return false;
    takeLocked(bytes);
    return true;
}

void CAnswerBudget::takeLocked(qint64 bytes)
{
    m_held += bytes;
    m_peak = qMax(m_peak, m_held);
}

void CAnswerBudget::release(qint64 bytes)
{
    QMutexLocker locker(&m_lock);
    m_held -= bytes;
    m_room.wakeAll();
}

void CAnswerBudget::setCapacity(qint64 capacity)
{
    QMutexLocker locker(&m_lock);
    m_capacity = capacity;
    m_room.wakeAll();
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
    return int(m_queue.size());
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
