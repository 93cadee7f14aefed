/*
 * Plays the console side of the agent port with blocking sockets. All requests go through send,
 * which connects and writes the pieces in order. push then hangs up and records whether the agent
 * had already closed. exchange instead reads until the agent closes or the time runs out. The
 * remaining helpers build the byte streams these calls send: command frames, push frames and the
 * closing mark.
 */
#include "cconsole.h"

#include "ccommandframe.h"
#include "cmessages.h"
#include "cshortframe.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

// True once connected, even if the agent closes the connection before every piece is written. The
// remaining pieces are then skipped.
bool send(QTcpSocket &socket, const QList<QByteArray> &pieces)
{
    socket.connectToHost(QHostAddress::LocalHost, CMessages::AgentPort);
    if (!socket.waitForConnected(10000))
        return false;
    for (const QByteArray &piece : pieces) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.write(piece);
        socket.flush();
        socket.waitForBytesWritten(5000);
    }
    return true;
}

} // namespace

CConsole::Reply CConsole::push(const QList<QByteArray> &pieces, int timeoutMs)
{
    Reply r;
    QTcpSocket socket;
    r.connected = send(socket, pieces);
    if (!r.connected)
        return r;
    // Checked before our own disconnect, so it reflects only the agent closing the connection
    // while the pieces were sent.
    r.closedByAgent = socket.state() == QAbstractSocket::UnconnectedState;
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return r;
}

CConsole::Reply CConsole::exchange(const QList<QByteArray> &pieces, int timeoutMs)
{
    Reply r;
    QTcpSocket socket;
    r.connected = send(socket, pieces);
    if (!r.connected)
        return r;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (socket.state() == QAbstractSocket::UnconnectedState)
            break;
        // Waits at most 1 s at a time, so a close by the agent is noticed soon after it happens.
        socket.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        r.bytes += socket.readAll();
    }
    // Collects bytes that arrived together with the close.
    r.bytes += socket.readAll();
    r.closedByAgent = socket.state() == QAbstractSocket::UnconnectedState;
    return r;
}

QString CConsole::identity(const QString &header, Reply *reply)
{
    const Reply r = exchange(CCommandFrame::encodeCommand(header));
    if (reply)
        *reply = r;
    QString text;
    // An answer that does not decode as a short frame gives an empty string. The raw reply is
    // still passed out through reply.
    if (!CShortFrame::decode(r.bytes, &text))
        return QString();
    return text;
}

QList<QByteArray> CConsole::pieces(const QByteArray &bytes, int n)
{
    QList<QByteArray> out;
    // For 10 bytes and n = 4 this gives pieces of 4, 4 and 2 bytes.
    for (qsizetype i = 0; i < bytes.size(); i += n)
        out.append(bytes.mid(i, n));
    return out;
}

QByteArray CConsole::closingMark(const QStringList &names, const QList<QByteArray> &files)
{
    QList<CMessages::PushedFile> marked;
    for (int i = 0; i < names.size(); ++i) {
        // Drops an earlier entry with the same name, so the later file is kept, at the later
        // position. Names {a, b, a} give the marks b, then a with the third file.
        for (qsizetype j = 0; j < marked.size(); ++j) {
            if (marked.at(j).name == names.at(i))
                marked.removeAt(j--);
        }
        marked.append(CMessages::pushedFile(names.at(i), files.at(i)));
    }
    return CMessages::pushEndFrame(marked);
}

QByteArray CConsole::wholePush(const QStringList &names, const QList<QByteArray> &files)
{
    QByteArray bytes;
    for (int i = 0; i < names.size(); ++i)
        bytes += CCommandFrame::encode(CMessages::filePushHeader(names.at(i)), files.at(i));
    return bytes + closingMark(names, files);
}
