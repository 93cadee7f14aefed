#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class QThread;

// The change log of all clients as the log view shows it: columns "host", "time", "device", "type",
// "change content", one row per change record. A record costs a small fixed entry and its texts in
// UTF-8 (hosts and class names are shared), so a million records fit in little memory; the files are
// read on a thread of its own and their rows come in as they are read, the first at once. A click on
// a header sorts the rows stably by that column (the time column by the time it names); rows that
// come in later take their places in that order.
class CChangeLogModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(bool loading READ isLoading NOTIFY loaded)
public:
    explicit CChangeLogModel(QObject *parent = nullptr);
    ~CChangeLogModel() override;

    // Starts reading the change logs of the clients, whose rows stand in this order (within a
    // client, the classes in descending order of their names, the newest record first). hosts are
    // the clients' labels. Called once.
    void load(const QStringList &uuids, const QStringList &hosts);
    // Returns once every client was read and its rows are in.
    void waitForLoaded();
    bool isLoading() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    void loaded();

private slots:
    void takeBatches();

public:
    struct Record
    {
        qint64 time; // CLogTimeItem::key of the time
        quint32 chunk; // the texts that hold the record's time, type and digest, each ended by a NUL
        quint32 text; // their offset there
        quint32 host;
        quint32 cls;
    };
    // The rows of one client as the reading thread hands them over: offsets into texts, classes
    // numbered within the batch.
    struct Batch
    {
        QByteArray texts;
        std::vector<Record> records;
        QStringList classes;
    };

private:
    QString field(const Record &record, int column) const;
    const char *textOf(const Record &record) const { return m_chunks.at(record.chunk).constData() + record.text; }
    bool less(quint32 a, quint32 b, int column) const;
    void rankNames();
    void sortRange(std::vector<quint32>::iterator from, std::vector<quint32>::iterator to);
    // Reorders the rows by reorder(), keeping the view's persistent indexes on their records.
    template<class Reorder> void relayout(Reorder reorder)
    {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        std::vector<quint32> records;
        for (const QModelIndex &index : before)
            records.push_back(m_order[size_t(index.row())]);
        reorder();
        if (!before.isEmpty()) {
            std::vector<quint32> rowOf(m_records.size());
            for (size_t row = 0; row < m_order.size(); ++row)
                rowOf[m_order[row]] = quint32(row);
            QModelIndexList after;
            for (int i = 0; i < before.size(); ++i)
                after.append(index(int(rowOf[records[size_t(i)]]), before.at(i).column()));
            changePersistentIndexList(before, after);
        }
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    QStringList m_hosts;
    QStringList m_classes;
    QHash<QString, quint32> m_classIndex;
    QList<QByteArray> m_chunks; // the texts of each batch, kept as they came
    std::vector<Record> m_records;
    std::vector<quint32> m_order; // row -> record
    std::vector<quint32> m_hostRank;
    std::vector<quint32> m_classRank;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    // Shared with the reading thread.
    QMutex m_mutex;
    std::vector<Batch> m_pending;
    bool m_posted = false;
    bool m_readDone = false;
    std::atomic<bool> m_stop {false};
    std::unique_ptr<QThread> m_thread;
    bool m_loading = false;
};
