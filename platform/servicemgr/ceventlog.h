#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The event log: one plain-text file under the platform state directory, one record per line:
//   time <TAB> source <TAB> type <TAB> category <TAB> event id <TAB> data as hex <TAB> string ...
// Backslashes, tabs, carriage returns and line feeds inside fields are escaped (\\ \t \r \n), so a
// record is always one line. Writers append each record with one write under flock; a write that
// fails (a full disk) is undone, so the file never holds part of a record.
//
// The log has a maximum size, as a Windows event log does: eventlog.txt and the one previous file,
// eventlog.txt.1, hold at most maximumSize() bytes together. A record that would take eventlog.txt
// past half of it first sets the file aside as eventlog.txt.1 (the older one gives way) and begins a
// new one, so no writer, however many records it brings, grows the log past its maximum.
class CEventLog
{
public:
    static constexpr qint64 defaultMaximumSize = 32 * 1024 * 1024;
    // The environment variable that sets a smaller maximum (in bytes; tests use it).
    static const char *const envMaximumSize;

    static QString path();
    static QString previousPath();
    static qint64 maximumSize();
    static QString typeName(quint16 type);
    static QString escape(const QString &text);
    static QString unescape(const QString &text);
    enum Result { Written, TooLong, Failed };
    // error, when given, receives the errno of a Failed append.
    static Result append(const QString &source, quint16 type, quint16 category, quint32 eventId,
        const QStringList &strings, const QByteArray &data, int *error = nullptr);
};
