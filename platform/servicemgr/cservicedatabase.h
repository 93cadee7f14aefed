#pragma once

#include <QList>
#include <QString>

#include <functional>

// The service database: one JSON file under the platform state directory holding every installed
// service. Every change is one locked read-modify-write that replaces the file atomically.
class CServiceDatabase
{
public:
    struct Entry
    {
        QString name;
        QString displayName;
        quint32 serviceType = 0;
        quint32 startType = 0;
        quint32 errorControl = 0;
        QString binaryPath;
        QString loadOrderGroup;
        QString dependencies; // as given: names separated by '\n'
        QString account; // empty: the local system account
        bool passwordGiven = false;
        bool hasDescription = false;
        QString description;
        // Deleted while it ran: stays until the service stops, refusing starts and changes.
        bool markedForDelete = false;
    };

    enum Result { Ok, NotFound, Exists, DuplicateDisplayName, MarkedForDelete, IoError };

    static QString path();

    static Result find(const QString &name, Entry *entry);
    static Result add(const Entry &entry);
    // Deletes the entry, or only marks it for deletion when running is true. MarkedForDelete when
    // it was marked already. The caller holds the service's status lock, so no start begins or ends
    // between its look at the status and this.
    static Result remove(const QString &name, bool running);
    // Removes the entry if it is marked for deletion (its service has stopped).
    static Result removeMarked(const QString &name);
    static Result setDescription(const QString &name, bool hasDescription, const QString &description);
    // Removes the temporaries that writers killed mid-write left beside the database. Every write is
    // made under the database's lock, so whatever is there while it is held is stale.
    static void removeStaleTemporaries();

private:
    static bool load(QList<Entry> *entries);
    static bool save(const QList<Entry> &entries);
    static int indexOf(const QList<Entry> &entries, const QString &name);
    // One locked read-modify-write: edit changes the loaded entries, which are saved if it returns Ok.
    static Result change(const std::function<Result(QList<Entry> &)> &edit);
};
