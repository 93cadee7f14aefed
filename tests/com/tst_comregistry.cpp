/*
 * Tests a file-backed class registry and the COM registration functions built on it. It covers
 * CRegistryTree as an in-memory key tree with case-insensitive names, CClassRegistry as that tree
 * stored in a JSON file, ComRegistrarUpdate scripts, type library registration, and the
 * REGSVR_PATH tool run as a child process. Each test gets its own CTestEnvironment from init,
 * which cleanup destroys again. Results are checked by flattening the whole registry with dump
 * into sorted "key" and "key|name=data" lines, so one comparison proves both what was added and
 * that nothing else is left. Several tests start child processes against the same file to check
 * that concurrent writers lose nothing and that readers only see whole registrations.
 */
#include "cclassregistry.h"
#include "combase.h"
#include "ctestenvironment.h"
#include "ctestprocess.h"
#include "testcomserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Every key as "path" and every value as "path|name=data" ("@" for the default value), sorted.
QStringList dump(const CRegistryTree &tree, const QString &path = QString())
{
    QStringList lines;
    // Values of a key come before its subkeys. Each value becomes one line, and the empty name of
    // the default value is shown as "@".
    for (const QString &name : tree.valueNames(path)) {
        QString data;
        // The returned flag is not checked here, because every name comes from valueNames of the
        // same key.
        tree.value(path, name, &data);
        lines << path + QLatin1Char('|') + (name.isEmpty() ? QStringLiteral("@") : name) + QLatin1Char('=') + data;
    }
    for (const QString &sub : tree.subKeys(path)) {
        // Children of the root carry no leading separator. For example, "CLSID" under the root
        // gives "CLSID", and "{X}" below it gives "CLSID\{X}".
        const QString child = path.isEmpty() ? sub : path + QLatin1Char('\\') + sub;
        // The key line is emitted even when the key has no values, so empty keys such as "A\Empty"
        // still show up in comparisons.
        lines << child << dump(tree, child);
    }
    // Only the outermost call sorts, once, so the result does not depend on how the tree orders
    // its keys. With case-insensitive order '\' sorts before '|', so
    // "CLSID\{D1…}\VersionIndependentProgID" comes before "CLSID\{D1…}|@=Device Class" in
    // kRegistered.
    if (path.isEmpty())
        lines.sort(Qt::CaseInsensitive);
    return lines;
}

// Reads the default registry file through a fresh CClassRegistry.
QStringList dumpRegistry()
{
    CRegistryTree tree;
    // Any load status other than Ok yields the single line "<unreadable>". A comparison then fails
    // visibly instead of matching an empty registry.
    if (CClassRegistry().load(&tree) != CClassRegistry::Ok)
        return {QStringLiteral("<unreadable>")};
    return dump(tree);
}

// Calls ComRegistrarUpdate with the given script and a replacement table built from name/value
// pairs.
HRESULT run(const char *script, bool doRegister, const QList<QPair<QString, QString>> &replacements = {})
{
    // The UTF-16 copies must outlive the call, because the table holds only pointers into them.
    std::vector<std::u16string> storage;
    for (const auto &r : replacements) {
        storage.push_back(r.first.toStdU16String());
        storage.push_back(r.second.toStdU16String());
    }
    // The table is filled only after storage has stopped growing, since a push_back into storage
    // may reallocate and move short strings, which would leave earlier c_str pointers dangling.
    // Pair i is taken from storage[2i] and storage[2i+1].
    std::vector<COMREGREPLACEMENT> table;
    for (size_t i = 0; i < storage.size(); i += 2)
        table.push_back({storage[i].c_str(), storage[i + 1].c_str()});
    // With no replacements the count is 0.
    return ComRegistrarUpdate(script, doRegister ? COM_TRUE : COM_FALSE, table.data(), int(table.size()));
}

// Registers an AppID key named by the %APPID% replacement and an "Inquix.DLL" key pointing back at
// it. NoRemove keeps the shared AppID key when the script is run for removal.
const char kAppIdScript[] = R"(HKCR
{
	NoRemove AppID
	{
		'%APPID%' = s 'Inquix'
		'Inquix.DLL'
		{
			val AppID = s '%APPID%'
		}
	}
}
)";

// Registers two ProgIDs and the class key. ForceRemove on the class key makes a new registration
// drop anything left below it first, as registerTwiceOneSet checks with a stale LocalServer32.
const char kClassScript[] = R"(HKCR
{
	Inquix.Device.1 = s 'Device Class'
	{
		CLSID = s '{D1CA6332-0E8E-41E3-853C-703C03EA05A4}'
	}
	Inquix.Device = s 'Device Class'
	{
		CLSID = s '{D1CA6332-0E8E-41E3-853C-703C03EA05A4}'
		CurVer = s 'Inquix.Device.1'
	}
	NoRemove CLSID
	{
		ForceRemove {D1CA6332-0E8E-41E3-853C-703C03EA05A4} = s 'Device Class'
		{
			ProgID = s 'Inquix.Device.1'
			VersionIndependentProgID = s 'Inquix.Device'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			val AppID = s '%APPID%'
			'TypeLib' = s '{F15C2301-7507-4C15-A2F5-777F134E92A9}'
		}
	}
}
)";

