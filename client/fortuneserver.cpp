#include "fortuneserver.h"

#include "cglobal.h"
#include "cmessages.h"
#include "cset.h"
#include "cshortframe.h"
#include "cswaplet.h"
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
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &FortuneServer::readCommand);
    connect(&m_socket, &QTcpSocket::disconnected, this, &FortuneServer::connectionEnded);
}

FortuneServer::~FortuneServer()
{
    // The socket goes last and reports its end; nothing of this object may run by then.
    disconnect(&m_socket, nullptr, this, nullptr);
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
    // A push under way is not mixed with another nor given up for one; only a push that has gone
    // silent gives way, so a peer that stops sending cannot keep the listener for itself.
    if (CSwaplet::isHandedOver() || (m_push.isUnderWay() && !m_lastArrival.hasExpired(StalledMs))) {
        ::close(int(socketDescriptor));
        return;
    }
    // The connection served so far ends here; a push it was receiving is incomplete.
    if (m_push.isUnderWay())
        m_push.refuse(QStringLiteral("the console's push stalled"));
    reset();
    log(QStringLiteral("connect comeing the server!"));
    m_socket.blockSignals(true);
    m_socket.abort();
    m_socket.blockSignals(false);
    if (!m_socket.setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(int(socketDescriptor));
        return;
    }
    // Bytes that are never read (after an ignored command) stay with the peer instead of piling up here.
    m_socket.setReadBufferSize(ReadBufferSize);
}

void FortuneServer::readCommand()
{
    if (CSwaplet::isHandedOver())
        return;
    if (m_push.isUnderWay())
        m_lastArrival.start();
    for (;;) {
        if (!m_reader.isHeaderRead()) {
            const CCommandFrameReader::Status status = m_reader.readHeader(&m_socket);
            if (status == CCommandFrameReader::NeedMore)
                return;
            if (status == CCommandFrameReader::Error) {
                if (m_push.isUnderWay())
                    m_push.refuse(QStringLiteral("the console's push holds a frame that cannot be read"));
                m_socket.abort();
                return;
            }
            const QStringList fields = m_reader.fields();
            const QString command = fields.value(0);
            if (command == QLatin1String("SWAPLETFILE")) {
                if (!m_push.start(fields, m_reader.payloadSize(), getDir(QCoreApplication::applicationFilePath()))) {
                    m_push.refuse(QStringLiteral("a file of the console's push cannot be taken (")
                        + m_push.errorString() + QLatin1Char(')'));
                    m_socket.abort();
                    return;
                }
                m_lastArrival.start();
            } else if (m_push.isUnderWay()) {
                // Only files follow files; anything else leaves the push incomplete.
                m_push.refuse(QStringLiteral("the console's push holds another command"));
                m_socket.abort();
                return;
            } else if (command == QLatin1String("getUUID")) {
                if (!CMessages::parseIdentityRequest(fields, nullptr)) {
                    m_socket.abort(); // no address to store
                    return;
                }
                sendUUID(fields);
                m_socket.disconnectFromHost();
                return;
            } else {
                return; // ignored, and nothing more is read from this connection
            }
        }
        if (!m_push.isReceiving())
            return;
        switch (m_push.receive(m_reader, &m_socket)) {
        case CUpdateFileWriter::Failed:
            m_push.refuse(QStringLiteral("a file of the console's push cannot be written (") + m_push.errorString()
                + QLatin1Char(')'));
            m_socket.abort();
            return;
        case CUpdateFileWriter::Receiving:
            return;
        case CUpdateFileWriter::Complete:
            m_reader.reset(); // the next file of the push, or the end of the connection
            break;
        }
    }
}

void FortuneServer::connectionEnded()
{
    // The last bytes may still wait in the socket's buffer when the peer's close is seen.
    if (m_socket.bytesAvailable() > 0 && (!m_reader.isHeaderRead() || m_push.isReceiving()))
        readCommand();
    if (!m_push.isUnderWay() || CSwaplet::isHandedOver())
        return;
    // The console ends the connection after its last file: every frame whole, the push is complete.
    if (m_push.isReceiving() || m_reader.isStarted())
        m_push.refuse(QStringLiteral("the console's push was cut"));
    else
        handOver();
}

void FortuneServer::handOver()
{
    if (!CSwaplet::beginHandOver())
        return;
    const QStringList arguments = m_push.finish();
    const QString dir = getDir(QCoreApplication::applicationFilePath());
    m_socket.disconnectFromHost();
    close();
    QCoreApplication::exit(0);
    CSwaplet::start(this, dir, arguments);
}

int FortuneServer::sendUUID(QStringList fields)
{
    CSet set;
    try {
        set.init();
    } catch (...) {
        // Without a readable set.xml there is no identity to give: the console gets no answer.
        log(QStringLiteral("identity request not answered: set.xml cannot be read"));
        m_socket.abort();
        return 0;
    }
    const QString address = fields.value(1);
    if (!address.isEmpty() && CXmlWriter::validText(address).isEmpty()) {
        // Nothing of it could be stored: refused like a request without an address.
        m_socket.abort();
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
    CShortFrame::write(&m_socket, text);
    m_socket.disconnectFromHost();
    return 0;
}
