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
    , m_socket(nullptr)
    , m_push(QStringLiteral("the console's push"))
{
    connect(&m_tick, &QTimer::timeout, this, &FortuneServer::tick);
    m_tick.start(1000);
}

FortuneServer::~FortuneServer()
{
    // The sockets go before the rest and report their end; nothing of this object may run by then.
    m_tick.stop();
    for (Waiting &waiting : m_waiting) {
        disconnect(waiting.socket, nullptr, this, nullptr);
        delete waiting.socket;
    }
    m_waiting.clear();
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        delete m_socket;
        m_socket = nullptr;
    }
}

void FortuneServer::reset()
{
    m_reader.reset();
    m_push.abandon();
}

QString FortuneServer::getDir(QString path)
{
    return CSet().getDir(path);
}

void FortuneServer::incomingConnection(qintptr socketDescriptor)
{
    const bool beside = m_push.isUnderWay();
    if (CSwaplet::isHandedOver() || (beside && int(m_waiting.size()) >= MaxWaiting)) {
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
    if (!beside) {
        serve(socket, nullptr);
        return;
    }
    // A push under way is neither mixed with another nor given up for one.
    m_waiting.emplace_back();
    Waiting *waiting = &m_waiting.back();
    waiting->socket = socket;
    waiting->since.start();
    connect(socket, &QTcpSocket::readyRead, this, [this, waiting] { readWaiting(waiting); });
    connect(socket, &QTcpSocket::disconnected, this, [this, waiting] {
        if (!waiting->push || waiting->socket->bytesAvailable() == 0)
            dropWaiting(waiting);
    });
    readWaiting(waiting);
}

void FortuneServer::serve(QTcpSocket *socket, const CCommandFrameReader *reader)
{
    // The connection served so far ends here; a push it was receiving is incomplete.
    reset();
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &FortuneServer::readCommand);
    connect(socket, &QTcpSocket::disconnected, this, &FortuneServer::connectionEnded);
    if (!reader) {
        readCommand();
        return;
    }
    m_reader = *reader;
    act(m_push.resume(m_reader, m_socket, getDir(QCoreApplication::applicationFilePath())));
    if (m_socket == socket && socket->state() != QAbstractSocket::ConnectedState)
        connectionEnded();
}

void FortuneServer::readWaiting(Waiting *waiting)
{
    if (CSwaplet::isHandedOver() || waiting->push || waiting->reader.isHeaderRead())
        return;
    const CCommandFrameReader::Status status = waiting->reader.readHeader(waiting->socket);
    if (status == CCommandFrameReader::NeedMore)
        return;
    const QStringList fields = waiting->reader.fields();
    if (status == CCommandFrameReader::Complete && fields.value(0) == QLatin1String("getUUID")) {
        answerIdentity(fields, waiting->socket);
        return; // dropped once the console has its answer and the connection ends
    }
    if (status == CCommandFrameReader::Complete && fields.value(0) == QLatin1String("SWAPLETFILE")) {
        waiting->push = true;
        if (!m_push.isUnderWay())
            pushEnded(); // its turn has come already
        return;
    }
    dropWaiting(waiting);
}

void FortuneServer::dropWaiting(Waiting *waiting)
{
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (&*it != waiting)
            continue;
        disconnect(it->socket, nullptr, this, nullptr);
        it->socket->abort();
        it->socket->deleteLater();
        m_waiting.erase(it);
        return;
    }
}

void FortuneServer::pushEnded()
{
    if (CSwaplet::isHandedOver() || m_push.isUnderWay())
        return;
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (!it->push)
            continue;
        QTcpSocket *socket = it->socket;
        const CCommandFrameReader reader = it->reader;
        disconnect(socket, nullptr, this, nullptr);
        m_waiting.erase(it);
        serve(socket, &reader);
        return;
    }
}

void FortuneServer::tick()
{
    if (m_push.checkPace() && m_socket) {
        // Too slow to be an honest push: the listener is not held by it any longer.
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
        m_reader.reset();
        pushEnded();
    }
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        Waiting *waiting = &*it++;
        if (waiting->since.hasExpired(WaitMs))
            dropWaiting(waiting);
    }
}

void FortuneServer::readCommand()
{
    if (CSwaplet::isHandedOver() || !m_socket)
        return;
    act(m_push.read(m_reader, m_socket, getDir(QCoreApplication::applicationFilePath())));
}

void FortuneServer::act(CUpdateFileWriter::Step step)
{
    switch (step) {
    case CUpdateFileWriter::Refused:
        m_socket->abort();
        pushEnded();
        return;
    case CUpdateFileWriter::Waiting:
        return;
    case CUpdateFileWriter::Sealed:
        handOver();
        return;
    case CUpdateFileWriter::OtherCommand:
        break;
    }
    const QStringList fields = m_reader.fields();
    if (fields.value(0) != QLatin1String("getUUID"))
        return; // ignored, and nothing more is read from this connection
    answerIdentity(fields, m_socket);
}

void FortuneServer::connectionEnded()
{
    // The last bytes may still wait in the socket's buffer when the peer's close is seen.
    if (m_socket->bytesAvailable() > 0 && (!m_reader.isHeaderRead() || m_push.isReceiving()))
        readCommand();
    if (CSwaplet::isHandedOver())
        return;
    m_push.endOfConnection(m_reader);
    pushEnded();
}

void FortuneServer::handOver()
{
    if (CSwaplet::isHandedOver())
        return;
    const QList<CMessages::PushedFile> received = m_push.received();
    const QStringList arguments = m_push.finish();
    const QString dir = getDir(QCoreApplication::applicationFilePath());
    // The agent ends only once Swaplet runs; otherwise it goes on listening.
    if (!CUpdateGate::handOver(this, dir, arguments, received, QStringLiteral("the console's push"), true)) {
        m_socket->disconnectFromHost();
        pushEnded();
        return;
    }
    CSwaplet::beginHandOver();
    m_socket->disconnectFromHost();
    for (Waiting &waiting : m_waiting) {
        disconnect(waiting.socket, nullptr, this, nullptr);
        waiting.socket->abort();
        waiting.socket->deleteLater();
    }
    m_waiting.clear();
    close();
    QCoreApplication::exit(0);
}

int FortuneServer::sendUUID(QStringList fields)
{
    return m_socket ? answerIdentity(fields, m_socket) : 0;
}

int FortuneServer::answerIdentity(const QStringList &fields, QTcpSocket *socket)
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
