#include "cscanthread.h"

#include "ccommandframe.h"
#include "cmessages.h"
#include "cnewclientwriter.h"
#include "cscananswer.h"
#include "cshortframe.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <atomic>

namespace {

const int kSliceMs = 100;

std::atomic<int> g_readWaitMs {CScanThread::ReadMs};
std::atomic<int> g_deadlineMs {CScanThread::DeadlineMs};
std::atomic<int> g_scanLimitMs {CScanThread::ScanLimitMs};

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

void CScanThread::run()
{
    m_scanLimit = QDeadlineTimer(g_scanLimitMs.load());
    bool haveProblem = false;
    CScanProblem::Kind problem = CScanProblem::TooSlow;
    for (int attempt = 0;; ++attempt) {
        m_lastTry = attempt > 0;
        // The agent is asked again once no first try waits for room, so a slow one gets the room
        // honest answers do not need.
        if (m_lastTry
            && !CAnswerBudget::scan().waitUntilQuiet(m_scanLimit, [this] { return isInterruptionRequested(); }))
            break;
        m_deadline = m_lastTry ? m_scanLimit : earlier(QDeadlineTimer(g_deadlineMs.load()), m_scanLimit);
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
        // A last try that finds nobody keeps the first one's reason.
        if (m_outcome != Failed || !m_retry || m_lastTry || isInterruptionRequested())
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
        // From here on the answer's pace is watched; up to here the probe holds nothing.
        answer->join(m_lastTry);
        if (!readBody(answer))
            return false;
    }
    if (!answer->finish()) {
        fail(CScanProblem::NoRoom);
        return false;
    }
    return true;
}

bool CScanThread::stalled(const CScanAnswer &answer) const
{
    qint64 activeMs = 0;
    const qint64 recent = answer.budget().recentBytes(answer.holder(), StallWindowMs, &activeMs);
    if (activeMs < StallWindowMs)
        return false;
    const qint64 rest = answer.bytesWanted() - m_socket->bytesAvailable();
    if (rest <= 0)
        return false;
    if (recent < qMin(rest, StallBytes))
        return true;
    // At the pace of its last window, the rest must arrive before the scan's limit.
    return rest * StallWindowMs > recent * qMax<qint64>(0, m_scanLimit.remainingTime());
}

bool CScanThread::readBody(CScanAnswer *answer)
{
    CAnswerBudget &budget = answer->budget();
    CAnswerBudget::Holder *holder = answer->holder();
    const int readMs = g_readWaitMs;
    QDeadlineTimer idle(readMs);
    bool onPeer = false;
    const auto waitOnPeer = [&](bool waiting) {
        if (waiting != onPeer)
            budget.setWaitingOnPeer(holder, onPeer = waiting);
    };
    const auto stop = [this] { return isInterruptionRequested(); };
    char chunk[16 * 1024];
    while (answer->status() == CScanAnswer::NeedMore) {
        if (isInterruptionRequested()) {
            fail(CScanProblem::TooSlow);
            break;
        }
        if (budget.toldToYield(holder)) {
            fail(CScanProblem::NoRoom, true);
            break;
        }
        if (m_socket->bytesAvailable() == 0) {
            if (stalled(*answer) || idle.hasExpired() || m_scanLimit.hasExpired()) {
                fail(CScanProblem::TooSlow, !m_scanLimit.hasExpired());
                break;
            }
            if (m_socket->state() != QAbstractSocket::ConnectedState) {
                fail(CScanProblem::Closed);
                break;
            }
            waitOnPeer(true);
            if (m_socket->waitForReadyRead(kSliceMs))
                idle.setRemainingTime(readMs);
            continue;
        }
        waitOnPeer(false);
        if (answer->bytesTaken() == 0) {
            const qint64 ready = qMin(m_socket->bytesAvailable(), answer->bytesWanted());
            const CAnswerBudget::Wait wait = answer->take(ready, m_deadline, stop);
            if (wait == CAnswerBudget::Stopped) {
                fail(CScanProblem::TooSlow);
                break;
            }
            if (wait != CAnswerBudget::Taken || answer->status() == CScanAnswer::Unkept) {
                // No room in time, or told to give it up: asked again later. An answer larger than
                // the whole budget, or with nowhere to be kept, never will be.
                fail(CScanProblem::NoRoom, wait == CAnswerBudget::TimedOut || wait == CAnswerBudget::Yielded);
                break;
            }
            // The time spent waiting for room was ours, not the peer's: its bytes were there.
            idle.setRemainingTime(readMs);
        }
        const qint64 n = m_socket->read(chunk, qMin<qint64>(sizeof chunk, answer->bytesTaken()));
        if (n < 0) {
            fail(CScanProblem::Closed);
            break;
        }
        if (answer->feed(chunk, n) == CScanAnswer::Unkept) {
            fail(CScanProblem::NoRoom);
            break;
        }
    }
    waitOnPeer(false);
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
    case CNewClientWriter::WriteFailed:
        fail(CScanProblem::ListFailed);
        return;
    case CNewClientWriter::FillFailed:
        fail(CScanProblem::FileFailed);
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
