#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// What every test needs from its surroundings: a private platform state directory (so stand-in
// services, event log and class registry never leak between tests), the staged build with the
// programs and shipped files, and bounded waits instead of sleeps.
class CTestEnvironment
{
public:
    CTestEnvironment();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString platformRoot() const { return m_dir.filePath(QStringLiteral("platform")); }

    // One record of the event log the service manager stand-in keeps in the platform state.
    struct EventRecord
    {
        QString source;
        QString type;
        int category = -1;
        int eventId = -1;
        QByteArray data;
        QStringList strings;
    };
    // Every record of this environment's event log, in order, its escapes undone.
    QList<EventRecord> eventRecords() const;
    // The strings of the records of source, in order, each record's strings joined by "|".
    QStringList eventLog(const QString &source) const;

    // Directory of the staged programs, libraries and shipped files (build/stage/bin).
    static QString stageDir();
    static QString sourceDir();
    static QString stagedFile(const QString &name) { return stageDir() + QLatin1Char('/') + name; }

    // Copies the named staged files into dir (made if missing), keeping their permissions.
    static bool copyStaged(const QStringList &names, const QString &dir);

    static QByteArray readFile(const QString &path);
    static bool writeFile(const QString &path, const QByteArray &data);
    // A fixture tree below root: each entry is a path and its content, "@target" for a symbolic link
    // to target, or a path ending in "/" for a directory; parent directories are made.
    static bool writeTree(const QString &root, const QList<QPair<QString, QByteArray>> &tree);

    // Polls cond every 20 ms until it holds or timeoutMs passes, running the event loop meanwhile.
    static bool waitFor(const std::function<bool()> &cond, int timeoutMs = 10000);

    // A bound on how long our own work takes, in ms, as this build runs it: the sanitizers make the
    // same work about twice as slow on a loaded machine. Bounds set by a peer's pace are not scaled.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr int workMs(int ms)
    {
        return 2 * ms;
    }
#else
    static constexpr int workMs(int ms)
    {
        return ms;
    }
#endif

private:
    QTemporaryDir m_dir;
};
