#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// The change records of one client's inventory file: the same entries as CPcConfig::getChangeLog
// after CPcConfig::openReadOnly, read by the store's scanner without a document of the whole file,
// so that the change log of thousands of clients reads in seconds and in little memory (files the
// scanner leaves alone take the document reader). Per class element of the root, its tag gets
// "<time>^<type>^<digest>" for every record of its first "changelog" element, in file order.
class CChangeLogReader
{
public:
    // One client's records in compact form. texts holds, per record, its time, type and digest in
    // UTF-8, each ended by a NUL (no XML character is one); records the offset of each record in texts;
    // classes, in ascending order of their names, each class's first index into records (its records
    // stand in file order, up to the next class's first index). A class element met twice keeps the
    // records of the last one, as the map of getChangeLog does.
    struct Compact
    {
        QByteArray texts;
        QList<qsizetype> records;
        QList<QPair<QString, qsizetype>> classes;
    };

    // Nothing for a missing or unreadable file, a file that does not parse, or a UUID that cannot
    // name a file of the application directory; never creates a file.
    static void read(const QString &uuid, QMap<QString, QStringList> &log);
    static void parse(const QByteArray &raw, QMap<QString, QStringList> &log);
    static void read(const QString &uuid, Compact &log);
    static void parse(const QByteArray &raw, Compact &log);
    // The logs of many clients, in the order of uuids, read by several threads at once.
    static QList<QMap<QString, QStringList>> readAll(const QStringList &uuids);
    // The same, each client's log given to deliver in the order of uuids, in the calling thread, as
    // soon as it and those before it are read; the threads read only a few clients ahead of what was
    // delivered, so the memory taken follows what deliver keeps. deliver returning false stops.
    static void readEach(const QStringList &uuids, const std::function<bool(int, Compact &)> &deliver);

    // Files up to this size are read whole and scanned (fast); larger ones are read as a stream.
    static constexpr qint64 WholeFileLimit = 8 * 1024 * 1024;
    // One client's records, the same as read() gives, handed to record one at a time: the class's
    // name and the record's time, type and digest in UTF-8, each ended by a NUL. A class's records
    // come in file order; classes in ascending order of their names from a file read whole, in the
    // order of the file's class elements from a stream. A file larger than wholeFileLimit is never
    // held in memory: its records are handed over as they are read, and what turns out later not to
    // count is taken back by drop: a class's records when a later element of the same name replaces
    // them (drop with its name), every record when the file turns out not to parse (drop with an
    // empty name). record or drop returning false, or stopped returning true, ends the reading.
    static void stream(const QString &uuid, const std::function<bool(const QString &, QByteArrayView)> &record,
        const std::function<bool(const QString &)> &drop, const std::function<bool()> &stopped,
        qint64 wholeFileLimit = WholeFileLimit);
};
