#pragma once

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>

// Fake client agents in a process of their own (this test program started again), so that their
// answers are neither the console's memory nor paced by the test's own event loop. Each group of
// agents is one line of key=value words:
//
//   first=198.51.100.20 count=8 mode=honest bytes=2097152 delay=1000
//   first=198.51.100.40 count=40 mode=lure bytes=2097152 rest=73728 piece=5120 every=1000
//
// Modes, each agent serving one connection at a time and answering every identity request afresh:
//   honest  a real inventory of about bytes (its own UUID and host label), delay ms after the request
//   slow    the same, a piece every ms from the start
//   claim   announces an answer of bytes, sends its counts and 100 bytes of it, then nothing
//   lure    sends all but rest bytes at once, then a piece every ms
//   pace    sends a piece every ms from the start, all but the last rest bytes, then nothing
// The answers of claim, lure and pace agents are no identity answers: one that comes whole lists nothing.
class CAgentProcess
{
public:
    // In main(), before anything else: true when this process is to play agents (it has then done
    // so and *exitCode is what main returns).
    static bool serveIfAsked(int argc, char **argv, int *exitCode);

    CAgentProcess() = default;
    ~CAgentProcess();
    CAgentProcess(const CAgentProcess &) = delete;
    CAgentProcess &operator=(const CAgentProcess &) = delete;

    // Starts the agents; true once all listen.
    bool start(const QStringList &groups);
    // Ends them (and waits).
    void stop();

    // The UUID of the honest agent on address.
    static QString uuidOf(const QHostAddress &address);
    // A real answer of about bytes for an agent of that UUID and host label.
    static QString answerOf(const QString &uuid, const QString &hostLabel, qint64 bytes);

private:
    QProcess m_process;
};
