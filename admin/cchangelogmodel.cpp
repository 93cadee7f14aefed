#include "cchangelogmodel.h"

#include "cchangelogreader.h"
#include "clogtimeitem.h"
#include "cxmlsyntax.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cstring>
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

// Two UTF-8 texts in the order QString::compare gives their UTF-16 forms (by code unit, so a
// character beyond U+FFFF sorts before U+E000..U+FFFF), without making the strings.
int compareText(const char *a, const char *b)
{
    const size_t na = std::strlen(a), nb = std::strlen(b);
    const size_t n = std::min(na, nb);
    size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    if (i == n)
        return na < nb ? -1 : (na > nb ? 1 : 0);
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

} // namespace

CChangeLogModel::CChangeLogModel(QObject *parent)
    : QAbstractTableModel(parent)
{ }

CChangeLogModel::~CChangeLogModel()
{
    m_stop = true;
    if (m_thread)
        m_thread->wait();
}

void CChangeLogModel::load(const QStringList &uuids, const QStringList &hosts)
{
    m_hosts = hosts;
    m_loading = true;
    auto work = [this, uuids]() {
        CChangeLogReader::readEach(uuids, [this](int client, CChangeLogReader::Compact &log) {
            Batch batch;
            batch.texts = std::move(log.texts);
            batch.texts.squeeze();
            batch.records.reserve(size_t(log.records.size()));
            // Classes in descending order of their names, within a class the newest record first.
            for (qsizetype c = log.classes.size() - 1; c >= 0; --c) {
                const qsizetype first = log.classes.at(c).second;
                const qsizetype end = c + 1 < log.classes.size() ? log.classes.at(c + 1).second : log.records.size();
                batch.classes.append(log.classes.at(c).first);
                for (qsizetype r = end - 1; r >= first; --r) {
                    const qsizetype at = log.records.at(r);
                    const char *time = batch.texts.constData() + at;
                    batch.records.push_back({CLogTimeItem::key(QByteArrayView(time, qstrlen(time))), 0, quint32(at),
                        quint32(client), quint32(batch.classes.size() - 1)});
                }
            }
            QMutexLocker lock(&m_mutex);
            if (!batch.records.empty())
                m_pending.push_back(std::move(batch));
            if (!m_posted && !m_pending.empty()) {
                m_posted = true;
                QMetaObject::invokeMethod(this, &CChangeLogModel::takeBatches, Qt::QueuedConnection);
            }
            return !m_stop;
        });
        QMutexLocker lock(&m_mutex);
        m_readDone = true;
        if (!m_posted) {
            m_posted = true;
            QMetaObject::invokeMethod(this, &CChangeLogModel::takeBatches, Qt::QueuedConnection);
        }
    };
    m_thread.reset(QThread::create(work));
    m_thread->start();
    if (!m_thread->isRunning() && !m_thread->isFinished()) {
        // No thread to be had: the files are read here, and the rows come in at once.
        m_thread.reset();
        work();
    }
}

void CChangeLogModel::waitForLoaded()
{
    // The rows are taken as they come, so that what was read waits in one place only.
    while (m_thread && !m_thread->wait(QDeadlineTimer(20)))
        takeBatches();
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
        QMutexLocker lock(&m_mutex);
        batches.swap(m_pending);
        m_posted = false;
        done = m_readDone;
    }
    size_t added = 0;
    for (const Batch &batch : batches)
        added += batch.records.size();
    if (added > 0) {
        const size_t first = m_order.size();
        m_records.reserve(m_records.size() + added);
        for (Batch &batch : batches) {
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
            m_chunks.append(std::move(batch.texts));
            for (Record r : batch.records) {
                r.chunk = chunk;
                r.cls = classes[r.cls];
                m_records.push_back(r);
            }
        }
        beginInsertRows(QModelIndex(), int(first), int(first + added - 1));
        m_order.resize(first + added);
        std::iota(m_order.begin() + qptrdiff(first), m_order.end(), quint32(first));
        endInsertRows();
        if (m_sortColumn >= 0) {
            // The new rows take their places in the order the view was sorted in.
            relayout([&] {
                rankNames();
                sortRange(m_order.begin() + qptrdiff(first), m_order.end());
                std::inplace_merge(
                    m_order.begin(), m_order.begin() + qptrdiff(first), m_order.end(), [&](quint32 a, quint32 b) {
                        return m_sortOrder == Qt::AscendingOrder ? less(a, b, m_sortColumn) : less(b, a, m_sortColumn);
                    });
            });
        }
    }
    if (done && m_loading) {
        m_loading = false;
        emit loaded();
    }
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

void CChangeLogModel::sortRange(std::vector<quint32>::iterator from, std::vector<quint32>::iterator to)
{
    // Stable both ways, as a click on a header has always sorted: equal rows keep their order.
    if (m_sortOrder == Qt::AscendingOrder)
        std::stable_sort(from, to, [&](quint32 a, quint32 b) { return less(a, b, m_sortColumn); });
    else
        std::stable_sort(from, to, [&](quint32 a, quint32 b) { return less(b, a, m_sortColumn); });
}

void CChangeLogModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= columnCount())
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    relayout([&] {
        rankNames();
        sortRange(m_order.begin(), m_order.end());
    });
}
