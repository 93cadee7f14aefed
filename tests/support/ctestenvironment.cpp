/*
 * Gives each test a private temporary directory that holds the platform state, along with helpers
 * around it. The helpers read back the event log written there, locate staged build files, write
 * fixture files and trees, and poll a condition against a deadline. The constructor exports the
 * platform root through the environment, so it has to run before the test starts any program that
 * should inherit that root. eventRecords and eventLog then read what those programs wrote under
 * it.
 */
#include "ctestenvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

CTestEnvironment::CTestEnvironment()
{
    // With no temporary directory nothing is exported, and isValid tells the test so.
    if (m_dir.isValid()) {
        QDir().mkpath(platformRoot());
        // This sets the variable in this process's environment, so every program started
        // afterwards from the system environment finds the same root.
        qputenv("BRAMIX_PLATFORM_ROOT", QFile::encodeName(platformRoot()));
    }
}

namespace {

// The stand-in writes a record as one line of tab-separated fields, with "\\", "\n", "\t" and "\r"
// escaped.
QString unescape(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        // A backslash escapes the next character: n, t and r become their control characters, and
        // any other character, a backslash included, stands for itself; a lone trailing backslash
        // is kept. For example, the text a, backslash, t, b becomes a, tab, b.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar n = text.at(++i);
            c = n == QLatin1Char('n')   ? QChar('\n')
                : n == QLatin1Char('t') ? QChar('\t')
                : n == QLatin1Char('r') ? QChar('\r')
                                        : n;
        }
        out += c;
    }
    return out;
}

} // namespace

QList<CTestEnvironment::EventRecord> CTestEnvironment::eventRecords() const
{
    QList<EventRecord> records;
    // A missing log reads as empty and gives no records. Splitting at raw newlines is sound
    // because newlines inside fields are escaped.
    const QString text = QString::fromUtf8(readFile(platformRoot() + QStringLiteral("/eventlog.txt")));
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // time, source, type, category, id, data, strings...
        const QStringList f = line.split(QLatin1Char('\t'));
        // Field 0, the time, is not kept, and a line with fewer than six fields is skipped. The
        // type is taken as written, without unescaping, and a category or id that is not a number
        // becomes 0.
        if (f.size() < 6)
            continue;
        EventRecord r;
        r.source = unescape(f.at(1));
        r.type = f.at(2);
        r.category = f.at(3).toInt();
        r.eventId = f.at(4).toInt();
        // The data field is hex text; for example, 0a1b gives the two bytes 0x0a and 0x1b.
        r.data = QByteArray::fromHex(f.at(5).toLatin1());
        for (int i = 6; i < f.size(); ++i)
            r.strings << unescape(f.at(i));
        records << r;
    }
    return records;
}

QStringList CTestEnvironment::eventLog(const QString &source) const
{
    QStringList out;
    for (const EventRecord &r : eventRecords()) {
        // Records without strings are skipped; strings a and b give a|b.
        if (r.source == source && !r.strings.isEmpty())
            out << r.strings.join(QLatin1Char('|'));
    }
    return out;
}

QString CTestEnvironment::stageDir()
{
    QString dir = qEnvironmentVariable("BRAMIX_STAGE_DIR");
    // Without the variable, the stage is found relative to this test program, two directories up;
    // with it, the variable names the stage root and bin is appended.
    if (dir.isEmpty())
        return QCoreApplication::applicationDirPath() + QStringLiteral("/../../stage/bin");
    return dir + QStringLiteral("/bin");
}

QString CTestEnvironment::sourceDir()
{
    return qEnvironmentVariable("BRAMIX_SOURCE_DIR");
}

bool CTestEnvironment::copyStaged(const QStringList &names, const QString &dir)
{
    QDir().mkpath(dir);
    for (const QString &name : names) {
        const QString from = stagedFile(name);
        const QString to = dir + QLatin1Char('/') + name;
        // QFile::copy does not overwrite, so an older copy is removed first. The loop stops at the
        // first failure and leaves the earlier copies in place.
        QFile::remove(to);
        if (!QFile::copy(from, to))
            return false;
        QFile::setPermissions(to, QFileInfo(from).permissions());
    }
    return true;
}

QByteArray CTestEnvironment::readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool CTestEnvironment::writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Empty data yields a truncated file and true; a short write gives false.
    return f.write(data) == data.size();
}

bool CTestEnvironment::writeTree(const QString &root, const QList<QPair<QString, QByteArray>> &tree)
{
    for (const auto &entry : tree) {
        // Entry paths are appended to root as they stand, so they carry their own separator; for
        // example, root /t and entry /a/b give /t/a/b.
        const QString p = root + entry.first;
        if (p.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(p))
                return false;
            continue;
        }
        if (!QDir().mkpath(QFileInfo(p).path()))
            return false;
        if (entry.second.startsWith('@')) {
            // QFile::link fails on an existing name, so whatever is there is removed first; the
            // text after '@' is the link target exactly as given.
            QFile::remove(p);
            if (!QFile::link(QString::fromUtf8(entry.second.mid(1)), p))
                return false;
            continue;
        }
        if (!writeFile(p, entry.second))
            return false;
    }
    return true;
}

bool CTestEnvironment::waitFor(const std::function<bool()> &cond, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        // The condition is tried once more after the deadline, so one that became true during the
        // last sleep still counts.
        if (deadline.hasExpired())
            return cond();
        // Without an application object only the sleep runs; with one, pending events are handled
        // for up to 20 ms in each round.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}
