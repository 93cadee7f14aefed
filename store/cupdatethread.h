#pragma once

#include "cmessages.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <vector>

class QFile;
class QTcpSocket;

// Pushes update files to one client agent: one file push ("SWAPLETFILE:<name>:" and the file's
// bytes, streamed in 8192-byte pieces) per file, in list order, then the closing mark naming every
// file with its size and SHA-256, then updateOK. The agent installs nothing without the mark, so a
// push that ends anywhere before it leaves the client as it was. Without a socket it connects to
// strIP on the agent port itself (30000 ms at most).
//
// A file is sent only as it was when its turn came: it is read once, as it goes out (the mark's
// digest is taken on the way), and a file that ends early, or whose size, change or modification time
// is no longer the one it had when its head went out, ends the push with FileChanged before the mark.
//
// Failure (no connection, a file that cannot be opened or read whole, a file name the agent cannot
// receive as it is, a connection lost while sending, a peer that takes no byte for 30 s, or
// interruption) ends the push at that file, keeps the reason (failure()) and emits
// updateConnectFailed instead: the mark never goes out, so the agent installs nothing of it.
// Every file is opened before the first goes out, so one that cannot be opened sends nothing. A
// push that has written nothing, or is still connecting, after a tenth of that deadline emits
// updateStalled once, so that a caller limiting its pushes can start another beside it instead of
// waiting for the deadline. Every wait runs in slices of about 100 ms, so
// requestInterruption() followed by wait() ends the thread promptly.
//
// A given socket stays the creator's: the thread never deletes it, it only disconnects it at the end
// (or aborts it after a failure that left bytes the peer did not take). When it has no parent, the
// constructor moves it to this thread and run() hands it back to the creating thread when it ends.
// A socket that run() makes is deleted before run() returns.
class CUpdateThread : public QThread
{
    Q_OBJECT
public:
    // Why a push ended without success (the first reason met).
    enum Failure {
        NoFailure,
        ConnectFailed, // no connection to the agent port
        FileUnreadable, // a file could not be opened or read whole
        FileChanged, // a file changed while it was sent (rewritten in place)
        FileTooLarge, // a file larger than a file push can announce
        NameNotSendable, // a file name the agent cannot receive as it is
        AgentClosed, // the agent closed the connection (or it broke) while we sent
        AgentNotReading, // the agent took no byte for the stall deadline
        Interrupted // asked to end
    };

    // What stands in the way of reading a file for a push.
    enum FileProblem {
        FileReadable,
        FileMissing,
        FileNotRegular, // a directory, a device, a pipe...
        FileNotOpened, // no permission, locked, or gone while opening
        FileOversized, // larger than a file push can announce
        FileNameNotSendable // a name the agent cannot receive as it is
    };

    explicit CUpdateThread(QObject *parent);
    CUpdateThread(QObject *parent, QTcpSocket *socket, const QStringList &files, const QString &strIP);
    ~CUpdateThread() override;

    // Whether a file push can carry the name of this path, so the agent receives it as it is.
    static bool canPush(const QString &path);
    // Whether the file can be pushed: its name can be sent, it exists, is a regular file, opens and
    // fits a push.
    static FileProblem checkFile(const QString &path);

    // Opens every file now, in the calling thread, and keeps it open for the push, so that what the
    // caller records before starting is what the push sends (a file deleted after this is still
    // sent whole). Returns the index of each file that cannot be read, with its problem; the caller
    // should then not start the push. Call before start().
    QList<QPair<int, FileProblem>> openFiles();

    // Why the push failed, and the file it failed at (empty when it failed at none). Set before
    // updateConnectFailed is emitted and not changed afterwards.
    Failure failure() const { return m_failure; }
    QString failedFile() const { return m_failedFile; }

signals:
    int updateConnectFailed(QString strIP);
    void updateOK(QString strIP);
    void updateStalled(QString strIP);

protected:
    void run() override;

private slots:
    void readInfo();
    void sendCommand();
    void sendFile(QString strFile);
    QString getFileName(QString strPath);

private:
    bool connectToAgent();
    bool pushFile(const QString &path, QFile *opened);
    bool waitWritten();
    bool pushAll();
    bool fail(Failure failure);

    QString strIP;
    QTcpSocket *m_socket;
    QStringList m_files;
    // The files openFiles() opened, one per path (empty when it was not called).
    std::vector<std::unique_ptr<QFile>> m_opened;
    QThread *m_socketHome;
    QList<CMessages::PushedFile> m_pushed; // the files sent whole, for the closing mark
    bool m_failed;
    Failure m_failure;
    QString m_failedFile;
    // No byte leaving for this long ends the push (BRAMIX_TEST_PUSH_STALL_MS for tests, read when
    // the thread is made; nothing else reads it).
    int m_stallMs;
    bool m_stallTold;
    QElapsedTimer m_sinceProgress;
};
