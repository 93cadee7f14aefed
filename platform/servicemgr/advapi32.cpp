// Entry points of libadvapi32: the service manager and event log as the service host calls them.

#include "ceventlog.h"
#include "cfileguard.h"
#include "cservicedatabase.h"
#include "cservicedispatcher.h"
#include "cserviceruntime.h"
#include "lasterror.h"
#include "winsvc.h"

#include <QFile>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The calling thread's last error as GetLastError reports it; failing entry points set it through
// fail(), and the successes in this file leave it as it was.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// State behind an SC_HANDLE: the handle value is this object's address, valid only while that
// address is in g_handles.
struct ScHandle
{
    enum Kind { Manager, Service };
    // Lookups ask for one kind, so a manager handle passed where a service handle is expected, or
    // the reverse, is reported as invalid.
    Kind kind;
    // The rights asked for at open, stored as given; each call then checks the one right it needs
    // against them.
    DWORD access;
    QString name; // service handles: the name as installed
};

// Event log handle; it lives in g_handles too, so each handle value is known to the set, and the
// service functions still refuse it through g_eventSources.
struct EventSource
{
    QString source;
};

// Guards g_handles and g_eventSources, since handles are opened, used and closed from any thread.
QMutex g_handleLock;
// Every live handle's address; a value not in it is refused before it is dereferenced, so a closed
// or unknown handle yields ERROR_INVALID_HANDLE.
QSet<const void *> g_handles;

// Registers a new object as a live handle before its address is returned to the caller.
template<typename T> T *track(T *object)
{
    QMutexLocker locker(&g_handleLock);
    g_handles.insert(object);
    return object;
}

// Addresses here are refused by scHandle and CloseServiceHandle, so an event-source handle is
// never read as an ScHandle.
QSet<const void *> g_eventSources; // subset of g_handles that are event sources

// Null unless h is a live ScHandle, not an event source, and of the requested kind.
ScHandle *scHandle(SC_HANDLE h, ScHandle::Kind kind)
{
    ScHandle *p = reinterpret_cast<ScHandle *>(h);
    {
        QMutexLocker locker(&g_handleLock);
        if (!p || !g_handles.contains(p) || g_eventSources.contains(p))
            return nullptr;
    }
    return p->kind == kind ? p : nullptr;
}

// A null pointer gives an empty string, which callers take as absent: local machine, default
// database, no account.
QString fromWide(LPCWSTR s)
{
    return s ? QString::fromUtf16(s) : QString();
}

// Sets the thread's error and returns FALSE, so entry points can end with return fail(code).
BOOL fail(DWORD code)
{
    t_lastError = code;
    return FALSE;
}

