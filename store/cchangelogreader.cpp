/*
 * Reads the change records of client inventory files into compact buffers, or into maps of
 * "time^type^digest" strings. parse runs the store's scanner with CRecordHandler; if the scanner
 * refuses the input, it builds the same Compact from a DOM document. readEach spreads read over
 * helper threads that fill a ring of slots, while the calling thread delivers in order. stream
 * hands records over one at a time. A small file goes through parse; a large one is scanned in
 * pieces by CStreamHandler and, where the scanner gives up, read again with QXmlStreamReader,
 * using drop to take back records that no longer count.
 */
#include "cchangelogreader.h"

#include "cstorepath.h"
#include "cxmlfile.h"
#include "cxmlscanner.h"
#include "cxmlsyntax.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QHash>
#include <QThread>
#include <QXmlStreamReader>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The records of every class element's first "changelog" element, from its first "record" element
// on, as the store's scanner meets them.
class CRecordHandler : public CXmlScanner::Handler
{
public:
    // Record texts are appended to out.texts as they are met. out.records and out.classes are
    // written only by finish, so finish must run after a scan the scanner accepted.
    explicit CRecordHandler(CChangeLogReader::Compact &out)
        : m_out(out)
    { }

    bool wantsAttributes(int depth, QByteArrayView name) override
    {
        // Only depth-3 elements inside the class's first changelog count. Siblings before the
        // first "record" are skipped, but from it on every depth-3 element counts whatever its
        // name. The clears make a missing attribute an empty text.
        m_record = depth == 3 && m_inLog && (m_started || name == "record");
        if (m_record) {
            m_started = true;
            m_time.clear();
            m_type.clear();
            m_digest.clear();
        }
        return m_record;
    }
    void attribute(QByteArrayView name, QByteArrayView value) override
    {
        if (name == "time")
            m_time = value.toByteArray();
        else if (name == "type")
            m_type = value.toByteArray();
        else if (name == "digest")
            m_digest = value.toByteArray();
    }
    // The code relies on the scanner calling wantsAttributes and attribute for an element before
    // its startElement, so the gathered record is stored here.
    bool startElement(int depth, QByteArrayView name) override
    {
        if (depth == 1) {
            m_class = QString::fromLatin1(name.data(), name.size());
            // m_first is the index in m_offsets where this class element's records begin.
            m_first = m_offsets.size();
            m_logSeen = m_inLog = m_started = false;
        } else if (depth == 2 && !m_logSeen && name == "changelog") {
            m_logSeen = m_inLog = true;
        } else if (m_record) {
            m_record = false;
            // A record's offset is the size of texts before it is appended. Starting from empty
            // texts, time "t1", type "a" and digest "d" give offset 0 and texts "t1\0a\0d\0". The
            // next record then starts at 7.
            m_offsets.append(m_out.texts.size());
            for (const QByteArray *part : {&m_time, &m_type, &m_digest}) {
                m_out.texts.append(*part);
                m_out.texts.append('\0');
            }
        }
        return true;
    }
    bool endElement(int depth) override
    {
        if (depth == 2)
            m_inLog = false;
        else if (depth == 1)
            m_ranges[m_class] = {m_first, m_offsets.size() - m_first};
        return true;
    }

    // The records grouped by class, classes in ascending order of their names.
    void finish()
    {
        // QMap iterates its keys in ascending order. Each class's offsets are copied as one run,
        // so its records stand together in records, starting at the index stored beside its name.
        for (auto it = m_ranges.constBegin(); it != m_ranges.constEnd(); ++it) {
            m_out.classes.append({it.key(), m_out.records.size()});
            m_out.records.append(m_offsets.mid(it.value().first, it.value().second));
        }
    }

private:
    CChangeLogReader::Compact &m_out;
    QList<qsizetype> m_offsets;
    QMap<QString, QPair<qsizetype, qsizetype>> m_ranges;
    QString m_class;
    qsizetype m_first = 0;
    QByteArray m_time, m_type, m_digest;
    bool m_logSeen = false;
    bool m_inLog = false;
    bool m_started = false;
    bool m_record = false;
};

