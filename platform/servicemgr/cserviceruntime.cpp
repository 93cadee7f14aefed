/*
 * Keeps per-service run-time files in one directory, each named by a digest of the case-folded
 * service name: a JSON status record, a control socket path and captured output. query reads a
 * record and checks through /proc that the recorded process, known by pid and start time, still
 * runs, so an ended service or a reused pid reads as stopped. start double-forks a detached
 * process that waits for a go word until writeStatus has recorded it as starting, then reports
 * whether its exec failed.
 */
#include "cserviceruntime.h"

#include "catomicfile.h"
#include "cfileguard.h"
#include "cplatformstate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// start copies the caller's environment from here into the service's.
extern char **environ;

// All four share the BRAMIX_SCM_ prefix that start strips from the inherited environment before
// setting them, so a nested start passes on no stale values.
const char *const CServiceRuntime::envService = "BRAMIX_SCM_SERVICE";
const char *const CServiceRuntime::envChannel = "BRAMIX_SCM_CHANNEL";
const char *const CServiceRuntime::envStatus = "BRAMIX_SCM_STATUS";
const char *const CServiceRuntime::envArgs = "BRAMIX_SCM_ARGS";

namespace {

// What a starter sends a new service process once the start is recorded.
const char goWord = 'g';

// Service names compare without case; the file names must too. A digest keeps the socket path
// short (sun_path holds 108 bytes) whatever the name.
QString idFor(const QString &serviceName)
{
    // The hex digest has 40 characters and 20 are kept; "Spooler" and "SPOOLER" fold alike and so
    // share all three files.
    return QString::fromLatin1(
        QCryptographicHash::hash(serviceName.toCaseFolded().toUtf8(), QCryptographicHash::Sha1).toHex().left(20));
}

} // namespace

