/*
 * Plays the central server on the server port. Each accepted socket gets a Connection that
 * collects its bytes. read() cuts complete short frames out of them and hands each text to
 * respond(), which answers change notices and update checks as configured. The fake server owns
 * its connections until it is destroyed. Tests then inspect the recorded texts, or answer by hand
 * on the connection that sent a given prefix.
 */
#include "cfakeserver.h"

#include "cmessages.h"
#include "cshortframe.h"
#include "ctestenvironment.h"

#include <QTcpSocket>

CFakeServer::CFakeServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &CFakeServer::accept);
}

CFakeServer::~CFakeServer()
{
    qDeleteAll(m_connections);
}

bool CFakeServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, CMessages::ServerPort);
}

void CFakeServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        Connection *c = new Connection;
        c->socket = socket;
        // Parenting to the server deletes the sockets with it, and the destructor deletes the
        // Connection records.
        socket->setParent(this);
        m_connections.append(c);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { read(c); });
        // Reads at once, because data may arrive before the readyRead connection exists.
        read(c);
    }
}

void CFakeServer::read(Connection *c)
{
    c->bytes += c->socket->readAll();
    for (;;) {
        QString text;
        qsizetype consumed = 0;
        // Decodes from the first byte not yet parsed. An incomplete frame ends the loop until more
        // data arrives.
        if (!CShortFrame::decode(c->bytes.mid(c->parsed), &text, &consumed))
            return;
        c->frames.append(c->bytes.mid(c->parsed, consumed));
        c->parsed += consumed;
        c->texts.append(text);
        respond(c, text);
    }
}

void CFakeServer::respond(Connection *c, const QString &text)
{
    // A change notice gets every configured answer; with none configured it gets no answer and the
    // connection stays open.
    if (text.startsWith(QLatin1String("changelog:"))) {
        for (const QString &a : std::as_const(m_noticeAnswers))
            CShortFrame::write(c->socket, a);
    } else if (text.startsWith(QLatin1String("update:")) && !m_holdUpdate) {
        // With no configured answer, an update check sees the connection closed without any bytes.
        if (m_updatePieces.isEmpty()) {
            c->socket->disconnectFromHost();
            return;
        }
        for (const QByteArray &piece : std::as_const(m_updatePieces)) {
            c->socket->write(piece);
            c->socket->flush();
            // Each piece is flushed and given up to 1 s to leave before the next one is written.
            c->socket->waitForBytesWritten(1000);
        }
        // The server ends the connection after its last file.
        c->socket->disconnectFromHost();
    }
}

QStringList CFakeServer::texts() const
{
    QStringList all;
    for (const Connection *c : m_connections)
        all += c->texts;
    return all;
}

CFakeServer::Connection *CFakeServer::connectionWith(const QString &prefix)
{
    // Connections are searched in the order they were accepted.
    for (Connection *c : std::as_const(m_connections)) {
        for (const QString &t : std::as_const(c->texts)) {
            if (t.startsWith(prefix))
                return c;
        }
    }
    return nullptr;
}

bool CFakeServer::waitForText(const QString &prefix, int timeoutMs)
{
    return CTestEnvironment::waitFor([&] { return connectionWith(prefix) != nullptr; }, timeoutMs);
}

bool CFakeServer::answer(const QString &prefix, const QString &text)
{
    Connection *c = connectionWith(prefix);
    return c && CShortFrame::write(c->socket, text);
}
