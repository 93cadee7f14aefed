#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Plays the administrator console on the agent port, 127.0.0.1:2211, with blocking sockets.
class CConsole
{
public:
    struct Reply
    {
        bool connected = false;
        bool closedByAgent = false; // the agent ended the connection within the wait
        QByteArray bytes; // everything the agent sent
    };

    // Sends the pieces one after the other (each flushed) and reads until the agent closes the
    // connection or timeoutMs pass without it.
    static Reply exchange(const QList<QByteArray> &pieces, int timeoutMs = 60000);
    static Reply exchange(const QByteArray &bytes, int timeoutMs = 60000)
    {
        return exchange(QList<QByteArray> {bytes}, timeoutMs);
    }

    // A push as the console makes it: sends the pieces, then ends the connection and waits until it
    // is closed (by the agent too, when it refuses the push).
    static Reply push(const QList<QByteArray> &pieces, int timeoutMs = 60000);

    // An identity request with the header "getUUID:<address>" (or header as given), answer decoded.
    static QString identity(const QString &header, Reply *reply = nullptr);

    // A whole push as our pushers send it: one file frame per name, then the closing mark naming the
    // files (a name given twice is marked with its later file).
    static QByteArray wholePush(const QStringList &names, const QList<QByteArray> &files);
    // The closing mark alone.
    static QByteArray closingMark(const QStringList &names, const QList<QByteArray> &files);

    // bytes cut into pieces of size n.
    static QList<QByteArray> pieces(const QByteArray &bytes, int n);
};
