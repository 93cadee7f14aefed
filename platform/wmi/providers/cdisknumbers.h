#pragma once

#include <QList>
#include <QString>

// The numbers of the physical drives (\\.\PHYSICALDRIVE<n>), kept from one query to the next as the
// platform keeps them: a disk that stays keeps its number whatever comes and goes, a new disk takes
// the lowest number no present disk holds, and a disk that returns gets its number back when no present
// disk holds it meanwhile.
//
// The disks numbered so far are remembered in a file of the platform state directory, one line per
// disk: its identity (the serial number exactly as the disk gives it, blanks trimmed, or its place on
// the buses when it has none), where it sat, its number and when it was last seen. Fixed disks and
// disks that can be pulled out (any removable media, cards of a card reader, disks on USB) are kept
// apart: a removable one never takes a number any fixed disk has held, so a card or stick that comes
// and goes never moves a fixed disk, and fixed disks have the first claim on numbers.
//
// The file is replaced atomically under a lock, so two queries at once agree on the numbers; a missing
// or unreadable file starts a new table, numbered in the order the caller lists the present disks.
class CDiskNumbers
{
public:
    struct Disk
    {
        QString identity; // "serial:<serial>" or "path:<bus path>"
        QString path; // bus path, telling disks with one serial (clones) apart
        bool removable = false;
    };

    // The numbers of disks, in their order; disks must be listed in the order a new table numbers
    // them. stateFile empty: the default file in the platform state directory.
    static QList<int> assign(const QList<Disk> &disks, const QString &stateFile = QString());

    static QString defaultStateFile();

    // One remembered disk.
    struct Entry
    {
        QString identity;
        QString path;
        bool removable = false;
        int number = 0;
        qint64 seen = 0; // the table's generation in which the disk was last present
    };
    struct Table
    {
        qint64 generation = 0;
        QList<Entry> entries;
        bool valid = false; // read from a sound file
    };

    static Table parse(const QByteArray &text);
    static QByteArray serialize(const Table &table);
    // Numbers the disks against the table and brings the table up to date; true when it changed.
    static bool number(Table &table, const QList<Disk> &disks, QList<int> &numbers);

    // At most this many disks are remembered per kind; the ones longest gone are forgotten first.
    static const int kMaxEntries = 1024;
};
