#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// What a log model and its reading threads share; the threads hold it, never the model. Rows come in
// batches and the readers never get more than readAhead rows ahead of what the model took.
struct CLogFeed
{
    explicit CLogFeed(size_t readAhead)
        : readAhead(readAhead)
    { }
    virtual ~CLogFeed() = default;

    std::mutex mutex;
    std::condition_variable room; // the model took rows, or the readers are to stop
    std::condition_variable arrived; // rows came, or the last reader ended
    const size_t readAhead;
    size_t pendingRows = 0;
    bool posted = false;
    bool bounded = true; // false when the model's own thread reads: nobody else would take the rows
    int running = 0;
    bool done = false;
    QObject *model = nullptr; // cleared by the model as it goes
    std::atomic<bool> stop {false};

    virtual bool hasPending() const = 0;
    // Under the lock: the model takes what came when its thread gets to it.
    void post();
    // A reading thread is through.
    void readerEnded();
};

template<class Batch> struct CLogFeedOf : CLogFeed
{
    using CLogFeed::CLogFeed;
    std::vector<Batch> pending;

    bool hasPending() const override { return !pending.empty(); }
    // Hands a batch of rows over; false when the reading is to stop.
    bool hand(Batch &batch, size_t rows)
    {
        std::unique_lock<std::mutex> lock(mutex);
        room.wait(lock, [&] { return stop || !bounded || pendingRows < readAhead; });
        if (stop)
            return false;
        pendingRows += rows;
        pending.push_back(std::move(batch));
        batch = Batch();
        post();
        arrived.notify_all();
        return true;
    }
    // The model's thread: what came so far; done when every reader is through.
    std::vector<Batch> take(bool &isDone)
    {
        std::vector<Batch> batches;
        std::lock_guard<std::mutex> lock(mutex);
        batches.swap(pending);
        pendingRows = 0;
        posted = false;
        isDone = done;
        room.notify_all();
        return batches;
    }
};

// A log shown as a table of records read by threads of their own: rows come in while the view is
// usable, and each takes its place as it comes: the order of the clicks on the headers so far (each a
// stable sort), ties in the order the file gives. Freed at once: its readers are told to stop and end
// on their own.
class CLogRowsModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ isLoading NOTIFY loaded)
public:
    // headers: the columns' titles, in order.
    CLogRowsModel(std::shared_ptr<CLogFeed> feed, QStringList headers, QObject *parent = nullptr);
    ~CLogRowsModel() override;

    // Reading threads still running, of every log model: they end soon after their model went.
    static int readersRunning();

    // Returns once every record was read and its row is in.
    void waitForLoaded();
    bool isLoading() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    void loaded();

protected:
    // Starts up to threads threads running read, which holds the feed, never the model.
    void startReaders(int threads, const std::function<void()> &read);
    // Takes the batches that came; returns whether the readers are through.
    virtual bool takeArrived() = 0;
    // Record a against record b by column, ascending: below 0 before, 0 equal, above 0 after.
    virtual int compare(quint32 a, quint32 b, int column) const = 0;
    // Whether record a stands before record b where no click tells them apart.
    virtual bool fileBefore(quint32 a, quint32 b) const = 0;
    // Before rows are ordered: whatever less needs, brought up to date.
    virtual void prepareOrder() { }

    // The order the rows stand in: the clicks, the last first, then the file's order.
    bool before(quint32 a, quint32 b) const;
    // Gives the records first..end-1, new, their rows.
    void placeRecords(quint32 first, quint32 end);
    // The rows of the records gone no longer stand (rare: the view starts over).
    void removeRecords(const std::function<bool(quint32)> &gone);

    std::vector<quint32> m_order; // row -> record

private slots:
    void takeBatches();

private:
    void reorder(const std::function<void()> &change);

    struct Click
    {
        int column;
        Qt::SortOrder order;
    };
    QList<Click> m_clicks; // the last click first, one per column
    std::shared_ptr<CLogFeed> m_feed;
    QStringList m_headers;
    bool m_loading = false;
};
