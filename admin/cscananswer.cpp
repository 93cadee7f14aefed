#include "cscananswer.h"

#include "cstorepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const qsizetype kBlockUnits = 8192;

std::atomic<int> g_fileFeatures {CScanAnswer::AllFileFeatures};

bool has(CScanAnswer::FileFeature feature)
{
    return (g_fileFeatures.load() & feature) != 0;
}

bool noRoom(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// A file of our own in dir that no name reaches, gone once closed; -1 when none can be made there,
// with errno saying why.
int openUnlinked(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
#ifdef O_TMPFILE
    if (has(CScanAnswer::UnnamedFiles)) {
        const int fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // Kernels and file systems without unnamed files say so in one of these ways.
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd;
    }
#endif
    QByteArray name = path + "/bramix-answer-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.constData());
    return named;
}

// Reserves the file's room before anything is written, so that an answer that starts can always be
// completed. A file system that cannot reserve is written as it comes; what it refuses then is in
// truth the room it has.
bool reserveRoom(int fd, qint64 bytes)
{
    if (!has(CScanAnswer::ReserveRoom))
        return true;
    int result;
    do {
        result = ::fallocate(fd, 0, 0, off_t(bytes));
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

// An unlinked file for an answer of bytes with its room reserved, or -1. It goes in the temporary
// directory; when there is none (a TMPDIR naming a missing directory makes QDir::tempPath() empty)
// or nothing can be made there, in the program's own. A directory without room is not passed over
// for the program's: filling the disk of the store's files would make their writes fail.
int openAnswerFile(qint64 bytes)
{
    QStringList dirs;
    const QString temp = QDir::tempPath();
    if (!temp.isEmpty() && QFileInfo(temp).isAbsolute())
        dirs.append(temp);
    const QString own = CStorePath::appDir();
    if (!own.isEmpty() && QFileInfo(own).isAbsolute() && !dirs.contains(own))
        dirs.append(own);
    for (const QString &dir : std::as_const(dirs)) {
        const int fd = openUnlinked(dir);
        if (fd < 0) {
            if (noRoom(errno))
                return -1;
            continue;
        }
        if (reserveRoom(fd, bytes))
            return fd;
        ::close(fd);
        return -1;
    }
    return -1;
}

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

bool readAll(int fd, char *data, qint64 size)
{
    qint64 at = 0;
    while (at < size) {
        const ssize_t n = ::pread(fd, data + at, size_t(size - at), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

void *mapMemory(qint64 bytes)
{
    void *map = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return map == MAP_FAILED ? nullptr : map;
}

} // namespace

CScanAnswer::CScanAnswer(CAnswerBudget &budget)
    : m_budget(budget)
{ }

CScanAnswer::~CScanAnswer()
{
    m_text = QString(); // may view the mapping
    if (m_map)
        ::munmap(m_map, size_t(m_units) * 2);
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_reserved > 0)
        m_budget.release(m_reserved);
}

void CScanAnswer::setFileFeatures(int features)
{
    g_fileFeatures = features;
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
    if ((length & 1u) || qint64(length) > bodyBytes - 4)
        return m_status;
    m_units = qsizetype(length / 2);
    m_status = NeedMore;
    return m_status;
}

bool CScanAnswer::keep(const QDeadlineTimer &deadline, const std::function<bool()> &stop)
{
    if (m_status != NeedMore || m_reserved > 0)
        return m_status == NeedMore;
    const qint64 bytes = qint64(m_units) * 2;
    switch (m_budget.take(bytes, deadline, stop)) {
    case CAnswerBudget::Taken:
        break;
    case CAnswerBudget::Stopped:
        return false;
    case CAnswerBudget::TimedOut:
    case CAnswerBudget::TooLarge:
        m_status = Unkept;
        return false;
    }
    m_reserved = bytes;
    if (bytes <= MemoryBytes) {
        m_small.reserve(m_units);
        return true;
    }
    m_fd = openAnswerFile(bytes);
    if (m_fd < 0 && !toMemory()) {
        m_status = Unkept;
        return false;
    }
    return true;
}

// A file that cannot be written any further hands what it holds to memory, within the room taken.
bool CScanAnswer::toMemory()
{
    void *map = mapMemory(qint64(m_units) * 2);
    if (!map)
        return false;
    if (m_fd >= 0) {
        const bool read = readAll(m_fd, static_cast<char *>(map), m_bytesStored);
        ::close(m_fd);
        m_fd = -1;
        if (!read) {
            ::munmap(map, size_t(m_units) * 2);
            return false;
        }
    }
    m_map = map;
    return true;
}

qint64 CScanAnswer::bytesWanted() const
{
    if (m_status != NeedMore)
        return 0;
    return qint64(m_units - m_unitsGot) * 2 - (m_haveOdd ? 1 : 0);
}

CScanAnswer::Status CScanAnswer::feed(const char *data, qint64 size)
{
    if (m_status != NeedMore || m_reserved == 0)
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
    if (m_haveOdd && size > 0 && m_unitsGot < m_units) {
        ok = put(char16_t((m_odd << 8) | uchar(*data)));
        m_haveOdd = false;
        ++data;
        --size;
    }
    while (ok && size >= 2 && m_unitsGot < m_units) {
        ok = put(qFromBigEndian<quint16>(data));
        data += 2;
        size -= 2;
    }
    if (ok && size == 1 && m_unitsGot < m_units) {
        m_odd = uchar(*data);
        m_haveOdd = true;
    }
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
    if (m_head.size() <= HeadUnits)
        m_head.append(reinterpret_cast<const QChar *>(units), qMin(count, HeadUnits + 1 - m_head.size()));
    const char *bytes = reinterpret_cast<const char *>(units);
    const qint64 size = qint64(count) * 2;
    if (m_fd >= 0 && !writeAll(m_fd, bytes, size) && !toMemory())
        return false;
    if (m_map)
        std::memcpy(static_cast<char *>(m_map) + m_bytesStored, bytes, size_t(size));
    else if (m_fd < 0)
        m_small.append(reinterpret_cast<const QChar *>(units), count);
    m_bytesStored += size;
    return true;
}

QStringView CScanAnswer::identityPart() const
{
    const qsizetype caret = m_head.indexOf(QLatin1Char('^'));
    if (caret >= 0)
        return QStringView(m_head).left(caret);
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
