#include "cupdatefilewriter.h"

#include "ccommandframereader.h"
#include "cmessages.h"
#include "qtservicebase.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

CUpdateFileWriter::CUpdateFileWriter(const QString &push)
    : m_pushName(push)
{ }

CUpdateFileWriter::~CUpdateFileWriter()
{
    // The agent is ending: a partial file, or whole ones nobody took, would lie there until a
    // push of the same name came, which is never.
    abandon();
}

QString CUpdateFileWriter::newPath(const QString &dir, const QString &name)
{
    // The suffix holds no dot, so the text before the last dot is the pushed name itself.
    static int serial = 0;
    return dir + QLatin1Char('/') + name + QStringLiteral(".temp-")
        + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') + QString::number(++serial);
}

bool CUpdateFileWriter::start(const QStringList &fields, qint64 payloadSize, const QString &dir)
{
    m_error.clear();
    if (m_receiving)
        return false;
    QString name;
    if (!CMessages::parseFilePush(fields, &name)) {
        m_error = QStringLiteral("a file name that is not allowed");
        return false;
    }
    if (payloadSize < 0 || payloadSize > MaxPayload - m_bytes || m_files.size() >= MaxFiles) {
        m_error = QStringLiteral("beyond what one push may carry");
        return false;
    }
    // Created anew, never following a link nor taking a file someone put at the name in between;
    // a name taken by anything (a file of an agent that was killed) is passed over.
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        m_path = newPath(dir, name);
        fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Unbuffered: the file grows as the payload arrives, and a failed write shows at once.
    if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(QFile::encodeName(m_path).constData());
        m_error = QStringLiteral("the update file cannot be opened");
        return false;
    }
    // A name pushed again on the same connection replaces its earlier file.
    const int earlier = m_names.indexOf(name);
    if (earlier >= 0) {
        QFile::remove(m_files.takeAt(earlier));
        m_names.removeAt(earlier);
        m_received.removeAt(earlier);
    }
    if (!isUnderWay()) {
        m_window.start();
        m_windowBytes = 0;
    }
    m_names.append(name);
    m_bytes += payloadSize;
    m_hash.reset();
    m_fileBytes = 0;
    m_receiving = true;
    return true;
}