bool CServiceRuntime::readFully(int fd, void *buf, size_t len)
{
    char *p = static_cast<char *>(buf);
    while (len > 0) {
        ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 is end of file: the writer closed before len bytes came, which start uses
        // to tell a successful exec from an error report.
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

bool CServiceRuntime::writeFully(int fd, const void *buf, size_t len, bool socket)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        // MSG_NOSIGNAL exists only for send, which fails on a pipe, so the caller says which kind
        // fd is.
        ssize_t n = socket ? ::send(fd, p, len, MSG_NOSIGNAL) : ::write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

bool CServiceRuntime::channelAddress(const QByteArray &path, sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // The memset supplies the terminating zero, so the path must be shorter than sun_path: with
    // 108 bytes a 107-byte path fits and a 108-byte one is refused.
    if (size_t(path.size()) >= sizeof(addr->sun_path))
        return false;
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    return true;
}

QString CServiceRuntime::runDir()
{
    const QString dir = CPlatformState::filePath(QStringLiteral("services"));
    // Created on every call so any path helper works before the directory exists; a failure
    // surfaces later when a file in it cannot be opened.
    QDir().mkpath(dir);
    return dir;
}

QString CServiceRuntime::statusPath(const QString &serviceName)
{
    return runDir() + QLatin1Char('/') + idFor(serviceName) + QStringLiteral(".status");
}

QString CServiceRuntime::channelPath(const QString &serviceName)
{
    return runDir() + QLatin1Char('/') + idFor(serviceName) + QStringLiteral(".sock");
}

QString CServiceRuntime::outputPath(const QString &serviceName)
{
    return runDir() + QLatin1Char('/') + idFor(serviceName) + QStringLiteral(".out");
}

QByteArray CServiceRuntime::processStartTime(qint64 pid)
{
    if (pid <= 0)
        return QByteArray();
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray stat = f.readAll();
    // The command name in parentheses may hold blanks or ')', so fields are taken after the last
    // ')' and the blank that follows it.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return QByteArray();
    // Fields after the command name: state is field 3, the start time field 22.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return QByteArray();
    const char state = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
    if (state == 'Z' || state == 'X')
        return QByteArray(); // exited, only not yet reaped
    return fields.at(19);
}

bool CServiceRuntime::processAlive(qint64 pid, const QByteArray &startTime)
{
    const QByteArray now = processStartTime(pid);
    // The stopped records start writes carry no start time and never match; a pid reused by a
    // later process has a different start time, so neither counts as alive.
    return !now.isEmpty() && now == startTime;
}

void CServiceRuntime::query(const QString &statusFile, DWORD serviceType, SERVICE_STATUS *status, qint64 *pid)
{
    // Defaults first, so a missing file, unreadable JSON or a non-object document returns
    // SERVICE_STOPPED with pid 0.
    std::memset(status, 0, sizeof(*status));
    status->dwServiceType = serviceType;
    status->dwCurrentState = SERVICE_STOPPED;
    if (pid)
        *pid = 0;
    QFile f(statusFile);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.isEmpty())
        return;
    const qint64 recordedPid = qint64(o.value(QStringLiteral("pid")).toDouble());
    const QByteArray startTime = o.value(QStringLiteral("startTime")).toString().toLatin1();
    if (pid)
        *pid = recordedPid;
    status->dwServiceType = DWORD(o.value(QStringLiteral("serviceType")).toDouble());
    status->dwCurrentState = DWORD(o.value(QStringLiteral("currentState")).toDouble());
    status->dwControlsAccepted = DWORD(o.value(QStringLiteral("controlsAccepted")).toDouble());
    status->dwWin32ExitCode = DWORD(o.value(QStringLiteral("win32ExitCode")).toDouble());
    status->dwServiceSpecificExitCode = DWORD(o.value(QStringLiteral("serviceSpecificExitCode")).toDouble());
    status->dwCheckPoint = DWORD(o.value(QStringLiteral("checkPoint")).toDouble());
    status->dwWaitHint = DWORD(o.value(QStringLiteral("waitHint")).toDouble());
    // A missing key reads as 0; states outside 1..7 (SERVICE_STOPPED..SERVICE_PAUSED), such as
    // that 0 or a damaged 9, read as stopped.
    if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED)
        status->dwCurrentState = SERVICE_STOPPED;
    if (status->dwCurrentState != SERVICE_STOPPED && !processAlive(recordedPid, startTime)) {
        // The process ended without reporting it: stopped, with the code Windows uses for that.
        status->dwCurrentState = SERVICE_STOPPED;
        status->dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        status->dwServiceSpecificExitCode = 0;
    }
    if (status->dwCurrentState == SERVICE_STOPPED) {
        status->dwControlsAccepted = 0;
        status->dwCheckPoint = 0;
        status->dwWaitHint = 0;
    }
}

bool CServiceRuntime::writeStatus(
    const QString &statusFile, qint64 pid, const QByteArray &startTime, const SERVICE_STATUS &status, bool locked)
{
    QJsonObject o;
    // JSON numbers are doubles; pids and DWORD values fit exactly in their 53 bits.
    o.insert(QStringLiteral("pid"), double(pid));
    o.insert(QStringLiteral("startTime"), QString::fromLatin1(startTime));
    o.insert(QStringLiteral("serviceType"), double(status.dwServiceType));
    o.insert(QStringLiteral("currentState"), double(status.dwCurrentState));
    o.insert(QStringLiteral("controlsAccepted"), double(status.dwControlsAccepted));
    o.insert(QStringLiteral("win32ExitCode"), double(status.dwWin32ExitCode));
    o.insert(QStringLiteral("serviceSpecificExitCode"), double(status.dwServiceSpecificExitCode));
    o.insert(QStringLiteral("checkPoint"), double(status.dwCheckPoint));
    o.insert(QStringLiteral("waitHint"), double(status.dwWaitHint));
    const QByteArray data = QJsonDocument(o).toJson(QJsonDocument::Compact);
    if (locked)
        return CAtomicFile::write(statusFile, data);
    CFileGuard guard(statusFile);
    return CAtomicFile::write(statusFile, data);
}

void CServiceRuntime::removeStaleTemporaries()
{
    const QString dir = runDir();
    QSet<QString> targets;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("*.bramix-new")}, QDir::Files | QDir::Hidden)) {
        const QString target = CAtomicFile::targetOfTemporary(name);
        if (target.endsWith(QLatin1String(".status")))
            targets.insert(target);
    }
    for (const QString &target : std::as_const(targets)) {
        const QString statusFile = dir + QLatin1Char('/') + target;
        CFileGuard guard(statusFile);
        // Only a lock taken here shows no writer is mid-write; while it is busy the temporaries
        // stay.
        if (guard.isLocked())
            CAtomicFile::removeTemporariesOf(statusFile);
    }
}