// Names are given without the percent signs that surround them in scripts, so "%MODULE%" in a
// script is replaced by the library path.
const QList<QPair<QString, QString>> kReplacements
    = {{QStringLiteral("MODULE"), QStringLiteral("/opt/bramix/libInquix.so")},
        {QStringLiteral("APPID"), QStringLiteral("{91625F50-D5D6-4251-AF2D-AC409146225D}")}};

// The full dump expected after both scripts have been registered. It is written in readable order
// and passed through sorted before any comparison.
const QStringList kRegistered = {
    QStringLiteral("AppID"),
    QStringLiteral("AppID\\{91625F50-D5D6-4251-AF2D-AC409146225D}"),
    QStringLiteral("AppID\\{91625F50-D5D6-4251-AF2D-AC409146225D}|@=Inquix"),
    QStringLiteral("AppID\\Inquix.DLL"),
    QStringLiteral("AppID\\Inquix.DLL|AppID={91625F50-D5D6-4251-AF2D-AC409146225D}"),
    QStringLiteral("CLSID"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\InprocServer32"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\InprocServer32|@=/opt/bramix/libInquix.so"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\InprocServer32|ThreadingModel=Apartment"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\ProgID"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\ProgID|@=Inquix.Device.1"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\Programmable"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\TypeLib"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\TypeLib|@={F15C2301-7507-4C15-A2F5-777F134E92A9}"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\VersionIndependentProgID"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\VersionIndependentProgID|@=Inquix.Device"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}|@=Device Class"),
    QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}|AppID={91625F50-D5D6-4251-AF2D-AC409146225D}"),
    QStringLiteral("Inquix.Device"),
    QStringLiteral("Inquix.Device.1"),
    QStringLiteral("Inquix.Device.1\\CLSID"),
    QStringLiteral("Inquix.Device.1\\CLSID|@={D1CA6332-0E8E-41E3-853C-703C03EA05A4}"),
    QStringLiteral("Inquix.Device.1|@=Device Class"),
    QStringLiteral("Inquix.Device\\CLSID"),
    QStringLiteral("Inquix.Device\\CLSID|@={D1CA6332-0E8E-41E3-853C-703C03EA05A4}"),
    QStringLiteral("Inquix.Device\\CurVer"),
    QStringLiteral("Inquix.Device\\CurVer|@=Inquix.Device.1"),
    QStringLiteral("Inquix.Device|@=Device Class"),
};

// Uses the same case-insensitive order as dump applies at the root, so both sides compare line by
// line.
QStringList sorted(QStringList l)
{
    l.sort(Qt::CaseInsensitive);
    return l;
}

} // namespace

class TestComRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void treeKeysAndValues();
    void registryFileRoundTrip();

    void registerServerScripts();
    void registerTwiceOneSet();
    void removalKeepsSharedKeys();
    void scriptNotation_data();
    void scriptNotation();
    void scriptRefused_data();
    void scriptRefused();
    void unreadableRegistryNotOverwritten();

    void typeLibrary();

    void concurrentWritersFromProcesses();

    void regsvrRegistersAndRemoves();
    void regsvrFailures_data();
    void regsvrFailures();
    void registrationIsOneChange();
    void registerAndUnregisterRacedNeverHalf();
    void regsvrPartialRemoval_data();
    void regsvrPartialRemoval();
    void registryStaleTemporaries_data();
    void registryStaleTemporaries();

private:
    // Owned per test: created in init and destroyed in cleanup.
    std::unique_ptr<CTestEnvironment> m_env;
};

void TestComRegistry::init()
{
    m_env = std::make_unique<CTestEnvironment>();
    // A failing QVERIFY in init skips the test function.
    QVERIFY(m_env->isValid());
}

void TestComRegistry::cleanup()
{
    // Destroys the environment before the next test's init creates a new one.
    m_env.reset();
}

void TestComRegistry::treeKeysAndValues()
{
    // A tree with no file behind it, so only in-memory behaviour is tested.
    CRegistryTree t;
    // Setting a value creates the missing intermediate keys "CLSID" and "CLSID\{X}".
    QVERIFY(t.setValue(QStringLiteral("CLSID\\{X}\\InprocServer32"), QString(), QStringLiteral("/lib/x.so")));
    // Paths are matched case-insensitively.
    QVERIFY(t.keyExists(QStringLiteral("clsid\\{x}")));
    QString data;
    QVERIFY(t.value(QStringLiteral("CLSID\\{x}\\inprocserver32"), QString(), &data));
    QCOMPARE(data, QStringLiteral("/lib/x.so"));
    // Names keep their first spelling; a later spelling in another case is the same entry.
    QVERIFY(t.setValue(
        QStringLiteral("CLSID\\{X}\\INPROCSERVER32"), QStringLiteral("ThreadingModel"), QStringLiteral("Apartment")));
    QVERIFY(t.setValue(
        QStringLiteral("CLSID\\{X}\\InprocServer32"), QStringLiteral("threadingmodel"), QStringLiteral("Both")));
    // The differently cased path reached the same subkey instead of adding a second one.
    QCOMPARE(t.subKeys(QStringLiteral("CLSID\\{X}")), QStringList {QStringLiteral("InprocServer32")});
    // The default value is listed as an empty name, ahead of named values.
    QCOMPARE(t.valueNames(QStringLiteral("CLSID\\{X}\\InprocServer32")),
        (QStringList {QString(), QStringLiteral("ThreadingModel")}));
    QVERIFY(t.value(QStringLiteral("CLSID\\{X}\\InprocServer32"), QStringLiteral("ThreadingModel"), &data));
    QCOMPARE(data, QStringLiteral("Both"));

    // An empty path component, produced here by two adjacent separators, is refused.
    QVERIFY(!t.createKey(QStringLiteral("CLSID\\\\Empty")));
    // A leading separator is refused in the same way.
    QVERIFY(!t.setValue(QStringLiteral("\\Lead"), QString(), QString()));
    // Removal matches case-insensitively and takes the whole subtree with it.
    QVERIFY(t.removeKey(QStringLiteral("clsid")));
    QVERIFY(!t.keyExists(QStringLiteral("CLSID\\{X}\\InprocServer32")));
    // Removing a key that is no longer there returns false.
    QVERIFY(!t.removeKey(QStringLiteral("CLSID")));
    QVERIFY(!t.removeKey(QString())); // the root stays
}

