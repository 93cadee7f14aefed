// Registration in the class registry: registry scripts and type libraries.

#include "cclassregistry.h"
#include "ccomtext.h"
#include "combase.h"
#include "cregistrarscript.h"

#include <QFileInfo>
#include <QMap>
#include <QtGlobal>

namespace {

// Automation marshalling of dual interfaces, what a type library registration names for each one.
const char kAutomationProxy[] = "{00020424-0000-0000-C000-000000000046}";

// Maps a registry status to an HRESULT. Abandoned counts as success, because it is what an update
// gets when its callback returns false (see UnRegisterTypeLib). Read and write failures get their
// registry codes, and any other value falls to E_FAIL.
HRESULT fromStatus(CClassRegistry::Status status)
{
    switch (status) {
    case CClassRegistry::Ok:
    case CClassRegistry::Abandoned:
        return S_OK;
    case CClassRegistry::ReadFailed:
        return REGDB_E_READREGDB;
    case CClassRegistry::WriteFailed:
        return REGDB_E_WRITEREGDB;
    }
    return E_FAIL;
}

// Both parts are hex with no padding, so major 1 and minor 10 give "1.a". Registration and removal
// build the key the same way, so they always agree.
QString versionText(WORD major, WORD minor)
{
    return QString::number(major, 16) + QLatin1Char('.') + QString::number(minor, 16);
}

// The registration change open in this thread (ComRegistryBegin to ComRegistryEnd).
thread_local CClassRegistry::Batch *t_registration = nullptr;

} // namespace

