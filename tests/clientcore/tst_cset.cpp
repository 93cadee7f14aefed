/*
 * Exercises CSet's handling of set.xml next to the test executable: parsing and refusing bad
 * files, saving as a replaced file with LF line ends, the declared encoding and invalid characters
 * filtered, the server, version and UUID elements, and the per-class inventory with its change
 * logs. A fake Device, installed once for the run, answers each class's query from a JSON file
 * keyed by the query text in kWql; setLive rewrites that file between passes. inventoryPass runs
 * init, checkVersion, setUUID_config and checkChange in that order, and each test starts with
 * set.xml removed. Results are read back with QDom, and inodes tell a file rewritten in place from
 * one replaced.
 */
#include "cfakedevice.h"
#include "cmessages.h"
#include "crelocatedrun.h"
#include "cset.h"
#include "ctestenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The thirteen class element names; "every class" in the tests means this list.
const QStringList kClasses {"BIOS", "BaseBoard", "CDROMDrive", "CPU", "DesktopMonitor", "DiskDrive", "MemoryDevice",
    "NetworkAdapter", "OS", "Printer", "Software", "SoundDevice", "VideoController"};

// Query text per class, used as the key of that class's answer in the fake Device's JSON. An
// answer string holds rows separated by '^', and each row becomes one content element.
const QMap<QString, QString> kWql {{"CPU", "select * from Win32_Processor"},
    {"BaseBoard", "select * from Win32_BaseBoard"}, {"DiskDrive", "select * from Win32_DiskDrive"},
    {"VideoController", "select * from Win32_VideoController"},
    {"NetworkAdapter", "select * from Win32_NetworkAdapter"}, {"BIOS", "select * from Win32_BIOS"},
    {"CDROMDrive", "select * from Win32_CDROMDrive"}, {"DesktopMonitor", "select * from Win32_DesktopMonitor"},
    {"MemoryDevice", "select * from Win32_PhysicalMemory"}, {"Printer", "select * from Win32_Printer"},
    {"SoundDevice", "select * from Win32_SoundDevice"}, {"Software", "select * from Win32_Product"},
    {"OS", "select * from Win32_OperatingSystem"}};

QString setPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/set.xml");
}

QByteArray readSet()
{
    return CTestEnvironment::readFile(setPath());
}

bool writeSet(const QByteArray &data)
{
    return CTestEnvironment::writeFile(setPath(), data);
}

// Wraps the children in a UTF-8 declaration and a set root; the children bring their own
// indentation and newlines.
QByteArray setDocument(const QByteArray &children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<set>\n" + children + "</set>\n";
}

QByteArray allClassElements()
{
    QByteArray out;
    for (const QString &c : kClasses)
        out += "  <" + c.toLatin1() + "/>\n";
    return out;
}

// Parses the file as it is now, with namespace processing on; if parsing fails the element is
// null, so later lookups give null elements and empty texts.
QDomElement rootOfFile()
{
    QDomDocument doc;
    doc.setContent(readSet(), true);
    return doc.documentElement();
}

QStringList childTags(const QDomElement &e)
{
    QStringList tags;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        tags << c.tagName();
    return tags;
}

// Only direct content children count, not records under changelog. A class stored with one empty
// content gives {""}, while a class with none gives {}; the tests rely on the difference.
QStringList contentsOf(const QDomElement &classElement)
{
    QStringList rows;
    for (QDomElement c = classElement.firstChildElement("content"); !c.isNull(); c = c.nextSiblingElement("content"))
        rows << c.text();
    return rows;
}

// Records under the first changelog child only; with no changelog the list is empty.
QList<QDomElement> recordsOf(const QDomElement &classElement)
{
    QList<QDomElement> out;
    const QDomElement log = classElement.firstChildElement("changelog");
    for (QDomElement r = log.firstChildElement("record"); !r.isNull(); r = r.nextSiblingElement("record"))
        out << r;
    return out;
}

// Returns 0 when stat fails. The same inode means the file was written in place or not at all; a
// new inode means it was replaced.
ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Gives the text of a thrown const char *, a marker for any other exception type, or an empty
// string when nothing was thrown, so comparing against QString() asserts that no exception
// occurred.
QString thrown(const std::function<void()> &f)
{
    try {
        f();
    } catch (const char *text) {
        return QString::fromLatin1(text);
    } catch (...) {
        return QStringLiteral("<another exception type>");
    }
    return QString();
}

} // namespace

class TestCSet : public QObject
{
    Q_OBJECT

private:
    CTestEnvironment m_env;
    // Path of the JSON file the fake Device reads its answers from.
    QString m_answers;

    // Live answers of the fake Device per class key; classes not named find no object.
    bool setLive(const QMap<QString, QJsonValue> &live)
    {
        // A value may be a row string or an object such as {"throw": true}, and it is stored under
        // that class's query text.
        QJsonObject o;
        for (auto it = live.begin(); it != live.end(); ++it)
            o.insert(kWql.value(it.key()), it.value());
        return CFakeDevice::setAnswers(m_answers, o);
    }

