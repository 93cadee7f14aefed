#include "cscanthread.h"

#include "ccommandframe.h"
#include "cmessages.h"
#include "cnewclientwriter.h"
#include "cscananswer.h"
#include "cshortframe.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <sys/ioctl.h>

namespace {

const int kSliceMs = 100;

std::atomic<int> g_readWaitMs {CScanThread::ReadMs};
std::atomic<int> g_deadlineMs {CScanThread::DeadlineMs};
std::atomic<int> g_scanLimitMs {CScanThread::ScanLimitMs};
std::atomic<int> g_paceWindowMs {CScanThread::PaceWindowMs};
std::atomic<int> g_yieldAfterMs {CScanThread::YieldAfterMs};

// Bytes the kernel holds for the socket, not yet read into it.
qint64 kernelQueued(const QTcpSocket *socket)
{
    int n = 0;
    if (::ioctl(int(socket->socketDescriptor()), FIONREAD, &n) != 0)
        return -1;
    return n;
}

QDeadlineTimer earlier(const QDeadlineTimer &a, const QDeadlineTimer &b)
{
    return a.deadlineNSecs() < b.deadlineNSecs() ? a : b;
}

} // namespace

// The window is not used: what went wrong is told in the scan's summary, not in boxes of the probe's.
CScanThread::CScanThread(QObject *parent, QWidget * /*widget*/, QString strIP, QString strLocalIP)
    : QThread(parent)
    , m_strIP(strIP)
    , m_strLocalIP(strLocalIP)
    , m_socket(nullptr)
{
    // A scan starts hundreds of probes; each goes as soon as it has reported.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    setStackSize(StackBytes);
}

CScanThread::~CScanThread() = default;

bool CScanThread::isValidUuid(const QString &uuid)
{
    static const QRegularExpression pattern(QStringLiteral("^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-"
                                                           "Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    return pattern.match(uuid).hasMatch();
}

void CScanThread::setReadWait(int ms)
{
    g_readWaitMs = ms;
}

void CScanThread::setDeadline(int ms)
{
    g_deadlineMs = ms;
}

void CScanThread::setScanLimit(int ms)
{
    g_scanLimitMs = ms;
}

void CScanThread::setPaceWindow(int ms)
{
    g_paceWindowMs = ms;
}

void CScanThread::setYieldAfter(int ms)
{
    g_yieldAfterMs = ms;
}

void CScanThread::run()
{
    m_scanLimit = QDeadlineTimer(g_scanLimitMs.load());
    bool haveProblem = false;
    CScanProblem::Kind problem = CScanProblem::TooSlow;
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            // Asked for again after a pause, while the scan lasts; the pause grows, so that an agent
            // that keeps failing costs less and less.
            const QDeadlineTimer pause(qMin(RetryPauseMaxMs, RetryPauseMs << qMin(attempt - 1, 10)));
            while (!pause.hasExpired() && !isInterruptionRequested() && !m_scanLimit.hasExpired())
                msleep(kSliceMs);
            if (isInterruptionRequested() || m_scanLimit.hasExpired())
                break;
        }
        m_attempt = attempt;
        m_deadline = earlier(QDeadlineTimer(g_deadlineMs.load()), m_scanLimit);
        m_outcome = Failed;
        m_retry = false;
        m_socket = new QTcpSocket;
        // What the peer sends beyond this waits in the kernel until the probe takes it.
        m_socket->setReadBufferSize(ReadBufferBytes);
        if (connectToAgent()) {
            sendCommand();
            readInfo();
        } else {
            m_outcome = isInterruptionRequested() ? Interrupted : NoConnection;
        }
        delete m_socket;
        m_socket = nullptr;
        if (m_outcome == Reported)
            return;
        if (m_outcome == Failed) {
            problem = m_problem;
            haveProblem = true;
        }
        // A try again that finds nobody keeps the earlier one's reason.
        if (m_outcome != Failed || !m_retry || isInterruptionRequested())
            break;
    }
    if (haveProblem && !isInterruptionRequested())
        emit scanProblem(m_strIP, int(problem));
    emit ScanFailed();
}

