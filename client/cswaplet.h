#pragma once

#include <QString>
#include <QStringList>

class QObject;

// The hand-over to the update installer: Swaplet, in the agent's application directory, started on
// the received update files. It is started detached, in a session of its own, so that it outlives the
// agent and the agent's service process, whose end it waits for before it replaces the client.
class CSwaplet
{
public:
    // Starts "<dir>/Swaplet" with arguments, working directory dir. The process object belongs to
    // parent. False when the program could not be started; error, when given, then says why.
    static bool start(QObject *parent, const QString &dir, const QStringList &arguments, QString *error = nullptr);

    // One hand-over per process: both roads of an update may complete a push, and only the first
    // one's files are installed. True once a hand-over has begun.
    static bool isHandedOver();
    // Marks the hand-over as begun; false when one already was.
    static bool beginHandOver();
    // For a process that goes on with new objects after a hand-over (a test of the agent's classes).
    static void resetHandOver();
};
