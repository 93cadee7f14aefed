#include "cdigestreader.h"

#include "cdigestcache.h"
#include "cstorepath.h"
#include "cxmlfile.h"
#include "cxmlscanner.h"
#include "cxmlsyntax.h"

#include <QAtomicInt>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {
const QString kLastUpdate = QStringLiteral("lastupdate");

QString filePath(const QString &uuid)
{
    return CStorePath::appDir() + QLatin1Char('/') + uuid + QStringLiteral(".xml");
}
} // namespace

namespace {

// The digest summary from the store's scanner: per class element, the digest of every "content"
// element below it.
class CDigestHandler : public CXmlScanner::Handler
{
public:
    QMap<QString, QString> out;
    QString rootLastUpdate;

    bool wantsAttributes(int depth, QByteArrayView name) override
    {
        m_digest.clear();
        m_hasDigest = false;
        m_depth = depth;
        m_content = depth >= 2 && name == "content";
        return depth == 0 || m_content;
    }
    void attribute(QByteArrayView name, QByteArrayView value) override
    {
        if (m_depth == 0 && name == "lastupdate") {
            rootLastUpdate = CXmlSyntax::text(value.data(), value.size());
        } else if (m_content && name == "digest") {
            m_digest = CXmlSyntax::text(value.data(), value.size());
            m_hasDigest = true;
        }
    }
    bool startElement(int depth, QByteArrayView name) override
    {
        if (depth == 1) {
            m_class = QString::fromLatin1(name.data(), name.size());
            m_text.clear();
        } else if (depth >= 2 && m_content) {
            if (m_hasDigest)
                m_text += m_digest;
            m_text += QLatin1Char('\n');
        }
        return true;
    }
    bool endElement(int depth) override
    {
        if (depth == 1)
            out[m_class] = m_text;
        return true;
    }

private:
    QString m_class;
    QString m_text;
    QString m_digest;
    bool m_hasDigest = false;
    bool m_content = false;
    int m_depth = 0;
};

} // namespace

QMap<QString, QString> CDigestReader::parse(const QByteArray &raw)
{
    CDigestHandler handler;
    if (CXmlScanner::scan(raw, handler)) {
        handler.out[kLastUpdate] = handler.rootLastUpdate;
        return handler.out;
    }
    QMap<QString, QString> out;
    // What the scanner does not take is read by the store's own document reader, so the search
    // never takes a file the store refuses (nor refuses one it takes). Store files never get here.
    QDomDocument doc;
    CXmlFile::parse(raw, doc); // a file that does not parse is an empty document
    const QDomElement root = doc.documentElement();
    for (QDomElement cls = root.firstChildElement(); !cls.isNull(); cls = cls.nextSiblingElement()) {
        QString text;
        const QDomNodeList all = cls.elementsByTagName(QStringLiteral("content"));
        for (int i = 0; i < all.count(); ++i)
            text += all.item(i).toElement().attribute(QStringLiteral("digest")) + QLatin1Char('\n');
        out[cls.tagName()] = text;
    }
    out[kLastUpdate] = root.attribute(kLastUpdate);
    return out;
}

QMap<QString, QString> CDigestReader::read(const QString &uuid, CDigestCache *cache)
{
    if (!CStorePath::isSafeUuid(uuid))
        return parse(QByteArray());
    const QString path = filePath(uuid);
    QFile file;
    const CXmlFile::State opened = CXmlFile::open(file, path);
    if (opened != CXmlFile::Parsed) {
        // As the store's open: a listed client without a file gets an empty one. Only an open that
        // found no file says so; one that failed otherwise leaves whatever is there alone.
        if (opened == CXmlFile::Empty)
            QFile(path).open(QIODevice::ReadWrite);
        return parse(QByteArray());
    }
    // The identity is taken from the open file, so it names exactly the version read below even when
    // the store replaces the file meanwhile.
    CDigestCache::Key key;
    const bool keyed = cache && cache->keyOf(file.handle(), key);
    QMap<QString, QString> digests;
    if (keyed && cache->find(path, key, digests))
        return digests;
    const QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return parse(QByteArray());
    digests = parse(raw);
    if (keyed)
        cache->insert(path, key, digests);
    return digests;
}

QList<QMap<QString, QString>> CDigestReader::readAll(const QStringList &uuids, CDigestCache *cache)
{
    QList<QMap<QString, QString>> out(uuids.size());
    if (cache) {
        // Clients no longer listed leave the cache: it never holds more than the list.
        QStringList paths;
        paths.reserve(uuids.size());
        for (const QString &uuid : uuids)
            paths.append(filePath(uuid));
        cache->retain(paths);
    }
    if (uuids.isEmpty())
        return out;
    const int workers = std::max(1, std::min<int>(QThread::idealThreadCount(), int(uuids.size())));
    QAtomicInt next(0);
    QMap<QString, QString> *results = out.data(); // detached once here; each worker writes its own entries
    const auto work = [&]() {
        for (int i = next.fetchAndAddRelaxed(1); i < uuids.size(); i = next.fetchAndAddRelaxed(1))
            results[i] = read(uuids.at(i), cache);
    };
    // Threads of our own, not a pool: a pool never tells of a thread the system could not start,
    // and would wait for its share for ever. One that does not start is left out; this thread
    // works too, so every file is read whatever starts.
    std::vector<std::unique_ptr<QThread>> helpers;
    for (int w = 1; w < workers; ++w) {
        std::unique_ptr<QThread> helper(QThread::create(work));
        helper->start();
        if (helper->isRunning() || helper->isFinished())
            helpers.push_back(std::move(helper));
    }
    work();
    for (const auto &helper : helpers)
        helper->wait();
    return out;
}
