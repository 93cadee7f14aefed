// The Inquix module: the class factory handed out by DllGetClassObject, the lock count behind
// DllCanUnloadNow, and registration and removal in the class registry.

#include "cclassregistry.h"
#include "cinquixharness.h"
#include "ctestenvironment.h"
#include "inquix_i.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <vector>

namespace {

const QString kClassKey = QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}");
const QString kAppIdKey = QStringLiteral("AppID\\{91625F50-D5D6-4251-AF2D-AC409146225D}");
const QString kTypeLibKey = QStringLiteral("TypeLib\\{F15C2301-7507-4C15-A2F5-777F134E92A9}");
const QString kInterfaceKey = QStringLiteral("Interface\\{28211449-F0EF-4A6A-906F-CCAA1A10DA56}");

// Signature of DllGetClassObject, called directly rather than through the harness so that its out
// parameter can be checked.
typedef HRESULT (*GetClassObjectFunction)(REFCLSID, REFIID, void **);

// Dumps the whole class registry as JSON, so two registrations can be compared; the marker text
// makes a failed load show in the comparison output.
QByteArray registryJson()
{
    CRegistryTree tree;
    if (CClassRegistry().load(&tree) != CClassRegistry::Ok)
        return QByteArray("unreadable");
    return tree.toJson();
}

} // namespace

class TestInquixModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void otherClassNotAvailable_data();
    void otherClassNotAvailable();
    void classFactory();
    void classFactoryOnceAcrossThreads();
    void canUnloadNow();
    void canUnloadNowThroughActivation();
    void registerWritesKeys_data();
    void registerWritesKeys();
    void registerTwiceOneSetOfKeys();
    void removalLeavesSharedKeys();
    void partialRegistrationRemoved_data();
    void partialRegistrationRemoved();
    void localeRestored();
    void localeRestoredOnFailure();

    void cleanupTestCase();

private:
    // Gives the test its own scratch directory; localeRestoredOnFailure places a file in it.
    CTestEnvironment m_env;
    // Library handle opened once for the whole run. The module's cached factory and lock count
    // therefore carry over from test to test, so each test must leave DllCanUnloadNow at S_OK.
    void *m_inquix = nullptr;
    GetClassObjectFunction m_getClassObject = nullptr;
};

// COM is entered once as apartment-threaded, and every entry point is looked up before any test
// relies on it.
void TestInquixModule::initTestCase()
{
    QVERIFY(m_env.isValid());
    QCOMPARE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    m_inquix = CInquixHarness::openLibrary(CInquixHarness::inquixPath());
    QVERIFY(m_inquix);
    m_getClassObject = reinterpret_cast<GetClassObjectFunction>(dlsym(m_inquix, "DllGetClassObject"));
    QVERIFY(m_getClassObject);
    QVERIFY(dlsym(m_inquix, "DllCanUnloadNow"));
    QVERIFY(dlsym(m_inquix, "DllRegisterServer"));
    QVERIFY(dlsym(m_inquix, "DllUnregisterServer"));
    // Nothing but the entry points is visible.
    QVERIFY(!dlsym(m_inquix, "_Z12inquixModulev"));
}

// Each test starts with no registry file, so registrations and snapshots see only what that test
// writes.
void TestInquixModule::init()
{
    QFile::remove(CClassRegistry::defaultFilePath());
}

// Balances the CoInitializeEx of initTestCase.
void TestInquixModule::cleanupTestCase()
{
    CoUninitialize();
}

// GUIDs that are not the Device class: the null GUID, another class's, the module's own interface
// and type library identifiers, and the Device CLSID with its last digit changed from 4 to 5.
void TestInquixModule::otherClassNotAvailable_data()
{
    QTest::addColumn<QString>("clsid");
    QTest::newRow("null") << "{00000000-0000-0000-0000-000000000000}";
    QTest::newRow("locator") << "{CB8555CC-9128-11D1-AD9B-00C04FD8FDFF}";
    QTest::newRow("interface identifier") << "{28211449-F0EF-4A6A-906F-CCAA1A10DA56}";
    QTest::newRow("library identifier") << "{F15C2301-7507-4C15-A2F5-777F134E92A9}";
    QTest::newRow("one bit off") << "{D1CA6332-0E8E-41E3-853C-703C03EA05A5}";
}

