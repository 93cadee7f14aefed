/*
 * Holds the library's single COM module object, which counts outstanding locks, hands out one
 * lazily created class factory per class in its object table, and writes or removes its registry
 * entries. Registration runs under the system default locale: the module script first, then each
 * class's own script, then the type library, all pointing at the library file's absolute path.
 * Unregistration removes the classes, then the type library, then the module script, stopping at
 * the first failure.
 */
#include "cinquixmodule.h"

#include "cdevice.h"
#include "cinquixclassfactory.h"
#include "inquix_i.h"
#include "inquixresources.h"
#include "utf8text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// Its function inquixModule also serves as the address dladdr uses to find this library's file.
CInquixModule g_inquixModule;

// Locale switch for the length of a registration: scripts and the type library are written under
// the system default locale, and the caller's thread gets its own back whatever happens.
class CLocaleSwitch
{
public:
    CLocaleSwitch()
        : m_saved(GetThreadLocale())
    {
        SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    }
    ~CLocaleSwitch() { SetThreadLocale(m_saved); }
    CLocaleSwitch(const CLocaleSwitch &) = delete;
    CLocaleSwitch &operator=(const CLocaleSwitch &) = delete;

private:
    LCID m_saved;
};

} // namespace

CInquixModule &inquixModule()
{
    return g_inquixModule;
}

// The table has one entry, whose factory stays null until getClassObject first asks for it.
CInquixModule::CInquixModule()
    : m_lockCount(0)
    , m_objectTable {{&CLSID_Device, &CDevice::UpdateRegistry, &CDevice::createInstance, nullptr}}
{ }

CInquixModule::~CInquixModule()
{
    // Drops the reference the table holds on each factory getClassObject created; entries never
    // asked for are skipped.
    for (CObjectEntry &entry : m_objectTable) {
        if (entry.factory)
            entry.factory->Release();
        entry.factory = nullptr;
    }
}

LONG CInquixModule::lock()
{
    return ++m_lockCount;
}

LONG CInquixModule::unlock()
{
    return --m_lockCount;
}

LONG CInquixModule::lockCount() const
{
    return m_lockCount;
}

void CInquixModule::addAppIdReplacement(std::vector<COMREGREPLACEMENT> &replacements)
{
    replacements.push_back({u"APPID", kInquixAppId});
}

HRESULT CInquixModule::canUnloadNow() const
{
    // S_FALSE while any lock is held, so the library stays loaded.
    return lockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT CInquixModule::getClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (CObjectEntry &entry : m_objectTable) {
        if (!IsEqualCLSID(rclsid, *entry.clsid))
            continue;
        IClassFactory *factory;
        {
            // Two first requests at once would otherwise each create a factory and one would leak;
            // the table keeps one reference and QueryInterface adds the caller's.
            std::lock_guard<std::mutex> guard(m_factoryMutex);
            if (!entry.factory)
                entry.factory = new CInquixClassFactory(entry.createInstance);
            factory = entry.factory;
        }
        return factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

std::u16string CInquixModule::modulePath()
{
    Dl_info info;
    // An empty result means the file could not be found or resolved; callers turn it into
    // E_UNEXPECTED.
    if (!dladdr(reinterpret_cast<void *>(&inquixModule), &info) || !info.dli_fname)
        return std::u16string();
    // The loader keeps the name it was given, which may be relative to the caller's directory.
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return std::u16string();
    return utf8ToUtf16(resolved, std::strlen(resolved));
}

HRESULT CInquixModule::updateRegistryFromResource(int resourceId, bool bRegister)
{
    const char *script = inquixRegistryScript(resourceId);
    if (!script)
        return E_INVALIDARG;
    const std::u16string path = modulePath();
    if (path.empty())
        return E_UNEXPECTED;
    std::vector<COMREGREPLACEMENT> replacements;
    // The replacement points into path, which outlives the ComRegistrarUpdate call that reads it.
    replacements.push_back({u"MODULE", path.c_str()});
    addAppIdReplacement(replacements);
    return ComRegistrarUpdate(script, bRegister ? COM_TRUE : COM_FALSE, replacements.data(), int(replacements.size()));
}

HRESULT CInquixModule::registerServer()
{
    CLocaleSwitch locale;
    HRESULT hr = updateRegistryFromResource(IDR_INQUIX, true);
    // A failure stops the loop, leaving whatever was already written in place.
    for (CObjectEntry &entry : m_objectTable) {
        if (FAILED(hr))
            break;
        hr = entry.updateRegistry(true);
    }
    if (SUCCEEDED(hr)) {
        const std::u16string path = modulePath();
        hr = path.empty() ? E_UNEXPECTED : ComRegisterTypeLib(&inquixTypeLibInfo(), path.c_str());
    }
    // Folds success codes such as S_FALSE into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CInquixModule::unregisterServer()
{
    CLocaleSwitch locale;
    HRESULT hr = S_OK;
    // Reverse of registerServer, so the module script that the class entries were added beside
    // goes last.
    for (CObjectEntry &entry : m_objectTable) {
        hr = entry.updateRegistry(false);
        if (FAILED(hr))
            break;
    }
    if (SUCCEEDED(hr)) {
        const COMTYPELIBINFO &lib = inquixTypeLibInfo();
        hr = UnRegisterTypeLib(lib.libid, lib.majorVersion, lib.minorVersion, lib.lcid, SYS_WIN32);
        // Nothing of the type library left (removed by hand, or never written): nothing to remove,
        // and the rest of a partial registration must still go.
        if (hr == TYPE_E_REGISTRYACCESS)
            hr = S_OK;
    }
    if (SUCCEEDED(hr))
        hr = updateRegistryFromResource(IDR_INQUIX, false);
    return FAILED(hr) ? hr : S_OK;
}
