/*
 * Reads memory and descriptor figures from the Linux /proc tree, for this process through the
 * "self" entry or for another process by pid. The two private helpers do the reading and the peak
 * reset. The public methods only pick the process and, for this process, turn a missing field into
 * 0. deletedFiles walks the descriptor links to find unlinked regular files and the room they
 * hold, and deletedFilesKiB totals that room.
 */
#include "ctestmemory.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A field of /proc/<process>/status in KiB, -1 when there is none.
qint64 fieldKiB(const QString &process, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon keeps the key from matching a longer field name. A line such as VmHWM:, a tab,
    // then 2048 kB gives 2048, and text that does not parse gives 0.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool clearPeak(const QString &process)
{
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(process));
    // Writing 5 to clear_refs resets the peak resident size to the current one.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace

qint64 CTestMemory::statusKiB(const char *field)
{
    return qMax<qint64>(0, fieldKiB(QStringLiteral("self"), field));
}

bool CTestMemory::resetPeak()
{
    return clearPeak(QStringLiteral("self"));
}

qint64 CTestMemory::statusKiB(qint64 pid, const char *field)
{
    return fieldKiB(QString::number(pid), field);
}

bool CTestMemory::resetPeak(qint64 pid)
{
    return clearPeak(QString::number(pid));
}

int CTestMemory::openFiles(qint64 pid)
{
    // A directory that cannot be read counts as 0.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

QList<CTestMemory::DeletedFile> CTestMemory::deletedFiles(qint64 pid)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QString mark = QStringLiteral(" (deleted)");
    QList<DeletedFile> out;
    const QStringList names = QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString link = fds + QLatin1Char('/') + name;
        const QByteArray linkPath = QFile::encodeName(link);
        char buffer[4096];
        const ssize_t length = ::readlink(linkPath.constData(), buffer, sizeof buffer);
        // Links that are not paths, such as sockets and pipes, are skipped, as are memory files.
        // readlink adds no terminator, so length bounds the text.
        if (length <= 0 || buffer[0] != '/' || qstrncmp(buffer, "/memfd:", 7) == 0)
            continue;
        const QString target = QFile::decodeName(QByteArray(buffer, int(length)));
        struct stat info
        { };
        // stat follows the link to the open file itself, named or not.
        if (!target.endsWith(mark) || ::stat(linkPath.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // st_blocks counts 512-byte units, so 8 blocks are 4096 bytes.
        out.append({target.chopped(mark.size()), qint64(info.st_blocks) * 512});
    }
    return out;
}

qint64 CTestMemory::deletedFilesKiB(qint64 pid)
{
    qint64 bytes = 0;
    for (const DeletedFile &file : deletedFiles(pid))
        bytes += file.bytes;
    // Summing before dividing keeps small files from each rounding down to 0; two files of 3000
    // bytes give 5 KiB.
    return bytes / 1024;
}
