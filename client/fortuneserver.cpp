#include "fortuneserver.h"

#include "cglobal.h"
#include "cmessages.h"
#include "cset.h"
#include "cshortframe.h"
#include "cswaplet.h"
#include "cupdategate.h"
#include "cwmiquery.h"
#include "cxmlwriter.h"
#include "qtservicebase.h"

#include <QCoreApplication>
#include <QFile>

#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

namespace {

void log(const QString &text)
{
    if (QtServiceBase *service = QtServiceBase::instance())
        service->logMessage(text, QtServiceBase::Success, 0, 0);
}

} // namespace

FortuneServer::FortuneServer(QObject *parent)
    : QTcpServer(parent)
    , m_dir(getDir(QCoreApplication::applicationFilePath()))
{
    connect(&m_tick, &QTimer::timeout, this, &FortuneServer::tick);
    m_tick.start(1000);
}

FortuneServer::~FortuneServer()
{
    // The sockets go before the rest and report their end; nothing of this object may run by then.
    m_tick.stop();
    for (const auto &connection : m_connections) {
        disconnect(connection->socket, nullptr, this, nullptr);
        delete connection->socket;
    }
    m_connections.clear();
}

QString FortuneServer::getDir(QString path)
{
    return CSet().getDir(path);
}

FortuneServer::Connection *FortuneServer::find(quint64 id) const
{
    for (const auto &connection : m_connections) {
        if (connection->id == id)
            return connection.get();
    }
    return nullptr;
}

void FortuneServer::incomingConnection(qintptr socketDescriptor)
{
    if (CSwaplet::isHandedOver() || (int(m_connections.size()) >= MaxConnections && !makeRoom())) {
        ::close(int(socketDescriptor));
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        delete socket;
        ::close(int(socketDescriptor));
        return;
    }
    // Bytes that are never read (after an ignored command) stay with the peer instead of piling up here.
    socket->setReadBufferSize(ReadBufferSize);
    log(QStringLiteral("connect comeing the server!"));
    const quint64 id = ++m_nextId;
    m_connections.push_back(std::make_unique<Connection>(id));
    Connection *connection = m_connections.back().get();
    connection->socket = socket;
    connection->since.start();
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { readCommand(id); });
    // Queued: an abort while the connection is served must not end it under the caller's feet.
    connect(
        socket, &QTcpSocket::disconnected, this, [this, id] { ended(id); }, Qt::QueuedConnection);
    readCommand(id);
}

bool FortuneServer::makeRoom()
{
    // The first that needs no room: a peer that has sent no request to serve, the longest there first.
    Connection *victim = nullptr;
    for (const auto &connection : m_connections) {
        if (connection->state == Connection::Head || connection->state == Connection::Ignored) {
            victim = connection.get();
            break;
        }
    }
    for (auto it = m_connections.begin(); !victim && it != m_connections.end(); ++it) {
        if ((*it)->state == Connection::Answered)
            victim = it->get();
    }
    if (!victim) {
        victim = slowestPush();
        if (victim)
            victim->push.refuse(
                QStringLiteral("the console's push gave way to a newer connection, as the slowest of %1")
                    .arg(MaxConnections));
    }
    if (!victim)
        return false;
    drop(victim);
    return true;
}

FortuneServer::Connection *FortuneServer::slowestPush() const
{
    // Pace over the whole life: a push cannot look fast by a burst after a long trickle.
    Connection *slowest = nullptr;
    double slowestPace = 0;
    for (const auto &connection : m_connections) {
        if (!connection->push.isUnderWay())
            continue;
        const double pace = double(connection->push.receivedBytes()) / double(connection->since.elapsed() + 1);
        if (!slowest || pace < slowestPace) {
            slowest = connection.get();
            slowestPace = pace;
        }
    }
    return slowest;
}

void FortuneServer::checkRoom()
{
    // Counted in bytes received, never in sizes announced. A push alone may use the disk as it is.
    for (;;) {
        int pushes = 0;
        qint64 held = 0;
        for (const auto &connection : m_connections) {
            if (connection->push.isUnderWay()) {
                ++pushes;
                held += connection->push.receivedBytes();
            }
        }
        if (pushes < 2)
            return;
        struct statvfs fs;
        if (::statvfs(QFile::encodeName(m_dir).constData(), &fs) != 0)
            return;
        const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        if (held <= free)
            return;
        Connection *slowest = slowestPush();
        slowest->push.refuse(QStringLiteral(
            "the console's push gave way: the pushes under way held more than the disk has free (%1 MiB)")
                                 .arg(free >> 20));
        drop(slowest);
    }
}

