/*
 * Opens a file that writers replace by rename, taking only ENOENT from the open as missing, and
 * tells by one stat whether a name is missing or an empty regular file.
 */
#include "creplacedfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CReplacedFile::Result CReplacedFile::open(QFile &file, const QString &path, int *error)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int why = errno;
        if (error)
            *error = why;
        return why == ENOENT ? Missing : Failed;
    }
    // On success the QFile owns fd and closes it later; on failure fd is closed here so it does
    // not leak.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = EINVAL; // the QFile was open already
        return Failed;
    }
    return Opened;
}

bool CReplacedFile::isMissingOrEmpty(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_size == 0;
}