void TestComRegistry::registryFileRoundTrip()
{
    CClassRegistry reg;
    // The registry file lives directly in the environment's platform root.
    QCOMPARE(reg.filePath(), m_env->platformRoot() + QStringLiteral("/classregistry.json"));
    QVERIFY(!reg.keyExists(QStringLiteral("AppID"))); // a missing file is an empty registry
    // Quotes, a backslash and a non-ASCII letter check that the stored text survives the file's
    // escaping.
    QVERIFY(reg.setValue(QStringLiteral("A\\B"), QStringLiteral("Name"), QStringLiteral("it's \"quoted\" \\ ü")));
    // An empty default value is a value in its own right, distinct from an absent one.
    QVERIFY(reg.setValue(QStringLiteral("A\\B"), QString(), QString()));
    QVERIFY(reg.createKey(QStringLiteral("A\\Empty")));
    // A second instance reads only the file, so whatever it finds was written by the setValue
    // calls above.
    CClassRegistry again(reg.filePath());
    QCOMPARE(again.value(QStringLiteral("a\\b"), QStringLiteral("name")), QStringLiteral("it's \"quoted\" \\ ü"));
    QVERIFY(again.hasValue(QStringLiteral("A\\B")));
    QVERIFY(!again.value(QStringLiteral("A\\B")).isNull()); // empty, yet present
    // An absent value reads as a null string, unlike the empty default value above.
    QVERIFY(again.value(QStringLiteral("A\\B"), QStringLiteral("Other")).isNull());
    QVERIFY(again.keyExists(QStringLiteral("A\\Empty")));
    QVERIFY(again.removeValue(QStringLiteral("A\\B"), QStringLiteral("Name")));
    QVERIFY(!again.hasValue(QStringLiteral("A\\B"), QStringLiteral("Name")));
    // No temporary or partial file stays behind.
    const QStringList files = QDir(m_env->platformRoot()).entryList(QDir::Files);
    // Only the data file and its lock file may remain after the writes.
    for (const QString &f : files)
        QVERIFY2(
            f == QLatin1String("classregistry.json") || f == QLatin1String("classregistry.json.lock"), qPrintable(f));
}

void TestComRegistry::registerServerScripts()
{
    // The AppID script runs first. Each call is its own update, and both must report S_OK.
    QCOMPARE(run(kAppIdScript, true, kReplacements), S_OK);
    QCOMPARE(run(kClassScript, true, kReplacements), S_OK);
    QCOMPARE(dumpRegistry(), sorted(kRegistered));
    CLSID clsid;
    // The ProgID resolves through the registry that was just written.
    QCOMPARE(CLSIDFromProgID(u"Inquix.Device", &clsid), S_OK);
}

void TestComRegistry::registerTwiceOneSet()
{
    QCOMPARE(run(kAppIdScript, true, kReplacements), S_OK);
    QCOMPARE(run(kClassScript, true, kReplacements), S_OK);
    // Leftovers of an older registration below the class key and a changed value elsewhere.
    CClassRegistry reg;
    QVERIFY(reg.setValue(QStringLiteral("CLSID\\{D1CA6332-0E8E-41E3-853C-703C03EA05A4}\\LocalServer32"), QString(),
        QStringLiteral("/old/server")));
    // A plain key's default value is overwritten on registration, so "Old Name" becomes "Device
    // Class" again.
    QVERIFY(reg.setValue(QStringLiteral("Inquix.Device.1"), QString(), QStringLiteral("Old Name")));
    QCOMPARE(run(kAppIdScript, true, kReplacements), S_OK);
    QCOMPARE(run(kClassScript, true, kReplacements), S_OK);
    // Both the stale subkey and the changed value are gone, leaving exactly one registration.
    QCOMPARE(dumpRegistry(), sorted(kRegistered));
}

