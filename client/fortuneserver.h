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

// The agent's command listener on the agent port, one command per connection.
// "getUUID:<console address>" is answered with the identity and the live inventory, and the
// console's address becomes the server address in set.xml. A push is one or more frames
// "SWAPLETFILE:<name>:" with the file's bytes, each stored in an update file of its own, and its
// closing mark (see CUpdateFileWriter); once the mark has come and matches the files, the agent
// stops listening, leaves its event loop and starts Swaplet on all of them. A push cut anywhere,
// ended without its mark or slower than the least pace installs nothing.
//
// One push is received at a time. A connection that comes while a push is received is read up to its
// first head: an identity request is answered at once; another push waits, unread, until the push
// under way has ended (it is served next when that push installs nothing) but at most WaitMs, and so
// does a connection that has not sent its head by then.
//
//   FortuneServer *server = new FortuneServer(nullptr);
//   server->listen(QHostAddress::Any, CMessages::AgentPort);
class FortuneServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit FortuneServer(QObject *parent);
    ~FortuneServer() override;

    int sendUUID(QStringList fields);
    void reset();
    QString getDir(QString path);

    static constexpr qint64 ReadBufferSize = qint64(1) << 20;
    // Longest wait of a connection that came during a push; a push slower than the least pace is cut
    // well before (CUpdateFileWriter::PaceWindowMs).
    static constexpr qint64 WaitMs = 15000;
    // Most connections waiting beside a push; more are closed at once.
    static constexpr int MaxWaiting = 16;

signals:
    void StopForUpdate();

public slots:
    void readCommand();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void connectionEnded();
    void tick();

private:
    // A connection that came while a push was received.
    struct Waiting
    {
        QTcpSocket *socket = nullptr;
        CCommandFrameReader reader;
        QElapsedTimer since;
        bool push = false; // its head is a push: it waits for its turn
    };

    void serve(QTcpSocket *socket, const CCommandFrameReader *reader);
    void act(CUpdateFileWriter::Step step);
    void readWaiting(Waiting *waiting);
    void dropWaiting(Waiting *waiting);
    // The push under way has ended without a hand-over: the first push waiting is served.
    void pushEnded();
    int answerIdentity(const QStringList &fields, QTcpSocket *socket);
    void handOver();

    QTcpSocket *m_socket; // the connection served, owned
    CCommandFrameReader m_reader; // total, header length, header and payload count of the frame
    CUpdateFileWriter m_push;
    std::list<Waiting> m_waiting;
    QTimer m_tick; // the push's pace and the waiting connections' deadlines
};