// The handle h of that kind if it was opened with access; otherwise null, with the error to report
// set.
ScHandle *handleWithAccess(SC_HANDLE h, ScHandle::Kind kind, DWORD access)
{
    ScHandle *p = scHandle(h, kind);
    if (!p) {
        fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Any one matching bit is enough; each caller passes a single right, so this asks whether that
    // right was granted at open.
    if ((p->access & access) == 0) {
        fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return p;
}

ScHandle *serviceHandle(SC_HANDLE h, DWORD access)
{
    return handleWithAccess(h, ScHandle::Service, access);
}

// The database entry of an open service; false, with the error set, if it was deleted meanwhile.
bool installedEntry(const ScHandle *h, CServiceDatabase::Entry *e)
{
    // Any result of find other than Ok, a read failure included, is reported as marked for delete.
    if (CServiceDatabase::find(h->name, e) == CServiceDatabase::Ok)
        return true;
    fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    return false;
}

// The status of an open service as the service manager reports it.
void currentStatus(const ScHandle *h, SERVICE_STATUS *status)
{
    CServiceDatabase::Entry e;
    // A service no longer in the database is queried with type 0.
    const DWORD type = CServiceDatabase::find(h->name, &e) == CServiceDatabase::Ok ? e.serviceType : 0;
    CServiceRuntime::query(CServiceRuntime::statusPath(h->name), type, status);
}

// A service marked for deletion whose process has gone without reporting its stop (killed, crashed)
// is removed at the next look by name. Its stop is final: a marked service is never started again.
void settleMarked(const QString &name)
{
    CServiceDatabase::Entry e;
    // Nothing to do for a name that is not installed or not marked.
    if (CServiceDatabase::find(name, &e) != CServiceDatabase::Ok || !e.markedForDelete)
        return;
    SERVICE_STATUS status;
    CServiceRuntime::query(CServiceRuntime::statusPath(e.name), e.serviceType, &status);
    // Only a stopped status removes the entry; a running or pending service stays marked until a
    // later look finds it stopped.
    if (status.dwCurrentState == SERVICE_STOPPED)
        CServiceDatabase::removeMarked(e.name);
}

bool isLocalMachine(LPCWSTR machine)
{
    const QString m = fromWide(machine);
    // A null or empty name means this machine.
    if (m.isEmpty())
        return true;
    QString bare = m;
    // Any number of leading backslashes is dropped, so a name written with its two UNC backslashes
    // compares as the bare host name.
    while (bare.startsWith(QLatin1Char('\\')))
        bare.remove(0, 1);
    // The zeroed buffer and the byte held back keep the host name terminated even when gethostname
    // truncates it.
    char host[256] = {};
    ::gethostname(host, sizeof(host) - 1);
    // Matches "." or this host's name, ignoring case.
    return bare == QLatin1String(".") || bare.compare(QString::fromLocal8Bit(host), Qt::CaseInsensitive) == 0;
}

bool validName(const QString &name)
{
    // Refuses empty names, names over 256 characters and any holding a slash or backslash; the
    // name is used to derive per-service paths (statusPath, channelPath).
    return !name.isEmpty() && name.size() <= 256 && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\'));
}

// Packs strings behind a fixed structure in a caller's buffer, as the configuration queries return.
class Packer
{
public:
    // fixed is the size of the structure at the buffer's start; strings are placed after it.
    Packer(LPBYTE buffer, DWORD size, DWORD fixed)
        : m_buffer(buffer)
        , m_size(size)
        , m_used(fixed)
    { }
    LPWSTR add(const QString &s)
    {
        // Bytes for the string and its terminator: "ab" takes 6.
        const DWORD bytes = DWORD((s.size() + 1) * sizeof(WCHAR));
        // Rounds the offset up to even so each string starts WCHAR-aligned: 41 becomes 42. String
        // sizes are always even, so only fixed can leave it odd.
        m_used = (m_used + 1u) & ~1u;
        const DWORD at = m_used;
        m_used += bytes;
        // m_used keeps growing past the end, so used() still gives the full size needed when
        // nothing is copied; a null buffer copies nothing at all.
        if (!m_buffer || m_used > m_size)
            return nullptr;
        std::memcpy(m_buffer + at, s.utf16(), size_t(s.size()) * sizeof(WCHAR));
        reinterpret_cast<WCHAR *>(m_buffer + at)[s.size()] = 0;
        return reinterpret_cast<LPWSTR>(m_buffer + at);
    }
    DWORD used() const { return m_used; }
    bool fits() const { return m_buffer && m_used <= m_size; }

private:
    LPBYTE m_buffer;
    DWORD m_size;
    DWORD m_used;
};

// The system's texts for the codes these functions report.
const char *systemMessage(DWORD code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.";
    case ERROR_DISK_FULL:
        return "There is not enough space on the disk.";
    case ERROR_INSUFFICIENT_BUFFER:
        return "The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME:
        return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_INVALID_LEVEL:
        return "The system call level is not correct.";
    case ERROR_INVALID_SERVICE_CONTROL:
        return "The requested control is not valid for this service.";
    case ERROR_SERVICE_REQUEST_TIMEOUT:
        return "The service did not respond to the start or control request in a timely fashion.";
    case ERROR_SERVICE_NO_THREAD:
        return "A thread could not be created for the service.";
    case ERROR_SERVICE_ALREADY_RUNNING:
        return "An instance of the service is already running.";
    case ERROR_SERVICE_DISABLED:
        return "The service cannot be started, either because it is disabled or because it has no enabled devices "
               "associated with it.";
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return "The specified service does not exist as an installed service.";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
        return "The service cannot accept control messages at this time.";
    case ERROR_SERVICE_NOT_ACTIVE:
        return "The service has not been started.";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
        return "The service process could not connect to the service controller.";
    case ERROR_DATABASE_DOES_NOT_EXIST:
        return "The database specified does not exist.";
    case ERROR_PROCESS_ABORTED:
        return "The process terminated unexpectedly.";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
        return "The specified service has been marked for deletion.";
    case ERROR_SERVICE_EXISTS:
        return "The specified service already exists.";
    case ERROR_SERVICE_DEPENDENCY_DELETED:
        return "The dependency service does not exist or has been marked for deletion.";
    case ERROR_DUPLICATE_SERVICE_NAME:
        return "The name is already in use as either a service name or a service display name.";
    case RPC_S_SERVER_UNAVAILABLE:
        return "The RPC server is unavailable.";
    default:
        return nullptr;
    }
}

} // namespace