QByteArray CServiceRuntime::encodeArguments(const QStringList &arguments)
{
    QByteArrayList parts;
    for (const QString &a : arguments)
        parts.append(a.toUtf8().toPercentEncoding());
    // toPercentEncoding escapes commas and colons, so ["a b", "x,y"] becomes "2:a%20b,x%2Cy". The
    // count keeps an empty list ("0:") apart from one empty argument ("1:").
    return QByteArray::number(arguments.size()) + ':' + parts.join(',');
}

QStringList CServiceRuntime::decodeArguments(const QByteArray &encoded)
{
    QStringList result;
    const int colon = encoded.indexOf(':');
    if (colon < 0)
        return result;
    const int count = encoded.left(colon).toInt();
    if (count <= 0)
        return result;
    const QList<QByteArray> parts = encoded.mid(colon + 1).split(',');
    // "1:" splits into one empty part, giving one empty argument; a count above the parts present
    // yields only those parts.
    for (int i = 0; i < count && i < parts.size(); ++i)
        result.append(QString::fromUtf8(QByteArray::fromPercentEncoding(parts.at(i))));
    return result;
}

DWORD CServiceRuntime::start(
    const QString &serviceName, DWORD serviceType, const QString &binaryPath, const QStringList &arguments)
{
    const QString statusFile = statusPath(serviceName);
    SERVICE_STATUS current;
    query(statusFile, serviceType, &current);
    // With the caller holding the status file's lock, this check and the START_PENDING record
    // below cannot interleave with another start.
    if (current.dwCurrentState != SERVICE_STOPPED)
        return ERROR_SERVICE_ALREADY_RUNNING;

    // Everything the children need is prepared here: after fork only async-signal-safe calls.
    const QByteArray path = QFile::encodeName(binaryPath);
    // envp points into these arrays, so they must stay alive and unchanged until the child has
    // exec'd.
    std::vector<QByteArray> envStore;
    auto setEnv
        = [&](const char *name, const QByteArray &value) { envStore.push_back(QByteArray(name) + '=' + value); };
    for (char **e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        if (entry.startsWith("BRAMIX_SCM_"))
            continue;
        envStore.push_back(entry);
    }
    setEnv(envService, serviceName.toUtf8());
    setEnv(envChannel, QFile::encodeName(channelPath(serviceName)));
    setEnv(envStatus, QFile::encodeName(statusFile));
    setEnv(envArgs, encodeArguments(arguments));
    std::vector<char *> envp;
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    QByteArray argv0 = path;
    // The program gets only its path as argv; the start arguments travel in envArgs.
    char *argv[] = {argv0.data(), nullptr};

    const QByteArray outPath = QFile::encodeName(outputPath(serviceName));
    // Truncated on each start; if it cannot be opened the child sends stdout and stderr to
    // /dev/null.
    int outFd = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    long maxFd = ::sysconf(_SC_OPEN_MAX);
    // Caps the child's fallback close loop when the limit is unlimited (-1) or huge.
    if (maxFd < 0 || maxFd > 65536)
        maxFd = 65536;

    // info carries the service pid from the middle process, then any exec errno from the service;
    // go carries the word.
    int info[2];
    int go[2];
    if (::pipe2(info, O_CLOEXEC) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    // A socket, not a pipe: the word is sent without SIGPIPE should the new process be gone.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
        ::close(info[0]);
        ::close(info[1]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }

    // Double fork: the middle process starts a new session, forks the service and exits at once,
    // so the service is no child of the caller and outlives it.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(info[0]);
        ::close(go[1]);
        ::setsid();
        const pid_t service = ::fork();
        if (service != 0) {
            qint32 p = service > 0 ? qint32(service) : -1;
            writeFully(info[1], &p, sizeof(p));
            ::_exit(0);
        }
        // The service process: default signal handling, no descriptors of the starter.
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        // Ignored dispositions and the signal mask survive execve, so both are reset; the calls
        // failing for SIGKILL and SIGSTOP are ignored.
        for (int sig = 1; sig < NSIG; ++sig)
            ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = nullFd >= 0 ? nullFd : ::open("/dev/null", O_RDWR);
        ::dup2(in, 0);
        ::dup2(outFd >= 0 ? outFd : in, 1);
        ::dup2(outFd >= 0 ? outFd : in, 2);
        // Run only on the starter's word, given once it has recorded this process as starting. A
        // starter that dies before (the pipe closes without a word) leaves no process behind: a
        // service nobody recorded would be out of every later start's and stop's reach.
        char word = 0;
        ssize_t got;
        while ((got = ::read(go[0], &word, 1)) < 0 && errno == EINTR) { }
        if (got != 1 || word != goWord)
            ::_exit(0);
        ::dup3(info[1], 3, O_CLOEXEC);
        // Closes everything from 4 on; where close_range is unavailable, descriptors below maxFd
        // are closed one by one.
        if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
            for (long fd = 4; fd < maxFd; ++fd)
                ::close(int(fd));
        }
        if (::chdir("/") != 0) { }
        ::execve(argv[0], argv, envp.data());
        qint32 err = errno;
        writeFully(3, &err, sizeof(err));
        ::_exit(127);
    }

    ::close(info[1]);
    ::close(go[0]);
    if (outFd >= 0)
        ::close(outFd);
    if (nullFd >= 0)
        ::close(nullFd);
    if (middle < 0) {
        ::close(info[0]);
        ::close(go[1]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    int wstatus;
    // Reaps the middle process, which exits right after forking; its pid report is already in the
    // pipe.
    while (::waitpid(middle, &wstatus, 0) < 0 && errno == EINTR) { }
    qint32 servicePid = -1;
    if (!readFully(info[0], &servicePid, sizeof(servicePid)) || servicePid <= 0) {
        ::close(info[0]);
        ::close(go[1]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }

    SERVICE_STATUS pending;
    std::memset(&pending, 0, sizeof(pending));
    pending.dwServiceType = serviceType;
    pending.dwCurrentState = SERVICE_START_PENDING;
    // The service is still blocked on the go word, so it has not exec'd and this start time
    // belongs to the process being recorded.
    const QByteArray serviceStartTime = processStartTime(servicePid);
    if (serviceStartTime.isEmpty() || !writeStatus(statusFile, servicePid, serviceStartTime, pending, true)) {
        // Not recorded, so it must not run: closing the pipe without the word ends it.
        ::close(go[1]);
        ::close(info[0]);
        return ERROR_ACCESS_DENIED;
    }
    // The service may already be gone; on the socket that is an error, not SIGPIPE.
    if (!writeFully(go[1], &goWord, 1, true)) {
        ::close(go[1]);
        ::close(info[0]);
        // Pid 0 and no start time, so query reads it as stopped with this exit code.
        SERVICE_STATUS stopped = pending;
        stopped.dwCurrentState = SERVICE_STOPPED;
        stopped.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        writeStatus(statusFile, 0, QByteArray(), stopped, true);
        return ERROR_PROCESS_ABORTED;
    }
    ::close(go[1]);

    qint32 execError = 0;
    // true means four bytes of errno arrived, so exec failed; end of file means close-on-exec shut
    // the pipe on a successful exec.
    const bool failed = readFully(info[0], &execError, sizeof(execError));
    ::close(info[0]);
    if (!failed)
        return ERROR_SUCCESS;

    SERVICE_STATUS stopped = pending;
    stopped.dwCurrentState = SERVICE_STOPPED;
    // ENOENT or ENOTDIR, a missing program or directory, give ERROR_FILE_NOT_FOUND; any other
    // errno, such as EACCES or ENOEXEC, gives ERROR_ACCESS_DENIED.
    const DWORD code
        = (execError == ENOENT || execError == ENOTDIR) ? DWORD(ERROR_FILE_NOT_FOUND) : DWORD(ERROR_ACCESS_DENIED);
    stopped.dwWin32ExitCode = code;
    writeStatus(statusFile, 0, QByteArray(), stopped, true);
    return code;
}