extern "C" {

HRESULT ComRegistryBegin()
{
    // Only one batch per thread: a second Begin before End fails with E_UNEXPECTED.
    if (t_registration)
        return E_UNEXPECTED;
    auto *batch = new CClassRegistry::Batch(CClassRegistry::defaultFilePath());
    const CClassRegistry::Status status = batch->status();
    // A batch that did not open cleanly is freed before it is stored, so t_registration stays null
    // and a later Begin can try again.
    if (status != CClassRegistry::Ok) {
        qWarning("ComRegistryBegin: %s", qPrintable(batch->errorString()));
        delete batch;
        return fromStatus(status);
    }
    t_registration = batch;
    return S_OK;
}

HRESULT ComRegistryEnd(BOOL commit)
{
    CClassRegistry::Batch *batch = t_registration;
    if (!batch)
        return E_UNEXPECTED;
    // The thread's slot is cleared before the commit, so a failed commit still leaves the thread
    // free to begin a new batch.
    t_registration = nullptr;
    HRESULT hr = S_OK;
    // Any nonzero BOOL counts as a commit, not only COM_TRUE.
    if (commit != COM_FALSE) {
        QString error;
        if (batch->commit(&error) != CClassRegistry::Ok) {
            qWarning("ComRegistryEnd: %s", qPrintable(error));
            hr = REGDB_E_WRITEREGDB;
        }
    }
    delete batch; // uncommitted: dropped, the file untouched
    return hr;
}

// Parses the script with the caller's replacement table, then applies it in one registry update,
// passing bRegister as the direction to apply. A script that does not parse writes nothing and
// yields DISP_E_EXCEPTION.
HRESULT ComRegistrarUpdate(
    const char *scriptUtf8, BOOL bRegister, const COMREGREPLACEMENT *replacements, int replacementCount)
{
    if (!scriptUtf8 || (replacementCount > 0 && !replacements))
        return E_INVALIDARG;
    QMap<QString, QString> table;
    // Entries with a null name are skipped. A repeated name keeps its last value, because
    // QMap::insert replaces.
    for (int i = 0; i < replacementCount; ++i)
        if (replacements[i].name)
            table.insert(CComText::fromOle(replacements[i].name), CComText::fromOle(replacements[i].value));
    CRegistrarScript script;
    QString error;
    if (!script.parse(QString::fromUtf8(scriptUtf8), table, &error)) {
        qWarning("ComRegistrarUpdate: invalid registry script: %s", qPrintable(error));
        return DISP_E_EXCEPTION;
    }
    const CClassRegistry::Status status = CClassRegistry().update(
        [&](CRegistryTree &tree) {
            script.apply(tree, bRegister != COM_FALSE);
            // Always true, so the update is kept even when the script changed nothing.
            return true;
        },
        &error);
    if (status != CClassRegistry::Ok)
        qWarning("ComRegistrarUpdate: %s", qPrintable(error));
    return fromStatus(status);
}

// Writes the library's version key and, only when iid is not IID_NULL, one interface key pointing
// back to the library. Any failure, whatever its status, is reported as TYPE_E_REGISTRYACCESS.
HRESULT ComRegisterTypeLib(const COMTYPELIBINFO *info, LPCOLESTR libraryPath)
{
    if (!info || !libraryPath || !*libraryPath)
        return E_INVALIDARG;
    const QString path = CComText::fromOle(libraryPath);
    const QString libid = CComText::guidText(info->libid);
    const QString iid = CComText::guidText(info->iid);
    const QString name = CComText::fromOle(info->name);
    const QString help = CComText::fromOle(info->helpString);
    const QString version = versionText(info->majorVersion, info->minorVersion);
    // For example "TypeLib\{libid}\1.0" for version 1.0.
    const QString versionKey = QStringLiteral("TypeLib\\%1\\%2").arg(libid, version);
    const QString helpDir = QFileInfo(path).absolutePath();
    // The pointer size of this build picks the platform subkey the library path is stored under.
    const QString platform = sizeof(void *) == 8 ? QStringLiteral("win64") : QStringLiteral("win32");
    QString error;
    const CClassRegistry::Status status = CClassRegistry().update(
        [&](CRegistryTree &tree) {
            // Removing the version key first drops whatever an earlier registration of the same
            // version left, such as the subkey of another locale.
            tree.removeKey(versionKey);
            tree.setValue(versionKey, QString(), help.isEmpty() ? name : help);
            tree.setValue(versionKey, QStringLiteral("Name"), name);
            tree.setValue(versionKey + QStringLiteral("\\FLAGS"), QString(), QStringLiteral("0"));
            tree.setValue(versionKey + QStringLiteral("\\HELPDIR"), QString(), helpDir);
            // The locale is in hex too: lcid 0x409 on a 64-bit build gives "...\409\win64".
            tree.setValue(
                versionKey + QLatin1Char('\\') + QString::number(info->lcid, 16) + QLatin1Char('\\') + platform,
                QString(), path);
            if (info->iid != IID_NULL) {
                const QString interfaceKey = QStringLiteral("Interface\\") + iid;
                // The interface key is also cleared first, so stale subkeys from an earlier
                // registration do not survive.
                tree.removeKey(interfaceKey);
                tree.setValue(interfaceKey, QString(), CComText::fromOle(info->interfaceName));
                tree.setValue(
                    interfaceKey + QStringLiteral("\\ProxyStubClsid"), QString(), QLatin1String(kAutomationProxy));
                tree.setValue(
                    interfaceKey + QStringLiteral("\\ProxyStubClsid32"), QString(), QLatin1String(kAutomationProxy));
                tree.setValue(interfaceKey + QStringLiteral("\\TypeLib"), QString(), libid);
                tree.setValue(interfaceKey + QStringLiteral("\\TypeLib"), QStringLiteral("Version"), version);
            }
            return true;
        },
        &error);
    if (status != CClassRegistry::Ok) {
        qWarning("ComRegisterTypeLib: %s", qPrintable(error));
        return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, int syskind)
{
    // One registration per library version is all that is ever made here, so the version is
    // removed whole, whichever locale and system kind the caller names.
    (void)lcid;
    (void)syskind;
    const QString libid = CComText::guidText(libID);
    const QString version = versionText(wVerMajor, wVerMinor);
    const QString libKey = QStringLiteral("TypeLib\\") + libid;
    const QString versionKey = libKey + QLatin1Char('\\') + version;
    bool removedAny = false;
    QString error;
    const CClassRegistry::Status status = CClassRegistry().update(
        [&](CRegistryTree &tree) {
            removedAny = tree.removeKey(versionKey);
            // The library's own key goes only once no version is left under it.
            if (tree.keyExists(libKey) && tree.subKeys(libKey).isEmpty())
                tree.removeKey(libKey);
            // The library's interfaces go too, also when its own key is gone already (removed by
            // hand, or a registration cut short): what is left of it is removed all the same.
            for (const QString &iid : tree.subKeys(QStringLiteral("Interface"))) {
                const QString typeLibKey = QStringLiteral("Interface\\%1\\TypeLib").arg(iid);
                QString owner;
                QString ownerVersion;
                // An interface is removed only when its TypeLib default value names this library
                // and its Version names this version, both compared ignoring case. Interfaces of
                // other versions stay.
                if (tree.value(typeLibKey, QString(), &owner) && owner.compare(libid, Qt::CaseInsensitive) == 0
                    && tree.value(typeLibKey, QStringLiteral("Version"), &ownerVersion)
                    && ownerVersion.compare(version, Qt::CaseInsensitive) == 0)
                    removedAny = tree.removeKey(QStringLiteral("Interface\\") + iid) || removedAny;
            }
            // False when nothing was found, which makes the status Abandoned. That case is handled
            // just below.
            return removedAny;
        },
        &error);
    if (status == CClassRegistry::Abandoned)
        return TYPE_E_REGISTRYACCESS; // nothing of it is registered
    if (status != CClassRegistry::Ok) {
        qWarning("UnRegisterTypeLib: %s", qPrintable(error));
        return fromStatus(status);
    }
    return S_OK;
}

} // extern "C"
