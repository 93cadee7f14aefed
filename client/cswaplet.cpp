/*
 * Starts the update installer detached and keeps one process-wide flag so that only the first
 * hand-over begins: beginHandOver sets it and reports whether it was clear, isHandedOver reads it,
 * resetHandOver clears it.
 */
#include "cswaplet.h"

#include <QProcess>

namespace {
bool handedOver = false; // the agent's objects all live in its main thread
} // namespace

bool CSwaplet::start(QObject *parent, const QString &dir, const QStringList &arguments, QString *error)
{
    QProcess *process = new QProcess(parent);
    process->setWorkingDirectory(dir);
    process->setProgram(dir + QStringLiteral("/Swaplet"));
    process->setArguments(arguments);
    // The detached program runs apart from this process object, which stays with parent and is not
    // deleted here.
    if (process->startDetached())
        return true;
    if (error)
        *error = process->errorString();
    return false;
}

bool CSwaplet::isHandedOver()
{
    return handedOver;
}

bool CSwaplet::beginHandOver()
{
    if (handedOver)
        return false;
    handedOver = true;
    return true;
}

void CSwaplet::resetHandOver()
{
    handedOver = false;
}
