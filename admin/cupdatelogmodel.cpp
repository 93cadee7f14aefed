/*
 * Builds the update log's rows off the GUI thread. readLog streams the records on a reader thread,
 * packs each record's six cell texts into one byte array as NUL-ended UTF-8 beside a fixed Record,
 * and hands them over through Shared every BatchRows records. takeArrived, on the model's side,
 * keeps each batch's texts as a chunk and appends its records pointing into that chunk. textOf
 * finds a cell by walking the NULs, and compare and fileBefore order the rows for sorting.
 */
#include "cupdatelogmodel.h"

#include "cchangelogmodel.h"
#include "clogtimeitem.h"
#include "cupdatelog.h"
#include "cxmlsyntax.h"

#include <algorithm>
#include <cstring>

namespace {

// The third entry of cells below, the record's time.
constexpr int TimeColumn = 2;
constexpr size_t BatchRows = 2048;

} // namespace

struct CUpdateLogModel::Shared : CLogFeedOf<CUpdateLogModel::Batch>
{
    using CLogFeedOf::CLogFeedOf;
};

namespace {

void readLog(const std::shared_ptr<CUpdateLogModel::Shared> &shared)
{
    CUpdateLogModel::Batch batch;
    bool go = true;
    const bool parsed = CUpdateLog::stream([&](qsizetype number, const QString(&fields)[6]) {
        // The stream's order (ip, type, oldVersion, newVersion, time, files) to the columns'.
        // A line break, then one path per line. The store joins the paths with ";"; a text with a
        // ";" before every path gives the same cell. Kept as shown, so that it sorts as shown.
        QString files = fields[5];
        // Example: "a;b" becomes ";a;b" and then "\na\nb"; an empty list stays empty.
        if (!files.isEmpty() && !files.startsWith(QLatin1Char(';')))
            files.prepend(QLatin1Char(';'));
        files.replace(QLatin1Char(';'), QLatin1Char('\n'));
        const QString *cells[] = {&fields[0], &fields[1], &fields[4], &fields[2], &fields[3], &files};
        // The offset in texts where this record's first cell starts.
        const quint32 at = quint32(batch.texts.size());
        for (const QString *cell : cells) {
            batch.texts += cell->toUtf8();
            batch.texts += '\0';
        }
        batch.records.push_back({CLogTimeItem::key(QStringView(fields[4])), 0, at, quint32(number)});
        // A false hand-over ends the stream through the callback's result.
        if (batch.records.size() >= BatchRows)
            go = shared->hand(batch, batch.records.size());
        return go;
    });
    // Once a hand-over was refused, nothing more is handed over, not even the leftover records.
    if (!go)
        return;
    if (!batch.records.empty() && !shared->hand(batch, batch.records.size()))
        return;
    // A parse failure, after whatever rows were already handed over, tells the model to drop every
    // row.
    if (!parsed) {
        batch.dropAll = true;
        shared->hand(batch, 0);
    }
}

} // namespace

CUpdateLogModel::CUpdateLogModel(QObject *parent)
    : CUpdateLogModel(std::make_shared<Shared>(ReadAhead), parent)
{ }

CUpdateLogModel::CUpdateLogModel(const std::shared_ptr<Shared> &shared, QObject *parent)
    : CLogRowsModel(shared, QStringList {"host", "type", "time", "oldVersion", "newVersion", "files"}, parent)
    , m_shared(shared)
{ }

void CUpdateLogModel::load()
{
    const std::shared_ptr<Shared> shared = m_shared;
    startReaders(1, [shared] { readLog(shared); });
}

bool CUpdateLogModel::takeArrived()
{
    bool done;
    std::vector<Batch> batches = m_shared->take(done);
    quint32 first = quint32(m_records.size());
    size_t added = 0;
    for (const Batch &batch : batches)
        added += batch.records.size();
    // Room for a quarter more at least: neither a copy of every record at each hand-over nor twice
    // the room they need.
    if (m_records.capacity() < m_records.size() + added)
        m_records.reserve(m_records.size() + std::max(added, m_records.size() / 4));
    for (Batch &batch : batches) {
        // The rows taken so far are placed before all of them are removed, and first moves past
        // them.
        if (batch.dropAll) {
            placeRecords(first, quint32(m_records.size()));
            first = quint32(m_records.size());
            removeRecords([](quint32) { return true; });
            continue;
        }
        // The index this batch's texts get once appended, stored in each of its records.
        const quint32 chunk = quint32(m_chunks.size());
        batch.texts.squeeze();
        m_chunks.append(std::move(batch.texts));
        for (Record r : batch.records) {
            r.chunk = chunk;
            m_records.push_back(r);
        }
    }
    placeRecords(first, quint32(m_records.size()));
    return done;
}

const char *CUpdateLogModel::textOf(const Record &record, int column) const
{
    const char *p = m_chunks.at(record.chunk).constData() + record.text;
    // Skips one NUL-ended text per earlier column, so column 2 passes two texts.
    for (int c = 0; c < column; ++c)
        p += std::strlen(p) + 1;
    return p;
}

QVariant CUpdateLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return CXmlSyntax::text(textOf(m_records[m_order[size_t(index.row())]], index.column()));
}

int CUpdateLogModel::compare(quint32 a, quint32 b, int column) const
{
    const Record &ra = m_records[a];
    const Record &rb = m_records[b];
    if (column == TimeColumn && ra.time != rb.time)
        return ra.time < rb.time ? -1 : 1;
    // Two rows with the same real time compare equal, which leaves them in their earlier order;
    // rows without a time fall through to the text.
    if (column == TimeColumn && ra.time != CLogTimeItem::NoTime)
        return 0;
    return CChangeLogModel::compareText(textOf(ra, column), textOf(rb, column));
}

bool CUpdateLogModel::fileBefore(quint32 a, quint32 b) const
{
    // The record appended last stands first.
    return m_records[a].number > m_records[b].number;
}
