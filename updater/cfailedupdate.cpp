/*
 * Keeps the record of a failed update set on disk as "key value" lines. recordFailure loads any
 * earlier record, counts the failure, sets its back-off and saves the record whole through
 * CAtomicFile. load reads it back, markLogged rewrites it with logged set, and clear deletes it. A
 * set is named by identity, built from fileAt results.
 */
#include "cfailedupdate.h"

#include "catomicfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <algorithm>

QString CFailedUpdate::recordPath(const QString &dir)
{
    return dir + QStringLiteral("/failedUpdate.txt");
}

QByteArray CFailedUpdate::identity(QList<File> files)
{
    // Sorting by name makes the same files give the same identity in any order, and
    // percent-encoding a name keeps a blank or newline in it from mimicking the separators.
    std::sort(files.begin(), files.end(), [](const File &a, const File &b) { return a.name < b.name; });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const File &f : std::as_const(files)) {
        hash.addData(f.name.toUtf8().toPercentEncoding());
        hash.addData(" " + QByteArray::number(f.size) + ' ' + f.sha256.toHex() + '\n');
    }
    return hash.result().toHex();
}

CFailedUpdate::File CFailedUpdate::fileAt(const QString &path, const QString &name)
{
    // An unreadable file keeps size -1 and an empty hash, so it still counts in the identity.
    File file {name, -1, QByteArray()};
    if (path.isEmpty())
        return file;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return file;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&in))
        return file;
    file.size = in.size();
    file.sha256 = hash.result();
    return file;
}

bool CFailedUpdate::load(const QString &dir)
{
    QFile file(recordPath(dir));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *this = CFailedUpdate();
    // The members were reset just before, so a key missing from the record keeps its default;
    // unknown keys are skipped, and only the first 64 KiB is read.
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype blank = line.indexOf(' ');
        const QByteArray key = line.left(blank);
        const QByteArray value = blank < 0 ? QByteArray() : line.mid(blank + 1);
        if (key == "set")
            m_set = value;
        else if (key == "failures")
            m_failures = value.toInt();
        else if (key == "when")
            m_whenMs = value.toLongLong();
        else if (key == "retry")
            m_retryMs = value.toLongLong();
        else if (key == "why")
            m_why = QString::fromUtf8(value);
        else if (key == "logged")
            m_logged = value == "1";
    }
    return !m_set.isEmpty() && m_failures > 0;
}

bool CFailedUpdate::save(const QString &dir, QString *error) const
{
    QString why = m_why;
    // A newline in why would start a line that load reads as a new key.
    why.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray text = "set " + m_set + "\nfailures " + QByteArray::number(m_failures) + "\nwhen "
        + QByteArray::number(m_whenMs) + "\nretry " + QByteArray::number(m_retryMs) + "\nwhy " + why.toUtf8()
        + "\nlogged " + (m_logged ? "1" : "0") + "\n";
    return CAtomicFile::write(recordPath(dir), text, error);
}

bool CFailedUpdate::recordFailure(const QString &dir, const QByteArray &set, const QString &why, QString *error)
{
    CFailedUpdate record;
    const bool again = record.load(dir) && record.m_set == set;
    record.m_set = set;
    // A missing record or a different set restarts the count at 1.
    record.m_failures = again ? std::min(record.m_failures + 1, 64) : 1;
    record.m_whenMs = QDateTime::currentMSecsSinceEpoch();
    // For example, 1 failure gives 10 minutes and 8 give 10 << 7 = 1280 minutes; from 9 on the
    // back-off is a day.
    const qint64 backOff = record.m_failures > 8
        ? LongestBackOffMs
        : std::min(FirstBackOffMs << (record.m_failures - 1), LongestBackOffMs);
    record.m_retryMs = record.m_whenMs + backOff;
    record.m_why = why;
    record.m_logged = false;
    return record.save(dir, error);
}

void CFailedUpdate::clear(const QString &dir)
{
    QFile::remove(recordPath(dir));
}

bool CFailedUpdate::markLogged(const QString &dir)
{
    m_logged = true;
    return save(dir, nullptr);
}

QString CFailedUpdate::timeText(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(QStringLiteral("MMMM dd yyyy hh:mm:ss"));
}
