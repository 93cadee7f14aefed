/*
 * Reads, parses, checks and replaces the store's XML files on top of CReplacedFile, CXmlWriter and
 * CAtomicFile. open maps the opening outcome onto the three states, and load chains read and
 * parse, handing back the raw bytes so that a later store can compare against them. store
 * serialises the document and passes it to storeBytes, which skips the write when nothing changed.
 * prepareFill streams a file to move an unparsable one aside.
 */
#include "cxmlfile.h"

#include "catomicfile.h"
#include "creplacedfile.h"
#include "cxmlwriter.h"

#include <QDateTime>
#include <QFile>
#include <QXmlStreamReader>

CXmlFile::State CXmlFile::open(QFile &file, const QString &path)
{
    switch (CReplacedFile::open(file, path)) {
    case CReplacedFile::Opened:
        break;
    case CReplacedFile::Missing:
        return Empty;
    case CReplacedFile::Failed:
        return Unreadable;
    }
    // Parsed means only that the file opened; read and parse decide the rest.
    return Parsed;
}

CXmlFile::State CXmlFile::read(const QString &path, QByteArray &raw)
{
    raw.clear();
    QFile file;
    const State opened = open(file, path);
    if (opened != Parsed)
        return opened;
    raw = file.readAll();
    // A read error drops whatever bytes came, so a partly read file is never parsed as if whole.
    if (file.error() != QFileDevice::NoError) {
        raw.clear();
        return Unreadable;
    }
    return raw.isEmpty() ? Empty : Parsed;
}

CXmlFile::State CXmlFile::parse(const QByteArray &raw, QDomDocument &doc)
{
    // The document is reset before parsing and again after a failure, so Empty or Unreadable never
    // leaves a partial tree.
    doc = QDomDocument();
    if (raw.isEmpty())
        return Empty;
    if (!doc.setContent(raw, true)) {
        doc = QDomDocument();
        return Unreadable;
    }
    return Parsed;
}

CXmlFile::State CXmlFile::load(const QString &path, QDomDocument &doc, QByteArray *raw)
{
    QByteArray bytes;
    const State state = read(path, bytes);
    // raw gets the bytes even when they then fail to parse.
    if (raw)
        *raw = bytes;
    if (state != Parsed) {
        doc = QDomDocument();
        return state;
    }
    return parse(bytes, doc);
}

QByteArray CXmlFile::serialize(const QDomDocument &doc, int indent)
{
    return CXmlWriter::serialize(doc, indent);
}

bool CXmlFile::prepareFill(const QString &path)
{
    QFile file;
    const State state = open(file, path);
    if (state == Unreadable)
        return false;
    if (state == Empty || file.size() == 0)
        return true;
    // The same reader the documents are parsed with, with namespaces, token by token.
    QXmlStreamReader reader(&file);
    reader.setNamespaceProcessing(true);
    while (!reader.atEnd())
        reader.readNext();
    // A read error is not a parse failure: the file stays where it is and false is returned.
    if (file.error() != QFileDevice::NoError)
        return false;
    if (!reader.hasError())
        return true;
    file.close();
    QString aside = path + QStringLiteral(".broken");
    // With "x.xml.broken" taken, n = 2 tries "x.xml.2.broken", then ".3.broken" and on.
    for (int n = 2; QFile::exists(aside); ++n)
        aside = path + QStringLiteral(".%1.broken").arg(n);
    return QFile::rename(path, aside);
}

bool CXmlFile::store(
    const QString &path, const QDomDocument &doc, int indent, const QByteArray &current, QByteArray *written)
{
    const QByteArray data = serialize(doc, indent);
    if (written)
        *written = data;
    return storeBytes(path, data, current);
}

bool CXmlFile::storeBytes(
    const QString &path, const QByteArray &data, const QByteArray &current, const std::function<void()> &placed)
{
    // Equal bytes skip the write only while the file still exists; placed still runs, as it would
    // after a real write.
    if (data == current && QFile::exists(path)) {
        if (placed)
            placed();
        return true;
    }
    return CAtomicFile::write(path, data, nullptr, placed);
}

QString CXmlFile::validText(const QString &text)
{
    return CXmlWriter::validText(text);
}

QString CXmlFile::timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("MMMM dd yyyy hh:mm:ss"));
}
