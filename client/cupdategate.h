#pragma once

#include "cmessages.h"

#include <QList>
#include <QString>
#include <QStringList>

class QObject;

// What becomes of a whole push before the agent ends for it: it is handed to Swaplet unless its
// files are all in place already, or (for the server's push) the same set failed to install and its
// back-off has not passed (see CFailedUpdate); a push from the console is tried at once. When nothing
// is handed over, or Swaplet cannot be started, the files are removed, the event log says why in one
// line and the agent goes on.
class CUpdateGate
{
public:
    // files: the update files, received: their names, sizes and digests in the same order; push
    // names the push in the event log; forced for the console's push. True when Swaplet was started:
    // the caller ends the agent.
    static bool handOver(QObject *parent, const QString &dir, const QStringList &files,
        const QList<CMessages::PushedFile> &received, const QString &push, bool forced);

    // At the agent's start, before anything else: an installation a crash cut short is made whole,
    // and an update that could not be installed is told in the event log, once.
    static void atStart(const QString &dir);
};
