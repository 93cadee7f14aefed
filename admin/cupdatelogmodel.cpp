#include "cupdatelogmodel.h"

#include "cchangelogmodel.h"
#include "clogtimeitem.h"
#include "cupdatelog.h"
#include "cxmlsyntax.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

const char *const kHeaders[] = {"host", "type", "time", "oldVersion", "newVersion", "files"};
constexpr int TimeColumn = 2;
constexpr qsizetype ChunkSize = 1 << 20;

} // namespace

CUpdateLogModel::CUpdateLogModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

void CUpdateLogModel::load()
{
    beginResetModel();
    m_chunks.clear();
    m_records.clear();
    m_order.clear();
    m_sortColumn = -1;
    constexpr quint32 Unset = ~quint32(0);
    const bool parsed = CUpdateLog::stream([&](qsizetype number, const QString(&fields)[6]) {
        // The stream's order (ip, type, oldVersion, newVersion, time, files) to the columns'.
        // A line break, then one path per line. The store joins the paths with ";"; a text with a
        // ";" before every path gives the same cell. Kept as shown, so that it sorts as shown.
        QString files = fields[5];
        if (!files.isEmpty() && !files.startsWith(QLatin1Char(';')))
            files.prepend(QLatin1Char(';'));
        files.replace(QLatin1Char(';'), QLatin1Char('\n'));
        const QString *cells[] = {&fields[0], &fields[1], &fields[4], &fields[2], &fields[3], &files};
        if (m_chunks.isEmpty() || m_chunks.last().size() >= ChunkSize) {
            m_chunks.append(QByteArray());
            m_chunks.last().reserve(ChunkSize + 4096);
        }
        QByteArray &chunk = m_chunks.last();
        const quint32 at = quint32(chunk.size());
        for (const QString *cell : cells) {
            chunk += cell->toUtf8();
            chunk += '\0';
        }
        if (size_t(number) >= m_records.size())
            m_records.resize(size_t(number) + 1, Record {CLogTimeItem::NoTime, Unset, 0});
        m_records[size_t(number)] = {CLogTimeItem::key(QStringView(fields[4])), quint32(m_chunks.size() - 1), at};
    });
    if (!parsed) {
        m_chunks.clear();
        m_records.clear();
    }
    for (QByteArray &chunk : m_chunks)
        chunk.squeeze();
    m_records.shrink_to_fit();
    // The record appended last stands first.
    m_order.resize(m_records.size());
    std::iota(m_order.rbegin(), m_order.rend(), 0u);
    endResetModel();
}

int CUpdateLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

int CUpdateLogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(std::size(kHeaders));
}

const char *CUpdateLogModel::textOf(const Record &record, int column) const
{
    const char *p = m_chunks.at(record.chunk).constData() + record.text;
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

QVariant CUpdateLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= columnCount())
        return QVariant();
    return QString::fromLatin1(kHeaders[section]);
}

void CUpdateLogModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columnCount())
        return;
    // The view asks twice for one click: sorted again, the rows would stand as they do.
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    std::vector<quint32> records;
    for (const QModelIndex &index : persistent)
        records.push_back(m_order[size_t(index.row())]);
    // The column's texts found once, not at every comparison.
    std::vector<const char *> texts(m_records.size());
    for (size_t r = 0; r < m_records.size(); ++r)
        texts[r] = textOf(m_records[r], column);
    const auto lessThan = [&](quint32 a, quint32 b) {
        if (column == TimeColumn && m_records[a].time != m_records[b].time)
            return m_records[a].time < m_records[b].time;
        if (column == TimeColumn && m_records[a].time != CLogTimeItem::NoTime)
            return false;
        return CChangeLogModel::compareText(texts[a], texts[b]) < 0;
    };
    // Stable both ways, as a click on a header of a table of texts sorts: equal rows keep their order.
    if (order == Qt::AscendingOrder)
        std::stable_sort(m_order.begin(), m_order.end(), lessThan);
    else
        std::stable_sort(m_order.begin(), m_order.end(), [&](quint32 a, quint32 b) { return lessThan(b, a); });
    if (!persistent.isEmpty()) {
        std::vector<quint32> rowOf(m_records.size());
        for (size_t row = 0; row < m_order.size(); ++row)
            rowOf[m_order[row]] = quint32(row);
        QModelIndexList moved;
        for (int i = 0; i < persistent.size(); ++i)
            moved.append(index(int(rowOf[records[size_t(i)]]), persistent.at(i).column()));
        changePersistentIndexList(persistent, moved);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
