/*
 * Plays a scripted agent on one TCP address. accept tracks each socket in a per-thread table of
 * Connection records; readFrom feeds arriving bytes to a CCommandFrameReader, answers a getUUID
 * header through answer in the configured mode, and records every other frame as a push or a
 * closing mark. Counters and records change and are read under m_lock. serveUntilInputCloses runs
 * the event loop of a child process until its standard input ends.
 */
#include "cfakeagent.h"

#include "ccommandframe.h"
#include "ccommandframereader.h"
#include "cmessages.h"
#include "cshortframe.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutexLocker>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// What one connection has sent so far.
struct Connection
{
    // Capped at kRawKept bytes per connection; later bytes are not kept here.
    QByteArray raw; // the first bytes as they came, for identity requests
    QByteArray buffer; // not yet taken by the frame reader
    CCommandFrameReader reader;
    // Set by a getUUID header; from then on arriving bytes go only to raw.
    bool identity = false;
    CFakeAgent::Push push;
};

const int kRawKept = 64 * 1024;
// A paced answer's bytes queued on its socket at most: the rest waits until the peer reads.
const qint64 kPacedQueued = 256 * 1024;

} // namespace

// Connections by socket; the sockets are children of the server, so this lives beside them.
static QHash<const QTcpSocket *, Connection> &connections()
{
    // One table per thread, so agents on different threads do not share it; entries leave on
    // disconnect or when the owning agent is destroyed.
    thread_local QHash<const QTcpSocket *, Connection> all;
    return all;
}

CFakeAgent::CFakeAgent(const Config &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &CFakeAgent::accept);
}

CFakeAgent::~CFakeAgent()
{
    // Drops this agent's entries before the server and its child sockets are deleted, so the table
    // keeps no pointers to deleted sockets.
    const QList<QTcpSocket *> sockets = m_server->findChildren<QTcpSocket *>();
    for (QTcpSocket *s : sockets)
        connections().remove(s);
}

bool CFakeAgent::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server->listen(address, port))
        return false;
    // The label inside the answer is config.address when set, otherwise the listen address as
    // text; an answer given in the config overrides every mode's own text.
    const QString label = m_config.address.isEmpty() ? address.toString() : m_config.address;
    if (!m_config.answer.isEmpty())
        m_answer = m_config.answer;
    else if (m_config.mode == WrongPrefix)
        m_answer = QStringLiteral("HELLO:") + m_config.uuid + QLatin1Char('|') + m_config.name + QLatin1Char('(')
            + label + QStringLiteral(")|") + m_config.versionPart;
    else
        m_answer = identityAnswer(m_config, label, m_config.mode == Extended);
    // Only Paced prepares its frame here; a frame given in the config is sent instead of the
    // encoded answer.
    if (m_config.mode == Paced)
        m_frame = m_config.frame.isEmpty() ? CShortFrame::encode(m_answer) : m_config.frame;
    return true;
}

QHostAddress CFakeAgent::address() const
{
    return m_server->serverAddress();
}

QString CFakeAgent::answerText() const
{
    return m_answer;
}

QString CFakeAgent::identityAnswer(const Config &config, const QString &address, bool extended)
{
    QList<CMessages::ClassBlock> classes;
    classes.append({QStringLiteral("CPU"), {QStringLiteral("Name=Fake CPU 3.0GHz\nManufacturer=GenuineFake\n")}});
    classes.append({QStringLiteral("MemoryDevice"), {QStringLiteral("Capacity=1073741824\nTag=Bank 0\n")}});
    classes.append({QStringLiteral("OS"), {QStringLiteral("Caption=Fake OS 7\nVersion=7.1\n")}});
    if (extended) {
        QStringList software;
        // 600 software rows make the extended answer far longer than the short one.
        for (int i = 0; i < 600; ++i)
            software.append(QStringLiteral("Caption=Fake package number %1 with a long descriptive name\nVendor=Fake "
                                           "Software Works\n")
                                .arg(i));
        classes.append({QStringLiteral("Software"), software});
    }
    const QString label = config.name + QLatin1Char('(') + address + QLatin1Char(')');
    // The header is UUID:uuid|name(address)|versionPart, followed by each class block in order.
    QString text
        = QStringLiteral("UUID:") + config.uuid + QLatin1Char('|') + label + QLatin1Char('|') + config.versionPart;
    for (const CMessages::ClassBlock &block : std::as_const(classes))
        text += CMessages::classBlock(block.classKey, block.rows);
    return text;
}

int CFakeAgent::connectionCount() const
{
    // Each counter and record is written and read under m_lock, so these getters may run on
    // another thread while the agent serves.
    QMutexLocker locker(&m_lock);
    return m_connections;
}

int CFakeAgent::identityRequests() const
{
    QMutexLocker locker(&m_lock);
    return m_identityRequests;
}

QList<QByteArray> CFakeAgent::requestBytes() const
{
    QMutexLocker locker(&m_lock);
    return m_requests;
}

