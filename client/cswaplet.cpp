#include "cswaplet.h"

#include <QProcess>

namespace {
bool handedOver = false; // the agent's objects all live in its main thread
} // namespace

bool CSwaplet::start(QObject *parent, const QString &dir, const QStringList &arguments)
{
    QProcess *process = new QProcess(parent);
    process->setWorkingDirectory(dir);
    process->setProgram(dir + QStringLiteral("/Swaplet"));
    process->setArguments(arguments);
    return process->startDetached();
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
