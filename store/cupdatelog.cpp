/*
 * Keeps the update log in updateLog.xml in the application directory: a "log" root holding one
 * "record" per client update, with its address, type, old and new version, time and file list.
 * addRecord builds records in the in-memory document that init loads, and queues them. save
 * appends the queued records to a fresh read of the file made under its lock, then adopts what it
 * wrote. getRecords reads the in-memory document, while stream reads the file itself piece by
 * piece and hands out each record as it closes.
 */
#include "cupdatelog.h"

#include "cfileguard.h"
#include "cstorepath.h"
#include "cxmlfile.h"

#include <QDomNodeList>
#include <QXmlStreamReader>

#include <vector>

namespace {

// Builds an element named tag whose only child is text after CXmlFile::validText has passed over
// it.
QDomElement textElement(QDomDocument &doc, const QString &tag, const QString &text)
{
    QDomElement e = doc.createElement(tag);
    e.appendChild(doc.createTextNode(CXmlFile::validText(text))); // host label and version come from the client
    return e;
}

} // namespace

CUpdateLog::CUpdateLog() = default;

CUpdateLog::~CUpdateLog()
{
    m_file.close();
}

QString CUpdateLog::getAppDir()
{
    return CStorePath::appDir();
}

QString CUpdateLog::logPath()
{
    return getAppDir() + QStringLiteral("/updateLog.xml");
}

// Returns 1 only when the file opens for reading and writing and loads as Parsed. A failed open
// returns 0 before the queue is cleared, so records queued earlier stay pending.
int CUpdateLog::init()
{
    m_file.close();
    m_file.setFileName(logPath());
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Text))
        return 0;
    m_pending.clear();
    return CXmlFile::load(logPath(), m_document) == CXmlFile::Parsed ? 1 : 0;
}

void CUpdateLog::addRecord(const QString &ip, const QString &oldVersion, const QString &newVersion,
    const QStringList &files, const QString &type)
{
    QDomElement root = m_document.documentElement();
    QDomElement record = m_document.createElement(QStringLiteral("record"));
    record.appendChild(textElement(m_document, QStringLiteral("ip"), ip));
    record.appendChild(textElement(m_document, QStringLiteral("type"), type));
    record.appendChild(textElement(m_document, QStringLiteral("oldVersion"), oldVersion));
    record.appendChild(textElement(m_document, QStringLiteral("newVersion"), newVersion));
    record.appendChild(textElement(m_document, QStringLiteral("time"), CXmlFile::timeStamp()));
    QDomElement list = m_document.createElement(QStringLiteral("files"));
    for (const QString &path : files)
        list.appendChild(textElement(m_document, QStringLiteral("file"), path));
    record.appendChild(list);
    if (root.isNull())
        return; // no document to hold it: the record is dropped
    root.appendChild(record);
    // Queued so that save can copy it into a fresh read of the file; until then getRecords already
    // sees it in m_document.
    m_pending.append(record);
}

// Returns 0 without touching the file when nothing is queued. A -1 leaves the queue as it was, so
// a later save writes the same records again.
int CUpdateLog::save()
{
    if (m_pending.isEmpty())
        return 0;
    const QString path = logPath();
    CFileGuard guard(path);
    if (!guard.isLocked())
        return -1;
    QDomDocument doc;
    QByteArray raw;
    if (CXmlFile::load(path, doc, &raw) != CXmlFile::Parsed)
        return -1; // unreadable: never replaced; empty: no root left to hold the records
    QDomElement root = doc.documentElement();
    // importNode copies each queued record deeply into doc, because the queued elements belong to
    // m_document, not to the fresh read.
    for (const QDomElement &record : std::as_const(m_pending))
        root.appendChild(doc.importNode(record, true));
    if (!CXmlFile::store(path, doc, 2, raw))
        return -1;
    m_pending.clear();
    // m_document becomes exactly what was written, so records that others added between the reads
    // are now visible to getRecords too.
    m_document = doc;
    return 0;
}

// Appends to records without clearing them first. elementsByTagName finds "record" elements at any
// depth below "log", and a missing child yields an empty text. Files are joined with ";", so
// "a.exe" and "b.dll" give "a.exe;b.dll".
void CUpdateLog::getRecords(QList<UpdateRecord> &records)
{
    const QDomElement root = m_document.documentElement();
    if (root.tagName() != QLatin1String("log"))
        return;
    const QDomNodeList all = root.elementsByTagName(QStringLiteral("record"));
    for (int i = 0; i < all.count(); ++i) {
        const QDomElement rec = all.item(i).toElement();
        UpdateRecord r;
        for (const char *key : {"ip", "time", "type", "oldVersion", "newVersion"})
            r[QLatin1String(key)] = rec.firstChildElement(QLatin1String(key)).text();
        QStringList files;
        const QDomNodeList list
            = rec.firstChildElement(QStringLiteral("files")).elementsByTagName(QStringLiteral("file"));
        for (int f = 0; f < list.count(); ++f)
            files.append(list.item(f).toElement().text());
        r[QStringLiteral("files")] = files.join(QLatin1Char(';'));
        records.append(r);
    }
}

