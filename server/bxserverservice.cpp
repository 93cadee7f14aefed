#include "bxserverservice.h"

#include "catomicfile.h"
#include "cmessages.h"
#include "cset.h"
#include "cstorepath.h"
#include "fortuneserver.h"

#include <QHostAddress>

#include <sys/resource.h>

namespace {
// How long a stop waits for running workers and pushes before it interrupts them.
const int stopBoundMs = 10000;
// A store file's replacement takes well under a second; a temporary file older than this was left
// by a process that died while writing it.
const int staleTemporarySeconds = 5 * 60;

void logEvent(const QString &text, QtServiceBase::MessageType type = QtServiceBase::Success)
{
    // Any thread may log (the store's warnings come from the workers).
    if (QtServiceBase *service = QtServiceBase::instance())
        service->logMessage(text, type, 0, 0, QByteArray());
}

// The store's warning handler: a replacement not known to be on disk is a warning, so an
// administrator who filters the log for warnings sees the failing disk.
void logWarning(const QString &text)
{
    logEvent(text, QtServiceBase::Warning);
}

// Every connection that has sent nothing yet holds a descriptor (not a worker) until its wait ends,
// so the open-file limit is what bounds how many such peers the server can hold at once. The usual
// soft limit (1024) would let about a thousand silent peers make every further accept fail; the
// hard limit is what the administrator allows.
void raiseFileLimit()
{
    rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max)
        return;
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
}
} // namespace

BXServerService::BXServerService(int argc, char **argv, const QString &name)
    : QtService<QCoreApplication>(argc, argv, name)
    , m_server(nullptr)
{ }

BXServerService::~BXServerService() { }

void BXServerService::start()
{
    raiseFileLimit();
    // A store file replaced but not known to be on disk (its directory's sync failed) is acknowledged
    // all the same; the administrator learns of the failing disk from a warning here.
    CAtomicFile::setWarningHandler(&logWarning);
    // A server or console killed while it replaced a store file leaves the temporary file beside it.
    CAtomicFile::removeStaleTemporaries(CStorePath::appDir(), staleTemporarySeconds);
    // Every change notice looks up its client's flag in list.xml. The store keeps the list it parsed
    // last; parsing it once now spares the first burst of notices from parsing it all at once.
    {
        CSet list;
        list.openList();
    }
    m_server = new FortuneServer();
    // Clients of a whole network report at the same service start; a deep backlog keeps their
    // connections waiting for the accept instead of being dropped.
    m_server->setListenBacklogSize(1024);
    if (!m_server->listen(QHostAddress::Any, CMessages::ServerPort)) {
        logEvent(QStringLiteral("listen error:") + m_server->errorString());
        QCoreApplication::quit();
        return;
    }
    logEvent(QStringLiteral("service binding ok!"));
}

void BXServerService::stop()
{
    // Let running requests and pushes end before the program does.
    if (m_server)
        m_server->shutdown(stopBoundMs);
}

void BXServerService::pause() { }

void BXServerService::resume() { }
