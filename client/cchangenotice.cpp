/*
 * Reads set.xml, collects every change record still marked notice="no" under each class of
 * CGlobal's class map, sends them to the server address in set.xml as one "changelog:" message,
 * and marks them notice="yes" once an acknowledgement frame arrives. init must run first: it loads
 * m_doc, which noticeChange scans into m_items (the message body) and m_pending ("class:ID" keys
 * for the later marking). The socket's connected signal drives sendContent and readyRead drives
 * readResult. A failed write of set.xml restarts the single-shot m_retry timer, which calls
 * recordAcknowledgement again every RetryMs until a write succeeds; the destructor makes one last
 * try.
 */
#include "cchangenotice.h"

#include "cglobal.h"
#include "cmessages.h"
#include "cset.h"
#include "cshortframe.h"
#include "qtservicebase.h"

#include <QCoreApplication>

namespace {

// The directory is worked out again on each call, so the reread and the write after an
// acknowledgement use the same file init opened.
QString setPath()
{
    return CSet().getDir(QCoreApplication::applicationFilePath()) + QStringLiteral("/set.xml");
}

// Null when the class element or its changelog is absent; both callers skip such a class.
QDomElement changelogOf(const QDomDocument &doc, const QString &classKey)
{
    return doc.documentElement().firstChildElement(classKey).firstChildElement(QStringLiteral("changelog"));
}

// The change item of one record: "<class>$<type>$<row>" for the detector's own add/remove records,
// "<class>$<type>$<from>+<to>" for anything else put into set.xml.
QString itemOf(const QString &classKey, const QDomElement &record)
{
    const QString type = record.attribute(QStringLiteral("type"));
    // For an "add" or "remove" record the row is the record's own text; any other type joins its
    // from and to children, so from "A" and to "B" give "A+B".
    if (type == QLatin1String("add") || type == QLatin1String("remove"))
        return CMessages::changeItem(classKey, type, record.text());
    return CMessages::changeItem(classKey, type,
        record.firstChildElement(QStringLiteral("from")).text() + QLatin1Char('+')
            + record.firstChildElement(QStringLiteral("to")).text());
}

} // namespace

CChangeNotice::CChangeNotice()
    : CChangeNotice(nullptr)
{ }

CChangeNotice::CChangeNotice(QObject *parent)
    : QObject(parent)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &CChangeNotice::recordAcknowledgement);
}

CChangeNotice::~CChangeNotice()
{
    // The agent is ending: a last try, the disk may have room by now.
    if (m_unrecorded)
        recordAcknowledgement();
    m_file.close();
}

int CChangeNotice::init()
{
    m_file.setFileName(setPath());
    // Each failure throws a const char *, which the service's start catches and logs.
    switch (CSet::readDocument(m_file, m_doc)) {
    case CSet::OpenFailed:
        throw "Open set.xml error in CChangeNotice::init";
    case CSet::ParseFailed:
        throw "Xml file format error in CChangeNotice::init";
    case CSet::Read:
        break;
    }
    return 0;
}

int CChangeNotice::noticeChange()
{
    const QDomElement root = m_doc.documentElement();
    if (root.tagName() != QLatin1String("set"))
        throw "Xml file format error,no set node found in CChangeNotice::noticeChange";

    CGlobal table;
    table.init();
    for (const auto &entry : table.m_classMap) {
        const QString key = QString::fromLatin1(entry.first.c_str());
        const QDomElement changelog = changelogOf(m_doc, key);
        if (changelog.isNull())
            continue;
        for (QDomElement e = changelog.firstChildElement(QStringLiteral("record")); !e.isNull();
             e = e.nextSiblingElement()) {
            // Only the exact value "no" is sent; a missing attribute or "yes" is skipped.
            if (e.attribute(QStringLiteral("notice")) != QLatin1String("no"))
                continue;
            const QString item = itemOf(key, e);
            // Items are joined with '^', so two records give "item1^item2", while m_pending gets
            // one "class:ID" entry per record.
            if (m_items.isEmpty())
                m_items = item;
            else
                m_items += QLatin1Char('^') + item;
            m_pending.append(key + QLatin1Char(':') + e.attribute(QStringLiteral("ID")));
        }
    }
    // With nothing to send no connection is made and no slot is connected.
    if (m_items.isEmpty())
        return 0;

    connect(&m_socket, &QTcpSocket::connected, this, &CChangeNotice::sendContent);
    connect(&m_socket, &QTcpSocket::readyRead, this, &CChangeNotice::readResult);
    m_socket.connectToHost(
        root.firstChildElement(QStringLiteral("server")).text(), CMessages::ServerPort, QIODevice::ReadWrite);
    return 0;
}