// Lets code outside this file set the same per-thread error that GetLastError returns.
void setLastErrorCode(DWORD code)
{
    t_lastError = code;
}

extern "C" {

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

DWORD FormatMessageW(DWORD dwFlags, const void *lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
    DWORD nSize, void *Arguments)
{
    Q_UNUSED(lpSource);
    Q_UNUSED(dwLanguageId);
    Q_UNUSED(Arguments);
    // Only FORMAT_MESSAGE_FROM_SYSTEM, with or without FORMAT_MESSAGE_IGNORE_INSERTS, into a
    // caller's buffer; any other flag is an invalid parameter. None of the listed texts has
    // inserts, so Arguments is not needed.
    if ((dwFlags & ~DWORD(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS)) != 0
        || !(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || !lpBuffer) {
        fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char *text = systemMessage(dwMessageId);
    if (!text) {
        fail(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const QString message = QString::fromLatin1(text);
    // nSize counts WCHARs including the terminator: a 40-character text needs an nSize of at least
    // 41, and 40 is returned.
    if (DWORD(message.size()) >= nSize) {
        fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, message.utf16(), size_t(message.size()) * sizeof(WCHAR));
    lpBuffer[message.size()] = 0;
    return DWORD(message.size());
}

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess)
{
    // A remote machine is reported as an unreachable RPC server, not as a missing database.
    if (!isLocalMachine(lpMachineName)) {
        fail(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    const QString db = fromWide(lpDatabaseName);
    // Only the active database is known, whether named or omitted.
    if (!db.isEmpty() && db.compare(QLatin1String("ServicesActive"), Qt::CaseInsensitive) != 0) {
        fail(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    // What a writer killed mid-write left behind goes before anyone looks at the state: without
    // this, every kill at the wrong moment would leave one more file for ever.
    CServiceDatabase::removeStaleTemporaries();
    CServiceRuntime::removeStaleTemporaries();
    // The requested access is stored as given; calls on the handle check it later.
    return reinterpret_cast<SC_HANDLE>(track(new ScHandle {ScHandle::Manager, dwDesiredAccess, QString()}));
}

SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
    DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup,
    LPDWORD lpdwTagId, LPCWSTR lpDependencies, LPCWSTR lpServiceStartName, LPCWSTR lpPassword)
{
    if (!handleWithAccess(hSCManager, ScHandle::Manager, SC_MANAGER_CREATE_SERVICE))
        return nullptr;
    CServiceDatabase::Entry e;
    e.name = fromWide(lpServiceName);
    if (!validName(e.name)) {
        fail(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The interactive flag is stripped before the type check, so only own-process and
    // shared-process services, with or without it, are accepted.
    const DWORD baseType = dwServiceType & ~DWORD(SERVICE_INTERACTIVE_PROCESS);
    // A non-null lpdwTagId is refused along with invalid types, start types above
    // SERVICE_DISABLED, error control above 3 and a missing binary path.
    if ((baseType != SERVICE_WIN32_OWN_PROCESS && baseType != SERVICE_WIN32_SHARE_PROCESS)
        || dwStartType > SERVICE_DISABLED || dwErrorControl > 3 || !lpBinaryPathName || !*lpBinaryPathName
        || lpdwTagId) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    e.account = fromWide(lpServiceStartName);
    if ((dwServiceType & SERVICE_INTERACTIVE_PROCESS) && !e.account.isEmpty()
        && e.account.compare(QLatin1String("LocalSystem"), Qt::CaseInsensitive) != 0) {
        fail(ERROR_INVALID_PARAMETER); // interactive services run as the local system account only
        return nullptr;
    }
    // A null or empty display name falls back to the service name.
    e.displayName = lpDisplayName && *lpDisplayName ? fromWide(lpDisplayName) : e.name;
    e.serviceType = dwServiceType;
    e.startType = dwStartType;
    e.errorControl = dwErrorControl;
    e.binaryPath = fromWide(lpBinaryPathName);
    e.loadOrderGroup = fromWide(lpLoadOrderGroup);
    // Dependencies come as strings each ending in a null, the list ending in one more; they are
    // stored joined by newlines, so "A", "B" becomes "A\nB".
    if (lpDependencies) {
        QStringList deps;
        for (LPCWSTR p = lpDependencies; *p;) {
            const QString d = QString::fromUtf16(p);
            deps << d;
            // Moves past the string and its null; the loop ends at the empty string that closes
            // the list.
            p += d.size() + 1;
        }
        e.dependencies = deps.join(QLatin1Char('\n'));
    }
    // Only whether a password was given is kept, not its text.
    e.passwordGiven = lpPassword && *lpPassword;
    // A marked service whose process has gone is removed first, so its name can be reused at once
    // instead of add reporting MarkedForDelete.
    settleMarked(e.name);
    switch (CServiceDatabase::add(e)) {
    case CServiceDatabase::Ok:
        break;
    case CServiceDatabase::Exists:
        fail(ERROR_SERVICE_EXISTS);
        return nullptr;
    case CServiceDatabase::DuplicateDisplayName:
        fail(ERROR_DUPLICATE_SERVICE_NAME);
        return nullptr;
    case CServiceDatabase::MarkedForDelete:
        fail(ERROR_SERVICE_MARKED_FOR_DELETE);
        return nullptr;
    // Any other database failure is reported as access denied.
    default:
        fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return reinterpret_cast<SC_HANDLE>(track(new ScHandle {ScHandle::Service, dwDesiredAccess, e.name}));
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess)
{
    // Any valid manager handle will do; no particular manager right is checked.
    if (!scHandle(hSCManager, ScHandle::Manager)) {
        fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const QString name = fromWide(lpServiceName);
    if (name.isEmpty()) {
        fail(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Done before the lookup, so a marked service whose process is gone is reported as not
    // existing.
    settleMarked(name);
    CServiceDatabase::Entry e;
    switch (CServiceDatabase::find(name, &e)) {
    case CServiceDatabase::Ok:
        break;
    case CServiceDatabase::NotFound:
        fail(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    default:
        fail(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The handle keeps the name the database returned.
    return reinterpret_cast<SC_HANDLE>(track(new ScHandle {ScHandle::Service, dwDesiredAccess, e.name}));
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject)
{
    ScHandle *h = reinterpret_cast<ScHandle *>(hSCObject);
    {
        QMutexLocker locker(&g_handleLock);
        // An event source must be closed with DeregisterEventSource; here it is refused.
        if (!h || !g_handles.contains(h) || g_eventSources.contains(h))
            return fail(ERROR_INVALID_HANDLE);
        // Removed from the set under the lock before the delete, so a second close of the same
        // value fails as invalid.
        g_handles.remove(h);
    }
    delete h;
    return TRUE;
}

BOOL DeleteService(SC_HANDLE hService)
{
    ScHandle *h = serviceHandle(hService, DELETE);
    if (!h)
        return FALSE;
    // As the Windows service manager does: a service that runs is only marked for deletion, stays
    // reachable (status, stop) and goes when it stops. Under the status lock, so that no start
    // begins or records itself between the look at the status and the change.
    const QString statusFile = CServiceRuntime::statusPath(h->name);
    // Held until return, so the status looked at below still holds when the entry is removed or
    // marked.
    CFileGuard guard(statusFile);
    if (!guard.isLocked())
        return fail(ERROR_ACCESS_DENIED);
    SERVICE_STATUS status;
    // Type 0 is given: only the current state is needed here.
    CServiceRuntime::query(statusFile, 0, &status);
    // true marks a service that is not stopped instead of removing it; a stopped one goes at once.
    switch (CServiceDatabase::remove(h->name, status.dwCurrentState != SERVICE_STOPPED)) {
    case CServiceDatabase::Ok:
        return TRUE;
    case CServiceDatabase::NotFound:
    // Already gone or already marked: either way the caller sees marked for delete.
    case CServiceDatabase::MarkedForDelete:
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    default:
        return fail(ERROR_ACCESS_DENIED);
    }
}

BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR *lpServiceArgVectors)
{
    ScHandle *h = serviceHandle(hService, SERVICE_START);
    if (!h)
        return FALSE;
    // The entry is read under the status lock: a deletion cannot come between it and the start.
    CFileGuard guard(CServiceRuntime::statusPath(h->name));
    if (!guard.isLocked())
        return fail(ERROR_ACCESS_DENIED);
    CServiceDatabase::Entry e;
    // Read only after the lock is taken, so a deletion cannot slip between this check and the
    // start.
    if (!installedEntry(h, &e))
        return FALSE;
    if (e.markedForDelete)
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (e.startType == SERVICE_DISABLED)
        return fail(ERROR_SERVICE_DISABLED);
    QStringList args;
    // Each of the dwNumServiceArgs pointers must be non-null; with a count of zero the vector is
    // never read.
    for (DWORD i = 0; i < dwNumServiceArgs; ++i) {
        if (!lpServiceArgVectors || !lpServiceArgVectors[i])
            return fail(ERROR_INVALID_PARAMETER);
        args << QString::fromUtf16(lpServiceArgVectors[i]);
    }
    // The runtime returns the error to report, or ERROR_SUCCESS once started.
    const DWORD rc = CServiceRuntime::start(e.name, e.serviceType, e.binaryPath, args);
    if (rc != ERROR_SUCCESS)
        return fail(rc);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus)
{
    ScHandle *h = serviceHandle(hService, SERVICE_QUERY_STATUS);
    if (!h)
        return FALSE;
    if (!lpServiceStatus)
        return fail(ERROR_INVALID_PARAMETER);
    currentStatus(h, lpServiceStatus);
    return TRUE;
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus)
{
    // Access is checked after the switch, because the right required depends on the control.
    ScHandle *h = scHandle(hService, ScHandle::Service);
    if (!h)
        return fail(ERROR_INVALID_HANDLE);
    if (!lpServiceStatus)
        return fail(ERROR_INVALID_PARAMETER);

    // Each control sets the right the handle needs and the accept bit the service must report; an
    // accept of zero, as for interrogate and user codes, needs no bit.
    DWORD neededAccess = 0;
    DWORD neededAccept = 0;
    switch (dwControl) {
    case SERVICE_CONTROL_STOP:
        neededAccess = SERVICE_STOP;
        neededAccept = SERVICE_ACCEPT_STOP;
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        neededAccess = SERVICE_PAUSE_CONTINUE;
        neededAccept = SERVICE_ACCEPT_PAUSE_CONTINUE;
        break;
    case SERVICE_CONTROL_INTERROGATE:
        neededAccess = SERVICE_INTERROGATE;
        break;
    case 6: // parameter change
        neededAccess = SERVICE_PAUSE_CONTINUE;
        neededAccept = 0x8;
        break;
    case 7: // network binding changes
    case 8:
    case 9:
    case 10:
        neededAccess = SERVICE_PAUSE_CONTINUE;
        neededAccept = 0x10;
        break;
    default:
        // Only user-defined codes 128 to 255 pass beyond the listed controls.
        if (dwControl < 128 || dwControl > 255)
            return fail(ERROR_INVALID_PARAMETER); // shutdown and system codes are not for callers
        neededAccess = SERVICE_USER_DEFINED_CONTROL;
    }
    if ((h->access & neededAccess) == 0)
        return fail(ERROR_ACCESS_DENIED);

    // The status is read before sending, so a stopped or pending service is refused without
    // contacting it.
    currentStatus(h, lpServiceStatus);
    const DWORD state = lpServiceStatus->dwCurrentState;
    if (state == SERVICE_STOPPED)
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    // A service that is starting or stopping takes no control yet, whatever it will accept once it
    // runs: this is "not now", not "never".
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
        return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // A control the running service does not list as accepted is never sent.
    if (neededAccept && (lpServiceStatus->dwControlsAccepted & neededAccept) == 0)
        return fail(ERROR_INVALID_SERVICE_CONTROL);

    const QByteArray channel = QFile::encodeName(CServiceRuntime::channelPath(h->name));
    sockaddr_un addr;
    // No usable channel address is reported as a service that cannot take controls.
    if (!CServiceRuntime::channelAddress(channel, &addr))
        return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    // No listener on the channel: the service is not taking controls.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    const quint32 code = dwControl;
    // The control goes out as 4 bytes in this host's byte order.
    if (!CServiceRuntime::writeFully(fd, &code, sizeof(code), true)) {
        ::close(fd);
        return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    // The handler runs to its end before the answer comes; the service manager waits 30 s for it.
    char reply[sizeof(quint32) + sizeof(SERVICE_STATUS)];
    size_t got = 0;
    const int timeoutMs = 30000;
    while (got < sizeof(reply)) {
        pollfd p {fd, POLLIN, 0};
        // Each poll waits up to 30 s afresh, so an answer that arrives in pieces can take longer
        // in total.
        const int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        const ssize_t r = ::read(fd, reply + got, sizeof(reply) - got);
        if (r < 0 && errno == EINTR)
            continue;
        // A read of 0 means the service closed the channel before sending its whole answer.
        if (r <= 0) {
            ::close(fd);
            return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL); // the service went away meanwhile
        }
        got += size_t(r);
    }
    ::close(fd);
    quint32 result;
    std::memcpy(&result, reply, sizeof(result));
    // The status is copied even when the result is an error, so the caller sees it together with
    // the failure.
    std::memcpy(lpServiceStatus, reply + sizeof(result), sizeof(SERVICE_STATUS));
    if (result != ERROR_SUCCESS)
        return fail(result);
    return TRUE;
}

BOOL QueryServiceConfigW(
    SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig, DWORD cbBufSize, LPDWORD pcbBytesNeeded)
{
    ScHandle *h = serviceHandle(hService, SERVICE_QUERY_CONFIG);
    if (!h)
        return FALSE;
    if (!pcbBytesNeeded)
        return fail(ERROR_INVALID_PARAMETER);
    CServiceDatabase::Entry e;
    if (!installedEntry(h, &e))
        return FALSE;

    QUERY_SERVICE_CONFIGW config;
    std::memset(&config, 0, sizeof(config));
    config.dwServiceType = e.serviceType;
    config.dwStartType = e.startType;
    config.dwErrorControl = e.errorControl;
    LPBYTE buffer = reinterpret_cast<LPBYTE>(lpServiceConfig);
    // A buffer smaller than the fixed structure is passed as null, so only sizes are counted and
    // pcbBytesNeeded is still filled.
    Packer packer(cbBufSize >= sizeof(config) ? buffer : nullptr, cbBufSize, DWORD(sizeof(config)));
    config.lpBinaryPathName = packer.add(e.binaryPath);
    config.lpLoadOrderGroup = packer.add(e.loadOrderGroup);
    QString deps = e.dependencies;
    // Back to the null-separated list: newlines become nulls, one more null is appended, and add
    // writes a terminator, so "A\nB" comes out as A, B and a closing empty string; with no
    // dependencies, two nulls.
    deps.replace(QLatin1Char('\n'), QChar(0));
    config.lpDependencies = packer.add(deps + QChar(0));
    // An empty account is reported as LocalSystem.
    config.lpServiceStartName = packer.add(e.account.isEmpty() ? QStringLiteral("LocalSystem") : e.account);
    config.lpDisplayName = packer.add(e.displayName);
    *pcbBytesNeeded = packer.used();
    // On a short buffer nothing is written to the fixed part, though strings that fitted may
    // already have been copied.
    if (!packer.fits())
        return fail(ERROR_INSUFFICIENT_BUFFER);
    // The fixed part goes in last, its pointers pointing into the caller's buffer.
    std::memcpy(lpServiceConfig, &config, sizeof(config));
    return TRUE;
}

BOOL QueryServiceConfig2W(
    SC_HANDLE hService, DWORD dwInfoLevel, LPBYTE lpBuffer, DWORD cbBufSize, LPDWORD pcbBytesNeeded)
{
    ScHandle *h = serviceHandle(hService, SERVICE_QUERY_CONFIG);
    if (!h)
        return FALSE;
    if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION)
        return fail(ERROR_INVALID_LEVEL);
    if (!pcbBytesNeeded)
        return fail(ERROR_INVALID_PARAMETER);
    CServiceDatabase::Entry e;
    if (!installedEntry(h, &e))
        return FALSE;
    SERVICE_DESCRIPTIONW desc {nullptr};
    Packer packer(cbBufSize >= sizeof(desc) ? lpBuffer : nullptr, cbBufSize, DWORD(sizeof(desc)));
    // Without a description lpDescription stays null and only the structure's size is needed.
    if (e.hasDescription)
        desc.lpDescription = packer.add(e.description);
    *pcbBytesNeeded = packer.used();
    if (!packer.fits())
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpBuffer, &desc, sizeof(desc));
    return TRUE;
}

BOOL ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo)
{
    ScHandle *h = serviceHandle(hService, SERVICE_CHANGE_CONFIG);
    if (!h)
        return FALSE;
    if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION)
        return fail(ERROR_INVALID_LEVEL);
    if (!lpInfo)
        return fail(ERROR_INVALID_PARAMETER);
    const SERVICE_DESCRIPTIONW *desc = static_cast<const SERVICE_DESCRIPTIONW *>(lpInfo);
    // A null lpDescription leaves the description as it is; an empty string clears it, as
    // hasDescription is then false.
    if (!desc->lpDescription)
        return TRUE; // no change
    const QString text = QString::fromUtf16(desc->lpDescription);
    switch (CServiceDatabase::setDescription(h->name, !text.isEmpty(), text)) {
    case CServiceDatabase::Ok:
        return TRUE;
    case CServiceDatabase::NotFound:
    // A service already removed, or marked, can no longer be changed.
    case CServiceDatabase::MarkedForDelete:
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    default:
        return fail(ERROR_ACCESS_DENIED);
    }
}

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *lpServiceStartTable)
{
    // The three functions a service process calls are handled by CServiceDispatcher, not by the
    // handle tables here.
    return CServiceDispatcher::run(lpServiceStartTable);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc)
{
    return CServiceDispatcher::registerHandler(lpServiceName, lpHandlerProc);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus)
{
    return CServiceDispatcher::setStatus(hServiceStatus, lpServiceStatus);
}

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName)
{
    if (!isLocalMachine(lpUNCServerName)) {
        fail(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    // The source name is only checked for null; it is kept as given and passed to each append.
    if (!lpSourceName) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The handle is the EventSource's address, entered in both sets so the service functions
    // refuse it.
    EventSource *s = new EventSource {QString::fromUtf16(lpSourceName)};
    QMutexLocker locker(&g_handleLock);
    g_handles.insert(s);
    g_eventSources.insert(s);
    return s;
}

BOOL DeregisterEventSource(HANDLE hEventLog)
{
    EventSource *s = static_cast<EventSource *>(hEventLog);
    {
        QMutexLocker locker(&g_handleLock);
        // Only event sources are accepted here; a service or manager handle is refused.
        if (!s || !g_eventSources.contains(s))
            return fail(ERROR_INVALID_HANDLE);
        g_eventSources.remove(s);
        g_handles.remove(s);
    }
    delete s;
    return TRUE;
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
    DWORD dwDataSize, LPCWSTR *lpStrings, LPVOID lpRawData)
{
    Q_UNUSED(lpUserSid);
    QString source;
    {
        QMutexLocker locker(&g_handleLock);
        EventSource *s = static_cast<EventSource *>(hEventLog);
        if (!s || !g_eventSources.contains(s))
            return fail(ERROR_INVALID_HANDLE);
        // The name is copied under the lock, so a deregister on another thread cannot free the
        // source while it is read.
        source = s->source;
    }
    // A count or size without its pointer is refused before anything is read.
    if ((wNumStrings && !lpStrings) || (dwDataSize && !lpRawData))
        return fail(ERROR_INVALID_PARAMETER);
    QStringList strings;
    for (WORD i = 0; i < wNumStrings; ++i)
        strings << fromWide(lpStrings[i]);
    const QByteArray data
        = dwDataSize ? QByteArray(static_cast<const char *>(lpRawData), int(dwDataSize)) : QByteArray();
    int error = 0;
    switch (CEventLog::append(source, wType, wCategory, dwEventID, strings, data, &error)) {
    case CEventLog::Written:
        return TRUE;
    case CEventLog::TooLong:
        // An entry too long to record is a caller error, not a failure of the log.
        return fail(ERROR_INVALID_PARAMETER);
    case CEventLog::Failed:
        break;
    }
    // A full disk or an exceeded quota is reported as disk full; every other write failure as
    // access denied.
    return fail(error == ENOSPC || error == EDQUOT ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
}

} // extern "C"
