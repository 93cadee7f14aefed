#include "ctempspace.h"

#include "cstorepath.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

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
    QByteArray name = path + "/.bramix-answer-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.constData());
    return named;
}

} // namespace

CTempSpace &CTempSpace::scan()
{
    static CTempSpace space;
    return space;
}

QString CTempSpace::directory() const
{
    return CStorePath::appDir();
}

int CTempSpace::openFile()
{
    const int fd = openUnlinked(directory());
    if (fd >= 0) {
        QMutexLocker locker(&m_lock);
        m_files.insert(fd);
    }
    return fd;
}

void CTempSpace::closeFile(int fd)
{
    QMutexLocker locker(&m_lock);
    m_files.remove(fd);
    ::close(fd);
}

qint64 CTempSpace::room()
{
    QMutexLocker locker(&m_lock);
    // What our files take now, read before the free space, so that a write in between makes the room
    // smaller, never larger.
    qint64 ours = 0;
    for (int fd : std::as_const(m_files)) {
        struct stat st;
        if (::fstat(fd, &st) == 0)
            ours += qint64(st.st_blocks) * 512;
    }
    struct statvfs fs;
    if (::statvfs(QFile::encodeName(directory()).constData(), &fs) != 0)
        return 0;
    const qint64 freeWithOurs = qint64(fs.f_bavail) * qint64(fs.f_frsize) + ours;
    return freeWithOurs / 2 / (1 + FillBytesPerAnswerByte);
}
