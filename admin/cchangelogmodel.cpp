#include "cchangelogmodel.h"

#include "cchangelogreader.h"
#include "clogtimeitem.h"
#include "cxmlsyntax.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <numeric>

namespace {

const char *const kHeaders[] = {"host", "time", "device", "type", "change content"};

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
    const uchar x = uchar(a[i]), y = uchar(b[i]);
    if (x == y)
        return 0;
    if (x < 0x80 || y < 0x80)
        return x < y ? -1 : 1;
    // Both texts share the character that starts before the first byte that differs.
    size_t start = i;
    while (start > 0 && (uchar(a[start]) & 0xC0) == 0x80)
        --start;
    const uint ca = decode(reinterpret_cast<const uchar *>(a + start));
    const uint cb = decode(reinterpret_cast<const uchar *>(b + start));
    const auto unit = [](uint c) { return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c; };
    if (unit(ca) != unit(cb))
        return unit(ca) < unit(cb) ? -1 : 1;
    return ca < cb ? -1 : 1;
}

// What the model and its reading threads share; the threads hold it, never the model.
struct CChangeLogModel::Shared
{
    std::mutex mutex;
    std::condition_variable room; // the model took rows, or the readers are to stop
    std::condition_variable arrived; // rows came, or the last reader ended
    std::vector<Batch> pending;
    size_t pendingRows = 0;
    bool posted = false;
    bool bounded = true; // false when the model's own thread reads: nobody else would take the rows
    int running = 0;
    bool done = false;
    int next = 0; // the next client a reader takes
    QStringList uuids;
    CChangeLogModel *model = nullptr; // cleared by the model as it goes
    std::atomic<bool> stop {false};

    // Hands a batch over; false when the reading is to stop.
    bool hand(Batch &batch)
    {
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [&] { return stop || !bounded || pendingRows < ReadAhead; });
        if (stop)
            return false;
        pendingRows += batch.records.size();
        pending.push_back(std::move(batch));
        batch = Batch();
        post();
        arrived.notify_all();
        return true;
    }
    // Under the lock: the model takes what came when its thread gets to it.
    void post()
    {
        if (model && !posted) {
            posted = true;
            QMetaObject::invokeMethod(model, "takeBatches", Qt::QueuedConnection);
        }
    }
};

namespace {

std::atomic<int> g_readers {0};

constexpr size_t BatchRows = 2048;

void readClients(const std::shared_ptr<CChangeLogModel::Shared> &shared)
{
    for (;;) {
        int client;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->stop || shared->next >= shared->uuids.size())
                break;
            client = shared->next++;
        }
        CChangeLogModel::Batch batch;
        QString lastClass;
        quint32 cls = 0;
        bool go = true;
        CChangeLogReader::stream(
            shared->uuids.at(client),
            [&](const QString &name, QByteArrayView entry) {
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
                const QByteArrayView time(entry.data(), qstrlen(entry.data()));
                const qint64 key = CLogTimeItem::key(time);
                // A time as the store writes it is kept as its key alone.
                if (key != CLogTimeItem::NoTime && CLogTimeItem::timeText(key) == time)
                    batch.texts.append(entry.sliced(time.size()));
                else
                    batch.texts.append(entry.data(), entry.size());
                batch.records.push_back({key, 0, quint32(at), quint32(client), cls});
                if (batch.records.size() >= BatchRows) {
                    go = shared->hand(batch);
                    lastClass.clear();
                }
                return go;
            },
            [&](const QString &name) {
                // What was handed before goes first, then word of what no longer counts.
                if (!batch.records.empty() && !shared->hand(batch))
                    return go = false;
                lastClass.clear();
                batch.dropClient = client;
                batch.dropClass = name;
                return go = shared->hand(batch);
            },
            [&] { return bool(shared->stop); });
        if (go && !batch.records.empty())
            go = shared->hand(batch);
        if (!go)
            break;
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (--shared->running == 0) {
        shared->done = true;
        shared->post();
        shared->arrived.notify_all();
    }
}

} // namespace

CChangeLogModel::CChangeLogModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_shared(std::make_shared<Shared>())
{ }