bool CScanThread::connectToAgent()
{
    // waitForConnected drops the attempt when it times out, so it cannot be
    // sliced; a local loop with a ticking timer watches for interruption instead.
    QEventLoop loop;
    QTimer tick;
    const QDeadlineTimer limit(ConnectMs);
    connect(&tick, &QTimer::timeout, &loop, [&]() {
        if (isInterruptionRequested() || limit.hasExpired())
            loop.quit();
    });
    connect(m_socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    connect(m_socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    m_socket->connectToHost(m_strIP, CMessages::AgentPort, QIODevice::ReadWrite);
    if (m_socket->state() != QAbstractSocket::ConnectedState
        && m_socket->state() != QAbstractSocket::UnconnectedState) {
        tick.start(kSliceMs);
        loop.exec();
    }
    disconnect(m_socket, nullptr, &loop, nullptr);
    if (m_socket->state() == QAbstractSocket::ConnectedState && !isInterruptionRequested())
        return true;
    m_socket->abort();
    return false;
}

void CScanThread::sendCommand()
{
    if (!m_socket)
        return;
    m_socket->write(CCommandFrame::encodeCommand(CMessages::identityRequestHeader(m_strLocalIP)));
    m_socket->flush();
}

void CScanThread::fail(CScanProblem::Kind kind, bool retry)
{
    m_outcome = isInterruptionRequested() ? Interrupted : Failed;
    m_problem = kind;
    m_retry = retry;
}

bool CScanThread::waitForHead(qint64 n)
{
    const int readMs = g_readWaitMs;
    QDeadlineTimer idle(readMs);
    while (m_socket->bytesAvailable() < n) {
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            fail(CScanProblem::Closed);
            return false;
        }
        if (isInterruptionRequested() || idle.hasExpired() || m_deadline.hasExpired()) {
            fail(CScanProblem::TooSlow);
            return false;
        }
        const qint64 slice = qMin<qint64>(kSliceMs, qMin(idle.remainingTime(), m_deadline.remainingTime()));
        if (m_socket->waitForReadyRead(int(qMax<qint64>(slice, 1))))
            idle.setRemainingTime(readMs);
    }
    return true;
}

bool CScanThread::readAnswer(CScanAnswer *answer)
{
    // The count decides what the frame may hold: refuse an identity answer beyond
    // the cap before reading any of it.
    if (!waitForHead(2))
        return false;
    QByteArray head = m_socket->peek(2);
    qint64 headBytes = 2;
    qint64 count = qFromBigEndian<quint16>(head.constData());
    if (count == CShortFrame::ExtendedMark) {
        if (!waitForHead(6))
            return false;
        head = m_socket->peek(6);
        headBytes = 6;
        count = qFromBigEndian<quint32>(head.constData() + 2);
        if (count > MaxAnswerBytes) {
            fail(CScanProblem::NotAnAgent);
            return false;
        }
    }
    if (count < 4) {
        fail(CScanProblem::NotAnAgent);
        return false;
    }
    if (!waitForHead(headBytes + 4))
        return false;
    head = m_socket->peek(headBytes + 4);
    if (answer->begin(count, head.constData() + headBytes) == CScanAnswer::Invalid) {
        fail(CScanProblem::NotAnAgent);
        return false;
    }
    m_socket->skip(headBytes + 4);
    if (answer->status() == CScanAnswer::NeedMore) {
        // Up to here the probe holds nothing.
        answer->join(m_attempt > 0);
        if (!readBody(answer))
            return false;
    }
    if (!answer->finish()) {
        fail(CScanProblem::NoRoom);
        return false;
    }
    return true;
}

bool CScanThread::readBody(CScanAnswer *answer)
{
    const auto stop = [this] { return isInterruptionRequested(); };
    // Room for the whole answer first, waited for until the scan's limit: the time is the console's,
    // not the peer's, whose bytes wait in the kernel meanwhile.
    const CAnswerBudget::Wait wait = answer->take(0, m_scanLimit, stop);
    if (wait == CAnswerBudget::Stopped) {
        fail(CScanProblem::TooSlow);
        return false;
    }
    if (wait != CAnswerBudget::Taken) {
        fail(CScanProblem::NoRoom);
        return false;
    }
    if (answer->status() == CScanAnswer::Unkept) {
        fail(CScanProblem::NoRoom, true);
        return false;
    }
    // What arrived at the end of each second since admission, for the pace floor.
    const int windowMs = g_paceWindowMs;
    const qint64 floorBytes = PaceFloorBytes * windowMs / 1000;
    const qsizetype windowSeconds = qMax<qsizetype>(1, windowMs / 1000);
    const qint64 yieldAfterMs = g_yieldAfterMs;
    QElapsedTimer admitted;
    admitted.start();
    QList<qint64> perSecond {0};
    qint64 got = 0;
    // What came while the answer waited for room waits in the kernel, and comes at once: its pace is
    // judged from when that is taken.
    qint64 drainedMs = -1;
    qint64 gotWhenDrained = 0;
    char chunk[16 * 1024];
    while (answer->status() == CScanAnswer::NeedMore) {
        if (isInterruptionRequested()) {
            fail(CScanProblem::TooSlow);
            break;
        }
        const qint64 elapsed = admitted.elapsed();
        const qsizetype second = qsizetype(elapsed / 1000);
        const bool newSecond = perSecond.size() <= second;
        while (perSecond.size() <= second)
            perSecond.append(got);
        if (second >= windowSeconds && got - perSecond.at(second - windowSeconds) < floorBytes) {
            fail(CScanProblem::TooSlow, true);
            break;
        }
        // At its pace so far, pauses included, the rest would come after the scan's limit: its room
        // goes to those that wait (looked at once a second, as it reads the disk's figures).
        const qint64 lifeMs = drainedMs < 0 ? 0 : elapsed - drainedMs;
        if (newSecond && lifeMs >= yieldAfterMs
            && double(answer->bytesWanted()) * double(lifeMs)
                > double(got - gotWhenDrained) * double(m_scanLimit.remainingTime())
            && answer->budget().othersWaitFor(answer->holder())) {
            fail(CScanProblem::TooSlow, true);
            break;
        }
        if (m_scanLimit.hasExpired()) {
            fail(CScanProblem::TooSlow);
            break;
        }
        if (m_socket->bytesAvailable() == 0) {
            if (m_socket->state() != QAbstractSocket::ConnectedState) {
                fail(CScanProblem::Closed);
                break;
            }
            if (drainedMs < 0 && kernelQueued(m_socket) == 0) {
                drainedMs = elapsed;
                gotWhenDrained = got;
            }
            m_socket->waitForReadyRead(kSliceMs);
            continue;
        }
        const qint64 ready = qMin<qint64>(qMin(m_socket->bytesAvailable(), answer->bytesWanted()), sizeof chunk);
        answer->take(ready, m_scanLimit, stop);
        const qint64 n = m_socket->read(chunk, ready);
        if (n < 0) {
            fail(CScanProblem::Closed);
            break;
        }
        got += n;
        if (answer->feed(chunk, n) == CScanAnswer::Unkept) {
            // Its file could not be written (another program filled the disk): asked for again.
            fail(CScanProblem::NoRoom, true);
            break;
        }
    }
    return answer->status() == CScanAnswer::Complete;
}

void CScanThread::readInfo()
{
    if (!m_socket)
        return;
    CScanAnswer answer;
    const bool read = readAnswer(&answer);
    // The agent serves one connection at a time: it is free again before this client is listed.
    m_socket->disconnectFromHost();
    delete m_socket;
    m_socket = nullptr;
    if (read)
        handleAnswer(answer);
}

void CScanThread::handleAnswer(const CScanAnswer &answer)
{
    // Only the identity part is read here: the rows are the inventory file's, read as it is filled.
    // No agent's identity part is longer than the answer's head.
    CMessages::IdentityAnswer identity;
    int fields = 0;
    // Fewer than three identity fields, or a UUID that is not one: no agent sends these.
    if (!CMessages::parseIdentity(answer.identityPart(), &identity, &fields) || fields < 3
        || !isValidUuid(identity.uuid)) {
        fail(CScanProblem::NotAnAgent);
        return;
    }
    const QString label = identity.hostLabel;
    CSet::NewPC client;
    client.uuid = identity.uuid;
    client.version = identity.version;
    client.os = identity.platform;
    const qsizetype open = label.indexOf(QLatin1Char('('));
    client.name = open < 0 ? label : label.left(open);
    if (open >= 0) {
        const qsizetype close = label.indexOf(QLatin1Char(')'), open + 1);
        client.ip = close < 0 ? label.mid(open + 1) : label.mid(open + 1, close - open - 1);
    }
    // Shown only once it is really listed with its file: a client the tree shows but list.xml lacks
    // would vanish at the next rebuild.
    switch (CNewClientWriter::record(client, answer.text())) {
    case CNewClientWriter::ListMissing:
        fail(CScanProblem::ListFailed);
        return;
    // Most often another program filled the store's disk for a while: asked for again.
    case CNewClientWriter::WriteFailed:
        fail(CScanProblem::ListFailed, true);
        return;
    case CNewClientWriter::FillFailed:
        fail(CScanProblem::FileFailed, true);
        return;
    case CNewClientWriter::Dropped:
        m_outcome = Interrupted;
        return;
    case CNewClientWriter::Known:
    case CNewClientWriter::Removed: // deleted in a console meanwhile: nothing new to show
        m_outcome = Reported;
        emit foundPC(QString(), QString(), QStringLiteral("0"));
        return;
    case CNewClientWriter::Added:
        m_outcome = Reported;
        emit foundPC(label, client.uuid, client.os);
        return;
    }
}
