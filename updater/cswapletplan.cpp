#include "cswapletplan.h"

#include "catomicfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMagic[] = "bramix-swaplet-plan 1";

std::function<void()> &stepHook()
{
    static std::function<void()> hook;
    return hook;
}

void step()
{
    if (stepHook())
        stepHook()();
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool exists(const QString &path, struct stat *st = nullptr)
{
    struct stat own;
    return ::lstat(encoded(path).constData(), st ? st : &own) == 0;
}

// "<start time> <boot id>" of a process: a later process with the same pid, or any process after a
// restart of the machine, differs. Empty when the process is gone or is a zombie (it runs no more).
QByteArray processStart(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QByteArray();
    // "pid (name) state ..." with the start time the 22nd field; the name may hold blanks.
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return QByteArray();
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return QByteArray();
    QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    const QByteArray bootId = boot.open(QIODevice::ReadOnly) ? boot.readAll().trimmed() : QByteArray();
    return fields.at(19) + ' ' + bootId;
}

void syncDir(const QString &dir)
{
    const int fd = ::open(encoded(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Only the files an agent received ("<name>.temp-<pid>-<serial>"): nothing else has a use for them.
bool isAgentUpdateFile(const QString &path)
{
    static const QRegularExpression received(QStringLiteral("\\.temp-[0-9]+-[0-9]+$"));
    return received.match(path).hasMatch();
}

} // namespace

CSwapletPlan::CSwapletPlan(const QString &dir)
    : m_dir(dir)
{ }

QString CSwapletPlan::planPath(const QString &dir)
{
    return dir + QStringLiteral("/swaplet.plan");
}

void CSwapletPlan::setStepHook(const std::function<void()> &hook)
{
    stepHook() = hook;
}

bool CSwapletPlan::add(const QString &update, const QString &target, QString *why)
{
    struct stat st;
    if (::stat(encoded(update).constData(), &st) != 0) {
        *why = QStringLiteral("\"%1\": %2").arg(update, errorText(errno));
        return false;
    }
    Entry entry {update, target, QString(), quint64(st.st_dev), quint64(st.st_ino)};
    if (exists(target))
        entry.kept = target + QStringLiteral(".swaplet-") + QString::number(QCoreApplication::applicationPid());
    m_entries.append(entry);
    return true;
}

bool CSwapletPlan::begin(QString *why)
{
    m_pid = QCoreApplication::applicationPid();
    m_start = processStart(m_pid);
    QByteArray text = QByteArray(kMagic) + "\npid " + QByteArray::number(m_pid) + "\nstart " + m_start + "\n";
    for (const Entry &e : std::as_const(m_entries)) {
        text += "file " + QByteArray::number(e.dev) + ' ' + QByteArray::number(e.ino) + ' '
            + encoded(e.update).toPercentEncoding() + ' ' + encoded(e.target).toPercentEncoding() + ' '
            + (e.kept.isEmpty() ? QByteArray("-") : encoded(e.kept).toPercentEncoding()) + '\n';
    }
    QString error;
    if (!CAtomicFile::write(planPath(m_dir), text, &error)) {
        *why = QStringLiteral("its plan cannot be written: %1").arg(error);
        return false;
    }
    return true;
}

bool CSwapletPlan::read()
{
    QFile file(planPath(m_dir));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.read(1 << 20).split('\n');
    if (lines.value(0) != kMagic)
        return false;
    for (const QByteArray &line : lines.mid(1)) {
        if (line.startsWith("pid ")) {
            m_pid = line.mid(4).toLongLong();
        } else if (line.startsWith("start ")) {
            m_start = line.mid(6);
        } else if (line.startsWith("file ")) {
            const QList<QByteArray> f = line.mid(5).split(' ');
            if (f.size() != 5)
                return false;
            Entry e;
            e.dev = f.at(0).toULongLong();
            e.ino = f.at(1).toULongLong();
            e.update = QFile::decodeName(QByteArray::fromPercentEncoding(f.at(2)));
            e.target = QFile::decodeName(QByteArray::fromPercentEncoding(f.at(3)));
            if (f.at(4) != "-")
                e.kept = QFile::decodeName(QByteArray::fromPercentEncoding(f.at(4)));
            if (e.target.isEmpty())
                return false;
            m_entries.append(e);
        }
    }
    return m_pid > 0;
}

bool CSwapletPlan::keep(int i)
{
    const Entry &e = m_entries.at(i);
    if (e.kept.isEmpty())
        return true;
    step();
    if (::link(encoded(e.target).constData(), encoded(e.kept).constData()) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // A name of an earlier run that had our pid and no plan: nothing of it is of use.
    ::unlink(encoded(e.kept).constData());
    return ::link(encoded(e.target).constData(), encoded(e.kept).constData()) == 0;
}

bool CSwapletPlan::putInPlace(int i)
{
    const Entry &e = m_entries.at(i);
    step();
    // rename(2) replaces the old file in one step: there is never a moment without a file there.
    return std::rename(encoded(e.update).constData(), encoded(e.target).constData()) == 0;
}

CSwapletPlan::Outcome CSwapletPlan::settle(QString *what)
{
    return mend(m_dir, m_entries, what);
}

CSwapletPlan::Outcome CSwapletPlan::mendLeft(const QString &dir, QString *what)
{
    if (!exists(planPath(dir)))
        return NoPlan;
    CSwapletPlan plan(dir);
    if (!plan.read()) {
        *what = QStringLiteral("the plan \"%1\" cannot be read").arg(planPath(dir));
        return Failed;
    }
    // Our own pid can only be an earlier process's that had it.
    if (plan.m_pid != QCoreApplication::applicationPid() && !plan.m_start.isEmpty()
        && processStart(plan.m_pid) == plan.m_start)
        return Running;
    return mend(dir, plan.m_entries, what);
}

CSwapletPlan::Outcome CSwapletPlan::mend(const QString &dir, const QList<Entry> &entries, QString *what)
{
    auto isNew = [](const Entry &e) {
        struct stat st;
        return exists(e.target, &st) && quint64(st.st_dev) == e.dev && quint64(st.st_ino) == e.ino;
    };
    bool whole = true;
    for (const Entry &e : entries)
        whole = whole && isNew(e);
    bool ok = true;
    QStringList failed;
    auto note = [&](const QString &path) {
        ok = false;
        failed << QStringLiteral("\"%1\": %2").arg(path, errorText(errno));
    };
    if (!whole) {
        // The old set back, the last file first (the client's, put in place last).
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            const Entry &e = *it;
            const bool keptThere = !e.kept.isEmpty() && exists(e.kept);
            if (isNew(e)) {
                if (keptThere) {
                    // One rename: the target names the new file, then the old one, never nothing.
                    step();
                    if (std::rename(encoded(e.kept).constData(), encoded(e.target).constData()) != 0)
                        note(e.target);
                } else if (e.kept.isEmpty()) {
                    step();
                    if (::unlink(encoded(e.target).constData()) != 0 && errno != ENOENT)
                        note(e.target);
                } else {
                    // Its old file is gone: the new one stays rather than none.
                    errno = ENOENT;
                    note(e.kept);
                }
            } else if (keptThere) {
                if (!exists(e.target)) {
                    step();
                    if (std::rename(encoded(e.kept).constData(), encoded(e.target).constData()) != 0)
                        note(e.target);
                }
            }
        }
    }
    if (!ok) {
        *what = QStringLiteral("the old set cannot be put back (%1)").arg(failed.join(QStringLiteral(", ")));
        return Failed;
    }
    syncDir(dir);
    // Now the set is whole: what the plan kept for it goes, then the plan.
    for (const Entry &e : entries) {
        if (!e.kept.isEmpty() && exists(e.kept)) {
            step();
            ::unlink(encoded(e.kept).constData());
        }
        if (!whole && isAgentUpdateFile(e.update) && exists(e.update)) {
            step();
            ::unlink(encoded(e.update).constData());
        }
    }
    syncDir(dir);
    step();
    if (::unlink(encoded(planPath(dir)).constData()) != 0 && errno != ENOENT) {
        *what = QStringLiteral("the plan \"%1\" cannot be removed: %2").arg(planPath(dir), errorText(errno));
        return Failed;
    }
    syncDir(dir);
    *what = whole ? QStringLiteral("every new file is in place") : QStringLiteral("the old files are back");
    return whole ? NewSet : OldSet;
}
