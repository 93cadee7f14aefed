/*
 * Keeps the installed services as a JSON list and turns each edit into one locked
 * read-modify-write. find loads under a CFileGuard on the database path. change takes that guard,
 * refuses to go on without the lock, clears leftover temporaries, loads, lets an edit callback
 * alter the list, and saves only when the callback returns Ok. load reports failure for a file it
 * cannot parse, so change never overwrites it, and save replaces the whole file through
 * CAtomicFile. Names and display names are always compared case-insensitively.
 */
#include "cservicedatabase.h"

#include "catomicfile.h"
#include "cfileguard.h"
#include "cplatformstate.h"
#include "creplacedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString CServiceDatabase::path()
{
    return CPlatformState::filePath(QStringLiteral("services.json"));
}

// Returns false only when the open fails or the content is not a JSON object. A missing or blank
// file gives an empty list and true, and entries without a name are dropped.
bool CServiceDatabase::load(QList<Entry> *entries)
{
    entries->clear();
    // The database is replaced by rename: only an open that finds no file means no service.
    QFile file;
    switch (CReplacedFile::open(file, path())) {
    case CReplacedFile::Opened:
        break;
    case CReplacedFile::Missing:
        return true;
    case CReplacedFile::Failed:
        return false;
    }
    const QByteArray data = file.readAll();
    // A whitespace-only file counts as holding no services, not as a parse error.
    if (data.trimmed().isEmpty())
        return true;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false; // never overwrite a database we cannot read
    const QJsonArray list = doc.object().value(QStringLiteral("services")).toArray();
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        Entry e;
        e.name = o.value(QStringLiteral("name")).toString();
        if (e.name.isEmpty())
            continue;
        e.displayName = o.value(QStringLiteral("displayName")).toString();
        // Numbers are kept as JSON doubles, and a missing or non-numeric field reads as 0; for
        // example, an absent "startType" gives startType 0.
        e.serviceType = quint32(o.value(QStringLiteral("serviceType")).toDouble());
        e.startType = quint32(o.value(QStringLiteral("startType")).toDouble());
        e.errorControl = quint32(o.value(QStringLiteral("errorControl")).toDouble());
        e.binaryPath = o.value(QStringLiteral("binaryPath")).toString();
        e.loadOrderGroup = o.value(QStringLiteral("loadOrderGroup")).toString();
        e.dependencies = o.value(QStringLiteral("dependencies")).toString();
        e.account = o.value(QStringLiteral("account")).toString();
        e.passwordGiven = o.value(QStringLiteral("passwordGiven")).toBool();
        // Whether the key is present is kept apart from the text, so an empty description differs
        // from none. save writes the key back only when hasDescription is set.
        e.hasDescription = o.contains(QStringLiteral("description"));
        e.description = o.value(QStringLiteral("description")).toString();
        e.markedForDelete = o.value(QStringLiteral("markedForDelete")).toBool();
        entries->append(e);
    }
    return true;
}

bool CServiceDatabase::save(const QList<Entry> &entries)
{
    QJsonArray list;
    for (const Entry &e : entries) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), e.name);
        o.insert(QStringLiteral("displayName"), e.displayName);
        o.insert(QStringLiteral("serviceType"), double(e.serviceType));
        o.insert(QStringLiteral("startType"), double(e.startType));
        o.insert(QStringLiteral("errorControl"), double(e.errorControl));
        o.insert(QStringLiteral("binaryPath"), e.binaryPath);
        o.insert(QStringLiteral("loadOrderGroup"), e.loadOrderGroup);
        o.insert(QStringLiteral("dependencies"), e.dependencies);
        o.insert(QStringLiteral("account"), e.account);
        // Only whether a password came with the account: it cannot be used here (no logon), and a
        // clear-text password in a state file would be a leak.
        o.insert(QStringLiteral("passwordGiven"), e.passwordGiven);
        if (e.hasDescription)
            o.insert(QStringLiteral("description"), e.description);
        // Written only when true; load's toBool reads a missing key as false, so the flag survives
        // the round trip.
        if (e.markedForDelete)
            o.insert(QStringLiteral("markedForDelete"), true);
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("services"), list);
    // The whole list is rewritten on every save; the only caller is change, which holds the lock.
    return CAtomicFile::write(path(), QJsonDocument(root).toJson(QJsonDocument::Indented));
}