// Calls record once per record, when its end tag is read. Records are numbered from 0 in the order
// they start. fields holds ip, type, oldVersion, newVersion, time, then the files joined by ";". A
// false from record stops the read and returns true. A file that CXmlFile::open does not report as
// Parsed, an empty file, or another root also returns true with no records. Otherwise the result
// says whether the reader and the file ended without error.
bool CUpdateLog::stream(const std::function<bool(qsizetype, const QString (&)[6])> &record)
{
    QFile file;
    if (CXmlFile::open(file, CStorePath::appDir() + QStringLiteral("/updateLog.xml")) != CXmlFile::Parsed)
        return true;
    if (file.size() == 0)
        return true;
    static const QLatin1String keys[] = {QLatin1String("ip"), QLatin1String("type"), QLatin1String("oldVersion"),
        QLatin1String("newVersion"), QLatin1String("time")};
    // Elements go by their local names, as in the document reader with namespaces. An open "record":
    // the first child element of each name collects every text below it, as does
    // every "file" below its first "files" child.
    struct Open
    {
        qsizetype number = 0;
        int depth = 0;
        QString fields[6];
        int fieldDepth[5] = {-1, -1, -1, -1, -1}; // while collecting; -2 once taken
        int filesDepth = -1; // -2 once taken
        QStringList files;
        std::vector<std::pair<qsizetype, int>> openFiles; // file, depth
    };
    // Records still open, innermost last. A record nested inside another is kept beside it, and
    // both collect every text below them.
    std::vector<Open> open;
    qsizetype count = 0;
    QXmlStreamReader reader(&file);
    reader.setNamespaceProcessing(true);
    // Depth of the current element: the root is 0, a record directly under "log" is 1, and that
    // record's fields are at 2.
    int depth = -1;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            const QStringView name = reader.name();
            if (depth == 0 && name != QLatin1String("log"))
                return true;
            for (Open &o : open) {
                if (depth == o.depth + 1) {
                    for (int k = 0; k < 5; ++k) {
                        // Only the first child of each name is collected. For example, the first
                        // "ip" at depth 2 sets its slot to 2, its end tag turns the slot to -2,
                        // and so a second "ip" is skipped.
                        if (o.fieldDepth[k] == -1 && name == keys[k])
                            o.fieldDepth[k] = depth;
                    }
                    if (o.filesDepth == -1 && name == QLatin1String("files"))
                        o.filesDepth = depth;
                } else if (o.filesDepth >= 0 && depth > o.filesDepth && name == QLatin1String("file")) {
                    // Each "file" below the taken "files" child gets its own slot, remembered with
                    // its depth until it closes. A "file" nested inside another "file" adds its
                    // text to both.
                    o.openFiles.push_back({o.files.size(), depth});
                    o.files.append(QString());
                }
            }
            if (depth >= 1 && name == QLatin1String("record")) {
                open.emplace_back();
                open.back().number = count++;
                open.back().depth = depth;
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Blank runs between elements are no text of the document.
            if (reader.isWhitespace() && !reader.isCDATA())
                break;
            for (Open &o : open) {
                for (int k = 0; k < 5; ++k) {
                    if (o.fieldDepth[k] >= 0)
                        o.fields[k] += reader.text();
                }
                for (const auto &f : o.openFiles)
                    o.files[f.first] += reader.text();
            }
            break;
        case QXmlStreamReader::EndElement:
            for (Open &o : open) {
                for (int k = 0; k < 5; ++k) {
                    if (o.fieldDepth[k] == depth)
                        o.fieldDepth[k] = -2;
                }
                if (o.filesDepth == depth)
                    o.filesDepth = -2;
                while (!o.openFiles.empty() && o.openFiles.back().second == depth)
                    o.openFiles.pop_back();
            }
            // The innermost open record closes when its own depth ends. Its fields were already
            // finished in the loop above, so it is handed out complete.
            if (!open.empty() && open.back().depth == depth) {
                Open &o = open.back();
                o.fields[5] = o.files.join(QLatin1Char(';'));
                if (!record(o.number, o.fields))
                    return true;
                open.pop_back();
            }
            --depth;
            break;
        default:
            break;
        }
    }
    return !reader.hasError() && file.error() == QFileDevice::NoError;
}
