/*
 * Records, for a test, the fdatasync, fsync and rename calls the process makes on one directory
 * and its direct entries. It does this by defining those C functions itself and forwarding each
 * call to the next definition found through dlsym(RTLD_NEXT). start() picks the directory and
 * clears the log, and stop() ends recording and hands over the events. durabilityFault() checks
 * that each rename into the directory came after a sync of the renamed file and before an fsync of
 * the directory. failDirectorySyncs() makes fsync on any directory fail with a chosen errno and
 * reports how many calls it failed.
 */
#include "csyncrecorder.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// State shared by the interposed functions and the CSyncRecorder calls; every read or write of its
// fields holds lock.
struct Recording
{
    QMutex lock;
    bool on = false;
    QString dir;
    QList<CSyncRecorder::Event> events;
};

Recording &recording()
{
    static Recording r;
    return r;
}

// canonicalFilePath() is empty for a path that does not exist, so such a directory falls back to
// its cleaned absolute path.
QString canonicalDir(const QString &dir)
{
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(dir).absoluteFilePath()) : canonical;
}

// The name as it was when called, its directory resolved (a renamed file no longer has its old
// name afterwards).
QString nameOf(const char *path)
{
    const QFileInfo info(QFile::decodeName(path));
    return canonicalDir(info.absolutePath()) + QLatin1Char('/') + info.fileName();
}

// Resolves the descriptor through its /proc/self/fd link; the result is empty if that link cannot
// be read.
QString nameOf(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

// Matches the directory itself, as when the directory is fsynced, or an entry directly inside it,
// but not deeper paths.
bool inDir(const QString &path, const QString &dir)
{
    return path == dir || QFileInfo(path).absolutePath() == dir;
}

void note(CSyncRecorder::Event::Kind kind, const QString &path, const QString &to = QString())
{
    Recording &r = recording();
    QMutexLocker locker(&r.lock);
    if (r.on && (inDir(path, r.dir) || inDir(to, r.dir)))
        r.events.append({kind, path, to});
}

// The errno that directory fsyncs return while it is nonzero; zero lets every fsync through to the
// real call.
std::atomic<int> directorySyncError {0};
std::atomic<int> failedDirectorySyncs {0};

bool isDirectory(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool recordingOn()
{
    Recording &r = recording();
    QMutexLocker locker(&r.lock);
    return r.on;
}

template<class F> F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    if (recordingOn())
        note(CSyncRecorder::Event::DataSync, nameOf(fd));
    return real(fd);
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    if (recordingOn())
        note(CSyncRecorder::Event::Sync, nameOf(fd));
    const int error = directorySyncError.load();
    if (error != 0 && isDirectory(fd)) {
        ++failedDirectorySyncs;
        errno = error;
        return -1;
    }
    return real(fd);
}

int rename(const char *from, const char *to) __THROW
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    const bool on = recordingOn();
    const QString fromName = on ? nameOf(from) : QString();
    const QString toName = on ? nameOf(to) : QString();
    // Both names are taken before the real rename runs, because afterwards the source path no
    // longer exists.
    const int rc = real(from, to);
    if (on && rc == 0)
        note(CSyncRecorder::Event::Rename, fromName, toName);
    return rc;
}
}

void CSyncRecorder::start(const QString &dir)
{
    Recording &r = recording();
    QMutexLocker locker(&r.lock);
    r.dir = canonicalDir(dir);
    r.events.clear();
    r.on = true;
}

QList<CSyncRecorder::Event> CSyncRecorder::stop()
{
    Recording &r = recording();
    QMutexLocker locker(&r.lock);
    r.on = false;
    return std::exchange(r.events, {});
}

int CSyncRecorder::failDirectorySyncs(int error)
{
    directorySyncError.store(error);
    return failedDirectorySyncs.exchange(0);
}

// Example: [DataSync a.tmp, Rename a.tmp→a, Sync dir] passes with one rename. Without the first
// event it fails as "renamed … before its data were synced". Any earlier non-rename event on the
// source path counts as its sync.
QString CSyncRecorder::durabilityFault(const QList<Event> &events, const QString &dir, int *renames)
{
    const QString where = canonicalDir(dir);
    *renames = 0;
    for (int i = 0; i < events.size(); ++i) {
        const Event &e = events.at(i);
        if (e.kind != Event::Rename || !inDir(e.to, where))
            continue;
        ++*renames;
        bool dataSynced = false;
        for (int j = 0; j < i && !dataSynced; ++j)
            dataSynced = events.at(j).kind != Event::Rename && events.at(j).path == e.path;
        if (!dataSynced)
            return QStringLiteral("%1 renamed to %2 before its data were synced").arg(e.path, e.to);
        bool dirSynced = false;
        for (int j = i + 1; j < events.size() && !dirSynced; ++j)
            dirSynced = events.at(j).kind == Event::Sync && events.at(j).path == where;
        if (!dirSynced)
            return QStringLiteral("%1 renamed to %2, and the directory not synced after").arg(e.path, e.to);
    }
    return QString();
}