// The records of a file read in pieces, handed over as the scanner meets them; a class element met
// again takes back what the earlier one gave.
class CStreamHandler : public CXmlScanner::Handler
{
public:
    // The callbacks are held by reference and belong to stream's caller, which outlives this
    // handler.
    CStreamHandler(const std::function<bool(const QString &, QByteArrayView)> &record,
        const std::function<bool(const QString &)> &drop)
        : m_record(record)
        , m_drop(drop)
    { }

    bool wantsAttributes(int depth, QByteArrayView name) override
    {
        m_wanted = depth == 3 && m_inLog && (m_started || name == "record");
        if (m_wanted) {
            m_started = true;
            for (QByteArray *part : {&m_time, &m_type, &m_digest})
                part->clear();
        }
        return m_wanted;
    }
    void attribute(QByteArrayView name, QByteArrayView value) override
    {
        if (name == "time")
            m_time = value.toByteArray();
        else if (name == "type")
            m_type = value.toByteArray();
        else if (name == "digest")
            m_digest = value.toByteArray();
    }
    bool startElement(int depth, QByteArrayView name) override
    {
        if (depth == 1) {
            m_class = QString::fromLatin1(name.data(), name.size());
            // A class met again: its earlier records no longer count.
            if (m_handed.value(m_class) && !m_drop(m_class)) {
                m_stopped = true;
                return false;
            }
            m_handed.insert(m_class, false);
            m_logSeen = m_inLog = m_started = false;
        } else if (depth == 2 && !m_logSeen && name == "changelog") {
            m_logSeen = m_inLog = true;
        } else if (m_wanted) {
            m_wanted = false;
            m_entry.clear();
            // Same layout as one record of Compact.texts: time, type and digest, each followed by
            // a NUL.
            for (const QByteArray *part : {&m_time, &m_type, &m_digest}) {
                m_entry += *part;
                m_entry += '\0';
            }
            m_handed[m_class] = true;
            m_any = true;
            // The view passed to record points into m_entry, which is cleared for the next record,
            // so it is valid only during the call.
            if (!m_record(m_class, m_entry)) {
                m_stopped = true;
                return false;
            }
        }
        return true;
    }
    bool endElement(int depth) override
    {
        if (depth == 2)
            m_inLog = false;
        return true;
    }

    // Tells stream whether the scan ended because a callback asked for it, rather than because the
    // scanner refused the input.
    bool stopped() const { return m_stopped; }
    // Tells stream whether a fallback read must first take back everything with drop.
    bool handedAny() const { return m_any; }

private:
    const std::function<bool(const QString &, QByteArrayView)> &m_record;
    const std::function<bool(const QString &)> &m_drop;
    QHash<QString, bool> m_handed; // class elements met so far: whether they gave a record
    QString m_class;
    QByteArray m_time, m_type, m_digest, m_entry;
    bool m_logSeen = false;
    bool m_inLog = false;
    bool m_started = false;
    bool m_wanted = false;
    bool m_stopped = false;
    bool m_any = false;
};

// Reads the NUL-ended text at at, converts it with CXmlSyntax::text, and moves at past the NUL.
// For texts "t1\0a\0" and at 0: end is 2, the result is "t1", and at becomes 3.
QString part(const QByteArray &texts, qsizetype &at)
{
    const qsizetype end = texts.indexOf('\0', at);
    const QString s = CXmlSyntax::text(texts.constData() + at, end - at);
    at = end + 1;
    return s;
}

void toMap(const CChangeLogReader::Compact &compact, QMap<QString, QStringList> &log)
{
    for (int c = 0; c < compact.classes.size(); ++c) {
        // A class's records run up to the next class's first index, or to the end of records for
        // the last class.
        const qsizetype end
            = c + 1 < compact.classes.size() ? compact.classes.at(c + 1).second : compact.records.size();
        QStringList entries;
        for (qsizetype r = compact.classes.at(c).second; r < end; ++r) {
            qsizetype at = compact.records.at(r);
            QString entry = part(compact.texts, at);
            entry += QLatin1Char('^');
            entry += part(compact.texts, at);
            entry += QLatin1Char('^');
            entry += part(compact.texts, at);
            entries.append(entry);
        }
        // log is not cleared first. Keys already in it that compact lacks remain, and keys compact
        // has are replaced.
        log[compact.classes.at(c).first] = entries;
    }
}

} // namespace

