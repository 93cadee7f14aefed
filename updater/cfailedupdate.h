#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The record of an update that Swaplet could not install ("failedUpdate.txt" beside the client): the
// set's identity, when and why it failed, how often in a row, and the time before which the agent
// does not hand the same set over again when the server offers it. The back-off is 10 minutes after
// the set's first failure and doubles with each further one, up to a day. Written whole (temporary
// file and rename) by Swaplet; the agent reads it and marks it once the event log has told it.
//
// A set's identity is the SHA-256 of its files' names (the targets' file names), sizes and SHA-256s,
// sorted by name: Swaplet takes it from its update files, the agent from the push's closing mark.
class CFailedUpdate
{
public:
    struct File
    {
        QString name; // the target's file name
        qint64 size = -1; // -1: the file could not be read
        QByteArray sha256; // raw
    };

    static constexpr qint64 FirstBackOffMs = 10 * 60 * 1000;
    static constexpr qint64 LongestBackOffMs = 24 * 60 * 60 * 1000;

    static QString recordPath(const QString &dir);
    static QByteArray identity(QList<File> files);
    // The file at path, read whole, under the name name.
    static File fileAt(const QString &path, const QString &name);

    // Reads the record in dir; false when there is none (or it cannot be read).
    bool load(const QString &dir);
    // Records a failure of the set: the back-off doubles when the record already held that set.
    static bool recordFailure(const QString &dir, const QByteArray &set, const QString &why, QString *error);
    // After a set was installed: a record of it, or of any other, has no further use.
    static void clear(const QString &dir);
    // Marks the loaded record as told by the event log.
    bool markLogged(const QString &dir);

    // Whether the set is the recorded one and its back-off has not passed at nowMs.
    bool holdsBack(const QByteArray &set, qint64 nowMs) const { return set == m_set && nowMs < m_retryMs; }

    QByteArray set() const { return m_set; }
    int failures() const { return m_failures; }
    qint64 whenMs() const { return m_whenMs; }
    qint64 retryMs() const { return m_retryMs; }
    QString why() const { return m_why; }
    bool isLogged() const { return m_logged; }
    // A time as the system writes times ("MMMM dd yyyy hh:mm:ss", local time).
    static QString timeText(qint64 msSinceEpoch);

private:
    bool save(const QString &dir, QString *error) const;

    QByteArray m_set; // hex
    int m_failures = 0;
    qint64 m_whenMs = 0;
    qint64 m_retryMs = 0;
    QString m_why;
    bool m_logged = false;
};
