#include "ceventlog.h"

#include "cplatformstate.h"
#include "cserviceruntime.h"
#include "winsvc.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const CEventLog::envMaximumSize = "BRAMIX_EVENTLOG_MAXSIZE";

QString CEventLog::path()
{
    return CPlatformState::filePath(QStringLiteral("eventlog.txt"));
}

QString CEventLog::previousPath()
{
    return path() + QStringLiteral(".1");
}

qint64 CEventLog::maximumSize()
{
    // Only ever smaller than the default, and never so small that an ordinary record cannot fit.
    bool ok = false;
    const qint64 asked = qEnvironmentVariable(envMaximumSize).toLongLong(&ok);
    if (!ok || asked <= 0)
        return defaultMaximumSize;
    return qBound(qint64(1024), asked, defaultMaximumSize);
}

QString CEventLog::typeName(quint16 type)
{
    switch (type) {
    case EVENTLOG_SUCCESS:
        return QStringLiteral("success");
    case EVENTLOG_ERROR_TYPE:
        return QStringLiteral("error");
    case EVENTLOG_WARNING_TYPE:
        return QStringLiteral("warning");
    case EVENTLOG_INFORMATION_TYPE:
        return QStringLiteral("information");
    case EVENTLOG_AUDIT_SUCCESS:
        return QStringLiteral("audit-success");
    case EVENTLOG_AUDIT_FAILURE:
        return QStringLiteral("audit-failure");
    default:
        return QString::number(type);
    }
}

QString CEventLog::escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString CEventLog::unescape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar n = text.at(++i);
        if (n == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else
            out += n;
    }
    return out;
}

CEventLog::Result CEventLog::append(const QString &source, quint16 type, quint16 category, quint32 eventId,
    const QStringList &strings, const QByteArray &data, int *error)
{
    int ignored = 0;
    int &why = error ? *error : ignored;
    why = 0;
    QStringList fields;
    fields << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << escape(source) << typeName(type)
           << QString::number(category) << QString::number(eventId) << QString::fromLatin1(data.toHex());
    for (const QString &s : strings)
        fields << escape(s);
    const QByteArray line = fields.join(QLatin1Char('\t')).toUtf8() + '\n';

    // Each of the two files holds at most half the maximum; a record that cannot fit even in an
    // empty file is refused, as Windows refuses one past its record size.
    const qint64 fileLimit = maximumSize() / 2;
    if (line.size() > fileLimit)
        return TooLong;

    const QByteArray file = QFile::encodeName(path());
    const QByteArray previous = QFile::encodeName(previousPath());
    // A writer that finds its file set aside by another opens the new one; the bound keeps a
    // pathological race from looping for ever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            why = errno;
            return Failed;
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        struct stat opened;
        struct stat named;
        if (rc != 0 || ::fstat(fd, &opened) != 0) {
            why = errno;
            ::close(fd);
            return Failed;
        }
        if (::stat(file.constData(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
            ::close(fd); // set aside while we waited for the lock
            continue;
        }
        if (opened.st_size > 0 && opened.st_size + line.size() > fileLimit) {
            // Under the file's lock: its writers see it renamed once they hold the lock.
            const bool rotated = ::rename(file.constData(), previous.constData()) == 0;
            why = errno;
            ::close(fd);
            if (!rotated)
                return Failed;
            continue;
        }
        // One write per record: with O_APPEND and the lock, records of concurrent writers never mix.
        errno = 0;
        const bool ok = CServiceRuntime::writeFully(fd, line.constData(), size_t(line.size()));
        if (!ok) {
            why = errno == 0 ? ENOSPC : errno;
            // A write cut short (a full disk) would leave part of a line that the next record runs
            // on from: the file goes back to what it held, still under the lock.
            while (::ftruncate(fd, opened.st_size) != 0 && errno == EINTR) { }
        }
        ::close(fd); // releases the lock
        return ok ? Written : Failed;
    }
    return Failed;
}