void CChangeLogReader::read(const QString &uuid, QMap<QString, QStringList> &log)
{
    Compact compact;
    read(uuid, compact);
    toMap(compact, log);
}

void CChangeLogReader::parse(const QByteArray &raw, QMap<QString, QStringList> &log)
{
    Compact compact;
    parse(raw, compact);
    toMap(compact, log);
}

void CChangeLogReader::read(const QString &uuid, Compact &log)
{
    // Every early return leaves log exactly as the caller passed it, not emptied.
    if (!CStorePath::isSafeUuid(uuid))
        return;
    QByteArray raw;
    if (CXmlFile::read(CStorePath::appDir() + QLatin1Char('/') + uuid + QStringLiteral(".xml"), raw)
        != CXmlFile::Parsed)
        return;
    parse(raw, log);
}

void CChangeLogReader::parse(const QByteArray &raw, Compact &log)
{
    // The handler sits in its own block so its reference to log is gone before log is reset for
    // the fallback.
    log = Compact();
    {
        CRecordHandler handler(log);
        if (CXmlScanner::scan(raw, handler)) {
            handler.finish();
            return;
        }
    }
    // Whatever the refused scan wrote is discarded before the DOM read. If the DOM parse fails as
    // well, log stays empty.
    log = Compact();
    // The rare file the scanner leaves alone is read as the store's document reader reads it.
    QDomDocument doc;
    if (CXmlFile::parse(raw, doc) != CXmlFile::Parsed)
        return;
    QMap<QString, QList<QByteArray>> classes;
    const QDomElement root = doc.documentElement();
    for (QDomElement cls = root.firstChildElement(); !cls.isNull(); cls = cls.nextSiblingElement()) {
        QList<QByteArray> entries;
        const QDomElement changes = cls.firstChildElement(QStringLiteral("changelog"));
        // Mirrors the scanner's rule: the records start at the first "record" of the first
        // changelog, and every element after it counts whatever its name. A missing attribute
        // gives an empty text.
        for (QDomElement r = changes.firstChildElement(QStringLiteral("record")); !r.isNull();
             r = r.nextSiblingElement()) {
            QByteArray entry;
            for (const char *name : {"time", "type", "digest"}) {
                entry += r.attribute(QLatin1String(name)).toUtf8();
                entry += '\0';
            }
            entries.append(entry);
        }
        // A repeated tag overwrites its entry, so the last element wins, as in the scanner path.
        classes[cls.tagName()] = entries;
    }
    // QMap order gives classes in ascending name order, the same layout finish produces.
    for (auto it = classes.constBegin(); it != classes.constEnd(); ++it) {
        log.classes.append({it.key(), log.records.size()});
        for (const QByteArray &entry : it.value()) {
            log.records.append(log.texts.size());
            log.texts += entry;
        }
    }
}

QList<QMap<QString, QStringList>> CChangeLogReader::readAll(const QStringList &uuids)
{
    // The list is sized up front so each index can be filled in place. deliver always returns true
    // here, so every client is read.
    QList<QMap<QString, QStringList>> logs(uuids.size());
    readEach(uuids, [&](int i, Compact &log) {
        toMap(log, logs[i]);
        return true;
    });
    return logs;
}

