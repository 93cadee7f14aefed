#pragma once

#include "clogrowsmodel.h"

#include <QByteArray>
#include <QList>

#include <vector>

// The update log as the log view shows it: columns "host", "type", "time", "oldVersion", "newVersion"
// and "files", one row per record of updateLog.xml, the record appended last first. A record costs a
// small fixed entry and its texts in UTF-8, so a million records take little memory and freeing them
// takes no time. The file is read as a stream by a thread of its own, its rows handed over a few
// thousand at a time, at most ReadAhead ahead of what the model took. A click on a header sorts stably
// by that column as a table of texts does (the time column by the time it names; texts naming none
// before every time, among themselves by text).
class CUpdateLogModel : public CLogRowsModel
{
    Q_OBJECT
public:
    explicit CUpdateLogModel(QObject *parent = nullptr);

    // Rows read but not yet taken by the model, at most (plus one hand-over).
    static constexpr size_t ReadAhead = 65536;

    // Starts reading updateLog.xml; a file that does not parse, or whose root is not "log", gives no
    // row once read. Called once.
    void load();

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    struct Record
    {
        qint64 time; // CLogTimeItem::key of the time
        quint32 chunk; // the record's six cell texts in column order, each ended by a NUL
        quint32 text;
        quint32 number; // its place in the file
    };
    struct Batch
    {
        QByteArray texts;
        std::vector<Record> records; // offsets into texts
        bool dropAll = false; // or, with no records: the file did not parse, no row counts
    };
    struct Shared;

protected:
    bool takeArrived() override;
    int compare(quint32 a, quint32 b, int column) const override;
    bool fileBefore(quint32 a, quint32 b) const override;

private:
    CUpdateLogModel(const std::shared_ptr<Shared> &shared, QObject *parent);
    const char *textOf(const Record &record, int column) const;

    QList<QByteArray> m_chunks; // the texts of each batch, kept as they came
    std::vector<Record> m_records; // as they came
    std::shared_ptr<Shared> m_shared;
};
