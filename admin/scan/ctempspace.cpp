#include "ctempspace.h"

#include "cstorepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_shareKept {true};

// A file of our own in dir that no name reaches, gone once closed; -1 when none can be made there.
int openUnlinked(const QString &dir)
{
    const QByteArray path = QFile::encodeName(dir);
#ifdef O_TMPFILE
    const int fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Kernels and file systems without unnamed files say so in one of these ways.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
#endif
    QByteArray name = path + "/bramix-answer-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.constData());
    return named;
}

bool deviceOf(const QString &path, dev_t *device)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *device = st.st_dev;
    return true;
}

bool usableDirectory(const QString &dir)
{
    if (dir.isEmpty() || !QFileInfo(dir).isAbsolute())
        return false;
    const int fd = openUnlinked(dir);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

CTempSpace &CTempSpace::scan()
{
    static CTempSpace space;
    return space;
}

void CTempSpace::setShareKept(bool kept)
{
    g_shareKept = kept;
}

QString CTempSpace::chooseDirectory() const
{
    dev_t store = 0;
    const bool storeKnown = deviceOf(CStorePath::appDir(), &store);
    // The user's temporary directory, even on the store's file system (take() then leaves the fills
    // their room); a missing or unusable one is never replaced by the store's own directory.
    const QString temp = QDir::tempPath();
    if (usableDirectory(temp))
        return temp;
    for (const QString &dir : {QStringLiteral("/tmp"), QStringLiteral("/var/tmp")}) {
        dev_t device = 0;
        if (!deviceOf(dir, &device) || !storeKnown || device == store)
            continue;
        if (usableDirectory(dir))
            return dir;
    }
    return QString();
}

int CTempSpace::openFile()
{
    QMutexLocker locker(&m_lock);
    // The directory is chosen again once none of our files is open: TMPDIR may have changed.
    if (m_files.isEmpty()) {
        m_dir = chooseDirectory();
        m_readAt.invalidate();
        dev_t store = 0;
        dev_t device = 0;
        m_storeFs = !m_dir.isEmpty()
            && (!deviceOf(CStorePath::appDir(), &store) || !deviceOf(m_dir, &device) || device == store);
    }
    if (m_dir.isEmpty())
        return -1;
    const int fd = openUnlinked(m_dir);
    if (fd >= 0)
        m_files.insert(fd, 0);
    return fd;
}

void CTempSpace::closeFile(int fd, qint64 bytes)
{
    QMutexLocker locker(&m_lock);
    m_files.remove(fd);
    ::close(fd);
    m_held -= bytes;
}

qint64 CTempSpace::shareLocked(qint64 fillBytes, bool fresh, int filesMore)
{
    if (fresh || !m_readAt.isValid() || m_readAt.hasExpired(RoomMs)) {
        // What our files take on the disk now (room taken may not be written yet); read before the
        // free space, so that a write in between makes the share smaller, never larger.
        qint64 onDisk = 0;
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            const int fd = it.key();
            struct stat st;
            if (::fstat(fd, &st) == 0)
                onDisk += qint64(st.st_blocks) * 512;
        }
        struct statvfs fs;
        if (::statvfs(QFile::encodeName(m_dir).constData(), &fs) != 0)
            return -1;
        m_freeWithOurs = qint64(fs.f_bavail) * qint64(fs.f_frsize) + onDisk;
        m_blockBytes = qint64(fs.f_frsize);
        m_readAt.start();
    }
    // Half of what would be free without our files, less the fills' room on the store's, less what
    // the files that hold bytes may take beyond what they hold once all room taken is written.
    qint64 holding = filesMore;
    for (qint64 bytes : std::as_const(m_files))
        holding += bytes > 0;
    return (m_freeWithOurs - (m_storeFs ? fillBytes : 0)) / 2 - holding * m_blockBytes;
}

bool CTempSpace::take(qint64 bytes, qint64 fillBytes, int fd)
{
    QMutexLocker locker(&m_lock);
    if (m_dir.isEmpty())
        return false;
    const auto file = m_files.find(fd);
    const int starts = file != m_files.end() && file.value() == 0 && bytes > 0 ? 1 : 0;
    if (g_shareKept && m_held + bytes > shareLocked(fillBytes, true, starts))
        return false;
    m_held += bytes;
    if (file != m_files.end())
        file.value() += bytes;
    return true;
}

qint64 CTempSpace::room(qint64 fillBytes, int newFiles)
{
    QMutexLocker locker(&m_lock);
    if (m_dir.isEmpty())
        return 0;
    if (!g_shareKept)
        return std::numeric_limits<qint64>::max() / 4;
    return qMax<qint64>(0, shareLocked(fillBytes, false, newFiles));
}

qint64 CTempSpace::held() const
{
    QMutexLocker locker(&m_lock);
    return m_held;
}

QString CTempSpace::directory() const
{
    QMutexLocker locker(&m_lock);
    return m_dir;
}
