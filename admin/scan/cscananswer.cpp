/*
 * Keeps one probe's length-prefixed UTF-16BE answer as host-order units. begin reads the 4-byte
 * count, join registers with the budget, and the first take waits for admission and then opens a
 * file or reserves memory. feed turns bytes into units in stack blocks and carries a split unit's
 * first byte to the next chunk. store copies the head and appends or writes each block, and finish
 * maps a file so text() views it.
 */
#include "cscananswer.h"

#include "ctempspace.h"

#include <QtEndian>

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Units collected on the stack before each store: 8192 units, 16 KiB per write.
const qsizetype kBlockUnits = 8192;

// Loops over partial writes and retries on EINTR; a zero-length or failed write returns false,
// which makes the answer Unkept.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

CScanAnswer::CScanAnswer(CAnswerBudget &budget, CTempSpace *space)
    : m_budget(budget)
    , m_space(space ? *space : CTempSpace::scan())
{ }

CScanAnswer::~CScanAnswer()
{
    m_text = QString(); // may view the mapping
    // Unmapped only after m_text has let go of the view; the length is the one finish mapped.
    if (m_map)
        ::munmap(m_map, size_t(m_units) * 2);
    closeFile();
    m_budget.leave(m_holder);
}

void CScanAnswer::closeFile()
{
    if (m_fd >= 0)
        m_space.closeFile(m_fd);
    m_fd = -1;
}

CScanAnswer::Status CScanAnswer::begin(qint64 bodyBytes, const char *lengthBytes)
{
    m_status = Invalid;
    if (bodyBytes < 4)
        return m_status;
    const quint32 length = qFromBigEndian<quint32>(lengthBytes);
    if (length == 0xFFFFFFFFu || length == 0) { // the null string, the empty one
        m_status = Complete;
        return m_status;
    }
    // An odd count cannot hold whole units, and the string must fit after its 4-byte count: with
    // bodyBytes 10, a count of 6 gives 3 units, and a count of 8 is Invalid.
    if ((length & 1u) || qint64(length) > bodyBytes - 4)
        return m_status;
    m_units = qsizetype(length / 2);
    m_status = NeedMore;
    return m_status;
}

void CScanAnswer::join(bool again)
{
    // Joins once, and only while units are still awaited.
    if (m_status != NeedMore || m_holder)
        return;
    m_holder = m_budget.join(qint64(m_units) * 2, again);
}

qint64 CScanAnswer::bytesTaken() const
{
    // Room taken minus bytes already fed, the held odd byte included: 100 taken, 49 units and an
    // odd byte fed, leaves 1.
    return m_taken - (qint64(m_unitsGot) * 2 + (m_haveOdd ? 1 : 0));
}

CAnswerBudget::Wait CScanAnswer::take(qint64 bytes, const QDeadlineTimer &deadline, const std::function<bool()> &stop)
{
    if (m_status != NeedMore || !m_holder)
        return CAnswerBudget::Stopped;
    // Admission is waited for on the first call only; later calls just add room.
    if (!m_budget.isAdmitted(m_holder)) {
        const CAnswerBudget::Wait wait = m_budget.admit(m_holder, deadline, stop);
        if (wait != CAnswerBudget::Taken)
            return wait;
        const qint64 total = qint64(m_units) * 2;
        // The file is made once there is room for it: probes that wait for room hold none.
        if (total > MemoryBytes && (m_fd = m_space.openFile()) < 0)
            m_status = Unkept;
        else if (total <= MemoryBytes)
            m_small.reserve(m_units);
    }
    // Clamped to the string's size: with 20 bytes in all, 16 taken and 10 asked, only 4 are added.
    m_taken += qMin(bytes, qint64(m_units) * 2 - m_taken);
    return CAnswerBudget::Taken;
}

qint64 CScanAnswer::bytesWanted() const
{
    if (m_status != NeedMore)
        return 0;
    // A held odd byte is half of a unit already counted as received.
    return qint64(m_units - m_unitsGot) * 2 - (m_haveOdd ? 1 : 0);
}

CScanAnswer::Status CScanAnswer::feed(const char *data, qint64 size)
{
    // A chunk larger than the room taken is refused without a change of status.
    if (m_status != NeedMore || size > bytesTaken())
        return m_status;
    char16_t block[kBlockUnits];
    qsizetype count = 0;
    const auto put = [&](char16_t unit) {
        block[count++] = unit;
        ++m_unitsGot;
        if (count == kBlockUnits) {
            if (!store(block, count))
                return false;
            count = 0;
        }
        return true;
    };
    bool ok = true;
    // The held byte is the high half, and this chunk's first byte the low half.
    if (m_haveOdd && size > 0 && m_unitsGot < m_units) {
        m_haveOdd = false;
        ok = put(char16_t((m_odd << 8) | uchar(*data)));
        ++data;
        --size;
    }
    // Stops at m_units, so bytes past the string are not read.
    while (ok && size >= 2 && m_unitsGot < m_units) {
        ok = put(qFromBigEndian<quint16>(data));
        data += 2;
        size -= 2;
    }
    if (ok && size == 1 && m_unitsGot < m_units) {
        m_odd = uchar(*data);
        m_haveOdd = true;
    }
    // Flushes the last partial block; an empty one stores nothing.
    if (!ok || !store(block, count)) {
        m_status = Unkept;
        return m_status;
    }
    if (m_unitsGot == m_units)
        m_status = Complete;
    return m_status;
}

bool CScanAnswer::store(const char16_t *units, qsizetype count)
{
    if (count == 0)
        return true;
    // One unit beyond HeadUnits, so a caret right after an identity part of HeadUnits units is
    // still seen.
    if (m_head.size() <= HeadUnits)
        m_head.append(reinterpret_cast<const QChar *>(units), qMin(count, HeadUnits + 1 - m_head.size()));
    if (m_fd >= 0)
        return writeAll(m_fd, reinterpret_cast<const char *>(units), qint64(count) * 2);
    m_small.append(reinterpret_cast<const QChar *>(units), count);
    return true;
}

QStringView CScanAnswer::identityPart() const
{
    const qsizetype caret = m_head.indexOf(QLatin1Char('^'));
    if (caret >= 0)
        return QStringView(m_head).left(caret);
    // With no caret, the whole answer is the identity part only if it fits in the head.
    if (m_units <= HeadUnits)
        return m_head;
    return QStringView();
}

bool CScanAnswer::finish()
{
    if (m_status != Complete)
        return false;
    if (m_fd >= 0) {
        void *map = ::mmap(nullptr, size_t(m_units) * 2, PROT_READ, MAP_SHARED, m_fd, 0);
        if (map == MAP_FAILED) {
            m_status = Unkept;
            return false;
        }
        m_map = map;
    }
    if (m_map)
        m_text = QString::fromRawData(static_cast<const QChar *>(m_map), m_units);
    else
        m_text = m_small;
    return true;
}