void TestInquixModule::otherClassNotAvailable()
{
    QFETCH(QString, clsid);
    CLSID other;
    QCOMPARE(CLSIDFromString(reinterpret_cast<LPCOLESTR>(clsid.utf16()), &other), S_OK);
    // A non-null sentinel, so the test sees the failing call clear the out parameter.
    void *out = reinterpret_cast<void *>(1);
    QCOMPARE(m_getClassObject(other, IID_IClassFactory, &out), HRESULT(CLASS_E_CLASSNOTAVAILABLE));
    QCOMPARE(out, nullptr);
    // S_OK shows that a refused request left no reference or lock behind.
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_OK);
}

void TestInquixModule::classFactory()
{
    // A null out pointer is refused with E_POINTER; asking the class object for IDispatch is
    // refused and nulls the output.
    QCOMPARE(m_getClassObject(CLSID_Device, IID_IClassFactory, nullptr), HRESULT(E_POINTER));
    void *out = reinterpret_cast<void *>(1);
    QCOMPARE(m_getClassObject(CLSID_Device, IID_IDispatch, &out), HRESULT(E_NOINTERFACE));
    QCOMPARE(out, nullptr);

    IClassFactory *first = nullptr;
    IClassFactory *second = nullptr;
    QCOMPARE(m_getClassObject(CLSID_Device, IID_IClassFactory, reinterpret_cast<void **>(&first)), S_OK);
    // IUnknown and IClassFactory both return the cached factory, and each successful call adds a
    // reference; after releasing second, first stays valid.
    QCOMPARE(m_getClassObject(CLSID_Device, IID_IUnknown, reinterpret_cast<void **>(&second)), S_OK);
    QCOMPARE(first, second); // made once, kept by the module
    second->Release();

    IDevice *device = nullptr;
    QCOMPARE(first->CreateInstance(nullptr, IID_IDevice, reinterpret_cast<void **>(&device)), S_OK);
    QVERIFY(device);
    IDevice *other = nullptr;
    QCOMPARE(first->CreateInstance(nullptr, IID_IDevice, reinterpret_cast<void **>(&other)), S_OK);
    QVERIFY(other != device); // a new object per request
    other->Release();
    device->Release();
    // The sentinel is set again, so the clearing is checked for CreateInstance too.
    out = reinterpret_cast<void *>(1);
    QCOMPARE(first->CreateInstance(nullptr, IID_IClassFactory, &out), HRESULT(E_NOINTERFACE));
    QCOMPARE(out, nullptr);
    first->Release();
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_OK);
}

void TestInquixModule::classFactoryOnceAcrossThreads()
{
    // Threads asking at the same moment all get the one factory, and every reference counts.
    const int count = 8;
    std::vector<IClassFactory *> factories(count, nullptr);
    // Spin barrier: each thread counts itself in and busy-waits until all eight have started, so
    // the DllGetClassObject calls overlap as closely as the scheduler allows.
    std::atomic<int> ready(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < count) { }
            // The result is not checked here; a failed call leaves a null entry, which the
            // comparisons below catch.
            m_getClassObject(CLSID_Device, IID_IClassFactory, reinterpret_cast<void **>(&factories[size_t(i)]));
        });
    for (std::thread &t : threads)
        t.join();
    for (IClassFactory *f : factories)
        QCOMPARE(f, factories[0]);
    QVERIFY(factories[0]);
    // Eight references are held, so the module must refuse to unload before each release and allow
    // it only after the eighth; this proves every thread's reference was counted.
    for (int i = 0; i < count; ++i) {
        QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_FALSE);
        factories[size_t(i)]->Release();
    }
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_OK);
}

