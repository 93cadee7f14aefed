#pragma once

#include "cscanproblem.h"

#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <functional>

class CScanAnswer;
class QTcpSocket;
class QWidget;

// One probe of the network scan: connects to one host's agent port, asks for
// the identity and inventory, and reports once: foundPC with the host label,
// UUID and platform code of a client new to list.xml (which it has listed and
// given its inventory file), foundPC("", "", "0") for a client already listed,
// ScanFailed for anything else; before ScanFailed, scanProblem says why when
// something answered the connection.
//
// The probe frees its socket in its own thread and deletes itself once
// finished. Every wait runs in slices of at most 100 ms, so
// requestInterruption() followed by wait() ends it promptly.
//
// A probe waits on its peer alone: the socket holds at most ReadBufferBytes
// (the rest stays with the kernel), and the connection is closed as soon as
// the answer is in, before the client is listed and its file filled
// (CNewClientWriter). An answer is read only once the answer budget has
// admitted its whole size, and it waits for that until the scan's limit. An
// admitted answer is dropped for its pace only on clear evidence: less than
// PaceFloorBytes a second over the last PaceWindowMs (a pause of half a minute
// does not come near that); and it gives its room up when others wait for it
// and its pace so far (pauses included, never judged alone; from when the
// bytes that came while it waited for room are taken) cannot bring the rest
// before the scan's limit: it would be lost anyway. An answer
// cut so, or for want of room, and a client whose file or list entry could not
// be written, are asked for again, after a pause that grows with each try, as
// often as the scan's limit leaves time for: a new try waits behind the
// answers that wait already.
class CScanThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int ConnectMs = 1000;
    static constexpr int ReadMs = 30000; // longest wait for the answer's head to come (see setReadWait)
    // Longest a try waits for its answer to begin (see setDeadline); room is waited for until the
    // scan's limit.
    static constexpr int DeadlineMs = 120000;
    // Everything a probe does, its tries again included, ends by then (see setScanLimit): long enough
    // for an answer of the largest size to come whole at 100 KiB/s after waiting for room.
    static constexpr int ScanLimitMs = 240000;
    // Before another try of an answer that was cut or could not be kept: the first pause, doubled at
    // each try up to RetryPauseMaxMs.
    static constexpr int RetryPauseMs = 1000;
    static constexpr int RetryPauseMaxMs = 16000;
    static constexpr qint64 MaxAnswerBytes = 16 * 1024 * 1024;
    static constexpr qint64 ReadBufferBytes = 64 * 1024;
    // An admitted answer is cut when, over its last PaceWindowMs, less than PaceFloorBytes a second of
    // it arrived: far below any real link. The window is long enough that an honest answer stalling
    // for 28 s, or 20 s after every 512 KiB at 40 KiB/s, stays above the floor, while one that sends
    // a trickle after a burst is cut.
    static constexpr int PaceWindowMs = 60000;
    static constexpr qint64 PaceFloorBytes = 8 * 1024;
    // From this long after the bytes that came while it waited are taken, an answer's pace so far is
    // judged against the scan's limit (see above): earlier it says too little.
    static constexpr int YieldAfterMs = 30000;
    // Hundreds of probes run at once: with the default stacks (8 MiB each) they reserved gigabytes of
    // address space, and threads could no longer be made.
    static constexpr uint StackBytes = 1024 * 1024;

    CScanThread(QObject *parent, QWidget *widget, QString strIP, QString strLocalIP);
    ~CScanThread() override;

    // A UUID as the agents make it: 8-4-4-4-12 hex digits in braces. Anything
    // else from the wire could name files we must not create.
    static bool isValidUuid(const QString &uuid);

    // The longest wait for more of the answer's head, ReadMs unless set otherwise.
    static void setReadWait(int ms);
    // The longest a try waits for its answer to begin, DeadlineMs unless set otherwise.
    static void setDeadline(int ms);
    // The window the pace floor is judged over, PaceWindowMs unless set otherwise.
    static void setPaceWindow(int ms);
    // From when an answer's pace so far is judged, YieldAfterMs unless set otherwise.
    static void setYieldAfter(int ms);
    // The end of everything a probe does, ScanLimitMs after it starts unless set otherwise.
    static void setScanLimit(int ms);

signals:
    void foundPC(QString strName, QString strUUID, QString flag);
    void ScanFailed();
    // Why this probe is about to fail (a CScanProblem::Kind), for the scan's summary: emitted just
    // before ScanFailed, only for a host that answered the connection.
    void scanProblem(QString strIP, int kind);

public slots:
    void readInfo();
    void sendCommand();

protected:
    void run() override;

private:
    enum Outcome {
        Reported, // foundPC was emitted
        NoConnection,
        Interrupted,
        Failed // m_problem says why; m_retry whether the agent may be asked again
    };

    bool connectToAgent();
    // Waits until n bytes of the answer's head can be read, within the try's deadline.
    bool waitForHead(qint64 n);
    bool readAnswer(CScanAnswer *answer);
    // Takes in the answer's units as they arrive, once it is admitted.
    bool readBody(CScanAnswer *answer);
    void handleAnswer(const CScanAnswer &answer);
    void fail(CScanProblem::Kind kind, bool retry = false);

    QString m_strIP;
    QString m_strLocalIP;
    QTcpSocket *m_socket;
    QDeadlineTimer m_deadline; // the end of this try's wait for its answer to begin
    QDeadlineTimer m_scanLimit; // the end of everything
    Outcome m_outcome = Failed;
    CScanProblem::Kind m_problem = CScanProblem::TooSlow;
    bool m_retry = false;
    int m_attempt = 0; // the first try is 0
};
