#pragma once

#include <QList>
#include <QString>

#include <functional>

// An installation's plan, kept beside the client ("swaplet.plan") from before Swaplet's first link or
// rename until its set is whole again. It names each target with the update file that replaces it and
// the kept copy of its old file (a hard link, "<target>.swaplet-<pid>"; none when there was no old
// file), and the Swaplet that runs it. Whoever finds the plan of a Swaplet that no longer runs (the
// client at its start, Swaplet at its next run) mends the set: the new set when every new file is in
// place, else the old one back; then the kept copies, the agent's update files and the plan go.
//
// A kept copy comes back by one rename over its target, so no target is ever without a file; a target
// that had no old file is removed. Each mend looks only at what is on disk (a new file is known by its
// inode), so a mend cut by a crash is finished by the next one.
//
//   CSwapletPlan plan(dir);                         // Swaplet
//   plan.add(update, target);  ...
//   if (!plan.begin(&why)) ...                      // written to disk before anything is touched
//   ... plan.keep(i) / rename(update, target) ...
//   plan.settle();                                  // the new set, or the old one back
//
//   CSwapletPlan::mendLeft(dir, &what);             // the client's start, Swaplet's next run
class CSwapletPlan
{
public:
    enum Outcome {
        NoPlan, // nothing to mend
        Running, // the plan's Swaplet still runs: left to it
        NewSet, // every new file is in place; kept copies removed
        OldSet, // the old set is back
        Failed // the plan could not be read, or a step failed: left for the next mend
    };

    struct Entry
    {
        QString update; // the file put in place
        QString target;
        QString kept; // empty when the target had no old file
        quint64 dev = 0, ino = 0; // the update file's, which it keeps as the target
    };

    explicit CSwapletPlan(const QString &dir);

    static QString planPath(const QString &dir);

    // Adds a file to put in place; false (why set) when the update file cannot be looked at. The old
    // file's kept copy is named after this process.
    bool add(const QString &update, const QString &target, QString *why);
    // Writes the plan to disk; false (why set) when it cannot be written: nothing may be touched then.
    bool begin(QString *why);
    // Keeps the i-th target's old file under its second name; false (errno set) when it cannot.
    bool keep(int i);
    // Renames the i-th update file over its target; false (errno set) when it cannot.
    bool putInPlace(int i);
    const QList<Entry> &entries() const { return m_entries; }

    // Ends this process's own installation: the new set when every new file is in place, else the
    // old set back. what says what was done.
    Outcome settle(QString *what);

    // Mends the plan that a Swaplet no longer running left in dir.
    static Outcome mendLeft(const QString &dir, QString *what);

    // Test seam: runs before every link, rename or unlink of an installation or a mend (Swaplet
    // makes it end the process there, as a crash would).
    static void setStepHook(const std::function<void()> &hook);

private:
    static Outcome mend(const QString &dir, const QList<Entry> &entries, QString *what);
    bool read();

    QString m_dir;
    QList<Entry> m_entries;
    qint64 m_pid = 0;
    QByteArray m_start; // the owner's start time and boot, telling it from a later process of its pid
};