    // The start sequence's inventory step.
    void inventoryPass()
    {
        CSet set;
        set.init();
        set.checkVersion();
        set.setUUID_config();
        set.checkChange();
    }

private slots:
    void initTestCase()
    {
        // The answers start empty, so no class finds an object until a test calls setLive; the
        // Device stays installed across tests and is reinstalled only after
        // unmadeQueryKeepsStoredRows unregisters it.
        QVERIFY(m_env.isValid());
        m_answers = m_env.filePath("answers.json");
        QVERIFY(CFakeDevice::setAnswers(m_answers, QJsonObject()));
        QVERIFY(CFakeDevice::install(m_answers));
    }

    void init() { QFile::remove(setPath()); }

    // --- file handling -------------------------------------------------------------------------

    void missingFileIsCreatedEmptyAndRefused()
    {
        CSet set;
        // With no file at all, init leaves an empty set.xml behind and then throws the same format
        // error as for a malformed one.
        QCOMPARE(thrown([&] { set.init(); }), QStringLiteral("Xml file format error in CSet::init"));
        QVERIFY(QFileInfo::exists(setPath()));
        QCOMPARE(QFileInfo(setPath()).size(), 0);
    }

    void malformedFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unclosed") << QByteArray("<set><UUID></set>");
        QTest::newRow("text") << QByteArray("not xml");
    }
    void malformedFileIsRefused()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeSet(content));
        CSet set;
        QCOMPARE(thrown([&] { set.init(); }), QStringLiteral("Xml file format error in CSet::init"));
        // A refused file is left byte for byte as it was.
        QCOMPARE(readSet(), content);
    }

    void noHandleIsKeptOpen()
    {
        QVERIFY(writeSet(setDocument("  <server>a</server>\n")));
        CSet set;
        set.init();
        const QString target = QFileInfo(setPath()).canonicalFilePath();
        // Each entry in /proc/self/fd is a link to an open file; none may point at set.xml after
        // init.
        const QFileInfoList fds = QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System);
        for (const QFileInfo &fd : fds)
            QVERIFY2(fd.symLinkTarget() != target, "set.xml is still open");
        const ino_t before = inodeOf(setPath());
        QCOMPARE(set.setServer("b"), 0);
        // setServer saves by replacing the file, so the inode changes.
        QVERIFY(inodeOf(setPath()) != before); // replaced, not written in place
    }

    void readsCrlfAndWritesLf()
    {
        QByteArray crlf
            = setDocument("  <server>s1</server>\n  <BIOS>\n    <content>A=1\nB=2\n</content>\n  </BIOS>\n");
        // Every line end, inside the content text too, becomes CRLF; after parsing, the row keeps
        // only "\n", and after saving no '\r' is left anywhere.
        crlf.replace("\n", "\r\n");
        QVERIFY(writeSet(crlf));
        CSet set;
        set.init();
        QCOMPARE(set.getServer(), QStringLiteral("s1"));
        QStringList rows;
        QCOMPARE(set.getContents("BIOS", rows), 0);
        QCOMPARE(rows, QStringList {"A=1\nB=2\n"});
        set.setServer("s2");
        QVERIFY(!readSet().contains('\r'));
    }

    void checkVersionLeavesCurrentFileUntouched()
    {
        QByteArray content = setDocument("  <version>2.1.20090713</version>\n  <UUID/>\n");
        // A file already at the current version is neither rewritten nor replaced by checkVersion:
        // the bytes and the inode are the same.
        content.replace("\n", "\r\n"); // any byte difference would show
        QVERIFY(writeSet(content));
        const ino_t before = inodeOf(setPath());
        CSet set;
        set.init();
        set.checkVersion();
        QCOMPARE(readSet(), content);
        QCOMPARE(inodeOf(setPath()), before);
    }

    void checkVersionRewritesOtherVersion_data()
    {
        QTest::addColumn<QByteArray>("children");
        QTest::newRow("older") << QByteArray("  <version>2.1.20090101</version>\n  <UUID/>\n  <server>x</server>\n");
        QTest::newRow("missing") << QByteArray("  <UUID/>\n  <server>x</server>\n");
        QTest::newRow("empty") << QByteArray("  <version/>\n  <UUID/>\n  <server>x</server>\n");
    }
    void checkVersionRewritesOtherVersion()
    {
        QFETCH(QByteArray, children);
        QVERIFY(writeSet(setDocument(children)));
        CSet set;
        set.init();
        set.checkVersion();
        const QDomElement root = rootOfFile();
        // An older, missing or empty version element is taken out and a single current one
        // appended as the last child.
        QCOMPARE(childTags(root), (QStringList {"UUID", "server", "version"}));
        QCOMPARE(root.lastChildElement().text(), QStringLiteral("2.1.20090713"));
    }

    void otherRootChangesNothing()
    {
        // The root is not "set", so every access fails quietly or throws, and the file stays
        // untouched.
        const QByteArray content = "<settings><UUID>{u}</UUID><server>s</server><BIOS><content>r</content></BIOS>"
                                   "</settings>";
        QVERIFY(writeSet(content));
        CSet set;
        set.init();
        set.checkVersion();
        QCOMPARE(set.getUUID(), QString());
        QCOMPARE(set.getServer(), QString());
        // Unlike the getters, setServer and getContents report the wrong root as -1, and
        // getContents leaves the caller's list as it was.
        QCOMPARE(set.setServer("10.0.0.1"), -1);
        QStringList rows {"kept"};
        QCOMPARE(set.getContents("BIOS", rows), -1);
        QCOMPARE(rows, QStringList {"kept"});
        QCOMPARE(thrown([&] { set.setUUID_config(); }),
            QStringLiteral("Xml file format error,no set node found in CSet::setUUID_config"));
        QCOMPARE(readSet(), content);
    }

    // The first server element is removed and a new one appended at the end, so with two servers
    // the remaining "b" is read first. An empty address still writes an empty element.
    void setServer_data()
    {
        QTest::addColumn<QByteArray>("children");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("serverAfter");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("none") << QByteArray("  <UUID/>\n") << "10.0.0.9"
                              << "10.0.0.9" << QStringList {"UUID", "server"};
        QTest::newRow("one") << QByteArray("  <server>old</server>\n  <UUID/>\n") << "10.0.0.9"
                             << "10.0.0.9" << QStringList {"UUID", "server"};
        QTest::newRow("two: second stands first")
            << QByteArray("  <server>a</server>\n  <server>b</server>\n  <UUID/>\n") << "10.0.0.9"
            << "b" << QStringList {"server", "UUID", "server"};
        QTest::newRow("empty address") << QByteArray("  <server>a</server>\n") << ""
                                       << "" << QStringList {"server"};
    }
    void setServer()
    {
        QFETCH(QByteArray, children);
        QFETCH(QString, address);
        QFETCH(QString, serverAfter);
        QFETCH(QStringList, tags);
        QVERIFY(writeSet(setDocument(children)));
        CSet set;
        set.init();
        QCOMPARE(set.setServer(address), 0);
        QCOMPARE(set.getServer(), serverAfter);
        const QDomElement root = rootOfFile();
        QCOMPARE(childTags(root), tags);
        QCOMPARE(root.lastChildElement().text(), address);
        // A second CSet reading the file shows the change was saved, not only kept in memory.
        CSet again;
        again.init();
        QCOMPARE(again.getServer(), serverAfter);
    }

    void shorterSaveLeavesNoTail()
    {
        QVERIFY(writeSet(setDocument("  <server>" + QByteArray(5000, 'x') + "</server>\n")));
        CSet set;
        set.init();
        set.setServer("s");
        const QByteArray after = readSet();
        // The new file is far shorter than the 5000-byte server value; staying under 200 bytes and
        // ending at </set> shows nothing of the old content remains past the new end.
        QVERIFY(after.size() < 200);
        QVERIFY(after.trimmed().endsWith("</set>"));
    }

    // getContents appends to the list it is given, decodes entities, gives "" for an empty content
    // and skips changelog records. An absent or empty class element still returns 0 and adds
    // nothing.
    void getContents()
    {
        QVERIFY(writeSet(setDocument("  <BIOS/>\n  <CPU lastupdate=\"x\">\n    <content></content>\n    "
                                     "<content>a &lt; b &amp; c\nNext=1\n</content>\n    <changelog>\n"
                                     "      <record>not a row</record>\n    </changelog>\n    <content>z</content>\n"
                                     "  </CPU>\n")));
        CSet set;
        set.init();
        QStringList rows {"first"};
        QCOMPARE(set.getContents("CPU", rows), 0);
        QCOMPARE(rows, (QStringList {"first", "", "a < b & c\nNext=1\n", "z"}));
        QStringList none;
        QCOMPARE(set.getContents("Printer", none), 0);
        QVERIFY(none.isEmpty());
        QCOMPARE(set.getContents("BIOS", none), 0);
        QVERIFY(none.isEmpty());
    }

    // With any forward slash present, the cut is at the last one, otherwise at the last backslash;
    // "C:\a/b\c.exe" has its last '/' after "C:\a", so that is the result. A path without
    // separators comes back whole.
    void getDir_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("dir");
        QTest::newRow("slashes") << "/opt/bramix/BramixClient"
                                 << "/opt/bramix";
        QTest::newRow("backslashes") << "C:\\bramix\\BramixClient.exe"
                                     << "C:\\bramix";
        QTest::newRow("mixed") << "C:\\a/b\\c.exe"
                               << "C:\\a";
        QTest::newRow("neither") << "BramixClient"
                                 << "BramixClient";
        QTest::newRow("non-latin") << QString::fromUtf8("/opt/\xe4\xb8\xad/x")
                                   << QString::fromUtf8("/opt/\xe4\xb8\xad");
    }
    void getDir()
    {
        QFETCH(QString, path);
        QFETCH(QString, dir);
        QCOMPARE(CSet().getDir(path), dir);
    }

    void saveWritesTheDeclaredEncoding_data()
    {
        QTest::addColumn<QString>("encoding"); // as declared; empty: no declaration
        QTest::newRow("utf-8") << "UTF-8";
        QTest::newRow("latin-1") << "ISO-8859-1";
        QTest::newRow("utf-16") << "UTF-16";
        QTest::newRow("none") << "";
    }
    void saveWritesTheDeclaredEncoding()
    {
        QFETCH(QString, encoding);
        // The row holds Latin-1 letters, CJK characters and a character outside the BMP (a
        // surrogate pair in UTF-16), so every encoding meets something it may not hold.
        const QString row = QString::fromUtf8("Name=\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80\n");
        const QString declaration
            = encoding.isEmpty() ? QString() : "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n";
        const QString fixture = declaration + "<set><server>a</server><BIOS/></set>\n";
        const auto codec = QStringConverter::encodingForName(encoding.isEmpty() ? "UTF-8" : qPrintable(encoding));
        QVERIFY(codec);
        // The fixture is written with a byte order mark, so reading must also cope with one,
        // UTF-16 included.
        QStringEncoder toFile(*codec, QStringConverter::Flag::WriteBom);
        QVERIFY(writeSet(toFile.encode(fixture)));
        {
            CSet set;
            QCOMPARE(thrown([&] { set.init(); }), QString());
            set.setServer(row);
        }
        const QByteArray bytes = readSet();
        QStringDecoder fromFile(*codec);
        const QString text = fromFile.decode(bytes);
        QVERIFY(!fromFile.hasError());
        // Latin-1 cannot hold the CJK characters or the last one, so they must be saved as
        // hexadecimal character references, which the reader turns back into the same text.
        if (*codec == QStringConverter::Latin1)
            QVERIFY(text.contains("&#x4e2d;&#x6587; &#x1f600;")); // what Latin-1 cannot hold, as references
        else
            QVERIFY(text.contains(row));
        if (!encoding.isEmpty())
            QVERIFY(text.contains(encoding));
        CSet back;
        QCOMPARE(thrown([&] { back.init(); }), QString());
        QCOMPARE(back.getServer(), row);
    }

    void otherEncodingsKeepTheirDeclaration_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::newRow("GB2312") << QByteArray("GB2312");
        QTest::newRow("Shift_JIS") << QByteArray("Shift_JIS");
        QTest::newRow("windows-1252") << QByteArray("windows-1252");
    }
    // Rows use encodings the parser may not support; when init throws, the row is skipped rather
    // than failed.
    void otherEncodingsKeepTheirDeclaration()
    {
        QFETCH(QByteArray, encoding);
        QVERIFY(writeSet("<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<set><server>a</server></set>\n"));
        CSet set;
        if (!thrown([&] { set.init(); }).isEmpty())
            QSKIP("the parser does not know this encoding");
        const QString text = QString::fromUtf8("\xe4\xb8\xad \xc3\xa9");
        set.setServer(text);
        const QByteArray bytes = readSet();
        // Either the declaration is kept and the text is written in ASCII with references, or the
        // encoding cannot be written and both become UTF-8.
        if (bytes.contains("encoding='" + encoding + "'") || bytes.contains("encoding=\"" + encoding + "\"")) {
            for (char c : bytes)
                QVERIFY(uchar(c) < 0x80);
        } else {
            QVERIFY(bytes.contains("encoding=\"UTF-8\""));
            QVERIFY(bytes.contains(text.toUtf8()));
        }
        CSet back;
        QCOMPARE(thrown([&] { back.init(); }), QString());
        QCOMPARE(back.getServer(), text);
    }

    // --- first run and change detection -----------------------------------------------------------

    void shippedFileFirstRun()
    {
        // Starts from the staged file rather than a built document.
        QVERIFY(QFile::copy(CTestEnvironment::stagedFile("set.xml"), setPath()));
        QVERIFY(setLive({{"CPU", "Name=c0\n^Name=c1\n"}, {"BIOS", "Ver=1\n"}, {"Software", "N=a\n^N=a\n"}}));
        inventoryPass();
        const QDomElement root = rootOfFile();
        const QStringList tags = childTags(root);
        // pcname and ip end up as the last two children, and there is exactly one version element.
        QCOMPARE(tags.mid(tags.size() - 2), (QStringList {"pcname", "ip"}));
        QCOMPARE(tags.count("version"), 1);
        QCOMPARE(root.firstChildElement("version").text(), QStringLiteral("2.1.20090713"));
        QVERIFY(QRegularExpression("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$")
                    .match(root.firstChildElement("UUID").text())
                    .hasMatch());
        QCOMPARE(root.firstChildElement("pcname").text(), QHostInfo::localHostName());
        QCOMPARE(root.firstChildElement("ip").text(), CMessages::clientAddress());
        // A first run stamps every class but records no change, since there is nothing stored to
        // compare with.
        for (const QString &c : kClasses) {
            const QDomElement e = root.firstChildElement(c);
            QVERIFY2(e.hasAttribute("lastupdate"), qPrintable(c));
            QVERIFY2(e.firstChildElement("changelog").isNull(), qPrintable(c));
        }
        // Duplicate live rows are stored as given, once each.
        QCOMPARE(contentsOf(root.firstChildElement("CPU")), (QStringList {"Name=c0\n", "Name=c1\n"}));
        QCOMPARE(contentsOf(root.firstChildElement("Software")), (QStringList {"N=a\n", "N=a\n"}));
        QCOMPARE(contentsOf(root.firstChildElement("Printer")), QStringList {""}); // no object: one empty row

        // A second pass records nothing and does not write.
        const QByteArray before = readSet();
        const ino_t inode = inodeOf(setPath());
        inventoryPass();
        QCOMPARE(readSet(), before);
        QCOMPARE(inodeOf(setPath()), inode);
    }

    void missingUuidIsAppendedOnceAndNotRefilled()
    {
        // The file has no UUID or version element; the pass appends them, and they must end up
        // just before pcname and ip.
        QVERIFY(writeSet(setDocument("  <pcname/>\n  <ip/>\n" + allClassElements() + "  <server/>\n")));
        QVERIFY(setLive({{"BIOS", "V=1\n"}}));
        inventoryPass();
        QDomElement root = rootOfFile();
        QCOMPARE(childTags(root).mid(childTags(root).size() - 4), (QStringList {"version", "UUID", "pcname", "ip"}));
        const QString uuid = root.firstChildElement("UUID").text();
        // 38 characters is a UUID in braces, as the regular expression in shippedFileFirstRun
        // checks.
        QCOMPARE(uuid.size(), 38);
        inventoryPass();
        root = rootOfFile();
        QCOMPARE(root.firstChildElement("UUID").text(), uuid);
        QCOMPARE(contentsOf(root.firstChildElement("BIOS")), QStringList {"V=1\n"});
    }

    void changesAreRecorded()
    {
        QVERIFY(writeSet(setDocument("  <UUID/>\n" + allClassElements())));
        QVERIFY(setLive({{"CPU", "c=1\n"}, {"DiskDrive", "d=1\n^d=2\n"}, {"BIOS", "b=1\n"}}));
        inventoryPass();
        // Stamps the pass must not touch are set apart, so a kept stamp shows without waiting for the clock.
        QByteArray stamped = readSet();
        // The BIOS stamp written by the first pass is swapped for a fixed marker, so the check
        // below shows it was kept without relying on the clock moving.
        stamped.replace(QByteArray("<BIOS lastupdate=\"")
                + rootOfFile().firstChildElement("BIOS").attribute("lastupdate").toLatin1(),
            "<BIOS lastupdate=\"old stamp");
        QVERIFY(writeSet(stamped));
        const QString biosStamp = QStringLiteral("old stamp");

        // One disk added, one CPU replaced by another; BIOS unchanged.
        QVERIFY(setLive({{"CPU", "c=2\n"}, {"DiskDrive", "d=1\n^d=2\n^d=3\n"}, {"BIOS", "b=1\n"}}));
        inventoryPass();
        const QDomElement root = rootOfFile();
        const QDomElement disk = root.firstChildElement("DiskDrive");
        QCOMPARE(contentsOf(disk), (QStringList {"d=1\n", "d=2\n", "d=3\n"}));
        QList<QDomElement> records = recordsOf(disk);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.at(0).text(), QStringLiteral("d=3\n"));
        QCOMPARE(records.at(0).attribute("type"), QStringLiteral("add"));
        QCOMPARE(records.at(0).attribute("notice"), QStringLiteral("no"));
        QCOMPARE(records.at(0).attribute("ID").size(), 38);
        // The class's lastupdate becomes the time of its newest record.
        QCOMPARE(disk.attribute("lastupdate"), records.at(0).attribute("time"));

        const QDomElement cpu = root.firstChildElement("CPU");
        QCOMPARE(contentsOf(cpu), QStringList {"c=2\n"});
        records = recordsOf(cpu);
        // A replaced row is an addition of the new row, then a removal of the old one.
        QCOMPARE(records.size(), 2); // the addition first, then the removal
        QCOMPARE(records.at(0).attribute("type"), QStringLiteral("add"));
        QCOMPARE(records.at(0).text(), QStringLiteral("c=2\n"));
        QCOMPARE(records.at(1).attribute("type"), QStringLiteral("remove"));
        QCOMPARE(records.at(1).text(), QStringLiteral("c=1\n"));
        // All records of one pass carry the same time, across classes.
        QCOMPARE(records.at(1).attribute("time"), recordsOf(disk).at(0).attribute("time"));
        QVERIFY(records.at(0).attribute("ID") != records.at(1).attribute("ID"));

        QCOMPARE(root.firstChildElement("BIOS").attribute("lastupdate"), biosStamp);
        QVERIFY(root.firstChildElement("BIOS").firstChildElement("changelog").isNull());
    }

    void duplicates()
    {
        // Calls init and checkChange directly, without version or UUID handling; the UUID is
        // already set.
        QVERIFY(writeSet(setDocument("  <UUID>{fixed}</UUID>\n" + allClassElements())));
        // Stored twice, then gone: two removals. Stored once, now seen twice: one more.
        QVERIFY(setLive({{"MemoryDevice", "m=1\n^m=1\n"}, {"SoundDevice", "s=1\n"}}));
        {
            CSet set;
            set.init();
            set.checkChange();
        }
        QCOMPARE(contentsOf(rootOfFile().firstChildElement("MemoryDevice")), (QStringList {"m=1\n", "m=1\n"}));
        QCOMPARE(recordsOf(rootOfFile().firstChildElement("MemoryDevice")).size(), 2); // one add per live row
        QVERIFY(setLive({{"SoundDevice", "s=1\n^s=1\n"}}));
        {
            CSet set;
            set.init();
            set.checkChange();
        }
        const QDomElement root = rootOfFile();
        const QDomElement mem = root.firstChildElement("MemoryDevice");
        // Memory found no object in the second pass, so it stores one empty row, recorded as an
        // addition of "" after the earlier adds, followed by two removals of the stored m=1.
        QCOMPARE(contentsOf(mem), QStringList {""});
        QList<QDomElement> records = recordsOf(mem);
        QStringList types;
        for (const QDomElement &r : records)
            types << r.attribute("type") + ":" + r.text();
        QCOMPARE(types, (QStringList {"add:m=1\n", "add:m=1\n", "add:", "remove:m=1\n", "remove:m=1\n"}));
        // Sound: one row stored, two seen, so one more add, two records in all.
        QCOMPARE(contentsOf(root.firstChildElement("SoundDevice")), (QStringList {"s=1\n", "s=1\n"}));
        QCOMPARE(recordsOf(root.firstChildElement("SoundDevice")).size(), 2);
    }

    // Identical rows are counted one by one: one of two identical rows fewer is one removal, one more
    // is one addition; the same rows in another order are no change, and nothing is written.
    void identicalRowsAreCounted_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("live");
        QTest::addColumn<QStringList>("records"); // "type:row" in order
        QTest::addColumn<QStringList>("contents");
        const QString a = "Name=libfoo\n", b = "Name=bar\n";
        QTest::newRow("one of two gone") << QStringList {a, a} << a << QStringList {"remove:" + a} << QStringList {a};
        QTest::newRow("one more") << QStringList {a} << a + "^" + a << QStringList {"add:" + a} << QStringList {a, a};
        QTest::newRow("both gone, another came")
            << QStringList {a, b, a} << b << QStringList {"remove:" + a, "remove:" + a} << QStringList {b};
        QTest::newRow("three to one, beside an addition")
            << QStringList {a, a, a} << b + "^" + a << QStringList {"add:" + b, "remove:" + a, "remove:" + a}
            << QStringList {a, b};
        QTest::newRow("same rows, other order")
            << QStringList {a, b, a} << a + "^" + a + "^" + b << QStringList() << QStringList {a, b, a};
    }

    void identicalRowsAreCounted()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, live);
        QFETCH(QStringList, records);
        QFETCH(QStringList, contents);
        // Every other class finds no object, which is one empty row, stored as such.
        QByteArray classes;
        for (const QString &c : kClasses) {
            classes += "  <" + c.toLatin1() + ">\n";
            for (const QString &row : c == "Software" ? stored : QStringList {QString()})
                classes += "    <content>" + row.toUtf8() + "</content>\n";
            classes += "  </" + c.toLatin1() + ">\n";
        }
        // Traced for "three to one, beside an addition": stored a, a, a; live b, a; one a is
        // matched, giving add b, then remove a twice, and the contents become the live rows a, b.
        QVERIFY(writeSet(setDocument("  <UUID>{fixed}</UUID>\n" + classes)));
        QVERIFY(setLive({{"Software", live}}));
        const QByteArray before = readSet();
        const ino_t inode = inodeOf(setPath());
        {
            CSet set;
            set.init();
            set.checkChange();
        }

        const QDomElement root = rootOfFile();
        QStringList made;
        for (const QDomElement &r : recordsOf(root.firstChildElement("Software")))
            made << r.attribute("type") + ":" + r.text();
        QCOMPARE(made, records);
        QCOMPARE(contentsOf(root.firstChildElement("Software")), contents);
        for (const QString &c : kClasses)
            QVERIFY2(
                c == "Software" || root.firstChildElement(c).firstChildElement("changelog").isNull(), qPrintable(c));
        // With no records the file must be the same bytes and the same inode, so an unchanged pass
        // does not save.
        if (records.isEmpty()) {
            QCOMPARE(readSet(), before);
            QCOMPARE(inodeOf(setPath()), inode);
        }
    }

    // A distribution upgrade: every one of 20,000 stored packages comes in a new version, 40,000 records
    // in one pass. Placing each record by looking its class's change log up again walks every row stored
    // before it, records x rows: 22 s of processor time (36 s elapsed) on a machine where finding the
    // log once per class takes 1.2 s for the whole pass, both measured under a load of 30. The bound
    // leaves the linear pass a margin of over six, and lies well below the quadratic one.
    void recordsArePlacedInOnePass()
    {
        const int n = 20000;
        QByteArray classes;
        QStringList live;
        for (const QString &c : kClasses) {
            classes += "  <" + c.toLatin1() + ">\n";
            if (c == "Software") {
                for (int i = 0; i < n; ++i)
                    classes += "    <content>Name=package" + QByteArray::number(i) + "\nVersion=1.0\n</content>\n";
            } else {
                classes += "    <content></content>\n";
            }
            classes += "  </" + c.toLatin1() + ">\n";
        }
        // Each live row differs from its stored row only in its version, so every package gives
        // one add and one remove.
        for (int i = 0; i < n; ++i)
            live << QStringLiteral("Name=package%1\nVersion=2.0\n").arg(i);
        QVERIFY(writeSet(setDocument("  <UUID>{fixed}</UUID>\n" + classes)));
        QVERIFY(setLive({{"Software", live.join(QLatin1Char('^'))}}));

        QElapsedTimer timer;
        timer.start();
        {
            CSet set;
            set.init();
            set.checkChange();
        }
        const qint64 ms = timer.elapsed();

        const QDomElement software = rootOfFile().firstChildElement("Software");
        QCOMPARE(contentsOf(software), live);
        const QList<QDomElement> records = recordsOf(software);
        // The first n records are additions in live order and the next n are removals in stored
        // order, so the last record is the old row of the last package.
        QCOMPARE(records.size(), 2 * n);
        QCOMPARE(records.at(0).text(), live.at(0));
        QCOMPARE(records.at(n - 1).attribute("type"), QStringLiteral("add"));
        QCOMPARE(records.at(n).attribute("type"), QStringLiteral("remove"));
        QCOMPARE(records.at(2 * n - 1).text(), QStringLiteral("Name=package%1\nVersion=1.0\n").arg(n - 1));
        // The limit passes through CTestEnvironment::workMs, and the elapsed time is printed when
        // it fails.
        QVERIFY2(ms < CTestEnvironment::workMs(8000), qPrintable(QStringLiteral("%1 ms").arg(ms)));
    }

    void classWithoutObjectsRemovesThenAddsAgain()
    {
        QVERIFY(writeSet(setDocument("  <UUID>{fixed}</UUID>\n" + allClassElements())));
        QVERIFY(setLive({{"Printer", "p=1\n^p=2\n"}}));
        inventoryPass();
        // The printers are gone: the Device finds no object, which is one empty row.
        QVERIFY(setLive({}));
        inventoryPass();
        QDomElement printer = rootOfFile().firstChildElement("Printer");
        QCOMPARE(contentsOf(printer), QStringList {""});
        QCOMPARE(recordsOf(printer).size(), 2 + 1 + 2);
        QVERIFY(setLive({{"Printer", "p=1\n^p=2\n"}}));
        // When the printers come back, two adds and the removal of the empty row make records 5, 6
        // and 7.
        inventoryPass();
        printer = rootOfFile().firstChildElement("Printer");
        QCOMPARE(contentsOf(printer), (QStringList {"p=1\n", "p=2\n"}));
        const QList<QDomElement> records = recordsOf(printer);
        QCOMPARE(records.size(), 5 + 3);
        QCOMPARE(records.at(5).attribute("type"), QStringLiteral("add"));
        QCOMPARE(records.at(6).attribute("type"), QStringLiteral("add"));
        QCOMPARE(records.at(7).attribute("type"), QStringLiteral("remove"));
    }

    void unmadeQueryKeepsStoredRows_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("no Device object") << "unregistered";
        QTest::newRow("locator not created") << "CoCreateInstance error";
        QTest::newRow("no connection") << "ConnectServer error";
        QTest::newRow("exception") << "throw";
    }
    // The first three rows are failure names given to the fake Device as the Printer answer; the
    // "unregistered" row takes the Device away completely.
    void unmadeQueryKeepsStoredRows()
    {
        QFETCH(QString, failure);
        QVERIFY(writeSet(setDocument("  <UUID>{fixed}</UUID>\n" + allClassElements())));
        QVERIFY(setLive({{"Printer", "p=1\n^p=2\n"}, {"CPU", "c=1\n"}}));
        inventoryPass();
        const QByteArray before = readSet();
        const ino_t inode = inodeOf(setPath());
        if (failure == "unregistered") {
            QVERIFY(CFakeDevice::unregister());
        } else if (failure == "throw") {
            QVERIFY(setLive({{"Printer", QJsonObject {{"throw", true}}}, {"CPU", "c=1\n"}}));
        } else {
            QVERIFY(setLive({{"Printer", failure}, {"CPU", "c=1\n"}}));
        }
        inventoryPass();
        // The Device is put back before any check can return early, so later tests keep it.
        const bool reinstalled = failure != "unregistered" || CFakeDevice::install(m_answers);
        QVERIFY(reinstalled);
        // No change recorded and nothing written: the stored rows stand.
        QCOMPARE(readSet(), before);
        QCOMPARE(inodeOf(setPath()), inode);
        QCOMPARE(contentsOf(rootOfFile().firstChildElement("Printer")), (QStringList {"p=1\n", "p=2\n"}));

        // The first run of a client whose Device cannot answer stores nothing for the class either.
        QVERIFY(writeSet(setDocument("  <UUID/>\n" + allClassElements())));
        if (failure == "unregistered")
            QVERIFY(CFakeDevice::unregister());
        inventoryPass();
        QVERIFY(failure != "unregistered" || CFakeDevice::install(m_answers));
        const QDomElement printer = rootOfFile().firstChildElement("Printer");
        QVERIFY(contentsOf(printer).isEmpty());
        QVERIFY(!printer.hasAttribute("lastupdate"));
        QVERIFY(recordsOf(printer).isEmpty());
        if (failure != "unregistered")
            QCOMPARE(contentsOf(rootOfFile().firstChildElement("CPU")), QStringList {"c=1\n"});
    }

    void storedTextsAreFiltered()
    {
        // U+0001 and U+FFFF cannot appear in XML, so both are dropped from the row, leaving
        // "Name=ab\n".
        const QString bad = QString("=a") + QChar(0x01) + "b" + QChar(0xFFFF) + "\n";
        QVERIFY(writeSet(setDocument("  <UUID>{fixed}</UUID>\n" + allClassElements() + "  <server>s</server>\n")));
        QVERIFY(setLive({{"CPU", "Name" + bad}}));
        inventoryPass();
        QDomElement cpu = rootOfFile().firstChildElement("CPU");
        QCOMPARE(contentsOf(cpu).last(), QStringLiteral("Name=ab\n"));
        QCOMPARE(recordsOf(cpu).first().text(), QStringLiteral("Name=ab\n"));
        // The next start finds the row it stored: nothing more is recorded.
        const QByteArray afterFirst = readSet();
        // The next live answer is filtered the same way before the compare, so it matches the
        // stored row and nothing is written.
        inventoryPass();
        QCOMPARE(readSet(), afterFirst);

        CSet set;
        QCOMPARE(thrown([&] { set.init(); }), QString());
        // The escape character is dropped, and the rest is stored.
        QCOMPARE(set.setServer(QString("127.0.0.5") + QChar(0x1B)), 0);
        QCOMPARE(set.getServer(), QStringLiteral("127.0.0.5"));
        const QByteArray stored = readSet();
        // A value that filters down to nothing gives -1 and leaves the file as it was.
        QCOMPARE(set.setServer(QString(QChar(0x01)) + QChar(0)), -1); // nothing of it could be stored
        QCOMPARE(readSet(), stored);
        CSet back;
        QCOMPARE(thrown([&] { back.init(); }), QString());
        QCOMPARE(back.getServer(), QStringLiteral("127.0.0.5"));
    }

    void classWithoutElement()
    {
        QByteArray classes = allClassElements();
        classes.replace("  <OS/>\n", "");
        QVERIFY(writeSet(setDocument("  <UUID/>\n" + classes)));
        QVERIFY(setLive({{"OS", "o=1\n"}}));
        inventoryPass();
        // A class without an element in the file gets none added, whatever its live rows.
        QVERIFY(rootOfFile().firstChildElement("OS").isNull());
        const QByteArray before = readSet();
        const ino_t inode = inodeOf(setPath());
        inventoryPass();
        QDomDocument a, b;
        a.setContent(before);
        b.setContent(readSet());
        // The documents are compared through QDom rather than by bytes, so only a change in
        // content fails here.
        QCOMPARE(b.toString(), a.toString()); // nothing stored
        QVERIFY(inodeOf(setPath()) != inode); // but saved at every start
    }

    void uuidEmptiedByHand()
    {
        QVERIFY(writeSet(setDocument("  <UUID/>\n  <pcname/>\n  <ip/>\n" + allClassElements())));
        QVERIFY(setLive({{"BIOS", "b=1\n"}}));
        inventoryPass();
        QDomDocument doc;
        doc.setContent(readSet(), true);
        // Empties the UUID element's text and saves with 2-space indentation, as if edited by
        // hand.
        QDomElement uuid = doc.documentElement().firstChildElement("UUID");
        const QString oldUuid = uuid.text();
        uuid.removeChild(uuid.firstChild());
        QVERIFY(writeSet(doc.toByteArray(2)));

        inventoryPass();
        const QDomElement root = rootOfFile();
        // An emptied UUID gets a new one, again in the 38-character form.
        QVERIFY(root.firstChildElement("UUID").text() != oldUuid);
        QCOMPARE(root.firstChildElement("UUID").text().size(), 38);
        // The rows already stored are not stored a second time, so the compare records nothing.
        QCOMPARE(contentsOf(root.firstChildElement("BIOS")), QStringList {"b=1\n"});
        QCOMPARE(root.firstChildElement("pcname").text(), QHostInfo::localHostName() + QHostInfo::localHostName());
        for (const QString &c : kClasses)
            QVERIFY2(root.firstChildElement(c).firstChildElement("changelog").isNull(), qPrintable(c));
    }
};

int main(int argc, char **argv)
{
    // Relocation is given argc and argv before the application object and the test runner see
    // them.
    CRelocatedRun::relocate(argc, argv);
    QCoreApplication app(argc, argv);
    TestCSet test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cset.moc"