// Three things keep the module loaded: a held factory, a live object and a server lock. Each is
// checked alone.
void TestInquixModule::canUnloadNow()
{
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_OK);
    IClassFactory *factory = nullptr;
    QCOMPARE(m_getClassObject(CLSID_Device, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_FALSE); // a held factory
    IDevice *device = nullptr;
    QCOMPARE(factory->CreateInstance(nullptr, IID_IDevice, reinterpret_cast<void **>(&device)), S_OK);
    factory->Release();
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_FALSE); // a live object
    // An AddRef/Release pair must not bring the object's count to zero early.
    device->AddRef();
    device->Release();
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_FALSE);
    device->Release();
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_OK);

    QCOMPARE(m_getClassObject(CLSID_Device, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
    // The lock outlives the factory's last reference. It is undone through a fresh factory, which
    // shows that the lock count belongs to the module, not to one factory object.
    QCOMPARE(factory->LockServer(COM_TRUE), S_OK);
    factory->Release();
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_FALSE); // a server lock
    QCOMPARE(m_getClassObject(CLSID_Device, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
    QCOMPARE(factory->LockServer(COM_FALSE), S_OK);
    factory->Release();
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_OK);
}

void TestInquixModule::canUnloadNowThroughActivation()
{
    // Registration comes first so that CoCreateInstance can find the in-process server through the
    // registry.
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllRegisterServer"), S_OK);
    IDispatch *dispatch = nullptr;
    QCOMPARE(CoCreateInstance(
                 CLSID_Device, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void **>(&dispatch)),
        S_OK);
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_FALSE);
    // The activated object holds the only reference, and the final S_OK shows that activation kept
    // no factory reference either.
    QCOMPARE(dispatch->Release(), ULONG(0));
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllCanUnloadNow"), S_OK);
}

void TestInquixModule::registerWritesKeys_data()
{
    // The expected server path is canonical, so InprocServer32 and the type library path must hold
    // the resolved file, not a link.
    const QString module = QFileInfo(CInquixHarness::inquixPath()).canonicalFilePath();
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    // An empty name means the key's default value; the name "#key" marks a row where only the
    // key's existence is checked.
    QTest::newRow("AppID") << kAppIdKey << QString() << "Inquix";
    QTest::newRow("AppID of the DLL") << "AppID\\Inquix.DLL"
                                      << "AppID"
                                      << "{91625F50-D5D6-4251-AF2D-AC409146225D}";
    QTest::newRow("ProgID") << "Inquix.Device.1" << QString() << "Device Class";
    QTest::newRow("ProgID class") << "Inquix.Device.1\\CLSID" << QString() << "{D1CA6332-0E8E-41E3-853C-703C03EA05A4}";
    QTest::newRow("independent ProgID") << "Inquix.Device" << QString() << "Device Class";
    QTest::newRow("independent ProgID class")
        << "Inquix.Device\\CLSID" << QString() << "{D1CA6332-0E8E-41E3-853C-703C03EA05A4}";
    QTest::newRow("CurVer") << "Inquix.Device\\CurVer" << QString() << "Inquix.Device.1";
    QTest::newRow("class") << kClassKey << QString() << "Device Class";
    QTest::newRow("class ProgID") << kClassKey + "\\ProgID" << QString() << "Inquix.Device.1";
    QTest::newRow("class independent ProgID")
        << kClassKey + "\\VersionIndependentProgID" << QString() << "Inquix.Device";
    QTest::newRow("Programmable") << kClassKey + "\\Programmable"
                                  << "#key" << QString();
    QTest::newRow("InprocServer32") << kClassKey + "\\InprocServer32" << QString() << module;
    QTest::newRow("ThreadingModel") << kClassKey + "\\InprocServer32"
                                    << "ThreadingModel"
                                    << "Apartment";
    QTest::newRow("class AppID") << kClassKey << "AppID"
                                 << "{91625F50-D5D6-4251-AF2D-AC409146225D}";
    QTest::newRow("class TypeLib") << kClassKey + "\\TypeLib" << QString() << "{F15C2301-7507-4C15-A2F5-777F134E92A9}";
    QTest::newRow("type library") << kTypeLibKey + "\\1.0"
                                  << "Name"
                                  << "InquixLib";
    QTest::newRow("type library path") << kTypeLibKey + "\\1.0\\409\\win64" << QString() << module;
    QTest::newRow("interface") << kInterfaceKey << QString() << "IDevice";
}

