/*
 * Reads the summary lines and the content rows of one client's inventory file for display. Both
 * operations scan the whole file in memory with the store's scanner, and use CPcConfig's document
 * reader when the scanner refuses the input. summary collects "class=digest" per content element
 * and "class : time type digest" per change record. contents collects the text of the content
 * elements under one class. Both let the file buffer be freed before calling giveBack.
 */
#include "cdetailsreader.h"

#include "cpcconfig.h"
#include "cstorepath.h"
#include "cxmlfile.h"
#include "cxmlscanner.h"
#include "cxmlsyntax.h"

#include <QList>
#include <QVarLengthArray>

#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The file's bytes, or nothing for a UUID that names no file of the application directory, a missing
// or an unreadable file.
QByteArray readFile(const QString &uuid)
{
    QByteArray raw;
    if (CStorePath::isSafeUuid(uuid))
        (void)CXmlFile::read(CPcConfig::pathOf(uuid), raw);
    return raw;
}

// A large file's buffer goes back to the system when freed; what the scan left behind on the heap is
// handed back too, so a click leaves the console as it found it.
void giveBack(qsizetype size)
{
#ifdef __GLIBC__
    // On glibc, malloc_trim(0) returns free heap memory to the system, but only after files larger
    // than 4 << 20 bytes (4 MiB).
    if (size > (4 << 20))
        malloc_trim(0);
#else
    Q_UNUSED(size);
#endif
}

QString toText(QByteArrayView v)
{
    return CXmlSyntax::text(v.data(), v.size());
}

// Every class element: the digest of each "content" element below it, and the attributes of the
// records of its first "changelog" element.
class CSummaryHandler : public CXmlScanner::Handler
{
public:
    QStringList contents;
    QStringList changes;

    bool wantsAttributes(int depth, QByteArrayView name) override
    {
        // A content element counts at any depth below a class. Records follow the change-log rule:
        // depth 3 in the first changelog, from the first "record" on. The clears keep values from
        // one element out of the next.
        m_content = depth >= 2 && name == "content";
        m_record = depth == 3 && m_inLog && (m_started || name == "record");
        if (m_record)
            m_started = true;
        m_time.clear();
        m_type.clear();
        m_digest.clear();
        return m_content || m_record;
    }
    void attribute(QByteArrayView name, QByteArrayView value) override
    {
        // digest is taken for both content and record elements; time and type are taken only for
        // records.
        if (name == "digest")
            m_digest = toText(value);
        else if (m_record && name == "time")
            m_time = toText(value);
        else if (m_record && name == "type")
            m_type = toText(value);
    }
    bool startElement(int depth, QByteArrayView name) override
    {
        if (depth == 1) {
            m_class = QString::fromLatin1(name.data(), name.size());
            m_logSeen = m_inLog = m_started = false;
        } else if (depth == 2 && !m_logSeen && name == "changelog") {
            m_logSeen = m_inLog = true;
        }
        if (m_content) {
            const QString digest = m_digest.trimmed();
            // A content element whose digest is blank after trimming adds no line.
            if (!digest.isEmpty())
                contents.append(m_class + QLatin1Char('=') + digest);
        }
        if (m_record) {
            QString line;
            // The 5 covers " : " and the two single spaces.
            line.reserve(m_class.size() + m_time.size() + m_type.size() + m_digest.size() + 5);
            line += m_class;
            line += QLatin1String(" : ");
            line += m_time;
            line += QLatin1Char(' ');
            line += m_type;
            line += QLatin1Char(' ');
            line += m_digest;
            changes.append(line);
        }
        // Both flags are reset so the next element is judged on its own.
        m_content = m_record = false;
        return true;
    }
    bool endElement(int depth) override
    {
        if (depth == 2)
            m_inLog = false;
        return true;
    }

private:
    QString m_class;
    QString m_time, m_type, m_digest;
    bool m_content = false;
    bool m_record = false;
    bool m_logSeen = false;
    bool m_inLog = false;
    bool m_started = false;
};

// The text of every "content" element below the first class element named cls.
class CContentsHandler : public CXmlScanner::Handler
{
public:
    explicit CContentsHandler(const QString &cls)
        : m_cls(cls.toLatin1())
    { }

    QList<QByteArray> rows;
    bool found = false;

    bool wantsAttributes(int, QByteArrayView) override { return false; }
    void attribute(QByteArrayView, QByteArrayView) override { }
    bool startElement(int depth, QByteArrayView name) override
    {
        if (depth == 1) {
            // Only the first class element with that name is read; later ones of the same name are
            // ignored.
            m_in = !found && name == QByteArrayView(m_cls);
            found = found || m_in;
        } else if (m_in && name == "content") {
            // m_open stacks the open content elements, each as its depth and its row index. Nested
            // content gets its own row.
            m_open.append({depth, rows.size()});
            rows.append(QByteArray());
            wantText = true;
        }
        return true;
    }
    bool endElement(int depth) override
    {
        // A content element is closed only when the ending depth matches the innermost open one.
        if (!m_open.isEmpty() && m_open.last().first == depth) {
            m_open.removeLast();
            wantText = !m_open.isEmpty();
        }
        if (depth == 1)
            m_in = false;
        return true;
    }
    bool text(int, QByteArrayView value, bool) override
    {
        // A run of blanks alone the document reader drops, by rules of its own: it decides.
        if (blank(value))
            return false;
        // Text goes to every open content element. For example,
        // <content>a<content>b</content></content> gives the rows "ab" and "b".
        for (const auto &open : std::as_const(m_open))
            rows[open.second] += value;
        return true;
    }

private:
    static bool blank(QByteArrayView v)
    {
        for (const char c : v) {
            // A byte at or above 0x80 makes the whole run be decoded, then tested for blankness
            // after trimming.
            if (uchar(c) >= 0x80)
                return toText(v).trimmed().isEmpty();
            // strchr also matches the terminating NUL, so a NUL byte needs the explicit test to
            // count as non-blank.
            if (!std::strchr(" \t\n\r\v\f", c) || c == '\0')
                return false;
        }
        return true;
    }

    const QByteArray m_cls;
    QVarLengthArray<QPair<int, qsizetype>, 4> m_open;
    bool m_in = false;
};

} // namespace

void CDetailsReader::summary(const QString &uuid, QStringList &contents, QStringList &changes)
{
    qsizetype size = 0;
    {
        const QByteArray raw = readFile(uuid);
        size = raw.size();
        CSummaryHandler handler;
        if (CXmlScanner::scan(raw, handler)) {
            contents += handler.contents;
            changes += handler.changes;
        } else if (!raw.isEmpty()) {
            CPcConfig config(uuid);
            (void)config.openReadOnly();
            config.getSummary(contents, changes);
        }
    }
    giveBack(size);
}

int CDetailsReader::contents(const QString &uuid, const QString &cls, QStringList &rows)
{
    int result = -1;
    qsizetype size = 0;
    {
        const QByteArray raw = readFile(uuid);
        size = raw.size();
        CContentsHandler handler(cls);
        if (CXmlScanner::scan(raw, handler)) {
            for (const QByteArray &row : std::as_const(handler.rows))
                rows.append(toText(row));
            // Even when the scan succeeds, -1 is returned if no class element had that name.
            result = handler.found ? 0 : -1;
        } else if (!raw.isEmpty()) {
            CPcConfig config(uuid);
            (void)config.openReadOnly();
            result = config.getContents(cls, rows);
        }
    }
    // raw was freed when the block ended, so the heap can be trimmed here.
    giveBack(size);
    return result;
}
