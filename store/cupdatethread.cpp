#include "cupdatethread.h"

#include "ccommandframe.h"
#include "cmessages.h"
#include "cshortframe.h"
#include "cshortframereader.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>

#include <sys/stat.h>

namespace {

const int kChunk = 8192;
const int kSliceMs = 100;
const int kConnectMs = 30000;
const int kReadMs = 30000;
const int kStallMs = 30000;

int stallMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("BRAMIX_TEST_PUSH_STALL_MS", &ok);
    return ok && ms > 0 ? ms : kStallMs;
}

// The agent takes the name as it stands in the header: it splits the header at ":", reads it as
// Latin-1 and refuses names it may not create in its directory.
bool isSendableName(const QString &name)
{
    if (!CMessages::isSafeFileName(name))
        return false;
    for (const QChar c : name) {
        if (c.unicode() > 0xFF || c == QLatin1Char(':'))
            return false;
    }
    return true;
}

// Opens a file for a push, refusing what is not a plain file: a pipe or a device would block the
// open or the read, or never end.
CUpdateThread::FileProblem openForPush(const QString &path, QFile *file)
{
    if (!isSendableName(CMessages::fileNameOf(path)))
        return CUpdateThread::FileNameNotSendable;
    const QFileInfo info(path);
    if (!info.exists())
        return CUpdateThread::FileMissing;
    if (!info.isFile())
        return CUpdateThread::FileNotRegular;
    file->setFileName(path);
    if (!file->open(QIODevice::ReadOnly))
        return CUpdateThread::FileNotOpened;
    const QByteArray head
        = CCommandFrame::encodeHead(CMessages::filePushHeader(CMessages::fileNameOf(path)), file->size());
    if (head.isEmpty()) {
        file->close();
        return CUpdateThread::FileOversized;
    }
    return CUpdateThread::FileReadable;
}

// Whether the open file is still what it was (size, change and modification time).
bool isUnchanged(const QFile &file, const struct stat &opened)
{
    struct stat now;
    if (::fstat(file.handle(), &now) != 0)
        return false;
    return now.st_size == opened.st_size && now.st_ctim.tv_sec == opened.st_ctim.tv_sec
        && now.st_ctim.tv_nsec == opened.st_ctim.tv_nsec && now.st_mtim.tv_sec == opened.st_mtim.tv_sec
        && now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec;
}

} // namespace

CUpdateThread::CUpdateThread(QObject *parent)
    : QThread(parent)
    , m_socket(nullptr)
    , m_socketHome(nullptr)
    , m_failed(false)
    , m_failure(NoFailure)
    , m_stallMs(stallMs())
    , m_stallTold(false)
{ }

CUpdateThread::CUpdateThread(QObject *parent, QTcpSocket *socket, const QStringList &files, const QString &strIP)
    : QThread(parent)
    , strIP(strIP)
    , m_socket(socket)
    , m_files(files)
    , m_socketHome(nullptr)
    , m_failed(false)
    , m_failure(NoFailure)
    , m_stallMs(stallMs())
    , m_stallTold(false)
{
    // Blocking calls on a socket from a thread it does not belong to make its notifiers complain;
    // lend it to this thread for the push.
    if (m_socket && !m_socket->parent() && m_socket->thread() == QThread::currentThread()) {
        m_socketHome = m_socket->thread();
        m_socket->moveToThread(this);
    }
}

CUpdateThread::~CUpdateThread() = default;

QString CUpdateThread::getFileName(QString strPath)
{
    return CMessages::fileNameOf(strPath);
}

bool CUpdateThread::canPush(const QString &path)
{
    return isSendableName(CMessages::fileNameOf(path));
}

CUpdateThread::FileProblem CUpdateThread::checkFile(const QString &path)
{
    QFile file;
    return openForPush(path, &file);
}

QList<QPair<int, CUpdateThread::FileProblem>> CUpdateThread::openFiles()
{
    QList<QPair<int, FileProblem>> problems;
    m_opened.clear();
    for (int i = 0; i < m_files.size(); ++i) {
        auto file = std::make_unique<QFile>();
        const FileProblem problem = openForPush(m_files.at(i), file.get());
        if (problem != FileReadable)
            problems.append({i, problem});
        m_opened.push_back(std::move(file));
    }
    return problems;
}

