/*
 * Gives the full-disk tests a tiny tmpfs through unshare(1). namespaceOptions probes which options
 * let this caller mount at all, and start runs a program under those options on a freshly mounted
 * tmpfs. fill exhausts that tmpfs from inside, and results parses the helper's report. start takes
 * its options from namespaceOptions, so the probe comes first.
 */
#include "ctestfulldisk.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

QStringList CTestFullDisk::namespaceOptions(QString *why)
{
    // Root tries a mount namespace alone before adding a user namespace; any other user can mount
    // only with both.
    const QList<QStringList> candidates = ::geteuid() == 0
        ? QList<QStringList> {{QStringLiteral("-m")}, {QStringLiteral("-r"), QStringLiteral("-m")}}
        : QList<QStringList> {{QStringLiteral("-r"), QStringLiteral("-m")}};
    for (const QStringList &options : candidates) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QTemporaryDir dir;
        // sh fills $0 with the second "sh", so "$1" is the directory; the probe mount exists only
        // in the namespace and goes away with it.
        p.start(QStringLiteral("unshare"),
            options
                + QStringList {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("mount -t tmpfs -o size=64k bramixprobe \"$1\""), QStringLiteral("sh"), dir.path()});
        if (!p.waitForStarted(5000)) {
            *why = QStringLiteral("unshare(1) not found");
            continue;
        }
        p.waitForFinished(10000);
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return options;
        *why = QString::fromLocal8Bit(p.readAll()).trimmed();
    }
    return {};
}

void CTestFullDisk::start(QProcess &p, const QStringList &options, const QString &dir, qint64 sizeKiB,
    const QString &program, const QStringList &arguments)
{
    p.start(QStringLiteral("unshare"),
        options
            + QStringList {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount -t tmpfs -o size=%1k bramixfull \"$1\" && shift && exec \"$@\"").arg(sizeKiB),
                QStringLiteral("sh"), dir, program}
            + arguments);
}

bool CTestFullDisk::fill(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char block[4096] = {};
    qint64 written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block, sizeof block);
        // Writing stops at the first error or zero-byte write, such as ENOSPC once the tmpfs is
        // full; an interrupted write is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    // The file is left in place so that the disk stays full.
    return written > 0;
}

QMap<QString, QString> CTestFullDisk::results(const QByteArray &output)
{
    QMap<QString, QString> values;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.startsWith("RESULT "))
            continue;
        // The prefix is skipped and each blank-separated pair is split at its first '=', so b=x=y
        // maps b to x=y. A pair without a key or without '=' is dropped, and a later key
        // overwrites an earlier one.
        for (const QByteArray &pair : line.mid(7).split(' ')) {
            const int eq = pair.indexOf('=');
            if (eq > 0)
                values.insert(QString::fromLatin1(pair.left(eq)), QString::fromLatin1(pair.mid(eq + 1)));
        }
    }
    return values;
}