void TestComRegistry::removalKeepsSharedKeys()
{
    CClassRegistry reg;
    // Entries of other servers under the shared keys.
    QVERIFY(reg.setValue(QStringLiteral("AppID\\{OTHER}"), QString(), QStringLiteral("Other")));
    QVERIFY(reg.setValue(QStringLiteral("CLSID\\{OTHER}\\InprocServer32"), QString(), QStringLiteral("/other.so")));
    // Registration runs AppID then class, and removal runs the reverse order.
    QCOMPARE(run(kAppIdScript, true, kReplacements), S_OK);
    QCOMPARE(run(kClassScript, true, kReplacements), S_OK);
    QCOMPARE(run(kClassScript, false, kReplacements), S_OK);
    QCOMPARE(run(kAppIdScript, false, kReplacements), S_OK);
    // NoRemove keeps the shared AppID and CLSID keys together with the other server's entries.
    // Every key the scripts own, including the ProgID keys, is gone.
    QCOMPARE(dumpRegistry(),
        sorted({QStringLiteral("AppID"), QStringLiteral("AppID\\{OTHER}"), QStringLiteral("AppID\\{OTHER}|@=Other"),
            QStringLiteral("CLSID"), QStringLiteral("CLSID\\{OTHER}"), QStringLiteral("CLSID\\{OTHER}\\InprocServer32"),
            QStringLiteral("CLSID\\{OTHER}\\InprocServer32|@=/other.so")}));
    // Removing what is not there is no error.
    QCOMPARE(run(kClassScript, false, kReplacements), S_OK);
}

void TestComRegistry::scriptNotation_data()
{
    // Each row seeds "before" lines, runs the script with kReplacements, and expects the whole
    // registry to dump as "after".
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("doRegister");
    QTest::addColumn<QStringList>("before"); // "key" or "key|name=value" to set first
    QTest::addColumn<QStringList>("after");

    // A doubled quote inside a quoted string stands for one quote.
    QTest::newRow("quoted names and quotes")
        << QByteArray("HKEY_CLASSES_ROOT { 'My Key' = s 'it''s' { val 'Named Value' = s 'a b' } }") << true
        << QStringList() << QStringList {"My Key", "My Key|@=it's", "My Key|Named Value=a b"};
    // "%%" yields a single percent sign, and replacements apply in key names as well as in data.
    QTest::newRow("percent sign and replacement in a name")
        << QByteArray("HKCR { '%APPID%' = s '100%% %MODULE%' }") << true << QStringList()
        << QStringList {"{91625F50-D5D6-4251-AF2D-AC409146225D}",
               "{91625F50-D5D6-4251-AF2D-AC409146225D}|@=100% /opt/bramix/libInquix.so"};
    // Keywords match in any case. forceremove deletes B with its old subkey Old before writing v.
    QTest::newRow("keywords in any case")
        << QByteArray("hkcr { noremove A { forceremove B { VAL v = S 'x' } } }") << true
        << QStringList {"A\\B\\Old|@=1"} << QStringList {"A", "A\\B", "A\\B|v=x"};
    // Without ForceRemove, a key's value is updated while unrelated subkeys such as Keep survive.
    QTest::newRow("plain keys keep their other subkeys")
        << QByteArray("HKCR { A = s 'new' { B = s 'b' } }") << true << QStringList {"A|@=old", "A\\Keep|@=k"}
        << QStringList {"A", "A\\B", "A\\B|@=b", "A\\Keep", "A\\Keep|@=k", "A|@=new"};
    // Delete removes the named key with its whole subtree during registration, while its sibling
    // Stay remains.
    QTest::newRow("Delete at registration")
        << QByteArray("HKCR { NoRemove A { Delete Gone } }") << true << QStringList {"A\\Gone\\Deep|@=1", "A\\Stay"}
        << QStringList {"A", "A\\Stay"};
    // Removal under a NoRemove key deletes only what the script names: value V and key B with its
    // subtree. The default value, W and D stay.
    QTest::newRow("removal of named value in kept key")
        << QByteArray("HKCR { NoRemove A { val V = s 'x' B } }") << false
        << QStringList {"A|V=x", "A|W=y", "A|@=d", "A\\B\\C", "A\\D"} << QStringList {"A", "A\\D", "A|@=d", "A|W=y"};
    // A is not deleted as a whole because it holds the NoRemove key B. Only C goes, so E and F
    // remain, while D, with nothing protected below it, goes together with G.
    QTest::newRow("removal keeps a key holding a NoRemove key")
        << QByteArray("HKCR { A { NoRemove B { C } } D }") << false
        << QStringList {"A\\B\\C", "A\\B\\E", "A\\F", "D\\G"} << QStringList {"A", "A\\B", "A\\B\\E", "A\\F"};
    // A script may hold several root blocks, and all of them are applied.
    QTest::newRow("several root blocks") << QByteArray("HKCR { A } HKCR { B }") << true << QStringList()
                                         << QStringList {"A", "B"};
    QTest::newRow("CRLF line ends") << QByteArray("HKCR\r\n{\r\n\tA = s 'x'\r\n}\r\n") << true << QStringList()
                                    << QStringList {"A", "A|@=x"};
}

void TestComRegistry::scriptNotation()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, doRegister);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    CClassRegistry reg;
    // Seed lines use the same "key" or "key|name=value" form that dump produces.
    for (const QString &line : before) {
        const int bar = line.indexOf(QLatin1Char('|'));
        if (bar < 0) {
            QVERIFY(reg.createKey(line));
        } else {
            // The '=' is searched from the bar onward, so only the name part is scanned. For
            // "A|@=d", the name "@" maps to the default value and "d" is the data.
            const int eq = line.indexOf(QLatin1Char('='), bar);
            QString name = line.mid(bar + 1, eq - bar - 1);
            if (name == QLatin1String("@"))
                name.clear();
            QVERIFY(reg.setValue(line.left(bar), name, line.mid(eq + 1)));
        }
    }
    QCOMPARE(run(script.constData(), doRegister, kReplacements), S_OK);
    QCOMPARE(dumpRegistry(), sorted(after));
}