CChangeLogModel::~CChangeLogModel()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->model = nullptr;
    m_shared->stop = true;
    m_shared->room.notify_all();
}

int CChangeLogModel::readersRunning()
{
    return g_readers;
}

void CChangeLogModel::load(const QStringList &uuids, const QStringList &hosts)
{
    m_hosts = hosts;
    m_loading = true;
    rankNames();
    const std::shared_ptr<Shared> shared = m_shared;
    shared->uuids = uuids;
    shared->model = this;
    // A few threads, as one client's file may be large and another's small; each takes whole clients.
    const int threads = std::min(std::clamp(QThread::idealThreadCount(), 1, 8), std::max(1, int(uuids.size())));
    int started = 0;
    for (int t = 0; t < threads; ++t) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            ++shared->running;
        }
        ++g_readers;
        QThread *thread = QThread::create([shared] {
            readClients(shared);
            --g_readers;
        });
        // The thread ends on its own, holding only what it shares with the model.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
        if (thread->isRunning() || thread->isFinished()) {
            ++started;
            continue;
        }
        delete thread;
        --g_readers;
        std::lock_guard<std::mutex> lock(shared->mutex);
        --shared->running;
    }
    if (started == 0) {
        // No thread to be had: the files are read here, and the rows come in at once.
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->bounded = false;
            ++shared->running;
        }
        readClients(shared);
    }
}

void CChangeLogModel::waitForLoaded()
{
    for (;;) {
        takeBatches();
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        if (m_shared->done && m_shared->pending.empty())
            break;
        m_shared->arrived.wait_for(
            lock, std::chrono::milliseconds(20), [&] { return m_shared->done || !m_shared->pending.empty(); });
    }
    takeBatches();
}

bool CChangeLogModel::isLoading() const
{
    return m_loading;
}

void CChangeLogModel::takeBatches()
{
    std::vector<Batch> batches;
    bool done;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        batches.swap(m_shared->pending);
        m_shared->pendingRows = 0;
        m_shared->posted = false;
        done = m_shared->done;
        m_shared->room.notify_all();
    }
    size_t first = m_records.size();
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
                if (m_records.size() > first)
                    insertRecords(first);
                first = m_records.size();
                dropRecords(quint32(batch.dropClient), batch.dropClass);
                continue;
            }
            std::vector<quint32> classes;
            for (const QString &name : std::as_const(batch.classes)) {
                auto it = m_classIndex.constFind(name);
                if (it == m_classIndex.constEnd()) {
                    it = m_classIndex.insert(name, quint32(m_classes.size()));
                    m_classes.append(name);
                }
                classes.push_back(it.value());
            }
            const quint32 chunk = quint32(m_chunks.size());
            batch.texts.squeeze();
            m_chunks.append(std::move(batch.texts));
            for (Record r : batch.records) {
                r.chunk = chunk;
                r.cls = classes[r.cls];
                m_records.push_back(r);
            }
        }
        batches.clear();
        if (m_records.size() > first)
            insertRecords(first);
    }
    if (done && m_loading) {
        m_loading = false;
        emit loaded();
    }
}

void CChangeLogModel::dropRecords(quint32 client, const QString &cls)
{
    // Rare (a large file that turned out broken, or a class element met twice): the view starts over.
    beginResetModel();
    const auto gone = [&](quint32 r) {
        return m_records[r].host == client && (cls.isEmpty() || m_classes.at(int(m_records[r].cls)) == cls);
    };
    m_order.erase(std::remove_if(m_order.begin(), m_order.end(), gone), m_order.end());
    endResetModel();
}