void TestInquixModule::registerWritesKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(QString, value);
    // Every row registers anew; since init removed the registry file, each row sees exactly one
    // registration.
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllRegisterServer"), S_OK);
    CClassRegistry registry;
    QVERIFY2(registry.keyExists(key), qPrintable(key));
    if (name != QLatin1String("#key"))
        QCOMPARE(registry.value(key, name), value);
}

void TestInquixModule::registerTwiceOneSetOfKeys()
{
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllRegisterServer"), S_OK);
    const QByteArray once = registryJson();
    CClassRegistry registry;
    // Leftovers of an older registration below the class key go; the rest is overwritten.
    QVERIFY(registry.setValue(kClassKey + "\\LocalServer32", QString(), QStringLiteral("/old/server")));
    QVERIFY(registry.setValue(kClassKey, QStringLiteral("Stale"), QStringLiteral("x")));
    QVERIFY(registry.setValue(QStringLiteral("Inquix.Device.1\\CLSID"), QString(), QStringLiteral("{wrong}")));
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllRegisterServer"), S_OK);
    QCOMPARE(registryJson(), once);
    // Five subkeys: ProgID, VersionIndependentProgID, Programmable, InprocServer32 and TypeLib;
    // LocalServer32 must be gone.
    QCOMPARE(registry.subKeys(kClassKey).size(), 5);
    // The version-independent ProgID holds only CLSID and CurVer.
    QCOMPARE(registry.subKeys(QStringLiteral("Inquix.Device")).size(), 2);
}

void TestInquixModule::removalLeavesSharedKeys()
{
    CClassRegistry registry;
    // Another server's entries beside ours.
    QVERIFY(registry.setValue(
        QStringLiteral("CLSID\\{11111111-2222-3333-4444-555555555555}"), QString(), QStringLiteral("Other")));
    QVERIFY(registry.setValue(QStringLiteral("AppID\\Other.DLL"), QStringLiteral("AppID"), QStringLiteral("{x}")));
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllRegisterServer"), S_OK);
    QVERIFY(registry.keyExists(kClassKey));
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllUnregisterServer"), S_OK);

    // The parent AppID and CLSID keys and the other server's entries stay, while each key of this
    // module goes.
    QVERIFY(registry.keyExists(QStringLiteral("AppID")));
    QVERIFY(registry.keyExists(QStringLiteral("CLSID")));
    QVERIFY(registry.keyExists(QStringLiteral("CLSID\\{11111111-2222-3333-4444-555555555555}")));
    QVERIFY(registry.keyExists(QStringLiteral("AppID\\Other.DLL")));
    for (const QString &gone : {kClassKey, kAppIdKey, QStringLiteral("AppID\\Inquix.DLL"),
             QStringLiteral("Inquix.Device.1"), QStringLiteral("Inquix.Device"), kTypeLibKey, kInterfaceKey})
        QVERIFY2(!registry.keyExists(gone), qPrintable(gone));
    // The class can no longer be found by its ProgID.
    CLSID clsid;
    // The lookup reads the same registry, so a ProgID left behind would let it succeed.
    QVERIFY(FAILED(CLSIDFromProgID(u"Inquix.Device.1", &clsid)));
}

