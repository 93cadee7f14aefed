#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>

#include <vector>

// The update log as the log view shows it: columns "host", "type", "time", "oldVersion", "newVersion"
// and "files", one row per record of updateLog.xml, the record appended last first. A record costs a
// small fixed entry and its texts in UTF-8, filled as the file is read, so a million records take
// little memory and freeing them takes no time. A click on a header sorts stably by that column as a
// table of texts does (the time column by the time it names; texts naming none before every time,
// among themselves by text).
class CUpdateLogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit CUpdateLogModel(QObject *parent = nullptr);

    // Reads updateLog.xml; a file that does not parse, or whose root is not "log", gives no row.
    void load();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    struct Record
    {
        qint64 time; // CLogTimeItem::key of the time
        quint32 chunk; // the record's six cell texts in column order, each ended by a NUL
        quint32 text;
    };
    const char *textOf(const Record &record, int column) const;

    QList<QByteArray> m_chunks;
    std::vector<Record> m_records; // in file order
    std::vector<quint32> m_order; // row -> record
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
