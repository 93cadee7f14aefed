/*
 * Keeps the change log rows compact and in order. Reading threads stream each client's file
 * through CChangeLogReader and pack its records into batches of NUL-separated UTF-8 texts, keeping
 * a time as its key alone where possible. They hand the batches over through the shared feed. On
 * the model's thread, takeArrived() renumbers each batch's classes into the model's table, keeps
 * the batch's text buffer as a chunk and places the new rows. field() and compare() walk a
 * record's NUL-ended texts by column, and prepareOrder() ranks host and class names so that those
 * columns sort by integers.
 */
#include "cchangelogmodel.h"

#include "cchangelogreader.h"
#include "clogtimeitem.h"
#include "cxmlsyntax.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// Reads one UTF-8 sequence from its lead byte, whose range picks the length: below 0x80 one byte,
// below 0xE0 two, below 0xF0 three, else four.
uint decode(const uchar *p)
{
    if (p[0] < 0x80)
        return p[0];
    if (p[0] < 0xE0)
        return (uint(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    if (p[0] < 0xF0)
        return (uint(p[0] & 0x0F) << 12) | (uint(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return (uint(p[0] & 0x07) << 18) | (uint(p[1] & 0x3F) << 12) | (uint(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

} // namespace

int CChangeLogModel::compareText(const char *a, const char *b)
{
    // UTF-8 in byte order is in code point order, and a shorter text's NUL sorts first; only a
    // character beyond U+FFFF against one of U+E000..U+FFFF orders otherwise in UTF-16.
    size_t i = 0;
    while (a[i] == b[i] && a[i] != 0)
        ++i;
    // x and y are the first bytes that differ, or both NUL when the texts are equal.
    const uchar x = uchar(a[i]), y = uchar(b[i]);
    if (x == y)
        return 0;
    // An ASCII byte or NUL on either side orders the same by code point and by UTF-16 unit, so the
    // bytes decide.
    if (x < 0x80 || y < 0x80)
        return x < y ? -1 : 1;
    // Both texts share the character that starts before the first byte that differs.
    size_t start = i;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte; the texts are equal up to i,
    // so a and b share that lead byte.
    while (start > 0 && (uchar(a[start]) & 0xC0) == 0x80)
        --start;
    const uint ca = decode(reinterpret_cast<const uchar *>(a + start));
    const uint cb = decode(reinterpret_cast<const uchar *>(b + start));
    // Maps a code point to its first UTF-16 unit, the high surrogate above U+FFFF: U+1F600 gives
    // 0xD800 + (0xF600 >> 10) = 0xD83D, which sorts below U+E000 although its code point is
    // higher.
    const auto unit = [](uint c) { return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c; };
    if (unit(ca) != unit(cb))
        return unit(ca) < unit(cb) ? -1 : 1;
    // Same first unit: both lie beyond U+FFFF with one high surrogate, so the code points order as
    // their low surrogates would.
    return ca < cb ? -1 : 1;
}

// What the model and its reading threads share: the clients, taken one at a time by the readers.
struct CChangeLogModel::Shared : CLogFeedOf<CChangeLogModel::Batch>
{
    using CLogFeedOf::CLogFeedOf;
    // Read and advanced only under shared->mutex.
    int next = 0; // the next client a reader takes
    QStringList uuids;
};

namespace {

// Records per hand-over; readers wait once ReadAhead rows are pending, that is after about 32 full
// batches.
constexpr size_t BatchRows = 2048;

void readClients(const std::shared_ptr<CChangeLogModel::Shared> &shared)
{
    for (;;) {
        int client;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Claiming a client under the lock gives each client to exactly one thread; the loop
            // ends when all are claimed or the model asked to stop.
            if (shared->stop || shared->next >= shared->uuids.size())
                break;
            client = shared->next++;
        }
        CChangeLogModel::Batch batch;
        QString lastClass;
        // The current class's number within batch.classes, looked up again only when the name
        // changes, since consecutive entries usually share a class.
        quint32 cls = 0;
        bool go = true;
        CChangeLogReader::stream(
            shared->uuids.at(client),
            [&](const QString &name, QByteArrayView entry) {
                // After a hand-over the batch is reset to empty, so the class must be entered
                // again even if the name is unchanged.
                if (batch.classes.isEmpty() || name != lastClass) {
                    const qsizetype known = batch.classes.indexOf(name);
                    if (known < 0) {
                        batch.classes.append(name);
                        cls = quint32(batch.classes.size() - 1);
                    } else {
                        cls = quint32(known);
                    }
                    lastClass = name;
                }
                const qsizetype at = batch.texts.size();
                // The entry starts with the time, ended by a NUL; qstrlen gives its length.
                const QByteArrayView time(entry.data(), qstrlen(entry.data()));
                // key is NoTime when the text is no time. When the key stands for the time, the
                // slice begins at the time's NUL, so the stored first text is empty and field()
                // rebuilds it from the key.
                const qint64 key = CLogTimeItem::key(time);
                // A time as the store writes it is kept as its key alone.
                if (key != CLogTimeItem::NoTime && CLogTimeItem::timeText(key) == time)
                    batch.texts.append(entry.sliced(time.size()));
                else
                    batch.texts.append(entry.data(), entry.size());
                // at is an offset into this batch's texts; chunk is filled in when the model takes
                // the batch, and cls is still the batch-local number.
                batch.records.push_back({key, 0, quint32(at), quint32(client), cls});
                // hand() may block while the readers are ReadAhead rows ahead; its false result
                // ends the stream through this callback's return value.
                if (batch.records.size() >= BatchRows) {
                    go = shared->hand(batch, batch.records.size());
                    lastClass.clear();
                }
                return go;
            },
            [&](const QString &name) {
                // What was handed before goes first, then word of what no longer counts.
                if (!batch.records.empty() && !shared->hand(batch, batch.records.size()))
                    return go = false;
                // The drop travels as a batch of its own with no records, so takeArrived() places
                // everything handed before it and only then removes.
                lastClass.clear();
                batch.dropClient = client;
                batch.dropClass = name;
                return go = shared->hand(batch, batch.records.size());
            },
            [&] { return bool(shared->stop); });
        // Rows left in a partial batch when the file ends.
        if (go && !batch.records.empty())
            go = shared->hand(batch, batch.records.size());
        if (!go)
            break;
    }
}

} // namespace

// The feed lets readers get ReadAhead rows ahead of what the model took.
CChangeLogModel::CChangeLogModel(QObject *parent)
    : CChangeLogModel(std::make_shared<Shared>(ReadAhead), parent)
{ }

CChangeLogModel::CChangeLogModel(const std::shared_ptr<Shared> &shared, QObject *parent)
    : CLogRowsModel(shared, QStringList {"host", "time", "device", "type", "change content"}, parent)
    , m_shared(shared)
{ }

void CChangeLogModel::load(const QStringList &uuids, const QStringList &hosts)
{
    m_hosts = hosts;
    // Ranks the host labels before any row is placed; no classes are known yet.
    prepareOrder();
    const std::shared_ptr<Shared> shared = m_shared;
    shared->uuids = uuids;
    // A few threads, as one client's file may be large and another's small; each takes whole clients.
    const int threads = std::min(std::clamp(QThread::idealThreadCount(), 1, 8), std::max(1, int(uuids.size())));
    startReaders(threads, [shared] { readClients(shared); });
}

bool CChangeLogModel::takeArrived()
{
    bool done;
    std::vector<Batch> batches = m_shared->take(done);
    // The first record not yet placed; a drop splits the placing into the records before it and
    // those after.
    quint32 first = quint32(m_records.size());
    size_t added = 0;
    for (const Batch &batch : batches)
        added += batch.records.size();
    if (!batches.empty()) {
        // Room for a quarter more at least: neither a copy of every record at each hand-over nor twice
        // the room they need.
        if (m_records.capacity() < m_records.size() + added)
            m_records.reserve(m_records.size() + std::max(added, m_records.size() / 4));
        for (Batch &batch : batches) {
            if (batch.dropClient >= 0) {
                // Records that came before the drop get their rows first, so that removeRecords()
                // sees them and removes them as well.
                placeRecords(first, quint32(m_records.size()));
                first = quint32(m_records.size());
                dropRecords(quint32(batch.dropClient), batch.dropClass);
                continue;
            }
            std::vector<quint32> classes;
            // Batch-local class numbers become model-wide ones: classes[i] is the model's number
            // for the batch's class i, added to m_classIndex if new.
            for (const QString &name : std::as_const(batch.classes)) {
                auto it = m_classIndex.constFind(name);
                if (it == m_classIndex.constEnd()) {
                    it = m_classIndex.insert(name, quint32(m_classes.size()));
                    m_classes.append(name);
                }
                classes.push_back(it.value());
            }
            const quint32 chunk = quint32(m_chunks.size());
            // Squeezed so that each kept chunk holds no spare room; records keep offsets into it,
            // so it is not changed afterwards.
            batch.texts.squeeze();
            m_chunks.append(std::move(batch.texts));
            for (Record r : batch.records) {
                r.chunk = chunk;
                r.cls = classes[r.cls];
                m_records.push_back(r);
            }
        }
        batches.clear();
        // placeRecords() calls prepareOrder(), so classes that just appeared are ranked before the
        // rows are ordered.
        placeRecords(first, quint32(m_records.size()));
    }
    return done;
}

void CChangeLogModel::dropRecords(quint32 client, const QString &cls)
{
    // Rare (a large file that turned out broken, or a class element met twice): the view starts over.
    removeRecords([&](quint32 r) {
        // An empty cls drops every record of the client.
        return m_records[r].host == client && (cls.isEmpty() || m_classes.at(int(m_records[r].cls)) == cls);
    });
}

QString CChangeLogModel::field(const Record &record, int column) const
{
    switch (column) {
    case 0:
        return m_hosts.value(int(record.host));
    case 2:
        return m_classes.at(int(record.cls));
    default:
        break;
    }
    // A record's texts are the time, then column 3's text, then column 4's. An empty first text
    // alongside a real key means the time was kept as its key alone.
    const char *p = textOf(record);
    if (column == 1 && !*p && record.time != CLogTimeItem::NoTime)
        return QString::fromLatin1(CLogTimeItem::timeText(record.time));
    if (column >= 3)
        p += std::strlen(p) + 1;
    if (column == 4)
        p += std::strlen(p) + 1;
    return CXmlSyntax::text(p);
}

QVariant CChangeLogModel::data(const QModelIndex &index, int role) const
{
    // EditRole gives the same string as DisplayRole.
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return field(m_records[m_order[size_t(index.row())]], index.column());
}

void CChangeLogModel::prepareOrder()
{
    // Ranks by QString order and gives equal names the same rank. Names {"b","a","b"} sort to
    // indices 1, 0, 2, so out = {1,0,1}.
    const auto rank = [](const QStringList &names, std::vector<quint32> &out) {
        std::vector<quint32> byName(size_t(names.size()));
        std::iota(byName.begin(), byName.end(), 0u);
        std::sort(byName.begin(), byName.end(), [&](quint32 a, quint32 b) { return names.at(a) < names.at(b); });
        out.assign(size_t(names.size()), 0);
        for (size_t i = 1; i < byName.size(); ++i)
            out[byName[i]] = out[byName[i - 1]] + (names.at(byName[i - 1]) == names.at(byName[i]) ? 0 : 1);
    };
    rank(m_hosts, m_hostRank);
    rank(m_classes, m_classRank);
}

int CChangeLogModel::compare(quint32 a, quint32 b, int column) const
{
    const Record &ra = m_records[a];
    const Record &rb = m_records[b];
    const auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (column) {
    case 0:
        return order(m_hostRank[ra.host], m_hostRank[rb.host]);
    case 1:
        if (ra.time != rb.time)
            return order(ra.time, rb.time);
        // Equal real times tie here, leaving later clicks or fileBefore() to decide; only texts
        // that are no time compare by their text.
        return ra.time == CLogTimeItem::NoTime ? compareText(textOf(ra), textOf(rb)) : 0;
    case 2:
        return order(m_classRank[ra.cls], m_classRank[rb.cls]);
    default:
        break;
    }
    const char *pa = textOf(ra);
    const char *pb = textOf(rb);
    // Column 3 skips the time text; column 4 skips the next text as well.
    for (int skip = 3; skip <= column; ++skip) {
        pa += std::strlen(pa) + 1;
        pb += std::strlen(pb) + 1;
    }
    return compareText(pa, pb);
}

bool CChangeLogModel::fileBefore(quint32 a, quint32 b) const
{
    // The files' order: clients as listed, within a client the classes in descending order of their
    // names, within a class the newest record first.
    const Record &ra = m_records[a];
    const Record &rb = m_records[b];
    if (ra.host != rb.host)
        return ra.host < rb.host;
    if (ra.cls != rb.cls)
        return m_classRank[ra.cls] > m_classRank[rb.cls];
    // Same host and class: the record read later stands first.
    return a > b;
}