QList<CFakeAgent::Push> CFakeAgent::pushes() const
{
    QMutexLocker locker(&m_lock);
    return m_pushes;
}

int CFakeAgent::markCount() const
{
    QMutexLocker locker(&m_lock);
    return m_marks;
}

int CFakeAgent::pushCount() const
{
    QMutexLocker locker(&m_lock);
    return m_pushes.size();
}

void CFakeAgent::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        {
            QMutexLocker locker(&m_lock);
            ++m_connections;
        }
        if (m_config.oneConnection) {
            // With oneConnection only the newest socket stays: every older one still in the table
            // is aborted.
            const QList<QTcpSocket *> served = m_server->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
            for (QTcpSocket *other : served) {
                if (other != socket && connections().contains(other))
                    other->abort();
            }
        }
        connections().insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Taking the entry ends its tracking; only a connection that asked for identity leaves
            // its first bytes in requestBytes.
            const Connection c = connections().take(socket);
            if (c.identity) {
                QMutexLocker locker(&m_lock);
                m_requests.append(c.raw);
            }
            socket->deleteLater();
        });
        // Bytes may have arrived before the readyRead link existed, so they are read once right
        // away.
        readFrom(socket);
    }
}

void CFakeAgent::readFrom(QTcpSocket *socket)
{
    auto it = connections().find(socket);
    if (it == connections().end())
        return;
    Connection &c = *it;
    const QByteArray bytes = socket->readAll();
    // Keeps at most the first 64 KiB: with 60 KiB kept and 10 KiB arriving, only 4 KiB are
    // appended.
    if (c.raw.size() < kRawKept)
        c.raw.append(bytes.left(kRawKept - c.raw.size()));
    if (c.identity)
        return; // the agent reads nothing after an identity request
    c.buffer.append(bytes);
    // One read may hold several frames, so the loop runs until the reader needs more bytes or
    // fails.
    for (;;) {
        if (!c.reader.isHeaderRead()) {
            const CCommandFrameReader::Status status = c.reader.readHeader(c.buffer);
            if (status == CCommandFrameReader::NeedMore)
                return;
            if (status == CCommandFrameReader::Error) {
                socket->abort();
                return;
            }
            const QStringList fields = c.reader.fields();
            // An identity request carries no payload to read; the answer goes out and reading
            // stops for this connection.
            if (fields.value(0) == QLatin1String("getUUID")) {
                c.identity = true;
                {
                    QMutexLocker locker(&m_lock);
                    ++m_identityRequests;
                }
                answer(socket);
                return;
            }
            // Any other header starts a push with its fields and announced total.
            c.push = Push();
            c.push.fields = fields;
            c.push.total = c.reader.total();
        }
        QByteArray chunk;
        const CCommandFrameReader::Status status = c.reader.readPayload(c.buffer, &chunk);
        if (status == CCommandFrameReader::Error) {
            socket->abort();
            return;
        }
        // size counts every payload byte even when keepPayloads is false and the bytes themselves
        // are dropped.
        c.push.size += chunk.size();
        if (m_config.keepPayloads)
            c.push.payload.append(chunk);
        if (status == CCommandFrameReader::NeedMore)
            return;
        {
            // The closing mark ends a push as our agent reads it; it is no file.
            QMutexLocker locker(&m_lock);
            if (c.push.fields.value(0) == QLatin1String("SWAPLETEND"))
                ++m_marks;
            else
                m_pushes.append(c.push);
        }
        c.push = Push();
        c.reader.reset();
    }
}

void CFakeAgent::answer(QTcpSocket *socket)
{
    // Its frame is encoded once, not per request.
    if (m_config.mode == Paced) {
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(m_config.delayMs, this, [this, guarded] {
            if (guarded)
                pace(guarded);
        });
        return;
    }
    const QByteArray frame = CShortFrame::encode(m_answer);
    switch (m_config.mode) {
    case Short:
    case Extended:
    case WrongPrefix:
        socket->write(frame);
        socket->disconnectFromHost();
        break;
    case Delay: {
        QPointer<QTcpSocket> guarded(socket);
        // The guard covers a socket deleted before the delay ends; the frame is captured by value.
        QTimer::singleShot(m_config.delayMs, this, [guarded, frame] {
            if (!guarded)
                return;
            guarded->write(frame);
            guarded->disconnectFromHost();
        });
        break;
    }
    case Drip:
        drip(socket, frame);
        break;
    case Close:
        socket->disconnectFromHost();
        break;
    case Silent:
    case Paced:
        break;
    // Only a six-byte head: the extended mark and an announced length of 16 MiB plus 16 bytes,
    // with no body after it.
    case Oversize: {
        QByteArray head(6, '\0');
        qToBigEndian(quint16(CShortFrame::ExtendedMark), head.data());
        qToBigEndian(quint32(16 * 1024 * 1024 + 16), head.data() + 2);
        socket->write(head);
        break;
    }
    }
}