void CChangeNotice::sendContent()
{
    const QString uuid = m_doc.documentElement().firstChildElement(QStringLiteral("UUID")).text();
    // A notice beyond a normal short frame goes out in the extended form.
    CShortFrame::write(&m_socket, QStringLiteral("changelog:") + uuid + QLatin1Char('^') + m_items);
}

void CChangeNotice::readResult()
{
    for (;;) {
        const CShortFrameReader::Status status = m_reader.readFrom(&m_socket);
        // Non-acknowledgement answers are dropped and the loop reads the next complete frame from
        // the buffer.
        if (status == CShortFrameReader::NeedMore)
            return; // a partial frame is kept until the rest arrives
        if (status == CShortFrameReader::Error) {
            // A broken frame ends the exchange with the records left unmarked; they go out again
            // at the next start.
            m_socket.abort();
            return;
        }
        const QString answer = m_reader.text();
        m_reader.reset();
        if (!CMessages::isAck(answer))
            continue;

        recordAcknowledgement();
        m_socket.disconnectFromHost();
        return;
    }
}

void CChangeNotice::recordAcknowledgement()
{
    // set.xml is read again just before the marking, so what others saved since this sender loaded it
    // (the console's address of an identity request, another start's records) survives the write.
    // Records added meanwhile carry identifiers that are not pending and stay unmarked.
    QFile file(setPath());
    QDomDocument current;
    // When the reread fails or the root is not "set", the marking goes into the copy loaded by
    // init.
    if (CSet::readDocument(file, current, QIODevice::ReadOnly) == CSet::Read
        && current.documentElement().tagName() == QLatin1String("set"))
        m_doc = current;
    markRecords(m_doc, m_pending);
    QtServiceBase *service = QtServiceBase::instance();
    // Success also stops a pending retry, and the recovery is logged only when a failure was
    // logged before.
    if (CSet::writeDocument(setPath(), m_doc)) {
        m_retry.stop();
        if (m_unrecorded && service)
            service->logMessage(
                QStringLiteral("acknowledged change records written to set.xml"), QtServiceBase::Success, 0, 0);
        m_unrecorded = false;
        return;
    }
    // Unrecorded, the records would go out again at the next start and be stored twice.
    if (!m_unrecorded && service)
        service->logMessage(QStringLiteral("set.xml cannot be written: the server's acknowledgement of %1 change "
                                           "records is not recorded; tried again every %2 s")
                                .arg(m_pending.size())
                                .arg(RetryMs / 1000),
            QtServiceBase::Error, 0, 0);
    // m_unrecorded keeps the error to one event-log entry per run of failures.
    m_unrecorded = true;
    m_retry.start();
}

void CChangeNotice::markRecords(QDomDocument &doc, const QStringList &pending)
{
    for (const QString &entry : pending) {
        // For "<class>:7" the key is "<class>" and the ID "7"; value() gives an empty string for a
        // missing part.
        const QStringList parts = entry.split(QLatin1Char(':'), Qt::KeepEmptyParts, Qt::CaseSensitive);
        const QString key = parts.value(0);
        const QString id = parts.value(1);
        const QDomElement changelog = changelogOf(doc, key);
        if (changelog.isNull())
            continue;
        for (QDomElement e = changelog.firstChildElement(QStringLiteral("record")); !e.isNull();
             e = e.nextSiblingElement()) {
            // Every record with that ID is marked, not only the first.
            if (e.attribute(QStringLiteral("ID")) == id)
                e.setAttribute(QStringLiteral("notice"), QStringLiteral("yes"));
        }
    }
}