void TestInquixModule::partialRegistrationRemoved_data()
{
    QTest::addColumn<QStringList>("removedByHand");
    QTest::newRow("type library") << QStringList {kTypeLibKey};
    QTest::newRow("type library and interface") << QStringList {kTypeLibKey, kInterfaceKey};
    QTest::newRow("interface") << QStringList {kInterfaceKey};
    QTest::newRow("class") << QStringList {kClassKey};
    QTest::newRow("ProgIDs") << QStringList {QStringLiteral("Inquix.Device.1"), QStringLiteral("Inquix.Device")};
    QTest::newRow("AppID") << QStringList {kAppIdKey, QStringLiteral("AppID\\Inquix.DLL")};
    QTest::newRow("all but the class") << QStringList {kTypeLibKey, kInterfaceKey, kAppIdKey,
        QStringLiteral("AppID\\Inquix.DLL"), QStringLiteral("Inquix.Device.1"), QStringLiteral("Inquix.Device")};
}

// A registration with some of its keys gone (removed by hand) is removed all the same: whatever of
// it is left goes, and the removal succeeds.
void TestInquixModule::partialRegistrationRemoved()
{
    QFETCH(QStringList, removedByHand);
    CClassRegistry registry;
    QVERIFY(registry.setValue(
        QStringLiteral("CLSID\\{11111111-2222-3333-4444-555555555555}"), QString(), QStringLiteral("Other")));
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllRegisterServer"), S_OK);
    for (const QString &key : removedByHand)
        QVERIFY2(registry.removeKey(key), qPrintable(key));
    QCOMPARE(CInquixHarness::callExport(m_inquix, "DllUnregisterServer"), S_OK);
    for (const QString &gone : {kClassKey, kAppIdKey, QStringLiteral("AppID\\Inquix.DLL"),
             QStringLiteral("Inquix.Device.1"), QStringLiteral("Inquix.Device"), kTypeLibKey, kInterfaceKey})
        QVERIFY2(!registry.keyExists(gone), qPrintable(gone));
    // The other server's class must survive removal in every row.
    QVERIFY(registry.keyExists(QStringLiteral("CLSID\\{11111111-2222-3333-4444-555555555555}")));
}

void TestInquixModule::localeRestored()
{
    const LCID saved = GetThreadLocale();
    QVERIFY(SetThreadLocale(0x411));
    const HRESULT registered = CInquixHarness::callExport(m_inquix, "DllRegisterServer");
    const LCID afterRegister = GetThreadLocale();
    const HRESULT removed = CInquixHarness::callExport(m_inquix, "DllUnregisterServer");
    const LCID afterRemove = GetThreadLocale();
    // The saved locale is restored before any check, because a failing QCOMPARE returns at once
    // and would leave the thread's locale changed.
    SetThreadLocale(saved);
    QCOMPARE(registered, S_OK);
    QCOMPARE(removed, S_OK);
    QCOMPARE(afterRegister, LCID(0x411));
    QCOMPARE(afterRemove, LCID(0x411));
}

void TestInquixModule::localeRestoredOnFailure()
{
    // A registry that cannot be written: its directory would have to lie below a plain file.
    const QString blocker = m_env.filePath(QStringLiteral("blocker"));
    QVERIFY(CTestEnvironment::writeFile(blocker, "not a directory"));
    const QByteArray savedRoot = qgetenv("BRAMIX_PLATFORM_ROOT");
    qputenv("BRAMIX_PLATFORM_ROOT", QFile::encodeName(blocker + QStringLiteral("/platform")));
    const LCID saved = GetThreadLocale();
    SetThreadLocale(0x411);
    const HRESULT registered = CInquixHarness::callExport(m_inquix, "DllRegisterServer");
    const LCID afterRegister = GetThreadLocale();
    const HRESULT removed = CInquixHarness::callExport(m_inquix, "DllUnregisterServer");
    const LCID afterRemove = GetThreadLocale();
    SetThreadLocale(saved);
    // The variable is restored before the checks, for the same reason as the locale.
    qputenv("BRAMIX_PLATFORM_ROOT", savedRoot);
    QVERIFY(FAILED(registered));
    QVERIFY(FAILED(removed));
    // Even when registration and removal fail, each must leave the thread locale as it found it.
    QCOMPARE(afterRegister, LCID(0x411));
    QCOMPARE(afterRemove, LCID(0x411));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestInquixModule)
#include "tst_inquixmodule.moc"