void CFakeAgent::drip(QTcpSocket *socket, QByteArray bytes)
{
    auto *timer = new QTimer(socket);
    // With sendAtOnce 110 on a 5000-byte frame, 110 bytes go at once; a negative value sends none,
    // a larger one the whole frame.
    const qint64 atOnce = qBound<qint64>(0, m_config.sendAtOnce, bytes.size());
    if (atOnce > 0)
        socket->write(bytes.constData(), atOnce);
    auto sent = std::make_shared<qint64>(atOnce);
    // A piece of 0 would never advance, so each tick sends at least one byte.
    const qint64 step = qMax(1, m_config.dripBytes);
    const qint64 hold = qBound<qint64>(0, m_config.dripHold, bytes.size() - atOnce);
    const qint64 stallEvery = m_config.stallEvery;
    const int stallMs = m_config.stallMs;
    connect(timer, &QTimer::timeout, socket, [socket, timer, bytes, sent, step, hold, stallEvery, stallMs] {
        // Bytes held back are never sent: the drip stops short of them and leaves the connection
        // open; without a hold it disconnects once all is sent or the peer is gone.
        if (hold > 0 && *sent >= bytes.size() - hold) {
            timer->stop();
            return;
        }
        if (*sent >= bytes.size() || socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        const qint64 n = qMin(step, bytes.size() - hold - *sent);
        socket->write(bytes.constData() + *sent, n);
        // A busy agent, or a retransmission: nothing for a while after each stallEvery bytes.
        if (stallEvery > 0 && (*sent + n) / stallEvery > *sent / stallEvery) {
            timer->stop();
            QTimer::singleShot(stallMs, timer, [timer] { timer->start(); });
        }
        *sent += n;
    });
    timer->start(m_config.dripMs);
}

void CFakeAgent::pace(QTcpSocket *socket)
{
    struct State
    {
        QByteArray frame;
        qint64 sent = 0;
        qint64 allowed = 0;
        bool stalled = false;
    };
    // The state is shared by feed and the tick lambda and lives as long as either of them.
    auto state = std::make_shared<State>();
    state->frame = m_frame;
    // What may ever be sent: the frame but the bytes held back.
    const qint64 end = m_frame.size() - qBound<qint64>(0, m_config.dripHold, m_frame.size());
    // allowed is how far the frame may be sent so far; it starts at sendAtOnce and each tick
    // raises it by step, never past end.
    state->allowed = qBound<qint64>(0, m_config.sendAtOnce, end);
    auto *timer = new QTimer(socket);
    timer->setInterval(m_config.dripMs);
    const qint64 step = m_config.dripBytes;
    // Called when the socket drained and on every tick of the drip: the drip starts once the first
    // part is all handed over.
    const auto feed = [socket, timer, state] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Writes in chunks so that at most kPacedQueued bytes wait on the socket; the rest follows
        // as bytesWritten calls feed again.
        while (state->sent < state->allowed && socket->bytesToWrite() < kPacedQueued) {
            const qint64 n = qMin(state->allowed - state->sent, kPacedQueued - socket->bytesToWrite());
            socket->write(state->frame.constData() + state->sent, n);
            state->sent += n;
        }
        // Only a frame sent whole closes the connection; with bytes held back it stays open.
        if (state->sent == state->frame.size()) {
            timer->stop();
            socket->disconnectFromHost();
        } else if (state->sent == state->allowed && socket->bytesToWrite() == 0 && timer->interval() > 0
            && !timer->isActive() && !state->stalled) {
            // The drip starts only once everything allowed is written and drained, and not during
            // a stall or when dripMs is 0.
            timer->start();
        }
    };
    // The timer is the context, so this link ends with the timer, which the socket owns.
    connect(socket, &QTcpSocket::bytesWritten, timer, feed);
    const qint64 stallEvery = m_config.stallEvery;
    const int stallMs = m_config.stallMs;
    connect(timer, &QTimer::timeout, socket, [state, step, end, feed, timer, stallEvery, stallMs] {
        const qint64 before = state->allowed;
        // With allowed 2023424, step 5120 and end 2097152 a tick gives 2028544; near the end the
        // step is clipped to end.
        state->allowed = qMin(end, state->allowed + step);
        // A busy agent, or a retransmission: nothing for a while after each stallEvery bytes.
        if (stallEvery > 0 && state->allowed / stallEvery > before / stallEvery) {
            timer->stop();
            // stalled keeps feed from restarting the timer before stallMs has passed.
            state->stalled = true;
            QTimer::singleShot(stallMs, timer, [timer, state] {
                state->stalled = false;
                timer->start();
            });
        }
        feed();
    });
    feed();
}

void CFakeAgent::serveUntilInputCloses(int count)
{
    // The parent reads this line as the sign that count agents listen; the flush sends it through
    // the pipe at once.
    std::printf("listening %d\n", count);
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [] {
        char buffer[256];
        // Whatever is read is discarded; end of file or a read error quits the event loop.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    QCoreApplication::exec();
}
