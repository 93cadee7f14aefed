/*
 * Makes tmpfs or read-only bind mounts only when the environment marks the process as having a
 * mount namespace of its own. Each path that mounts is recorded. The destructor detaches the
 * recorded paths newest first, so a mount made over an earlier one comes off before it.
 */
#include "ctestmount.h"

#include <QFile>
#include <QList>
#include <QPair>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

CTestMount::~CTestMount()
{
    // MNT_DETACH lets the unmount go ahead even while files below the path are still open.
    while (!m_mounted.isEmpty())
        ::umount2(QFile::encodeName(m_mounted.takeLast()).constData(), MNT_DETACH);
}

bool CTestMount::inPrivateNamespace(QString *reason)
{
    // The only test is this variable being "1". The kernel's namespaces are not inspected.
    if (qEnvironmentVariable("BRAMIX_SCAN_MOUNTNS") == QLatin1String("1"))
        return true;
    if (reason)
        *reason = QStringLiteral("not in a mount namespace of its own (run through scan-netns.sh)");
    return false;
}

bool CTestMount::tmpfs(const QString &dir, qint64 bytes)
{
    if (!inPrivateNamespace(nullptr))
        return false;
    // The size is given in bytes. Mode 0700 limits the tmpfs root to its owner.
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        qWarning("cannot mount a tmpfs on %s: %s", qPrintable(dir), std::strerror(errno));
        return false;
    }
    m_mounted.append(dir);
    return true;
}

bool CTestMount::readOnly(const QString &dir)
{
    if (!inPrivateNamespace(nullptr))
        return false;
    const QByteArray path = QFile::encodeName(dir);
    // The path is bound onto itself, so the remount below changes this path alone. The path is
    // recorded before the remount, so the destructor still undoes the bind if the remount fails.
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        qWarning("cannot bind %s: %s", qPrintable(dir), std::strerror(errno));
        return false;
    }
    m_mounted.append(dir);
    // A namespace of our own may not drop the flags the mount had where it came from.
    struct statvfs fs
    { };
    unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
    // If statvfs fails, the remount carries no flags beyond read-only.
    if (::statvfs(path.constData(), &fs) == 0) {
        const QList<QPair<unsigned long, unsigned long>> kept {{ST_NOSUID, MS_NOSUID}, {ST_NODEV, MS_NODEV},
            {ST_NOEXEC, MS_NOEXEC}, {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME},
            {ST_RELATIME, MS_RELATIME}};
        for (const auto &flag : kept) {
            if (fs.f_flag & flag.first)
                flags |= flag.second;
        }
    }
    if (::mount(nullptr, path.constData(), nullptr, flags, nullptr) != 0) {
        qWarning("cannot make %s read-only: %s", qPrintable(dir), std::strerror(errno));
        return false;
    }
    return true;
}