void CChangeLogReader::readEach(const QStringList &uuids, const std::function<bool(int, Compact &)> &deliver)
{
    const int count = int(uuids.size());
    if (count == 0)
        return;
    // Uses between 1 and count threads. For example, an ideal count of 8 with 3 clients gives 3.
    const int threads = std::min(std::max(1, QThread::idealThreadCount()), count);
    // Read ahead at most this many clients beyond the one delivered next.
    const int window = 2 * threads;
    std::vector<Compact> filled(static_cast<size_t>(window), Compact());
    std::vector<char> ready(size_t(window), 0);
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0; // the next client a reader takes
    int delivered = 0; // clients given to deliver
    bool stop = false;
    auto work = [&]() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // A reader takes the next client only while it lies within window of the next one to
            // deliver. With window 8 and delivered 2, clients up to 9 may be taken.
            changed.wait(lock, [&] { return stop || next >= count || next < delivered + window; });
            if (stop || next >= count)
                return;
            const int i = next++;
            // The file is read without the lock held, so the readers work at the same time.
            lock.unlock();
            Compact log;
            read(uuids.at(i), log);
            lock.lock();
            // The slot is free: the client window places before was delivered before i was taken.
            filled[size_t(i % window)] = std::move(log);
            ready[size_t(i % window)] = 1;
            // Wakes the delivering thread waiting on this slot, and any readers waiting for the
            // window to move.
            changed.notify_all();
        }
    };
    std::vector<std::unique_ptr<QThread>> helpers;
    for (int t = 0; t < threads; ++t) {
        std::unique_ptr<QThread> helper(QThread::create(work));
        helper->start();
        // A thread that already ran to its end counts too. Only threads that could not start are
        // dropped, and the rest share all the work.
        if (helper->isRunning() || helper->isFinished())
            helpers.push_back(std::move(helper));
    }
    if (helpers.empty()) {
        // No thread could be started: this one reads and delivers in turn.
        for (int i = 0; i < count; ++i) {
            Compact log;
            read(uuids.at(i), log);
            if (!deliver(i, log))
                return;
        }
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (delivered < count) {
        // Slots fill in any order, but this waits for the slot of the next client in sequence, so
        // delivery keeps the order of uuids.
        changed.wait(lock, [&] { return ready[size_t(delivered % window)] != 0; });
        Compact log = std::move(filled[size_t(delivered % window)]);
        // The moved-from slot is reset explicitly so a later reader finds it empty.
        filled[size_t(delivered % window)] = Compact();
        ready[size_t(delivered % window)] = 0;
        // deliver runs unlocked, so the readers keep filling the slots meanwhile.
        lock.unlock();
        const bool go = deliver(delivered, log);
        lock.lock();
        ++delivered;
        // Raising delivered and notifying moves the window one client on for waiting readers.
        changed.notify_all();
        if (!go) {
            // Readers see stop once they get the lock back. A read in progress still stores its
            // result, which is never delivered.
            stop = true;
            break;
        }
    }
    lock.unlock();
    // Every helper is joined before the mutex, slots and counters it uses go out of scope.
    for (auto &helper : helpers)
        helper->wait();
}