void FortuneServer::readCommand(quint64 id)
{
    Connection *connection = find(id);
    if (CSwaplet::isHandedOver() || !connection)
        return;
    if (connection->state == Connection::Answered || connection->state == Connection::Ignored)
        return; // one command per connection: nothing more is read
    switch (connection->push.read(connection->reader, connection->socket, m_dir)) {
    case CUpdateFileWriter::Refused:
        drop(connection);
        return;
    case CUpdateFileWriter::Waiting:
        if (connection->push.isUnderWay()) {
            connection->state = Connection::Push;
            checkRoom();
        }
        return;
    case CUpdateFileWriter::Sealed:
        handOver(connection);
        return;
    case CUpdateFileWriter::OtherCommand:
        break;
    }
    const QStringList fields = connection->reader.fields();
    if (fields.value(0) != QLatin1String("getUUID")) {
        connection->state = Connection::Ignored; // nothing more is read from this connection
        return;
    }
    connection->state = Connection::Answered;
    sendUUID(fields, connection->socket);
}

void FortuneServer::ended(quint64 id)
{
    Connection *connection = find(id);
    if (!connection)
        return;
    // The last bytes may still wait in the socket's buffer when the peer's close is seen.
    if (connection->socket->bytesAvailable() > 0
        && (!connection->reader.isHeaderRead() || connection->push.isReceiving())) {
        readCommand(id);
        connection = find(id);
    }
    if (CSwaplet::isHandedOver() || !connection)
        return;
    connection->push.endOfConnection(connection->reader);
    drop(connection);
}

void FortuneServer::drop(Connection *connection)
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() != connection)
            continue;
        disconnect(connection->socket, nullptr, this, nullptr);
        connection->socket->abort();
        connection->socket->deleteLater();
        m_connections.erase(it); // the writer removes the files of a push not handed over
        return;
    }
}

void FortuneServer::tick()
{
    if (CSwaplet::isHandedOver())
        return;
    std::vector<Connection *> expired;
    for (const auto &connection : m_connections) {
        switch (connection->state) {
        case Connection::Head:
        case Connection::Ignored:
            if (connection->since.hasExpired(HeadMs))
                expired.push_back(connection.get());
            break;
        case Connection::Answered:
            if (connection->since.hasExpired(AnsweredMs))
                expired.push_back(connection.get());
            break;
        case Connection::Push:
            // Too slow to be an honest push: it holds its place and its files no longer.
            if (connection->push.checkPace())
                expired.push_back(connection.get());
            break;
        }
    }
    for (Connection *connection : expired)
        drop(connection);
}

void FortuneServer::handOver(Connection *sealed)
{
    if (CSwaplet::isHandedOver())
        return;
    const QList<CMessages::PushedFile> received = sealed->push.received();
    const QStringList arguments = sealed->push.finish();
    // The agent ends only once Swaplet runs; otherwise it goes on listening.
    if (!CUpdateGate::handOver(this, m_dir, arguments, received, QStringLiteral("the console's push"), true)) {
        drop(sealed);
        return;
    }
    CSwaplet::beginHandOver();
    sealed->socket->disconnectFromHost();
    // Only one push is installed: every other connection ends, the files of its push removed.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->get() == sealed) {
            ++it;
            continue;
        }
        disconnect((*it)->socket, nullptr, this, nullptr);
        (*it)->socket->abort();
        (*it)->socket->deleteLater();
        it = m_connections.erase(it);
    }
    close();
    QCoreApplication::exit(0);
}

int FortuneServer::sendUUID(const QStringList &fields, QTcpSocket *socket)
{
    if (!CMessages::parseIdentityRequest(fields, nullptr)) {
        socket->abort(); // no address to store
        return 0;
    }
    CSet set;
    try {
        set.init();
    } catch (...) {
        // Without a readable set.xml there is no identity to give: the console gets no answer.
        log(QStringLiteral("identity request not answered: set.xml cannot be read"));
        socket->abort();
        return 0;
    }
    const QString address = fields.value(1);
    if (!address.isEmpty() && CXmlWriter::validText(address).isEmpty()) {
        // Nothing of it could be stored: refused like a request without an address.
        socket->abort();
        return 0;
    }
    const QString uuid = set.getUUID();
    set.setServer(address);

    QList<CMessages::ClassBlock> blocks;
    CGlobal table;
    table.init();
    CWmiQuery bridge;
    for (const auto &entry : table.m_classMap) {
        const QString key = QString::fromLatin1(entry.first.c_str());
        blocks.append(CMessages::ClassBlock {key, bridge.query(key)});
    }
    const QString text = CMessages::buildIdentityAnswer(
        uuid, CMessages::hostLabel(), CMessages::clientVersion(), CMessages::platformCode(), blocks);
    // A large inventory (the packages of a real machine) goes out in the extended form.
    CShortFrame::write(socket, text);
    socket->disconnectFromHost();
    return 0;
}
