/*
 * Runs a log model's reading threads and keeps its rows in order. Readers hand batches into the
 * CLogFeed under its mutex, and post() queues one takeBatches() call on the model's thread, where
 * the subclass's takeArrived() drains them. placeRecords() inserts the new record numbers into
 * m_order by before(), which applies the clicks and then fileBefore(). sort(), and placements that
 * fall between existing rows, go through reorder(), which keeps persistent indexes on their
 * records. The destructor only clears the model pointer and sets stop; the threads hold the feed
 * and end on their own.
 */
#include "clogrowsmodel.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <numeric>

namespace {

// Running reader threads of every model, reported by readersRunning().
std::atomic<int> g_readers {0};

} // namespace

void CLogFeed::post()
{
    // posted allows one queued call at a time until take() clears it; model is null once the model
    // is gone, so no call is queued to it then.
    if (model && !posted) {
        posted = true;
        QMetaObject::invokeMethod(model, "takeBatches", Qt::QueuedConnection);
    }
}

void CLogFeed::readerEnded()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The last reader to end sets done and posts, so the model takes the final batches and learns
    // that the readers are through.
    if (--running == 0) {
        done = true;
        post();
        arrived.notify_all();
    }
}

CLogRowsModel::CLogRowsModel(std::shared_ptr<CLogFeed> feed, QStringList headers, QObject *parent)
    : QAbstractTableModel(parent)
    , m_feed(std::move(feed))
    , m_headers(std::move(headers))
{ }

int CLogRowsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant CLogRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= columnCount())
        return QVariant();
    return m_headers.at(section);
}

CLogRowsModel::~CLogRowsModel()
{
    // Done under the feed's lock, so that a reader in hand() sees the cleared model before it
    // posts; notifying room wakes readers blocked on read-ahead so that they return false.
    std::lock_guard<std::mutex> lock(m_feed->mutex);
    m_feed->model = nullptr;
    m_feed->stop = true;
    m_feed->room.notify_all();
}

int CLogRowsModel::readersRunning()
{
    return g_readers;
}

void CLogRowsModel::startReaders(int threads, const std::function<void()> &read)
{
    m_loading = true;
    const std::shared_ptr<CLogFeed> feed = m_feed;
    feed->model = this;
    int started = 0;
    for (int t = 0; t < threads; ++t) {
        {
            std::lock_guard<std::mutex> lock(feed->mutex);
            ++feed->running;
        }
        // Counted before the start and decremented by the thread itself once read() returns.
        ++g_readers;
        QThread *thread = QThread::create([feed, read] {
            read();
            feed->readerEnded();
            --g_readers;
        });
        // The thread ends on its own, holding only what it shares with the model.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
        // A thread that did not start never ran its body, so its counts are undone and it is
        // deleted here.
        if (thread->isRunning() || thread->isFinished()) {
            ++started;
            continue;
        }
        delete thread;
        --g_readers;
        std::lock_guard<std::mutex> lock(feed->mutex);
        --feed->running;
    }
    if (started == 0) {
        // No thread to be had: the file is read here, and the rows come in at once.
        {
            std::lock_guard<std::mutex> lock(feed->mutex);
            // Unbounded, because hand() would otherwise wait for this same thread to take the
            // rows.
            feed->bounded = false;
            ++feed->running;
        }
        read();
        feed->readerEnded();
    }
}

void CLogRowsModel::waitForLoaded()
{
    for (;;) {
        // Takes what came first, then waits up to 20 ms for more rows or for the end, until all
        // readers are done and nothing is pending.
        takeBatches();
        std::unique_lock<std::mutex> lock(m_feed->mutex);
        if (m_feed->done && !m_feed->hasPending())
            break;
        m_feed->arrived.wait_for(
            lock, std::chrono::milliseconds(20), [&] { return m_feed->done || m_feed->hasPending(); });
    }
    takeBatches();
}

bool CLogRowsModel::isLoading() const
{
    return m_loading;
}

void CLogRowsModel::takeBatches()
{
    // loaded is emitted once, when takeArrived() first reports the readers through.
    if (takeArrived() && m_loading) {
        m_loading = false;
        emit loaded();
    }
}

int CLogRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

bool CLogRowsModel::before(quint32 a, quint32 b) const
{
    // The first click that tells the two records apart decides, and a descending click flips its
    // result.
    for (const Click &click : m_clicks) {
        if (const int c = compare(a, b, click.column))
            return (c < 0) == (click.order == Qt::AscendingOrder);
    }
    return fileBefore(a, b);
}

void CLogRowsModel::reorder(const std::function<void()> &change)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Each persistent index's record is remembered, then found again by binary search in the
    // changed m_order, which stays sorted by before().
    const QModelIndexList persistent = persistentIndexList();
    std::vector<quint32> records;
    for (const QModelIndex &index : persistent)
        records.push_back(m_order[size_t(index.row())]);
    change();
    const auto order = [this](quint32 a, quint32 b) { return before(a, b); };
    QModelIndexList moved;
    for (int i = 0; i < persistent.size(); ++i) {
        const auto row = std::lower_bound(m_order.begin(), m_order.end(), records[size_t(i)], order);
        moved.append(index(int(row - m_order.begin()), persistent.at(i).column()));
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CLogRowsModel::placeRecords(quint32 first, quint32 end)
{
    if (first >= end)
        return;
    prepareOrder();
    // first 100 and end 103 give added = {100,101,102}, which are then sorted by before().
    std::vector<quint32> added(end - first);
    std::iota(added.begin(), added.end(), first);
    const auto order = [this](quint32 a, quint32 b) { return before(a, b); };
    std::sort(added.begin(), added.end(), order);
    // Mostly the new rows stand together (the next records of the file being read): one insertion.
    const auto at = std::lower_bound(m_order.begin(), m_order.end(), added.front(), order);
    // If the last new row still stands before the old row at the first one's position, no old row
    // falls between them and one contiguous insert keeps m_order sorted; otherwise both lists are
    // merged.
    if (at == m_order.end() || before(added.back(), *at)) {
        const int row = int(at - m_order.begin());
        beginInsertRows(QModelIndex(), row, row + int(added.size()) - 1);
        // Room for a quarter more at least: not a copy of every row at each hand-over.
        if (m_order.capacity() < m_order.size() + added.size())
            m_order.reserve(m_order.size() + std::max(added.size(), m_order.size() / 4));
        m_order.insert(m_order.begin() + row, added.begin(), added.end());
        endInsertRows();
        return;
    }
    reorder([&] {
        std::vector<quint32> merged;
        merged.reserve(m_order.size() + added.size());
        std::merge(m_order.begin(), m_order.end(), added.begin(), added.end(), std::back_inserter(merged), order);
        m_order.swap(merged);
    });
}

void CLogRowsModel::removeRecords(const std::function<bool(quint32)> &gone)
{
    beginResetModel();
    // Record numbers stay as they are and only their rows go; the reset drops every persistent
    // index.
    m_order.erase(std::remove_if(m_order.begin(), m_order.end(), gone), m_order.end());
    endResetModel();
}

void CLogRowsModel::sort(int column, Qt::SortOrder order)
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
    // With clicks [1 ascending, 0 descending], clicking column 0 ascending gives [0 ascending, 1
    // ascending].
    m_clicks.prepend({column, order});
    prepareOrder();
    reorder(
        [this] { std::sort(m_order.begin(), m_order.end(), [this](quint32 a, quint32 b) { return before(a, b); }); });
}
