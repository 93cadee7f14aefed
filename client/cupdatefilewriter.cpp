#include "cupdatefilewriter.h"

#include "ccommandframereader.h"
#include "cmessages.h"
#include "qtservicebase.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    }
    m_names.append(name);
    m_bytes += payloadSize;
    m_receiving = true;
    return true;
}

CUpdateFileWriter::Result CUpdateFileWriter::receive(CCommandFrameReader &reader, QIODevice *device)
{
    QByteArray chunk;
    const CCommandFrameReader::Status status = reader.readPayload(device, &chunk);
    if (status == CCommandFrameReader::Error || (!chunk.isEmpty() && m_file.write(chunk) != chunk.size())) {
        m_error = status == CCommandFrameReader::Error ? reader.errorString() : m_file.errorString();
        abandon();
        return Failed;
    }
    if (status != CCommandFrameReader::Complete)
        return Receiving;
    m_file.close();
    m_receiving = false;
    m_files.append(m_path);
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
    m_bytes = 0;
}

CUpdateFileWriter::Step CUpdateFileWriter::read(CCommandFrameReader &reader, QIODevice *device, const QString &dir)
{
    for (;;) {
        if (!reader.isHeaderRead()) {
            const CCommandFrameReader::Status status = reader.readHeader(device);
            if (status == CCommandFrameReader::NeedMore)
                return Waiting;
            if (status == CCommandFrameReader::Error) {
                if (isUnderWay())
                    refuse(m_pushName + QStringLiteral(" holds a frame that cannot be read"));
                return Refused;
            }
            const QStringList fields = reader.fields();
            if (fields.value(0) != QLatin1String("SWAPLETFILE")) {
                if (!isUnderWay())
                    return OtherCommand;
                // Only files follow files; anything else leaves the push incomplete.
                refuse(m_pushName + QStringLiteral(" holds another command"));
                return Refused;
            }
            if (!start(fields, reader.payloadSize(), dir)) {
                refuse(QStringLiteral("a file of ") + m_pushName + QStringLiteral(" cannot be taken (") + m_error
                    + QLatin1Char(')'));
                return Refused;
            }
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

bool CUpdateFileWriter::isComplete(const CCommandFrameReader &reader)
{
    if (!isUnderWay())
        return false;
    // The peer ends the connection after its last file: every frame whole, the push is complete.
    if (!m_receiving && !reader.isStarted())
        return true;
    refuse(m_pushName + QStringLiteral(" was cut"));
    return false;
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
    m_bytes = 0;
    return files;
}