void TestComRegistry::scriptRefused_data()
{
    // Every row is a script that must be refused as a whole.
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("unknown replacement") << QByteArray("HKCR { A = s '%NOPE%' }");
    QTest::newRow("unterminated replacement") << QByteArray("HKCR { A = s '%MODULE' }");
    QTest::newRow("other hive") << QByteArray("HKLM { A }");
    QTest::newRow("missing close") << QByteArray("HKCR { A { B }");
    QTest::newRow("unterminated quote") << QByteArray("HKCR { A = s 'x }");
    QTest::newRow("number value") << QByteArray("HKCR { A = d '5' }");
    QTest::newRow("val without value") << QByteArray("HKCR { A { val B } }");
    QTest::newRow("backslash in name") << QByteArray("HKCR { 'A\\B' }");
    QTest::newRow("no root block") << QByteArray("A = s 'x'");
}

void TestComRegistry::scriptRefused()
{
    QFETCH(QByteArray, script);
    // Seeds one key so the file exists and its exact bytes can be compared afterwards.
    QVERIFY(CClassRegistry().setValue(QStringLiteral("Existing"), QString(), QStringLiteral("1")));
    const QByteArray file = CTestEnvironment::readFile(CClassRegistry::defaultFilePath());
    // The warning about the invalid script is expected and kept from the test output.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^ComRegistrarUpdate: invalid registry script")));
    // A refused script reports DISP_E_EXCEPTION.
    QCOMPARE(run(script.constData(), true, kReplacements), DISP_E_EXCEPTION);
    // Nothing of a refused script is written, not even what came before the fault.
    QCOMPARE(CTestEnvironment::readFile(CClassRegistry::defaultFilePath()), file);
}

