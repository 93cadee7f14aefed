/*
 * Builds and parses the text messages of the agent: update checks, change notices, acks, identity
 * requests and answers, file push headers, the push end mark and file lists. Each message is a
 * keyword followed by fields split at ':', with '^', '$', '|', '-' and ';' nesting inside fields.
 * Parsers with an out pointer accept null and then only validate. The push end payload is lines of
 * size, hex SHA-256 and name, checked strictly so that one malformed line refuses the whole mark.
 */
#include "cmessages.h"

#include "ccommandframe.h"

#include <QCryptographicHash>

#include <limits>

#include <QAbstractSocket>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

namespace {

QStringList split(const QString &text, QChar sep)
{
    // Empty parts are kept, so "a::b" gives three fields and field positions stay fixed.
    return text.split(sep, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

// The n-th field of text split at sep (empty parts kept), without splitting the rest. *found is
// false when text has fewer fields.
QStringView field(QStringView text, QChar sep, int n, bool *found)
{
    qsizetype from = 0;
    // Skips n separators: for "a:b:c" with n = 1, from ends at 2 and the field is "b"; with n = 3
    // the third search fails and *found is false.
    for (int i = 0; i < n; ++i) {
        const qsizetype at = text.indexOf(sep, from);
        if (at < 0) {
            *found = false;
            return QStringView();
        }
        from = at + 1;
    }
    *found = true;
    const qsizetype end = text.indexOf(sep, from);
    // The last field runs to the end of text, so "a:b" with n = 1 gives "b".
    return text.mid(from, (end < 0 ? text.size() : end) - from);
}

} // namespace

QString CMessages::clientVersion()
{
    return QStringLiteral("2.1.20090713");
}

QString CMessages::platformCode()
{
#ifdef Q_OS_WIN
    return QStringLiteral("1");
#else
    // The server pushes the update files of the platform a client names; a Linux agent naming "1"
    // would receive the Windows client in place of its own.
    return QStringLiteral("2");
#endif
}

QString CMessages::clientAddress()
{
    QString address = QStringLiteral("127.0.0.1");
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (const QHostAddress &a : all) {
        address = a.toString();
        if (a.protocol() != QAbstractSocket::IPv6Protocol && address != QLatin1String("127.0.0.1"))
            break;
    }
    return address;
}

QString CMessages::hostLabel()
{
    return QHostInfo::localHostName() + QLatin1Char('(') + clientAddress() + QLatin1Char(')');
}

QString CMessages::fileNameOf(const QString &path)
{
    // Either separator counts, '/' first: a path holding a '/' is cut after its last '/' even when
    // a '\\' follows it.
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        cut = path.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

QString CMessages::buildUpdateCheck(const QString &version, const QString &platform, const QString &hostLabel)
{
    return QStringLiteral("update:") + version + QLatin1Char(':') + platform + QLatin1Char(':') + hostLabel;
}

bool CMessages::parseUpdateCheck(const QString &text, UpdateCheck *out)
{
    const QStringList f = split(text, QLatin1Char(':'));
    // Fields past the fourth are ignored.
    if (f.size() < 4 || f.at(0) != QLatin1String("update"))
        return false;
    if (out)
        *out = UpdateCheck {f.at(1), f.at(2), f.at(3)};
    return true;
}

QString CMessages::changeItem(const QString &classKey, const QString &type, const QString &row)
{
    return classKey + QLatin1Char('$') + type + QLatin1Char('$') + row;
}

QString CMessages::buildChangeNotice(const QString &uuid, const QStringList &items)
{
    QString text = QStringLiteral("changelog:") + uuid;
    for (const QString &item : items)
        text += QLatin1Char('^') + item;
    return text;
}

bool CMessages::parseChangeNotice(const QString &text, ChangeNotice *out)
{
    const QStringList f = split(text, QLatin1Char(':'));
    // The notice is only the text between the first and second ':'; "changelog:" with nothing
    // after it is refused.
    if (f.size() < 2 || f.at(0) != QLatin1String("changelog") || f.at(1).isEmpty())
        return false;
    if (!out)
        return true;
    ChangeNotice n;
    n.notice = f.at(1);
    QStringList parts = split(n.notice, QLatin1Char('^'));
    // split always yields at least one part, so takeFirst has an element: the UUID is everything
    // before the first '^'.
    n.uuid = parts.takeFirst();
    n.items = parts;
    // Every item stays in items as sent; only those with three or more '$' parts also go to
    // parsedItems, extra parts dropped. Example: "cls$add$row" parses, "cls$add" does not.
    for (const QString &item : std::as_const(n.items)) {
        const QStringList p = split(item, QLatin1Char('$'));
        if (p.size() >= 3)
            n.parsedItems.append(ChangeItem {p.at(0), p.at(1), p.at(2)});
    }
    *out = n;
    return true;
}

QStringView CMessages::changeNoticeUuid(QStringView text, qsizetype longest)
{
    const QLatin1String keyword("changelog:");
    if (!text.startsWith(keyword))
        return QStringView();
    const QStringView rest = text.mid(keyword.size());
    // Looks at most longest characters ahead for a '^', a ':' or the end: "changelog:ab^x" with
    // longest 36 gives "ab". A UUID longer than longest gives an empty view, as does a text
    // without the keyword.
    for (qsizetype end = 0; end <= longest && end <= rest.size(); ++end) {
        if (end == rest.size() || rest.at(end) == u'^' || rest.at(end) == u':')
            return rest.left(end);
    }
    return QStringView();
}

QString CMessages::buildAck()
{
    return QStringLiteral("setChange:ok");
}

bool CMessages::isAck(const QString &text)
{
    const QStringList f = split(text, QLatin1Char(':'));
    // Extra fields after "ok" are accepted.
    return f.size() >= 2 && f.at(0) == QLatin1String("setChange") && f.at(1) == QLatin1String("ok");
}

QString CMessages::identityRequestHeader(const QString &consoleAddress)
{
    return QStringLiteral("getUUID:") + consoleAddress;
}

bool CMessages::parseIdentityRequest(const QStringList &fields, QString *consoleAddress)
{
    // Only the keyword and the field count are checked; the address may be empty.
    if (fields.size() < 2 || fields.at(0) != QLatin1String("getUUID"))
        return false;
    if (consoleAddress)
        *consoleAddress = fields.at(1);
    return true;
}

QString CMessages::classBlock(const QString &classKey, const QStringList &rows)
{
    return QLatin1Char('^') + classKey + QLatin1Char(':') + rows.join(QLatin1Char('$'));
}

QString CMessages::buildIdentityAnswer(const QString &uuid, const QString &hostLabel, const QString &version,
    const QString &platform, const QList<ClassBlock> &classes)
{
    // Shape: "UUID:<uuid>|<host>|<version>-<platform>", then one "^<key>:<rows joined by $>" per
    // class.
    QString text = QStringLiteral("UUID:") + uuid + QLatin1Char('|') + hostLabel + QLatin1Char('|') + version
        + QLatin1Char('-') + platform;
    for (const ClassBlock &block : classes)
        text += classBlock(block.classKey, block.rows);
    return text;
}

bool CMessages::parseIdentity(QStringView text, IdentityAnswer *out, int *fields)
{
    // Only the head before the first '^' is read here; the class blocks are left to
    // parseIdentityAnswer.
    const qsizetype caret = text.indexOf(u'^');
    const QStringView head = caret < 0 ? text : text.left(caret);
    bool found = false;
    if (field(head, u':', 0, &found) != u"UUID")
        return false;
    const QStringView identity = field(head, u':', 1, &found);
    if (!found)
        return false;
    // fields counts the '|' parts of the identity, clamped to int: "u|h|v-p" gives 3.
    if (fields)
        *fields = int(qMin<qsizetype>(identity.count(u'|') + 1, std::numeric_limits<int>::max()));
    if (!out)
        return true;
    IdentityAnswer a;
    a.uuid = field(identity, u'|', 0, &found).toString();
    a.hostLabel = field(identity, u'|', 1, &found).toString();
    const QStringView versionPart = field(identity, u'|', 2, &found);
    a.versionPart = versionPart.toString();
    bool second = false;
    bool beyond = false;
    const QStringView version = field(versionPart, u'-', 0, &found);
    const QStringView platform = field(versionPart, u'-', 1, &second);
    field(versionPart, u'-', 2, &beyond);
    // The version part must split at '-' into exactly two fields: "2.1-2" gives version "2.1" and
    // platform "2", while "2.1" or "a-b-c" gives "unknown" and "5".
    if (second && !beyond) {
        a.version = version.toString();
        a.platform = platform.toString();
    } else {
        a.version = QStringLiteral("unknown");
        a.platform = QStringLiteral("5");
    }
    *out = a;
    return true;
}

bool CMessages::parseIdentityAnswer(const QString &text, IdentityAnswer *out)
{
    IdentityAnswer a;
    // The head is parsed into a local copy, so out is written only once the whole answer has been
    // taken.
    if (!parseIdentity(text, out ? &a : nullptr))
        return false;
    if (!out)
        return true;
    QStringList parts = split(text, QLatin1Char('^'));
    parts.removeFirst();
    // split returns at least one part, so block.at(0) exists; a block without ':' gets a row list
    // of one empty string.
    for (const QString &part : std::as_const(parts)) {
        const QStringList block = split(part, QLatin1Char(':'));
        a.classes.append(ClassBlock {block.at(0), split(block.value(1), QLatin1Char('$'))});
    }
    *out = a;
    return true;
}

QString CMessages::filePushHeader(const QString &fileName)
{
    return QStringLiteral("SWAPLETFILE:") + fileName + QLatin1Char(':');
}

bool CMessages::parseFilePush(const QStringList &fields, QString *fileName)
{
    // The name must pass isSafeFileName, so a header naming a path is not taken as a push at all.
    if (fields.size() < 2 || fields.at(0) != QLatin1String("SWAPLETFILE"))
        return false;
    const QString name = fields.at(1);
    if (!isSafeFileName(name))
        return false;
    if (fileName)
        *fileName = name;
    return true;
}

bool CMessages::isSafeFileName(const QString &name)
{
    // A name is refused when it is empty, "." or "..", or holds a '/', a '\\' or a control
    // character; anything else, spaces included, is accepted.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString CMessages::pushEndHeader()
{
    return QStringLiteral("SWAPLETEND:");
}

bool CMessages::isPushEnd(const QStringList &fields)
{
    // Exactly two fields with an empty second: the header "SWAPLETEND:" split at ':'.
    return fields.size() == 2 && fields.at(0) == QLatin1String("SWAPLETEND") && fields.at(1).isEmpty();
}

QByteArray CMessages::buildPushEnd(const QList<PushedFile> &files)
{
    QByteArray out;
    // One line per file: decimal size, lowercase hex digest, Latin-1 name and a newline, as
    // parsePushEnd expects.
    for (const PushedFile &file : files)
        out += QByteArray::number(file.size) + ' ' + file.sha256.toHex() + ' ' + file.name.toLatin1() + '\n';
    return out;
}

bool CMessages::parsePushEnd(const QByteArray &payload, QList<PushedFile> *files)
{
    QList<PushedFile> out;
    QStringList names;
    qsizetype at = 0;
    // An empty payload gives an empty list and true; every line must end in '\n', so a last line
    // without one refuses the whole mark.
    while (at < payload.size()) {
        const qsizetype end = payload.indexOf('\n', at);
        if (end < 0)
            return false;
        const QByteArray line = payload.mid(at, end - at);
        at = end + 1;
        const qsizetype first = line.indexOf(' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        if (second < 0)
            return false;
        PushedFile file;
        bool ok = false;
        file.size = line.left(first).toLongLong(&ok);
        const QByteArray hex = line.mid(first + 1, second - first - 1);
        file.sha256 = QByteArray::fromHex(hex);
        // The name is everything after the second space, so it may itself hold spaces.
        file.name = QString::fromLatin1(line.mid(second + 1));
        // Refused: a size that is not a number or is negative, a digest that is not 32 bytes or is
        // not written back as the same lowercase hex (so uppercase is refused), an unsafe name, or
        // a name listed twice.
        if (!ok || file.size < 0 || file.sha256.size() != 32 || file.sha256.toHex() != hex || !isSafeFileName(file.name)
            || names.contains(file.name))
            return false;
        names.append(file.name);
        out.append(file);
    }
    if (files)
        *files = out;
    return true;
}

QByteArray CMessages::pushEndFrame(const QList<PushedFile> &files)
{
    const QByteArray payload = buildPushEnd(files);
    // An empty array means the mark would exceed MaxPushEndSize, and no frame is built.
    if (payload.size() > MaxPushEndSize)
        return QByteArray();
    return CCommandFrame::encode(pushEndHeader(), payload);
}

CMessages::PushedFile CMessages::pushedFile(const QString &name, const QByteArray &content)
{
    return PushedFile {name, content.size(), QCryptographicHash::hash(content, QCryptographicHash::Sha256)};
}

QString CMessages::buildFileList(const QStringList &fileNames)
{
    return QStringLiteral("SWAPLETLIST:") + fileNames.join(QLatin1Char(';'));
}

bool CMessages::parseFileList(const QString &text, QStringList *fileNames)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Only the first ':' ends the keyword, so names may hold further ':'. An empty list gives an
    // empty QStringList, not one empty name.
    if (colon < 0 || text.left(colon) != QLatin1String("SWAPLETLIST"))
        return false;
    if (fileNames) {
        const QString rest = text.mid(colon + 1);
        *fileNames = rest.isEmpty() ? QStringList() : split(rest, QLatin1Char(';'));
    }
    return true;
}