CUpdateFileWriter::Result CUpdateFileWriter::receive(CCommandFrameReader &reader, QIODevice *device)
{
    QByteArray chunk;
    const CCommandFrameReader::Status status = reader.readPayload(device, &chunk);
    if (status == CCommandFrameReader::Error) {
        m_error = reader.errorString();
        abandon();
        return Failed;
    }
    // Written straight to the descriptor, so that the system's own error (a full disk) is what the
    // event log names.
    for (qint64 at = 0; at < chunk.size();) {
        const ssize_t n = ::write(m_file.handle(), chunk.constData() + at, size_t(chunk.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
            abandon();
            return Failed;
        }
        at += n;
    }
    m_hash.addData(chunk);
    m_fileBytes += chunk.size();
    counted(chunk.size());
    if (status != CCommandFrameReader::Complete)
        return Receiving;
    m_file.close();
    m_receiving = false;
    m_files.append(m_path);
    m_received.append(CMessages::PushedFile {m_names.last(), m_fileBytes, m_hash.result()});
    return Complete;
}

void CUpdateFileWriter::abandon()
{
    if (m_receiving) {
        m_file.close();
        QFile::remove(m_path);
        m_receiving = false;
        m_names.removeLast();
    }
    for (const QString &path : std::as_const(m_files))
        QFile::remove(path);
    m_files.clear();
    m_names.clear();
    m_received.clear();
    m_markPending = false;
    m_mark.clear();
    m_bytes = 0;
    m_pushBytes = 0;
}

void CUpdateFileWriter::counted(qint64 bytes)
{
    m_windowBytes += bytes;
    m_pushBytes += bytes;
}

bool CUpdateFileWriter::checkPace()
{
    if (!isUnderWay() || !m_window.isValid() || m_window.elapsed() < PaceWindowMs)
        return false;
    if (m_windowBytes >= MinPaceBytes) {
        m_window.start();
        m_windowBytes = 0;
        return false;
    }
    refuse(m_pushName
        + QStringLiteral(" was too slow (less than %1 KiB in %2 s)").arg(MinPaceBytes / 1024).arg(PaceWindowMs / 1000));
    return true;
}

bool CUpdateFileWriter::matchesMark() const
{
    QList<CMessages::PushedFile> marked;
    if (!CMessages::parsePushEnd(m_mark, &marked) || marked.size() != m_received.size())
        return false;
    for (const CMessages::PushedFile &file : std::as_const(marked)) {
        const int i = m_names.indexOf(file.name);
        if (i < 0 || m_received.at(i).size != file.size || m_received.at(i).sha256 != file.sha256)
            return false;
    }
    return true;
}

CUpdateFileWriter::Step CUpdateFileWriter::read(CCommandFrameReader &reader, QIODevice *device, const QString &dir)
{
    return readFrames(reader, device, dir, false);
}

CUpdateFileWriter::Step CUpdateFileWriter::resume(CCommandFrameReader &reader, QIODevice *device, const QString &dir)
{
    return readFrames(reader, device, dir, reader.isHeaderRead());
}

CUpdateFileWriter::Step CUpdateFileWriter::readFrames(
    CCommandFrameReader &reader, QIODevice *device, const QString &dir, bool headRead)
{
    for (;;) {
        if (headRead || !reader.isHeaderRead()) {
            const CCommandFrameReader::Status status
                = headRead ? CCommandFrameReader::Complete : reader.readHeader(device);
            headRead = false;
            if (status == CCommandFrameReader::NeedMore)
                return Waiting;
            if (status == CCommandFrameReader::Error) {
                if (isUnderWay())
                    refuse(m_pushName + QStringLiteral(" holds a frame that cannot be read"));
                return Refused;
            }
            const QStringList fields = reader.fields();
            if (CMessages::isPushEnd(fields) && isUnderWay()) {
                if (reader.payloadSize() < 0 || reader.payloadSize() > CMessages::MaxPushEndSize) {
                    refuse(m_pushName + QStringLiteral(" holds a closing mark that cannot be read"));
                    return Refused;
                }
                m_markPending = true;
                m_mark.clear();
            } else if (fields.value(0) != QLatin1String("SWAPLETFILE")) {
                if (!isUnderWay())
                    return OtherCommand;
                // Only files follow files; anything else leaves the push incomplete.
                refuse(m_pushName + QStringLiteral(" holds another command"));
                return Refused;
            } else if (!start(fields, reader.payloadSize(), dir)) {
                refuse(QStringLiteral("a file of ") + m_pushName + QStringLiteral(" cannot be taken (") + m_error
                    + QLatin1Char(')'));
                return Refused;
            }
        }
        if (m_markPending) {
            QByteArray chunk;
            const CCommandFrameReader::Status status = reader.readPayload(device, &chunk);
            if (status == CCommandFrameReader::Error) {
                refuse(m_pushName + QStringLiteral(" holds a closing mark that cannot be read"));
                return Refused;
            }
            m_mark += chunk;
            counted(chunk.size());
            if (status != CCommandFrameReader::Complete)
                return Waiting;
            m_markPending = false;
            if (!matchesMark()) {
                refuse(m_pushName + QStringLiteral(" does not match its closing mark"));
                return Refused;
            }
            return Sealed;
        }
        if (!m_receiving)
            return Waiting;
        switch (receive(reader, device)) {
        case Failed:
            refuse(QStringLiteral("a file of ") + m_pushName + QStringLiteral(" cannot be written (") + m_error
                + QLatin1Char(')'));
            return Refused;
        case Receiving:
            return Waiting;
        case Complete:
            reader.reset(); // the next file of the push, or the end of the connection
            break;
        }
    }
}

void CUpdateFileWriter::endOfConnection(const CCommandFrameReader &reader)
{
    if (!isUnderWay())
        return;
    // Whole frames without the closing mark are no whole push either: a pusher killed between two
    // files ends its connection just so.
    if (!m_receiving && !m_markPending && !reader.isStarted())
        refuse(m_pushName + QStringLiteral(" ended without its closing mark"));
    else
        refuse(m_pushName + QStringLiteral(" was cut"));
}

void CUpdateFileWriter::refuse(const QString &why)
{
    abandon();
    if (QtServiceBase *service = QtServiceBase::instance())
        service->logMessage(QStringLiteral("update not installed: ") + why, QtServiceBase::Error, 0, 0);
}

QStringList CUpdateFileWriter::finish()
{
    const QStringList files = m_files;
    m_files.clear();
    m_names.clear();
    m_received.clear();
    m_bytes = 0;
    m_pushBytes = 0;
    return files;
}

namespace {

// The pid in "<name>.temp-<pid>-<serial>"; 0 when the name is not of that form.
qint64 ownerOf(const QString &fileName)
{
    static const QRegularExpression form(QStringLiteral("\\.temp-([0-9]{1,9})-[0-9]{1,10}$"));
    const QRegularExpressionMatch m = form.match(fileName);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

bool isLive(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A killed agent stays a zombie until its parent reaps it, which an init that does not reap
    // never does: it runs no more and owns nothing.
    QFile stat(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true; // cannot tell: kept
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size())
        return true;
    const char state = text.at(close + 2);
    return state != 'Z' && state != 'X';
}

// Every argument of every live process: Swaplet names the files it installs on its command line.
QSet<QByteArray> liveArguments()
{
    QSet<QByteArray> arguments;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> parts = cmdline.read(1 << 20).split('\0');
        for (const QByteArray &part : parts) {
            if (part.contains(".temp-"))
                arguments.insert(part);
        }
    }
    return arguments;
}

} // namespace

int CUpdateFileWriter::removeLeftovers(const QString &dir)
{
    const QDir directory(dir);
    const QStringList candidates = directory.entryList({QStringLiteral("*.temp-*-*")}, QDir::Files | QDir::Hidden);
    QSet<QByteArray> inUse;
    bool looked = false;
    int removed = 0;
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString &name : candidates) {
        const qint64 owner = ownerOf(name);
        // Our own pid can only be an earlier agent's that had it: this agent has received nothing yet.
        if (owner <= 0 || (owner != self && isLive(owner)))
            continue;
        if (!looked) {
            inUse = liveArguments();
            looked = true;
        }
        const QString path = directory.absoluteFilePath(name);
        if (inUse.contains(QFile::encodeName(path)))
            continue;
        if (QFile::remove(path))
            ++removed;
    }
    return removed;
}