void TestComRegistry::unreadableRegistryNotOverwritten()
{
    const QString path = CClassRegistry::defaultFilePath();
    // The content is not valid JSON, so the registry cannot be loaded.
    QVERIFY(CTestEnvironment::writeFile(path, "{ this is not a registry"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ComRegistrarUpdate: ")));
    // The update fails with REGDB_E_READREGDB instead of starting from an empty registry.
    QCOMPARE(run(kAppIdScript, true, kReplacements), REGDB_E_READREGDB);
    QCOMPARE(CTestEnvironment::readFile(path), QByteArray("{ this is not a registry"));
    // Direct writes refuse too, leaving the file byte for byte as it was.
    QVERIFY(!CClassRegistry().setValue(QStringLiteral("A"), QString(), QStringLiteral("x")));
    QCOMPARE(CTestEnvironment::readFile(path), QByteArray("{ this is not a registry"));
    CLSID clsid;
    // Lookups fail with the same code instead of reporting the ProgID as simply missing.
    QCOMPARE(CLSIDFromProgID(u"Inquix.Device.1", &clsid), REGDB_E_READREGDB);
}

void TestComRegistry::typeLibrary()
{
    CClassRegistry reg;
    // An unrelated interface entry that must survive both registration and removal.
    QVERIFY(reg.setValue(QStringLiteral("Interface\\{OTHER}"), QString(), QStringLiteral("IOther")));
    // Version 1.0 and the lcid argument 0x409 reappear as the keys "1.0" and "409" in the expected
    // dump, and must match in the UnRegisterTypeLib calls below.
    const COMTYPELIBINFO info
        = {LIBID_TestCalcLib, 1, 0, 0x409, u"TestCalcLib", u"Test calculator 1.0", IID_ITestCalc, u"ITestCalc"};
    QCOMPARE(ComRegisterTypeLib(&info, u"/opt/test/libcalc.so"), S_OK);
    QCOMPARE(ComRegisterTypeLib(&info, u"/opt/test/libcalc.so"), S_OK); // again: same keys
    const QString lib = QStringLiteral("TypeLib\\" TESTCALC_LIBID_TEXT "\\1.0");
    const QString itf = QStringLiteral("Interface\\" TESTCALC_IID_TEXT);
    // The file-path subkey below the lcid key depends on pointer size: "win64" in a 64-bit build,
    // otherwise "win32".
    const QString platform = sizeof(void *) == 8 ? QStringLiteral("win64") : QStringLiteral("win32");
    QCOMPARE(dumpRegistry(),
        sorted({QStringLiteral("Interface"), QStringLiteral("Interface\\{OTHER}"),
            QStringLiteral("Interface\\{OTHER}|@=IOther"), itf, itf + "|@=ITestCalc", itf + "\\ProxyStubClsid",
            itf + "\\ProxyStubClsid|@={00020424-0000-0000-C000-000000000046}", itf + "\\ProxyStubClsid32",
            itf + "\\ProxyStubClsid32|@={00020424-0000-0000-C000-000000000046}", itf + "\\TypeLib",
            itf + "\\TypeLib|@=" TESTCALC_LIBID_TEXT, itf + "\\TypeLib|Version=1.0", QStringLiteral("TypeLib"),
            QStringLiteral("TypeLib\\" TESTCALC_LIBID_TEXT), lib, lib + "|@=Test calculator 1.0",
            lib + "|Name=TestCalcLib", lib + "\\409", lib + "\\409\\" + platform,
            lib + "\\409\\" + platform + "|@=/opt/test/libcalc.so", lib + "\\FLAGS", lib + "\\FLAGS|@=0",
            lib + "\\HELPDIR", lib + "\\HELPDIR|@=/opt/test"}));

    // Removal deletes this library's keys and its interface key, but keeps the TypeLib and
    // Interface roots and the other interface.
    QCOMPARE(UnRegisterTypeLib(LIBID_TestCalcLib, 1, 0, 0x409, SYS_WIN32), S_OK);
    QCOMPARE(dumpRegistry(),
        sorted({QStringLiteral("Interface"), QStringLiteral("Interface\\{OTHER}"),
            QStringLiteral("Interface\\{OTHER}|@=IOther"), QStringLiteral("TypeLib")}));
    // A second removal finds nothing and reports TYPE_E_REGISTRYACCESS.
    QCOMPARE(UnRegisterTypeLib(LIBID_TestCalcLib, 1, 0, 0x409, SYS_WIN32), TYPE_E_REGISTRYACCESS);
    // A null info pointer is rejected before anything is touched.
    QCOMPARE(ComRegisterTypeLib(nullptr, u"/x"), E_INVALIDARG);
}

void TestComRegistry::concurrentWritersFromProcesses()
{
    // Four helper processes and this process each write 40 keys, giving 200 keys under Writers.
    const int writers = 4;
    const int perWriter = 40;
    const QString file = CClassRegistry::defaultFilePath();
    std::vector<std::unique_ptr<QProcess>> procs;
    for (int w = 0; w < writers; ++w) {
        auto p = std::make_unique<QProcess>();
        // The helper receives the file, its own prefix "W0" to "W3", and the number of keys to
        // write.
        p->start(
            QStringLiteral(REGISTRY_WRITER_PATH), {file, QStringLiteral("W%1").arg(w), QString::number(perWriter)});
        procs.push_back(std::move(p));
    }
    // And this process writes at the same time.
    CClassRegistry reg(file);
    // Each setValue reaches the file on its own, so these writes interleave with the helpers'
    // writes.
    for (int i = 0; i < perWriter; ++i)
        QVERIFY(reg.setValue(QStringLiteral("Writers\\Main\\Key%1").arg(i), QString(), QString::number(i)));
    for (auto &p : procs) {
        // All helpers must exit normally with code 0 within 60 seconds.
        QVERIFY(p->waitForFinished(60000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
    CRegistryTree tree;
    QCOMPARE(reg.load(&tree), CClassRegistry::Ok);
    // Five subkeys, W0 to W3 and Main. A lost update would show up as a missing subkey or a short
    // count below.
    QCOMPARE(tree.subKeys(QStringLiteral("Writers")).size(), writers + 1);
    for (int w = 0; w < writers; ++w) {
        const QString base = QStringLiteral("Writers\\W%1").arg(w);
        QCOMPARE(tree.subKeys(base).size(), perWriter);
        QString data;
        // The last key of each helper must carry the helper's data, for example "W2-39" for w = 2
        // with 40 keys.
        QVERIFY(tree.value(base + QStringLiteral("\\Key%1").arg(perWriter - 1), QString(), &data));
        QCOMPARE(data, QStringLiteral("W%1-%2").arg(w).arg(perWriter - 1));
    }
    QCOMPARE(tree.subKeys(QStringLiteral("Writers\\Main")).size(), perWriter);
}

void TestComRegistry::regsvrRegistersAndRemoves()
{
    // A copy in the test's own directory, registered by a relative path from there.
    const QString dir = m_env->filePath(QStringLiteral("server"));
    QVERIFY(QDir().mkpath(dir));
    const QString copy = dir + QStringLiteral("/libtestcalc.so");
    QVERIFY(QFile::copy(QStringLiteral(TESTCOMSERVER_PATH), copy));

    QProcess p;
    p.setWorkingDirectory(dir);
    // The relative name is resolved against the working directory set above.
    p.start(QStringLiteral(REGSVR_PATH), {QStringLiteral("libtestcalc.so")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(p.readAllStandardOutput().contains("DllRegisterServer"), "no report");
    CClassRegistry reg;
    const QString canonical = QFileInfo(copy).canonicalFilePath();
    // The class is registered under the canonical absolute path of the copy, not the relative name
    // given.
    QCOMPARE(reg.value(QStringLiteral("CLSID\\" TESTCALC_CLSID_TEXT "\\InprocServer32")), canonical);
    QCOMPARE(
        reg.value(QStringLiteral("CLSID\\" TESTCALC_CLSID_TEXT "\\InprocServer32"), QStringLiteral("ThreadingModel")),
        QStringLiteral("Apartment"));
    QVERIFY(reg.keyExists(QStringLiteral("TypeLib\\" TESTCALC_LIBID_TEXT "\\1.0")));

    // What was registered activates.
    QCOMPARE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CLSID clsid;
    QCOMPARE(CLSIDFromProgID(u"BramixTest.Calc", &clsid), S_OK);
    IUnknown *unk = nullptr;
    QCOMPARE(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&unk)), S_OK);
    unk->Release();
    // Released objects are freed and unused libraries unloaded before CoUninitialize.
    CoFreeUnusedLibraries();
    CoUninitialize();

    // Removal is given the absolute path, and the tool's output names the canonical path and the
    // HRESULT.
    p.start(QStringLiteral(REGSVR_PATH), {QStringLiteral("-u"), copy});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardOutput().contains(
        "DllUnregisterServer in " + QFile::encodeName(canonical) + " returned 0x00000000"));
    // Only the three shared root keys remain.
    QCOMPARE(dumpRegistry(), sorted({QStringLiteral("CLSID"), QStringLiteral("Interface"), QStringLiteral("TypeLib")}));
}

// Between ComRegistryBegin and ComRegistryEnd the thread's changes are one: its reads see them, the
// file does not until the end, and an end without commit drops them.
void TestComRegistry::registrationIsOneChange()
{
    // Ending without a begun change is refused with E_UNEXPECTED.
    QCOMPARE(ComRegistryEnd(COM_TRUE), E_UNEXPECTED);
    const QStringList before = dumpRegistry();
    QCOMPARE(ComRegistryBegin(), S_OK);
    // A nested begin is refused too.
    QCOMPARE(ComRegistryBegin(), E_UNEXPECTED);
    QCOMPARE(run(kClassScript, true, kReplacements), S_OK);
    QCOMPARE(run(kAppIdScript, true, kReplacements), S_OK);
    const QStringList during = dumpRegistry();
    QVERIFY(during.contains(QStringLiteral("Inquix.Device|@=Device Class")));
    // While this thread's change is open, a separate Batch on the same file cannot write and
    // reports WriteFailed.
    QCOMPARE(CClassRegistry::Batch(CClassRegistry::defaultFilePath()).status(), CClassRegistry::WriteFailed);
    // Ending without commit discards both scripts, and the registry dumps exactly as before.
    QCOMPARE(ComRegistryEnd(COM_FALSE), S_OK);
    QCOMPARE(dumpRegistry(), before);

    QCOMPARE(ComRegistryBegin(), S_OK);
    QCOMPARE(run(kClassScript, true, kReplacements), S_OK);
    QCOMPARE(run(kAppIdScript, true, kReplacements), S_OK);
    // Committing writes the same content this thread saw during the first, discarded change.
    QCOMPARE(ComRegistryEnd(COM_TRUE), S_OK);
    QCOMPARE(dumpRegistry(), during);
}

// bramix-regsvr registering and removing the same server from several processes at once: whoever
// reads the registry meanwhile, and whatever is left, finds it whole, registered or not.
void TestComRegistry::registerAndUnregisterRacedNeverHalf()
{
    const QString library = m_env->filePath(QStringLiteral("libtestcalc.so"));
    QVERIFY(QFile::copy(QStringLiteral(TESTCOMSERVER_PATH), library));
    // Runs the tool once and returns its exit code, or -1 if it does not finish within 30 seconds.
    auto regsvr = [&](bool doRegister) {
        QProcess p;
        p.start(QStringLiteral(REGSVR_PATH), doRegister ? QStringList {library} : QStringList {"-u", library});
        return CTestProcess::finish(p, 30000) ? p.exitCode() : -1;
    };
    QCOMPARE(regsvr(true), 0);
    const QStringList registered = dumpRegistry();
    QCOMPARE(regsvr(false), 0);
    const QStringList removed = dumpRegistry();
    // The two states differ by more than 20 lines, so a partly applied registration could match
    // neither of them.
    QVERIFY(registered.size() > removed.size() + 20);

    int reads = 0;
    // Each of 12 rounds starts six tool runs at once, alternating registration and removal.
    for (int round = 0; round < 12; ++round) {
        std::vector<std::unique_ptr<QProcess>> runs;
        // Reaps every child on any exit from the round, including an early return from a failed
        // QVERIFY.
        const auto cleanup = qScopeGuard([&] {
            for (auto &p : runs)
                CTestProcess::finish(*p, 1000);
        });
        for (int i = 0; i < 6; ++i) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(QStringLiteral(REGSVR_PATH),
                i % 2 == 0 ? QStringList {library} : QStringList {QStringLiteral("-u"), library});
        }
        // Polling stops after 60 seconds even if children are still running.
        const QDeadlineTimer limit(60000);
        auto running = [&] {
            if (limit.hasExpired())
                return false;
            for (auto &p : runs) {
                if (p->state() != QProcess::NotRunning)
                    return true;
            }
            return false;
        };
        // The do-while reads at least once per round, even if all children have already finished.
        do {
            const QStringList now = dumpRegistry();
            ++reads;
            QVERIFY2(now == registered || now == removed,
                qPrintable(
                    QStringLiteral("round %1: %2 of %3 lines").arg(round).arg(now.size()).arg(registered.size())));
            // Lets QProcess update the children's states, which running() relies on.
            QCoreApplication::processEvents();
        } while (running());
        // Whatever the last run was, the final state must be whole.
        const QStringList left = dumpRegistry();
        QVERIFY2(left == registered || left == removed,
            qPrintable(
                QStringLiteral("round %1 left %2 of %3 lines").arg(round).arg(left.size()).arg(registered.size())));
    }
    qInfo("%d reads while registrations raced", reads);
}

void TestComRegistry::regsvrFailures_data()
{
    // Each row gives the tool's arguments, whether the test server is told to fail, the expected
    // exit code, and text the output must contain, if any.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("failEnv");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    // Wrong argument counts exit with 1, a library that cannot be loaded with 3, a library without
    // the entry point with 4, and a failing entry point with 5.
    QTest::newRow("no argument") << QStringList() << false << 1 << QByteArray();
    QTest::newRow("two libraries") << QStringList {"a.so", "b.so"} << false << 1 << QByteArray();
    QTest::newRow("missing library") << QStringList {"/nonexistent/lib.so"} << false << 3 << QByteArray();
    QTest::newRow("no entry point") << QStringList {COMBASE_PATH} << false << 4 << QByteArray();
    QTest::newRow("entry point fails") << QStringList {TESTCOMSERVER_PATH} << true << 5 << QByteArray("0x80040201");
    QTest::newRow("removal of what is not registered")
        << QStringList {"-u", TESTCOMSERVER_PATH} << false << 5 << QByteArray("0x8002801C");
}

void TestComRegistry::regsvrFailures()
{
    QFETCH(QStringList, args);
    QFETCH(bool, failEnv);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This environment variable makes the test server's registration entry point fail, as the
    // "entry point fails" row expects.
    if (failEnv)
        env.insert(QStringLiteral("BRAMIX_TESTSERVER_FAIL"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(REGSVR_PATH), args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), exitCode);
    // An empty expected output means the output is not checked.
    if (!output.isEmpty())
        QVERIFY(p.readAllStandardOutput().contains(output));
    // No failing run leaves the server's versioned ProgID key behind.
    QVERIFY(!CClassRegistry().keyExists(QStringLiteral("BramixTest.Calc.1")));
}

void TestComRegistry::regsvrPartialRemoval_data()
{
    QTest::addColumn<QStringList>("removedByHand");
    QTest::addColumn<int>("exitCode");
    // Its interface is still there: what is left of the type library goes with the rest.
    QTest::newRow("type library key") << QStringList {QStringLiteral("TypeLib\\" TESTCALC_LIBID_TEXT "\\1.0")} << 0;
    QTest::newRow("class key") << QStringList {QStringLiteral("CLSID\\" TESTCALC_CLSID_TEXT)} << 0;
    // Nothing of the type library left: this server reports that its removal failed, and a removal
    // that fails changes nothing, not even what its earlier steps removed.
    QTest::newRow("whole type library") << QStringList {QStringLiteral("TypeLib\\" TESTCALC_LIBID_TEXT),
        QStringLiteral("Interface\\" TESTCALC_IID_TEXT)}
                                        << 5;
}

// bramix-regsvr -u over a registration with keys removed by hand.
void TestComRegistry::regsvrPartialRemoval()
{
    // Keys of a full registration are removed by hand before the tool runs for removal.
    QFETCH(QStringList, removedByHand);
    QFETCH(int, exitCode);
    const QString library = m_env->filePath(QStringLiteral("libtestcalc.so"));
    QVERIFY(QFile::copy(QStringLiteral(TESTCOMSERVER_PATH), library));
    auto regsvr = [&](const QStringList &args) {
        QProcess p;
        p.start(QStringLiteral(REGSVR_PATH), args);
        return CTestProcess::finish(p, 30000) ? p.exitCode() : -1;
    };
    QCOMPARE(regsvr({library}), 0);
    CClassRegistry reg;
    // Each listed key must exist and be removed here; otherwise the row would not test what it
    // names.
    for (const QString &key : removedByHand)
        QVERIFY2(reg.removeKey(key), qPrintable(key));
    // Snapshot used to check that a failed removal changes nothing.
    const QStringList before = dumpRegistry();
    QCOMPARE(regsvr({QStringLiteral("-u"), library}), exitCode);
    // On success only the three shared root keys remain; on failure the registry is identical to
    // the snapshot.
    if (exitCode == 0)
        QCOMPARE(
            dumpRegistry(), sorted({QStringLiteral("CLSID"), QStringLiteral("Interface"), QStringLiteral("TypeLib")}));
    else
        QCOMPARE(dumpRegistry(), before);
}

void TestComRegistry::registryStaleTemporaries_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removed");
    // Only temporaries named after this registry file with the ".bramix-new" ending are removed.
    QTest::newRow("a writer's that died") << QStringLiteral(".classregistry.json.AbCdEf012345.bramix-new") << true;
    // A file set aside by hand without that ending is kept.
    QTest::newRow("set aside by hand") << QStringLiteral(".classregistry.json.backup") << false;
    // A temporary of another file, here services.json, is kept.
    QTest::newRow("another file's") << QStringLiteral(".services.json.AbCdEf012345.bramix-new") << false;
}

// A registration removes what registrations killed mid-write left beside the class registry: its
// lock is held, so no writer is at work on it.
void TestComRegistry::registryStaleTemporaries()
{
    QFETCH(QString, name);
    QFETCH(bool, removed);
    const QString dir = QFileInfo(CClassRegistry::defaultFilePath()).absolutePath();
    // The content is a truncated JSON document, as a writer killed mid-write would leave it.
    QVERIFY(CTestEnvironment::writeFile(dir + QLatin1Char('/') + name, "{\"keys\": "));
    QProcess p;
    p.start(QStringLiteral(REGSVR_PATH), {QStringLiteral(TESTCOMSERVER_PATH)});
    QVERIFY(CTestProcess::finish(p, 30000));
    QCOMPARE(p.exitCode(), 0);
    // The file is gone exactly when the row expects its removal.
    QCOMPARE(!QFile::exists(dir + QLatin1Char('/') + name), removed);
    // The registration itself still succeeds beside the stale file.
    QVERIFY(CClassRegistry().keyExists(QStringLiteral("CLSID\\" TESTCALC_CLSID_TEXT)));
}

// Runs the tests under a QCoreApplication, without GUI.
QTEST_GUILESS_MAIN(TestComRegistry)
#include "tst_comregistry.moc"
