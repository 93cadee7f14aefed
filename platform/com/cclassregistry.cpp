/*
 * Keeps the class registry in one JSON file and makes every change a locked reload-modify-write. A
 * Batch publishes itself through a thread-local pointer; while it is active, load and update on
 * the same path work on the batch's in-memory tree instead of the file, and commit writes that
 * tree once and drops the lock. Without a batch, update locks the file, removes temporaries left
 * by a dead writer, reloads, applies the change and writes atomically. Every read helper loads the
 * whole file on each call.
 */
#include "cclassregistry.h"

#include "catomicfile.h"
#include "cfileguard.h"
#include "cplatformstate.h"
#include "creplacedfile.h"

#include <QFile>

namespace {

// The batch of this thread, if one is active.
thread_local CClassRegistry::Batch *t_batch = nullptr;

} // namespace

CClassRegistry::Batch::Batch(const QString &filePath)
    : m_filePath(filePath)
    , m_guard(nullptr)
    , m_status(WriteFailed)
    , m_active(false)
{
    // Checked before locking so a thread holds one batch; m_status stays WriteFailed, which commit
    // then reports along with this message.
    if (t_batch) {
        m_error = QStringLiteral("a change of the class registry is already open in this thread");
        return;
    }
    CFileGuard *guard = new CFileGuard(m_filePath);
    if (!guard->isLocked()) {
        delete guard;
        m_error = QStringLiteral("cannot lock %1").arg(m_filePath);
        return;
    }
    // Every replacement of the file is made under its lock: a temporary found while it is held was
    // left by a writer that died mid-write.
    CAtomicFile::removeTemporariesOf(m_filePath);
    // t_batch is null here, so this load reads the file itself under the lock just taken.
    m_status = CClassRegistry(m_filePath).load(&m_tree, &m_error);
    // On a failed load the lock is released at once and the batch stays inactive, keeping
    // ReadFailed as its status.
    if (m_status != Ok) {
        delete guard;
        return;
    }
    m_guard = guard;
    m_active = true;
    t_batch = this;
}

CClassRegistry::Batch::~Batch()
{
    // Only an active batch owns t_batch; an inactive one, such as one refused because another was
    // open, must not clear the other's pointer.
    if (m_active)
        t_batch = nullptr;
    // After commit m_guard is null and this deletes nothing; otherwise it releases the lock and
    // the uncommitted copy is dropped.
    delete static_cast<CFileGuard *>(m_guard);
}

CClassRegistry::Status CClassRegistry::Batch::commit(QString *error)
{
    if (!m_active) {
        if (error)
            *error = m_error;
        // An inactive batch never answers Ok: an already committed one (status Ok) gives
        // WriteFailed, a failed one its own status.
        return m_status == Ok ? WriteFailed : m_status;
    }
    m_active = false;
    // Cleared before writing, so the thread's later loads go to the file whether or not the write
    // succeeds.
    t_batch = nullptr;
    const bool written = CAtomicFile::write(m_filePath, m_tree.toJson(), error);
    delete static_cast<CFileGuard *>(m_guard);
    m_guard = nullptr;
    return written ? Ok : WriteFailed;
}

CClassRegistry::CClassRegistry()
    : m_filePath(defaultFilePath())
{ }

CClassRegistry::CClassRegistry(const QString &filePath)
    : m_filePath(filePath)
{ }

QString CClassRegistry::defaultFilePath()
{
    return CPlatformState::filePath(QStringLiteral("classregistry.json"));
}

CClassRegistry::Status CClassRegistry::load(CRegistryTree *tree, QString *error) const
{
    // Exact path match: reads of any other file in this thread still go to disk.
    if (t_batch && t_batch->m_filePath == m_filePath) {
        *tree = t_batch->m_tree; // this thread's change in progress
        return Ok;
    }
    *tree = CRegistryTree();
    // The registry is replaced by rename: only an open that finds no file means an empty registry.
    QFile file;
    int why = 0;
    switch (CReplacedFile::open(file, m_filePath, &why)) {
    case CReplacedFile::Opened:
        break;
    case CReplacedFile::Missing:
        return Ok;
    case CReplacedFile::Failed:
        if (error)
            *error = QStringLiteral("%1: %2").arg(m_filePath, qt_error_string(why));
        return ReadFailed;
    }
    const QByteArray data = file.readAll();
    QString invalid;
    if (!tree->fromJson(data, &invalid)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(m_filePath, invalid);
        return ReadFailed;
    }
    return Ok;
}

CClassRegistry::Status CClassRegistry::update(const std::function<bool(CRegistryTree &)> &change, QString *error)
{
    if (t_batch && t_batch->m_filePath == m_filePath) {
        // Written with the whole batch; a change that gives up leaves the batch's copy as it was.
        CRegistryTree tree = t_batch->m_tree;
        if (!change(tree))
            return Abandoned;
        t_batch->m_tree = tree;
        return Ok;
    }
    CFileGuard guard(m_filePath);
    if (!guard.isLocked()) {
        if (error)
            *error = QStringLiteral("cannot lock %1").arg(m_filePath);
        return WriteFailed;
    }
    CAtomicFile::removeTemporariesOf(m_filePath);
    CRegistryTree tree;
    // No batch covers this path (checked above), so this reads the file under the lock held here;
    // any failure returns before writing.
    const Status loaded = load(&tree, error);
    if (loaded != Ok)
        return loaded;
    if (!change(tree))
        return Abandoned;
    if (!CAtomicFile::write(m_filePath, tree.toJson(), error))
        return WriteFailed;
    return Ok;
}

bool CClassRegistry::keyExists(const QString &path) const
{
    CRegistryTree tree;
    return load(&tree) == Ok && tree.keyExists(path);
}

QString CClassRegistry::value(const QString &path, const QString &name) const
{
    CRegistryTree tree;
    QString data;
    if (load(&tree) != Ok || !tree.value(path, name, &data))
        return QString();
    if (data.isNull())
        data = QLatin1String(""); // found but empty stays distinguishable from missing
    return data;
}

bool CClassRegistry::hasValue(const QString &path, const QString &name) const
{
    CRegistryTree tree;
    return load(&tree) == Ok && tree.value(path, name, nullptr);
}

QStringList CClassRegistry::subKeys(const QString &path) const
{
    CRegistryTree tree;
    // A failed load leaves the tree empty, so an unreadable registry lists nothing, the same as a
    // missing key.
    load(&tree);
    return tree.subKeys(path);
}

QStringList CClassRegistry::valueNames(const QString &path) const
{
    CRegistryTree tree;
    load(&tree);
    return tree.valueNames(path);
}

bool CClassRegistry::createKey(const QString &path)
{
    // Abandoned, lock and write failures all collapse to false, and no error text reaches the
    // caller.
    return update([&](CRegistryTree &t) { return t.createKey(path); }) == Ok;
}

bool CClassRegistry::setValue(const QString &path, const QString &name, const QString &data)
{
    return update([&](CRegistryTree &t) { return t.setValue(path, name, data); }) == Ok;
}

bool CClassRegistry::removeKey(const QString &path)
{
    return update([&](CRegistryTree &t) { return t.removeKey(path); }) == Ok;
}

bool CClassRegistry::removeValue(const QString &path, const QString &name)
{
    return update([&](CRegistryTree &t) { return t.removeValue(path, name); }) == Ok;
}