void CChangeLogReader::stream(const QString &uuid, const std::function<bool(const QString &, QByteArrayView)> &record,
    const std::function<bool(const QString &)> &drop, const std::function<bool()> &stopped, qint64 wholeFileLimit)
{
    // An unsafe UUID, or a file that cannot be opened, returns without calling any callback.
    if (!CStorePath::isSafeUuid(uuid))
        return;
    QFile file;
    if (CXmlFile::open(file, CStorePath::appDir() + QLatin1Char('/') + uuid + QStringLiteral(".xml"))
        != CXmlFile::Parsed)
        return;
    // The whole-file path calls neither drop nor stopped, and its classes come in name order from
    // parse.
    if (file.size() <= wholeFileLimit) {
        Compact log;
        {
            QByteArray raw = file.readAll();
            // A read error or an empty file returns without handing anything over.
            if (file.error() != QFileDevice::NoError || raw.isEmpty())
                return;
            file.close();
            // raw lives only in this block, so the file's bytes are freed before any record is
            // handed over.
            parse(raw, log);
        }
        for (int c = 0; c < log.classes.size(); ++c) {
            const qsizetype end = c + 1 < log.classes.size() ? log.classes.at(c + 1).second : log.records.size();
            for (qsizetype r = log.classes.at(c).second; r < end; ++r) {
                const qsizetype at = log.records.at(r);
                // The three texts of the record, each ended by its NUL.
                qsizetype stop = at;
                // Skips three NULs to reach the record's end. For a record at 7 in
                // "t1\0a\0d\0t2\0b\0e\0", stop ends at 14.
                for (int part = 0; part < 3; ++part)
                    stop = log.texts.indexOf('\0', stop) + 1;
                if (!record(log.classes.at(c).first, QByteArrayView(log.texts.constData() + at, stop - at)))
                    return;
            }
        }
        return;
    }

    // Read in pieces by the store's scanner, handing records over as they come: a file that large is
    // never held whole. What the scanner leaves alone is read again by the toolkit's stream reader.
    {
        constexpr qint64 Piece = 1 << 20;
        // A piece of markup longer than this is left to the stream reader, as is a file that turns
        // out not to parse (the scanner waits for more after a fault until it has this much).
        constexpr qsizetype MaxWaiting = 4 * Piece;
        CStreamHandler handler(record, drop);
        CXmlScanner::Piecewise state;
        QByteArray buffer;
        CXmlScanner::Result result = CXmlScanner::More;
        while (result == CXmlScanner::More) {
            if (stopped())
                return;
            // kept is the tail the last scan did not use. The next piece is appended after it, so
            // markup split across pieces is scanned whole.
            const qsizetype kept = buffer.size();
            buffer.resize(kept + Piece);
            const qint64 got = file.read(buffer.data() + kept, Piece);
            // A read error leaves result as More, so the file goes on to the stream reader below.
            if (got < 0)
                break;
            buffer.resize(kept + got);
            // The scanner is told when no more bytes will come, so it can finish the file.
            const bool atEnd = got == 0 || file.atEnd();
            qsizetype used = 0;
            result = CXmlScanner::scan(buffer, atEnd, state, handler, &used);
            if (handler.stopped())
                return;
            // Used bytes are removed; the rest waits for the next piece.
            buffer.remove(0, used);
            // When the scanner still wants more at end of file, or more than 4 MiB is waiting, it
            // is treated as a refusal. For example, 4 MiB plus one byte waiting triggers this.
            if (result == CXmlScanner::More && (atEnd || buffer.size() > MaxWaiting))
                result = CXmlScanner::Refused;
        }
        // Whole means the scanner handed over the entire file.
        if (result == CXmlScanner::Whole)
            return;
        // Records already handed over are taken back with an empty name before the file is read
        // again from its start.
        if (handler.handedAny() && !drop(QString()))
            return;
        if (!file.seek(0))
            return;
    }
    QHash<QString, bool> handed; // class elements met so far: whether they gave a record
    QXmlStreamReader reader(&file);
    reader.setNamespaceProcessing(true);
    // Starting at -1 makes the root depth 0, class elements 1, changelog 2 and records 3, the same
    // depths the scanner uses.
    int depth = -1;
    QString cls;
    bool logSeen = false, inLog = false, started = false;
    QByteArray entry;
    qsizetype tokens = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                cls = reader.name().toString();
                // A class met again: its earlier records no longer count.
                if (handed.value(cls) && !drop(cls))
                    return;
                handed.insert(cls, false);
                logSeen = inLog = started = false;
            } else if (depth == 2 && !logSeen && reader.name() == QLatin1String("changelog")) {
                logSeen = inLog = true;
            } else if (depth == 3 && inLog && (started || reader.name() == QLatin1String("record"))) {
                started = true;
                // The views point into attributes, which lives until the record is built. A
                // missing attribute stays an empty view, so its text is empty.
                QStringView parts[3];
                const QXmlStreamAttributes attributes = reader.attributes();
                for (const QXmlStreamAttribute &a : attributes) {
                    // The qualified name is compared, so a prefixed attribute such as "x:time"
                    // does not count.
                    const QStringView name = a.qualifiedName();
                    if (name == QLatin1String("time"))
                        parts[0] = a.value();
                    else if (name == QLatin1String("type"))
                        parts[1] = a.value();
                    else if (name == QLatin1String("digest"))
                        parts[2] = a.value();
                }
                entry.clear();
                for (const QStringView part : parts) {
                    entry += part.toUtf8();
                    entry += '\0';
                }
                handed[cls] = true;
                if (!record(cls, entry))
                    return;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 2)
                inLog = false;
            --depth;
        }
        // stopped is asked only once every 65536 tokens, when the low 16 bits of the count are
        // zero.
        if ((++tokens & 0xFFFF) == 0 && stopped())
            return;
    }
    // A parse or read error takes back every record handed over. The reading ends either way, so
    // drop's result changes nothing.
    if (reader.hasError() || file.error() != QFileDevice::NoError)
        drop(QString());
}
