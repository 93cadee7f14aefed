#pragma once

#include "ccommandframereader.h"
#include "cupdatefilewriter.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <list>
#include <memory>

// The agent's command listener on the agent port, one command per connection.
// "getUUID:<console address>" is answered with the identity and the live inventory, and the
// console's address becomes the server address in set.xml. A push is one or more frames
// "SWAPLETFILE:<name>:" with the file's bytes, each stored in an update file of its own, and its
// closing mark (see CUpdateFileWriter); once the mark has come and matches the files, they go
// through CUpdateGate: when Swaplet has been started on them, the agent stops listening and leaves its
// event loop; otherwise it goes on. A push cut anywhere, ended without its mark or slower than the
// least pace installs nothing.
//
// Every connection is served at once, on its own, so no peer keeps another out: the first push to
// be sealed is handed over, and every other connection is then closed, the files of its push
// removed. A connection must send its request's head within HeadMs (one whose command is ignored
// is closed then too), and a push must keep the least pace. At most MaxConnections are open: a
// newcomer takes the place of the oldest that has no request to serve (no whole head yet, or a
// command that is ignored), else of the oldest answered one, else of the push that has been slowest
// over its whole life. Pushes under way beside each other may hold at most what their disk still
// has free: beyond that the slowest gives way.
//
//   FortuneServer *server = new FortuneServer(nullptr);
//   server->listen(QHostAddress::Any, CMessages::AgentPort);
class FortuneServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit FortuneServer(QObject *parent);
    ~FortuneServer() override;

    QString getDir(QString path);

    static constexpr qint64 ReadBufferSize = qint64(1) << 20;
    // The console sends its request's head as soon as it is connected; a head that takes longer is
    // a peer holding a place.
    static constexpr qint64 HeadMs = 5000;
    // Longest an answered connection is kept for its peer to take the answer (the console's own wait).
    static constexpr qint64 AnsweredMs = 30000;
    // Most connections open at once (two descriptors each while a push is received).
    static constexpr int MaxConnections = 64;

signals:
    void StopForUpdate();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void tick();

private:
    struct Connection
    {
        enum State { Head, Push, Answered, Ignored };

        explicit Connection(quint64 id)
            : id(id)
            , push(QStringLiteral("the console's push"))
        { }

        quint64 id;
        QTcpSocket *socket = nullptr;
        CCommandFrameReader reader; // total, header length, header and payload count of the frame
        CUpdateFileWriter push;
        QElapsedTimer since; // accepted
        State state = Head;
    };

    Connection *find(quint64 id) const;
    // Reads what has arrived on one connection and acts on it.
    void readCommand(quint64 id);
    void ended(quint64 id);
    // Closes the connection; a push it was receiving is given up and its files removed.
    void drop(Connection *connection);
    // Makes room for a newcomer in a full table; false when nobody can give way.
    bool makeRoom();
    // Pushes under way beside each other that hold more than their disk has free: the slowest goes.
    void checkRoom();
    Connection *slowestPush() const;
    // Answers an identity request with the identity and the live inventory.
    int sendUUID(const QStringList &fields, QTcpSocket *socket);
    void handOver(Connection *sealed);

    std::list<std::unique_ptr<Connection>> m_connections;
    quint64 m_nextId = 0;
    QString m_dir; // the application directory, where update files go
    QTimer m_tick; // deadlines and the pushes' pace
};
