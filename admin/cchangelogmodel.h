#pragma once

#include "clogrowsmodel.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <vector>

// The change log of all clients as the log view shows it: columns "host", "time", "device", "type",
// "change content", one row per change record. A record costs a small fixed entry and its texts in
// UTF-8 (hosts and class names are shared), so a million records fit in little memory. The files are
// read as streams by threads of their own, which hand their rows over a few thousand at a time and
// never get more than ReadAhead rows ahead of what the model took: the memory is the rows shown and
// a bounded buffer, whatever the files' sizes. Every row takes its place as it comes: the order of the
// clicks on the headers so far (each a stable sort), ties in the order the files give.
class CChangeLogModel : public CLogRowsModel
{
    Q_OBJECT
public:
    explicit CChangeLogModel(QObject *parent = nullptr);

    // Rows read but not yet taken by the model, at most (plus one hand-over per reading thread).
    static constexpr size_t ReadAhead = 65536;
    // Two UTF-8 texts in the order QString::compare gives their UTF-16 forms.
    static int compareText(const char *a, const char *b);

    // Starts reading the change logs of the clients, whose rows stand in this order (within a
    // client, the classes in descending order of their names, the newest record first). hosts are
    // the clients' labels. Called once.
    void load(const QStringList &uuids, const QStringList &hosts);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

public:
    struct Record
    {
        qint64 time; // CLogTimeItem::key of the time
        quint32 chunk; // the texts that hold the record's time, type and digest, each ended by a NUL
        quint32 text; // their offset there
        quint32 host;
        quint32 cls;
    };
    // Rows of one client as a reading thread hands them over: offsets into texts, classes numbered
    // within the batch.
    struct Batch
    {
        QByteArray texts;
        std::vector<Record> records;
        QStringList classes;
        // Or, with no records: the records of this client handed before no longer count (of the class
        // named, or all when the name is empty).
        int dropClient = -1;
        QString dropClass;
    };
    struct Shared;

protected:
    bool takeArrived() override;
    int compare(quint32 a, quint32 b, int column) const override;
    bool fileBefore(quint32 a, quint32 b) const override;
    void prepareOrder() override;

private:
    CChangeLogModel(const std::shared_ptr<Shared> &shared, QObject *parent);
    QString field(const Record &record, int column) const;
    const char *textOf(const Record &record) const { return m_chunks.at(record.chunk).constData() + record.text; }
    void dropRecords(quint32 client, const QString &cls);

    QStringList m_hosts;
    QStringList m_classes;
    QHash<QString, quint32> m_classIndex;
    QList<QByteArray> m_chunks; // the texts of each batch, kept as they came
    std::vector<Record> m_records;
    std::vector<quint32> m_hostRank;
    std::vector<quint32> m_classRank;
    std::shared_ptr<Shared> m_shared;
};