void CChangeLogModel::insertRecords(size_t first)
{
    rankNames();
    std::vector<quint32> added(m_records.size() - first);
    std::iota(added.begin(), added.end(), quint32(first));
    const auto order = [this](quint32 a, quint32 b) { return before(a, b); };
    std::sort(added.begin(), added.end(), order);
    // Mostly the new rows stand together (the next records of the client being read): one insertion.
    const auto at = std::lower_bound(m_order.begin(), m_order.end(), added.front(), order);
    if (at == m_order.end() || before(added.back(), *at)) {
        const int row = int(at - m_order.begin());
        beginInsertRows(QModelIndex(), row, row + int(added.size()) - 1);
        if (m_order.capacity() < m_order.size() + added.size())
            m_order.reserve(m_order.size() + std::max(added.size(), m_order.size() / 4));
        m_order.insert(m_order.begin() + row, added.begin(), added.end());
        endInsertRows();
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    std::vector<quint32> records;
    for (const QModelIndex &index : persistent)
        records.push_back(m_order[size_t(index.row())]);
    std::vector<quint32> merged;
    merged.reserve(m_order.size() + added.size());
    std::merge(m_order.begin(), m_order.end(), added.begin(), added.end(), std::back_inserter(merged), order);
    m_order.swap(merged);
    std::vector<quint32>().swap(merged);
    QModelIndexList moved;
    for (int i = 0; i < persistent.size(); ++i) {
        const auto row = std::lower_bound(m_order.begin(), m_order.end(), records[size_t(i)], order);
        moved.append(index(int(row - m_order.begin()), persistent.at(i).column()));
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int CChangeLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

int CChangeLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(std::size(kHeaders));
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
    if (!index.isValid() || index.row() >= rowCount() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return field(m_records[m_order[size_t(index.row())]], index.column());
}

QVariant CChangeLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= columnCount())
        return QVariant();
    return QString::fromLatin1(kHeaders[section]);
}

void CChangeLogModel::rankNames()
{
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

bool CChangeLogModel::less(quint32 a, quint32 b, int column) const
{
    const Record &ra = m_records[a];
    const Record &rb = m_records[b];
    switch (column) {
    case 0:
        return m_hostRank[ra.host] < m_hostRank[rb.host];
    case 1:
        if (ra.time != rb.time)
            return ra.time < rb.time;
        return ra.time == CLogTimeItem::NoTime && compareText(textOf(ra), textOf(rb)) < 0;
    case 2:
        return m_classRank[ra.cls] < m_classRank[rb.cls];
    default:
        break;
    }
    const char *pa = textOf(ra);
    const char *pb = textOf(rb);
    for (int skip = 3; skip <= column; ++skip) {
        pa += std::strlen(pa) + 1;
        pb += std::strlen(pb) + 1;
    }
    return compareText(pa, pb) < 0;
}

bool CChangeLogModel::before(quint32 a, quint32 b) const
{
    for (const Click &click : m_clicks) {
        if (less(a, b, click.column))
            return click.order == Qt::AscendingOrder;
        if (less(b, a, click.column))
            return click.order != Qt::AscendingOrder;
    }
    // The files' order: clients as listed, within a client the classes in descending order of their
    // names, within a class the newest record first.
    const Record &ra = m_records[a];
    const Record &rb = m_records[b];
    if (ra.host != rb.host)
        return ra.host < rb.host;
    if (ra.cls != rb.cls)
        return m_classRank[ra.cls] > m_classRank[rb.cls];
    return a > b;
}

void CChangeLogModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columnCount())
        return;
    // The view asks twice for one click: sorted again, the rows would stand as they do.
    if (!m_clicks.isEmpty() && m_clicks.first().column == column && m_clicks.first().order == order)
        return;
    // A stable sort by this column of the rows as they stand: this column first, then the clicks
    // before it; an earlier click on the same column can no longer tell two rows apart.
    for (qsizetype i = m_clicks.size() - 1; i >= 0; --i) {
        if (m_clicks.at(i).column == column)
            m_clicks.removeAt(i);
    }
    m_clicks.prepend({column, order});
    rankNames();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    std::vector<quint32> records;
    for (const QModelIndex &index : persistent)
        records.push_back(m_order[size_t(index.row())]);
    const auto byRows = [this](quint32 a, quint32 b) { return before(a, b); };
    std::sort(m_order.begin(), m_order.end(), byRows);
    QModelIndexList moved;
    for (int i = 0; i < persistent.size(); ++i) {
        const auto row = std::lower_bound(m_order.begin(), m_order.end(), records[size_t(i)], byRows);
        moved.append(index(int(row - m_order.begin()), persistent.at(i).column()));
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