// Linear scan returning the first case-insensitive match, or -1; for example, "Spooler" finds an
// entry named "spooler".
int CServiceDatabase::indexOf(const QList<Entry> &entries, const QString &name)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

CServiceDatabase::Result CServiceDatabase::find(const QString &name, Entry *entry)
{
    CFileGuard guard(path());
    QList<Entry> entries;
    // An unreadable database gives IoError, not NotFound.
    if (!load(&entries))
        return IoError;
    const int i = indexOf(entries, name);
    if (i < 0)
        return NotFound;
    // entry may be null when the caller only tests whether the service exists.
    if (entry)
        *entry = entries.at(i);
    return Ok;
}

CServiceDatabase::Result CServiceDatabase::change(const std::function<Result(QList<Entry> &)> &edit)
{
    CFileGuard guard(path());
    // No edit is attempted without the lock, since another writer could be between its own load
    // and save.
    if (!guard.isLocked())
        return IoError;
    // Cleared before loading, while the lock means no live writer owns these temporaries.
    CAtomicFile::removeTemporariesOf(path());
    QList<Entry> entries;
    if (!load(&entries))
        return IoError;
    // Any result other than Ok leaves the file as it was.
    const Result result = edit(entries);
    if (result != Ok)
        return result;
    return save(entries) ? Ok : IoError;
}

CServiceDatabase::Result CServiceDatabase::add(const Entry &entry)
{
    return change([&entry](QList<Entry> &entries) {
        const int i = indexOf(entries, entry.name);
        // Same name again: MarkedForDelete if the old entry is waiting to be deleted, Exists
        // otherwise.
        if (i >= 0)
            return entries.at(i).markedForDelete ? MarkedForDelete : Exists;
        for (const Entry &e : entries) {
            // Names and display names share one namespace. The new display name may not equal any
            // existing display name or name, and the new name may not equal any existing display
            // name. For example, adding name "a" beside an entry with display name "A" gives
            // DuplicateDisplayName.
            if (e.displayName.compare(entry.displayName, Qt::CaseInsensitive) == 0
                || e.displayName.compare(entry.name, Qt::CaseInsensitive) == 0
                || e.name.compare(entry.displayName, Qt::CaseInsensitive) == 0)
                return DuplicateDisplayName;
        }
        entries.append(entry);
        return Ok;
    });
}

CServiceDatabase::Result CServiceDatabase::remove(const QString &name, bool running)
{
    return change([&](QList<Entry> &entries) {
        const int i = indexOf(entries, name);
        if (i < 0)
            return NotFound;
        if (entries.at(i).markedForDelete)
            return MarkedForDelete;
        // A running service is only flagged; setStatus calls removeMarked when it reports stopped.
        if (running)
            entries[i].markedForDelete = true;
        else
            entries.removeAt(i);
        return Ok;
    });
}

CServiceDatabase::Result CServiceDatabase::removeMarked(const QString &name)
{
    return change([&name](QList<Entry> &entries) {
        const int i = indexOf(entries, name);
        if (i < 0)
            return NotFound;
        // An entry that is not marked is kept and Exists is returned.
        if (!entries.at(i).markedForDelete)
            return Exists;
        entries.removeAt(i);
        return Ok;
    });
}

CServiceDatabase::Result CServiceDatabase::setDescription(
    const QString &name, bool hasDescription, const QString &description)
{
    return change([&](QList<Entry> &entries) {
        const int i = indexOf(entries, name);
        if (i < 0)
            return NotFound;
        if (entries.at(i).markedForDelete)
            return MarkedForDelete;
        entries[i].hasDescription = hasDescription;
        // Clearing the flag also clears the text, so no old description is saved.
        entries[i].description = hasDescription ? description : QString();
        return Ok;
    });
}

void CServiceDatabase::removeStaleTemporaries()
{
    // Looked for first, so that the lock is taken only when there is something to remove.
    const QFileInfo database(path());
    // Lists files with the temporary suffix in the database's directory, hidden ones included;
    // targetOfTemporary picks out those belonging to this database.
    const QStringList names
        = QDir(database.absolutePath()).entryList({QStringLiteral("*.bramix-new")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (CAtomicFile::targetOfTemporary(name) == database.fileName()) {
            CFileGuard guard(path());
            if (guard.isLocked())
                CAtomicFile::removeTemporariesOf(path());
            // One locked removal clears every temporary of the database, so the scan stops at the
            // first match. If the lock is not taken, the next change removes them anyway.
            return;
        }
    }
}
