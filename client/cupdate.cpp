#include "cupdate.h"

#include "cmessages.h"
#include "cset.h"
#include "cshortframe.h"
#include "cswaplet.h"
#include "cupdategate.h"

#include <QCoreApplication>

CUpdate::CUpdate()
    : QObject(nullptr)
    , m_push(QStringLiteral("the server's push"))
{ }

CUpdate::~CUpdate()
{
    // The socket goes last and reports its end; nothing of this object may run by then.
    disconnect(&m_socket, nullptr, this, nullptr);
}

QString CUpdate::getDir(QString path)
{
    return CSet().getDir(path);
}

int CUpdate::checkUpdate()
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &CUpdate::readInfo, Qt::UniqueConnection);
    connect(&m_socket, &QTcpSocket::connected, this, &CUpdate::sendCommand, Qt::UniqueConnection);
    connect(&m_socket, &QTcpSocket::disconnected, this, &CUpdate::connectionEnded, Qt::UniqueConnection);
    connect(&m_tick, &QTimer::timeout, this, &CUpdate::tick, Qt::UniqueConnection);
    QString server;
    {
        CSet set;
        set.init();
        server = set.getServer();
    }
    if (server.isEmpty())
        return 0; // no server known yet: nothing to ask
    // Bytes that are never read (after an ignored frame) stay with the server instead of piling up here.
    m_socket.setReadBufferSize(qint64(1) << 20);
    m_socket.connectToHost(server, CMessages::ServerPort, QIODevice::ReadWrite);
    m_tick.start(1000); // the pace of a push
    return 0;
}

void CUpdate::sendCommand()
{
    CShortFrame::write(&m_socket,
        CMessages::buildUpdateCheck(CMessages::clientVersion(), CMessages::platformCode(), CMessages::hostLabel()));
}

void CUpdate::readInfo()
{
    if (CSwaplet::isHandedOver())
        return;
    // Any frame but a file push is ignored, "getUUID" too, and nothing more is read from the connection.
    switch (m_push.read(m_reader, &m_socket, getDir(QCoreApplication::applicationFilePath()))) {
    case CUpdateFileWriter::Refused:
        m_socket.abort();
        break;
    case CUpdateFileWriter::Sealed:
        handOver();
        break;
    case CUpdateFileWriter::Waiting:
    case CUpdateFileWriter::OtherCommand:
        break;
    }
}

void CUpdate::tick()
{
    if (m_push.checkPace())
        m_socket.abort();
}

void CUpdate::connectionEnded()
{
    // The last bytes may still wait in the socket's buffer when the server's close is seen.
    if (m_socket.bytesAvailable() > 0 && (!m_reader.isHeaderRead() || m_push.isReceiving()))
        readInfo();
    if (!CSwaplet::isHandedOver())
        m_push.endOfConnection(m_reader);
}

void CUpdate::handOver()
{
    if (CSwaplet::isHandedOver())
        return;
    const QList<CMessages::PushedFile> received = m_push.received();
    const QStringList arguments = m_push.finish();
    const QString dir = getDir(QCoreApplication::applicationFilePath());
    m_tick.stop();
    // The agent ends only once Swaplet runs; otherwise the update check just ends.
    const bool started
        = CUpdateGate::handOver(this, dir, arguments, received, QStringLiteral("the server's push"), false);
    if (started)
        CSwaplet::beginHandOver();
    m_socket.disconnectFromHost();
    if (started)
        QCoreApplication::exit(0);
}