bool CUpdateThread::fail(Failure failure)
{
    if (m_failure == NoFailure)
        m_failure = isInterruptionRequested() ? Interrupted : failure;
    return false;
}

bool CUpdateThread::connectToAgent()
{
    // waitForConnected gives up the attempt when it times out, so it cannot be sliced; a local loop
    // with a ticking timer watches for interruption instead.
    QEventLoop loop;
    QTimer tick;
    const QDeadlineTimer deadline(kConnectMs);
    QElapsedTimer connecting;
    connecting.start();
    QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
        if (isInterruptionRequested() || deadline.hasExpired())
            loop.quit();
        // A client that never answers (switched off, its packets dropped) stalls a push as surely as
        // one that never reads.
        if (!m_stallTold && connecting.elapsed() >= m_stallMs / 10) {
            m_stallTold = true;
            emit updateStalled(strIP);
        }
    });
    QObject::connect(m_socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(m_socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    m_socket->connectToHost(strIP, CMessages::AgentPort, QIODevice::ReadWrite);
    if (m_socket->state() != QAbstractSocket::ConnectedState
        && m_socket->state() != QAbstractSocket::UnconnectedState) {
        tick.start(kSliceMs);
        loop.exec();
    }
    QObject::disconnect(m_socket, nullptr, &loop, nullptr);
    if (m_socket->state() == QAbstractSocket::ConnectedState && !isInterruptionRequested())
        return true;
    m_socket->abort();
    return false;
}

bool CUpdateThread::waitWritten()
{
    // A peer that accepts and never reads would hold us (and whoever waits for us) for ever: the
    // deadline counts from the last byte the socket took, so a slow reader still gets everything.
    while (m_socket->bytesToWrite() > 0) {
        if (isInterruptionRequested())
            return fail(Interrupted);
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return fail(AgentClosed);
        const qint64 before = m_socket->bytesToWrite();
        m_socket->waitForBytesWritten(kSliceMs);
        if (m_socket->bytesToWrite() < before) {
            m_sinceProgress.restart();
            continue;
        }
        const qint64 idle = m_sinceProgress.elapsed();
        if (idle >= m_stallMs)
            return fail(AgentNotReading);
        if (!m_stallTold && idle >= m_stallMs / 10) {
            m_stallTold = true;
            emit updateStalled(strIP);
        }
    }
    return m_socket->state() == QAbstractSocket::ConnectedState || fail(AgentClosed);
}

bool CUpdateThread::pushFile(const QString &path, QFile *opened)
{
    const QString name = getFileName(path);
    if (!isSendableName(name))
        return fail(NameNotSendable);
    QFile own;
    QFile &file = opened ? *opened : own;
    if (!opened) {
        const FileProblem problem = openForPush(path, &own);
        if (problem != FileReadable)
            return fail(problem == FileOversized ? FileTooLarge : FileUnreadable);
    }
    if (!file.isOpen() || !file.seek(0))
        return fail(FileUnreadable);
    // What the file is when its turn comes; any write to it since moves its change time.
    struct stat atOpen;
    if (::fstat(file.handle(), &atOpen) != 0)
        return fail(FileUnreadable);
    const qint64 size = atOpen.st_size;
    const QByteArray head = CCommandFrame::encodeHead(CMessages::filePushHeader(name), size);
    if (head.isEmpty())
        return fail(FileTooLarge); // the total would not fit its field

    char *buffer = new char[kChunk];
    QCryptographicHash sentHash(QCryptographicHash::Sha256);
    // The file is read once, as it goes out: the digest for the closing mark is taken on the way. A
    // file that cannot be read whole after its head has gone ends the push before the mark, so the
    // agent installs none of it.
    bool ok = m_socket->write(head) == head.size() || fail(AgentClosed);
    if (ok && size == 0)
        ok = waitWritten(); // no payload piece follows: see the head out before we go on
    for (qint64 done = 0; ok && done < size;) {
        const qint64 n = file.read(buffer, qMin<qint64>(kChunk, size - done));
        // Shrunk or unreadable since its turn came: the frame cannot be completed.
        if (n <= 0) {
            ok = fail(isUnchanged(file, atOpen) ? FileUnreadable : FileChanged);
            break;
        }
        sentHash.addData(QByteArrayView(buffer, n));
        if (m_socket->write(buffer, n) != n) {
            ok = fail(AgentClosed);
            break;
        }
        done += n;
        ok = waitWritten();
    }
    // Sent whole, but perhaps not as one file: an administrator copying a new build over the
    // published path while it went out moves its size or its change and modification times.
    if (ok && !isUnchanged(file, atOpen))
        ok = fail(FileChanged);
    if (ok) {
        // A name sent twice: the agent keeps the later file, and so does the mark.
        for (qsizetype i = 0; i < m_pushed.size(); ++i) {
            if (m_pushed.at(i).name == name)
                m_pushed.removeAt(i--);
        }
        m_pushed.append(CMessages::PushedFile {name, size, sentHash.result()});
    }
    delete[] buffer;
    file.close();
    return ok;
}

void CUpdateThread::sendFile(QString strFile)
{
    if (!m_socket || !pushFile(strFile, nullptr))
        m_failed = true;
}

bool CUpdateThread::pushAll()
{
    m_failed = false;
    m_sinceProgress.start();
    // The agent installs what one connection brought only as a whole, and it cannot tell a push we
    // end between two files from a complete one: so no file goes out until every file has opened.
    if (m_opened.empty()) {
        const QList<QPair<int, FileProblem>> problems = openFiles();
        if (!problems.isEmpty()) {
            const FileProblem problem = problems.first().second;
            fail(problem == FileNameNotSendable ? NameNotSendable
                    : problem == FileOversized  ? FileTooLarge
                                                : FileUnreadable);
            m_failed = true;
            m_failedFile = m_files.at(problems.first().first);
            m_opened.clear();
            return false;
        }
    }
    m_pushed.clear();
    for (int i = 0; i < m_files.size(); ++i) {
        QFile *opened = size_t(i) < m_opened.size() ? m_opened[size_t(i)].get() : nullptr;
        if (!pushFile(m_files.at(i), opened)) {
            m_failed = true;
            m_failedFile = m_files.at(i);
            break; // the rest is not sent after a file that could not be, nor the closing mark
        }
    }
    // Only now is the update whole: the agent installs what it received once this mark has come.
    if (!m_failed && !m_files.isEmpty()) {
        const QByteArray mark = CMessages::pushEndFrame(m_pushed);
        const bool sent = !mark.isEmpty() ? m_socket->write(mark) == mark.size() && waitWritten()
                                          : fail(NameNotSendable); // too many names for one mark
        if (!sent) {
            fail(AgentClosed);
            m_failed = true;
        }
    }
    return !m_failed;
}

void CUpdateThread::sendCommand()
{
    if (!m_socket)
        return;
    QStringList names;
    for (const QString &path : std::as_const(m_files))
        names.append(getFileName(path));
    CShortFrame::write(m_socket, CMessages::buildFileList(names));
}

void CUpdateThread::readInfo()
{
    if (!m_socket)
        return;
    CShortFrameReader reader;
    QDeadlineTimer idle(kReadMs);
    for (;;) {
        const CShortFrameReader::Status status = reader.readFrom(m_socket);
        if (status == CShortFrameReader::Complete)
            break;
        if (status == CShortFrameReader::Error)
            return;
        if (isInterruptionRequested() || m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (m_socket->waitForReadyRead(kSliceMs))
            idle.setRemainingTime(kReadMs);
        else if (idle.hasExpired())
            return;
    }
    pushAll();
    while (m_socket->state() != QAbstractSocket::UnconnectedState && !isInterruptionRequested())
        m_socket->waitForDisconnected(kSliceMs);
    m_socket->disconnectFromHost();
}

void CUpdateThread::run()
{
    QTcpSocket *own = nullptr;
    if (!m_socket) {
        own = new QTcpSocket;
        m_socket = own;
        if (!connectToAgent()) {
            delete own;
            m_socket = nullptr;
            fail(ConnectFailed);
            emit updateConnectFailed(strIP);
            return;
        }
    }
    const bool pushed = pushAll();
    if (!pushed)
        fail(Interrupted); // only when nothing more telling was met
    if (pushed)
        emit updateOK(strIP);
    else
        emit updateConnectFailed(strIP);
    // Bytes the peer did not take after a failure would keep the connection closing: drop them.
    if (!pushed && m_socket->bytesToWrite() > 0)
        m_socket->abort();
    else
        m_socket->disconnectFromHost();
    if (own) {
        delete own;
        m_socket = nullptr;
    } else if (m_socketHome) {
        m_socket->moveToThread(m_socketHome);
    }
}
