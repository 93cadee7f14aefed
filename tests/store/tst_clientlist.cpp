/*
 * Qt Test cases for CSet's client list, the list.xml reached through CStoreTestRun. Each case
 * writes or installs a file, opens it through one or more CSet objects, then checks the return
 * codes and also the bytes, parse result or inode the file has afterwards. The helpers above the
 * class build list documents from small pc and folder pieces, so a case can state its file in one
 * expression. openList gives 1 once a document has parsed, and 0 for a missing file (which is then
 * created empty) or an unparsable one. CPublisher plugs into CSet's reader hook to publish new
 * versions while a reader sits between its open and its use of the cached copy.
 */
#include "cset.h"
#include "cstoretestrun.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtTest>

#include <atomic>

namespace {

const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Builds one pc element with a fixed ip, version and os. attrs is pasted straight after the UUID
// attribute, so it must begin with a space, as in " folder=\"{1}\"".
QByteArray pc(const char *uuid, const char *name = "host", const QByteArray &attrs = QByteArray())
{
    return QByteArray("<pc UUID=\"") + uuid + "\"" + attrs + "><name>" + name
        + "</name><ip>10.0.0.1</ip><version>2.1</version><os>1</os></pc>";
}

QByteArray folder(const char *name, const char *value)
{
    return QByteArray("<folder><name>") + name + "</name><value>" + value + "</value></folder>";
}

// Wraps body in the UTF-8 declaration and a root element. Passing another root, such as "list",
// gives the foreign-root files on which most calls fail with -1.
QByteArray list(const QByteArray &body, const char *root = "pclist")
{
    return kDecl + "<" + root + ">" + body + "</" + root + ">\n";
}

// Keeps the order that getPCList produced, so comparing its result also checks that clients arrive
// last-first.
QStringList uuidsOf(const std::list<PCEntry> &pcs)
{
    QStringList out;
    for (const PCEntry &e : pcs)
        out.append(QString::fromStdString(e.at("UUID")));
    return out;
}

// Publishes a new version of list.xml right after a reader of this process has opened it, as the
// server does when it writes the list between a reader's open and its look at the cached copy: each
// time one more client's flag is set to "no", so no two versions hold the same bytes.
struct CPublisher
{
    // left is how many more versions the hook may publish. published counts those already done and
    // also indexes uuids, so uuids must hold at least as many entries as left starts with.
    static inline std::atomic<int> left {0};
    static inline std::atomic<int> published {0};
    static inline QStringList uuids;
    // Per thread, and set while the hook's own writer runs. The writer's openList fires the hook
    // again, and this guard stops that from publishing from inside a publish.
    static inline thread_local bool inside = false;

    static void afterOpen()
    {
        if (inside || left <= 0)
            return; // the writer's own read of the list
        --left;
        inside = true;
        CSet writer;
        writer.openList();
        // Every client starts as "yes" and each publish flips the next one to "no", so afterwards
        // the number of "no" notices equals published.
        writer.setNotice(uuids.at(published), false);
        ++published;
        inside = false;
    }
};

} // namespace

class TestClientList : public QObject
{
    Q_OBJECT
private slots:
    // Qt runs init before each test function, so every case starts from the store as
    // CStoreTestRun::clear leaves it.
    void init() { CStoreTestRun::clear(); }

    void missingListIsCreatedEmpty()
    {
        CSet set;
        // A missing list gives 0 rather than -1 and leaves a zero-byte list.xml behind. That file
        // holds no document, so findPC and getPCList answer -1.
        QCOMPARE(set.openList(), 0);
        QVERIFY(QFile::exists(CStoreTestRun::path("list.xml")));
        QCOMPARE(CStoreTestRun::read("list.xml"), QByteArray());
        QCOMPARE(set.findPC("{a}"), -1);
        std::list<PCEntry> pcs;
        pcs.push_back(PCEntry {{"UUID", "keep"}});
        // getPCList fails without touching the caller's list: the entry put in beforehand is still
        // its only one.
        QCOMPARE(set.getPCList(pcs), -1);
        QCOMPARE(pcs.size(), size_t(1));
        // Nothing to append to: the add reports success and leaves the empty file as it is.
        QCOMPARE(set.addPC("{a}", "n", "1.2.3.4", "v", "1"), 0);
        QCOMPARE(CStoreTestRun::read("list.xml"), QByteArray());
    }

    void shippedListOpens()
    {
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        CSet set;
        // The shipped list parses but lists no clients, and getPCList still returns 0.
        QCOMPARE(set.openList(), 1);
        std::list<PCEntry> pcs;
        QCOMPARE(set.getPCList(pcs), 0);
        QVERIFY(pcs.empty());
    }

    void findPC_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<int>("found");
        // found is 1 for a listed UUID, 0 when the pclist document has no matching pc, and -1 when
        // there is no pclist root to search.
        QTest::newRow("listed") << list(pc("{A}") + pc("{B}")) << "{B}" << 1;
        QTest::newRow("case-sensitive") << list(pc("{A}")) << "{a}" << 0;
        QTest::newRow("not listed") << list(pc("{A}")) << "{C}" << 0;
        QTest::newRow("after a folder") << list(pc("{A}") + folder("f", "{F}") + pc("{B}")) << "{B}" << 1;
        // The x element carries {X} but is not a pc, and the expected 0 shows that it is not
        // matched.
        QTest::newRow("folder before first pc not walked")
            << list(folder("f", "{F}") + "<x UUID=\"{X}\"/>" + pc("{A}")) << "{X}" << 0;
        // A pc inside a folder is not found by findPC, yet the change calls in nestedClient still
        // return 0 for it.
        QTest::newRow("nested in folder")
            << list(pc("{A}") + "<folder><name>f</name>" + pc("{N}") + "</folder>") << "{N}" << 0;
        // An empty argument against a pc with no UUID attribute gives 0 here, unlike setPCFolder
        // and removePC in clientWithoutUuid.
        QTest::newRow("pc without UUID, empty argument") << list("<pc><name>x</name></pc>") << "" << 0;
        QTest::newRow("root is not pclist") << list(pc("{A}"), "list") << "{A}" << -1;
    }

    void findPC()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, uuid);
        QFETCH(int, found);
        QVERIFY(CStoreTestRun::write("list.xml", file));
        CSet set;
        // Every row's file parses, whatever its root, so only findPC tells the rows apart.
        QCOMPARE(set.openList(), 1);
        QCOMPARE(set.findPC(uuid), found);
    }

    void listsArriveLastFirst()
    {
        QVERIFY(CStoreTestRun::write(
            "list.xml", list(pc("{A}") + folder("F1", "{1}") + pc("{B}") + folder("F2", "{2}") + pc("{C}"))));
        CSet set;
        QCOMPARE(set.openList(), 1);
        std::list<PCEntry> pcs;
        QCOMPARE(set.getPCList(pcs), 0);
        // The file order A, F1, B, F2, C comes back reversed within each kind: clients C, B, A and
        // folders F2 then F1.
        QCOMPARE(uuidsOf(pcs), QStringList({"{C}", "{B}", "{A}"}));
        QList<FolderEntry> folders;
        QCOMPARE(set.getFolders(folders), 0);
        QCOMPARE(folders.size(), 2);
        QCOMPARE(folders.at(0).value("name"), QString("F2"));
        QCOMPARE(folders.at(1).value("value"), QString("{1}"));
        std::list<std::map<std::string, std::string>> plain;
        QCOMPARE(set.getFolderList(plain), 0);
        // getFolderList gives the same folders as plain std::map entries, in the same last-first
        // order.
        QCOMPARE(plain.front().at("name"), std::string("F2"));
        // Entries are added in front of what the caller's list already holds.
        std::list<PCEntry> more {PCEntry {{"UUID", "old"}}};
        set.getPCList(more);
        QCOMPARE(uuidsOf(more), QStringList({"{C}", "{B}", "{A}", "old"}));
    }

    void newClientAfterFolders()
    {
        QVERIFY(CStoreTestRun::write("list.xml", list(folder("F", "{F}"))));
        CSet set;
        set.openList();
        // The file holds only a folder, so there is no pc to place the new one after; it still
        // lands as the root's last child element.
        QCOMPARE(set.addPC("{F1}", "pc1", "10.1.1.1", "2.1.20090713", "1"), 0);
        QDomDocument doc;
        QVERIFY(CStoreTestRun::parses("list.xml", &doc));
        const QDomElement last = doc.documentElement().lastChildElement();
        QCOMPARE(last.tagName(), QString("pc"));
        QVERIFY(!last.hasAttribute("notice"));
        QVERIFY(!last.hasAttribute("folder"));
        QStringList children;
        for (QDomElement c = last.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            children << c.tagName() + "=" + c.text();
        QCOMPARE(children, QStringList({"name=pc1", "ip=10.1.1.1", "version=2.1.20090713", "os=1"}));
        std::list<PCEntry> pcs;
        set.getPCList(pcs);
        const PCEntry &e = pcs.front();
        // Each entry has seven keys: the five that were written, plus notice and folder, which
        // read as empty strings when their attributes are absent.
        QCOMPARE(e.size(), size_t(7));
        QCOMPARE(e.at("notice"), std::string());
        QCOMPARE(e.at("folder"), std::string());
        QCOMPARE(e.at("os"), std::string("1"));
    }

    void savedFileFormat()
    {
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        CSet set;
        set.openList();
        // The folder is added only to force a save. The checks are on the written form: the
        // declaration first, LF line ends, four spaces per nesting level, and the name kept as
        // UTF-8 bytes.
        set.addFolder("Büro", "{F}");
        const QByteArray bytes = CStoreTestRun::read("list.xml");
        const QByteArray firstLine = bytes.left(bytes.indexOf('\n'));
        QVERIFY(firstLine.startsWith("<?xml version="));
        QVERIFY(firstLine.contains("encoding='UTF-8'") || firstLine.contains("encoding=\"UTF-8\""));
        QVERIFY(!bytes.contains('\r'));
        QVERIFY(bytes.contains("\n    <folder>\n        <name>B\xc3\xbcro</name>"));
    }

    void namesSurviveAsUtf8()
    {
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        const QString name = QString::fromUtf8("\xe7\x94\xb5\xe8\x84\x91-Ωmega");
        {
            CSet set;
            set.openList();
            set.addPC("{E1}", name, "10.0.0.9", "2.1", "1");
        }
        // The first CSet has been destroyed by now, so this reads the bytes as saved; a fresh
        // object then reads the name back through getPCList.
        QVERIFY(CStoreTestRun::read("list.xml").contains(name.toUtf8()));
        CSet set;
        set.openList();
        std::list<PCEntry> pcs;
        set.getPCList(pcs);
        QCOMPARE(QString::fromUtf8(pcs.front().at("name").c_str()), name);
    }

    void folderAddDelete()
    {
        QVERIFY(CStoreTestRun::write(
            "list.xml", list(pc("{A}", "a", " folder=\"{1}\"") + folder("F1", "{1}") + folder("F1b", "{1}"))));
        CSet set;
        set.openList();
        QCOMPARE(set.addFolder("F2", "{2}"), 0);
        // F1 and F1b share the value {1}, and only the first of them is expected to go. With F2
        // added, the folders read F2 then F1b.
        QCOMPARE(set.deleteFolder("{1}"), 0);
        QList<FolderEntry> folders;
        set.getFolders(folders);
        QCOMPARE(folders.size(), 2);
        QCOMPARE(folders.at(0).value("name"), QString("F2"));
        QCOMPARE(folders.at(1).value("name"), QString("F1b"));
        // The client that named the folder keeps its value.
        std::list<PCEntry> pcs;
        set.getPCList(pcs);
        QCOMPARE(pcs.front().at("folder"), std::string("{1}"));
        // A second object sees the same file.
        CSet other;
        other.openList();
        QList<FolderEntry> again;
        other.getFolders(again);
        // A second object reads the same folders, in the same order.
        QCOMPARE(again, folders);
    }

    void foreignRoot()
    {
        QVERIFY(CStoreTestRun::write("list.xml", list(pc("{A}"), "list")));
        CSet set;
        QCOMPARE(set.openList(), 1);
        QList<FolderEntry> folders;
        QCOMPARE(set.getFolders(folders), -1);
        const QByteArray before = CStoreTestRun::read("list.xml");
        QCOMPARE(set.removePC("{A}"), -1);
        QCOMPARE(set.setPCFolder("{A}", "{F}"), -1);
        QCOMPARE(set.setNotice("{A}", false), -1);
        QCOMPARE(set.deleteFolder("{F}"), -1);
        QCOMPARE(CStoreTestRun::read("list.xml"), before);
        // addFolder is the one change that goes ahead under the foreign root: it returns 0 and
        // appends the folder as the root's last child.
        QCOMPARE(set.addFolder("F", "{F}"), 0);
        QDomDocument doc;
        QVERIFY(CStoreTestRun::parses("list.xml", &doc));
        QCOMPARE(doc.documentElement().tagName(), QString("list"));
        QCOMPARE(doc.documentElement().lastChildElement().tagName(), QString("folder"));
    }

    void duplicatesChangeFirstOnly()
    {
        // Two pcs share {D}. setPCFolder and setNotice change only the first in file order, which
        // getPCList returns last, as pcs.back().
        QVERIFY(CStoreTestRun::write("list.xml", list(pc("{D}", "first") + pc("{D}", "second"))));
        CSet set;
        set.openList();
        QCOMPARE(set.findPC("{D}"), 1);
        QCOMPARE(set.setPCFolder("{D}", "{F}"), 0);
        QCOMPARE(set.setNotice("{D}", false), 0);
        std::list<PCEntry> pcs;
        set.getPCList(pcs);
        QCOMPARE(pcs.size(), size_t(2));
        QCOMPARE(pcs.back().at("name"), std::string("first"));
        QCOMPARE(pcs.back().at("folder"), std::string("{F}"));
        QCOMPARE(pcs.back().at("notice"), std::string("no"));
        QCOMPARE(pcs.front().at("folder"), std::string());
        QCOMPARE(pcs.front().at("notice"), std::string());
        // removePC likewise drops only the first, leaving the one named "second".
        QCOMPARE(set.removePC("{D}"), 0);
        pcs.clear();
        set.getPCList(pcs);
        QCOMPARE(pcs.size(), size_t(1));
        QCOMPARE(pcs.front().at("name"), std::string("second"));
    }

    void nestedClient()
    {
        QVERIFY(CStoreTestRun::write(
            "list.xml", list("<folder><name>f</name><value>{F}</value>" + pc("{N}") + "</folder>")));
        CSet set;
        set.openList();
        // The pc sits inside a folder. Each call returns 0, and afterwards the client is still
        // listed, reads folder {F} and keeps an empty notice.
        QCOMPARE(set.setPCFolder("{N}", "{F}"), 0);
        QCOMPARE(set.setNotice("{N}", false), 0);
        QCOMPARE(set.removePC("{N}"), 0);
        std::list<PCEntry> pcs;
        set.getPCList(pcs);
        QCOMPARE(pcs.size(), size_t(1));
        QCOMPARE(pcs.front().at("folder"), std::string("{F}"));
        QCOMPARE(pcs.front().at("notice"), std::string());
    }

    void clientWithoutUuid()
    {
        QVERIFY(CStoreTestRun::write("list.xml", list("<pc><name>x</name></pc>" + pc("{A}"))));
        CSet set;
        set.openList();
        // An empty UUID against the pc that lacks one: both calls return 0, but only the folder is
        // expected to change.
        QCOMPARE(set.setNotice("", false), 0);
        QCOMPARE(set.setPCFolder("", "{F}"), 0);
        std::list<PCEntry> pcs;
        set.getPCList(pcs);
        QCOMPARE(pcs.back().at("folder"), std::string("{F}"));
        QCOMPARE(pcs.back().at("notice"), std::string());
        // removePC with an empty UUID drops that pc, leaving {A} alone.
        QCOMPARE(set.removePC(""), 0);
        pcs.clear();
        set.getPCList(pcs);
        QCOMPARE(uuidsOf(pcs), QStringList({"{A}"}));
    }

    void shorterDocumentLeavesNoTail()
    {
        // The long name makes the old file longer than the new one, so any bytes left past the new
        // end would show up as old text or as an unparsable tail.
        QVERIFY(CStoreTestRun::write("list.xml", list(pc("{A}", "a-very-long-computer-name-indeed") + pc("{B}"))));
        CSet set;
        set.openList();
        set.removePC("{A}");
        const QByteArray bytes = CStoreTestRun::read("list.xml");
        QVERIFY(bytes.endsWith("</pclist>\n"));
        QVERIFY(!bytes.contains("a-very-long"));
        QVERIFY(CStoreTestRun::parses("list.xml"));
    }

    void unchangedNoticeIsNotRewritten()
    {
        QVERIFY(CStoreTestRun::write("list.xml", list(pc("{A}") + pc("{B}"))));
        CSet set;
        set.openList();
        set.setNotice("{A}", false);
        const quint64 first = CStoreTestRun::inode("list.xml");
        const QByteArray bytes = CStoreTestRun::read("list.xml");
        QVERIFY(bytes.contains("notice=\"no\""));
        CSet again;
        again.openList();
        // Setting a notice to the value it already holds returns 0 without writing: the inode and
        // the bytes stay the same.
        QCOMPARE(again.setNotice("{A}", false), 0);
        QCOMPARE(CStoreTestRun::inode("list.xml"), first);
        QCOMPARE(CStoreTestRun::read("list.xml"), bytes);
        // A real change replaces the file.
        QCOMPARE(again.setNotice("{A}", true), 0);
        // A new inode shows that a real change arrives as a new file put in place, not as an
        // in-place write.
        QVERIFY(CStoreTestRun::inode("list.xml") != first);
        QVERIFY(CStoreTestRun::read("list.xml").contains("notice=\"yes\""));
    }

    // The cached copy of the list, as readers meet versions published after their open: a reader
    // opens the list again rather than parse it, and one that parses in the end (the list changes
    // under every try) never puts its older copy in place of the newer one published meanwhile, so
    // the next reader finds the file and the cache alike.
    void readersKeepTheNewestCachedCopy_data()
    {
        QTest::addColumn<int>("publishes");
        QTest::addColumn<int>("readerParses");
        QTest::newRow("one version after the open") << 1 << 0;
        QTest::newRow("a version after every open") << 8 << 1;
    }

    void readersKeepTheNewestCachedCopy()
    {
        QFETCH(int, publishes);
        QFETCH(int, readerParses);
        QByteArray body;
        CPublisher::uuids.clear();
        // Clients are named {0}, {1} and so on, all with notice "yes", so the later flips can be
        // counted.
        for (int i = 0; i < publishes; ++i) {
            CPublisher::uuids << QStringLiteral("{%1}").arg(i);
            body += pc(qPrintable(CPublisher::uuids.last()), "host", " notice=\"yes\"");
        }
        QVERIFY(CStoreTestRun::write("list.xml", list(body)));
        {
            CSet primer; // the cache holds the list as it is now
            QCOMPARE(primer.openList(), 1);
        }
        // The counters are static and outlive the previous row, so they are reset before the hook
        // goes in.
        CPublisher::left = publishes;
        CPublisher::published = 0;
        CSet::setReaderOpenedHook(&CPublisher::afterOpen);
        // On failure QCOMPARE returns from the function, so this guard is what removes the hook if
        // a check below fails.
        const auto unhook = qScopeGuard([] { CSet::setReaderOpenedHook(nullptr); });
        // readerParses is a process-wide counter, so the case compares differences rather than
        // absolute values.
        const quint64 before = CSet::readerParses();
        CSet reader;
        QCOMPARE(reader.openList(), 1);
        QCOMPARE(int(CSet::readerParses() - before), readerParses);
        QVERIFY2(CPublisher::published >= 1, "no version was published after the reader's open");
        CSet::setReaderOpenedHook(nullptr);

        // The file holds the last version published, and so does the cache.
        const quint64 after = CSet::readerParses();
        CSet next;
        QCOMPARE(next.openList(), 1);
        // Zero parses here shows that the cache was left matching the file, not holding the
        // reader's older copy.
        QCOMPARE(int(CSet::readerParses() - after), 0);
        std::list<PCEntry> pcs;
        QCOMPARE(next.getPCList(pcs), 0);
        QStringList flipped;
        for (const PCEntry &e : pcs) {
            if (e.at("notice") == "no")
                flipped << QString::fromStdString(e.at("UUID"));
        }
        // The count of "no" notices equals published only if the file holds the last version
        // published, not an earlier one.
        QCOMPARE(flipped.size(), CPublisher::published.load());
    }

    void unreadableListIsNeverReplaced_data()
    {
        QTest::addColumn<int>("operation");
        for (int op = 0; op < 8; ++op)
            QTest::newRow(qPrintable(QString("op%1").arg(op))) << op;
    }

    void unreadableListIsNeverReplaced()
    {
        QFETCH(int, operation);
        // The first 60 bytes stop inside the pc start tag: 39 bytes of declaration, 8 of <pclist>,
        // then 13 of the tag up to {A}. The file cannot parse, and openList gives 0.
        const QByteArray broken = list(pc("{A}")).left(60);
        QVERIFY(CStoreTestRun::write("list.xml", broken));
        CSet set;
        QCOMPARE(set.openList(), 0);
        int rc = 0;
        // Cases 0 and 1 are the long and short forms of addPC and case 7 is the batch form, so
        // together the cases try each changing call once.
        switch (operation) {
        case 0:
            rc = set.addPC("{B}", "b", "1.1.1.1", "v", "1");
            break;
        case 1:
            rc = set.addPC("{B}", "b", "1.1.1.1");
            break;
        case 2:
            rc = set.addFolder("F", "{F}");
            break;
        case 3:
            rc = set.removePC("{A}");
            break;
        case 4:
            rc = set.setPCFolder("{A}", "{F}");
            break;
        case 5:
            rc = set.setNotice("{A}", false);
            break;
        case 6:
            rc = set.deleteFolder("{F}");
            break;
        case 7:
            rc = set.addPCs({{"{B}", "b", "1.1.1.1", "v", "1"}});
            break;
        }
        QCOMPARE(rc, -1);
        // Unlike a missing list, which is created empty, an unparsable one is kept byte for byte.
        QCOMPARE(CStoreTestRun::read("list.xml"), broken);
    }

    void changesApplyToTheCurrentFile()
    {
        // Two objects opened on the same list: each change is made to what the file holds now.
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        CSet a;
        CSet b;
        a.openList();
        b.openList();
        a.addPC("{A}", "a", "1.1.1.1", "v", "1");
        // b opened before a's add, yet its add keeps {A}: each change works on the file as it is
        // now, not on a copy taken at openList.
        b.addPC("{B}", "b", "1.1.1.2", "v", "1");
        a.addFolder("F", "{F}");
        CSet c;
        c.openList();
        std::list<PCEntry> pcs;
        c.getPCList(pcs);
        QCOMPARE(uuidsOf(pcs), QStringList({"{B}", "{A}"}));
        QList<FolderEntry> folders;
        c.getFolders(folders);
        QCOMPARE(folders.size(), 1);
    }

    void unsafeUuidIsNotAdded_data()
    {
        QTest::addColumn<QString>("uuid");
        QTest::newRow("empty") << "";
        QTest::newRow("path") << "../{A}";
        QTest::newRow("control character") << QString("{A}") + QChar(0x01);
        QTest::newRow("NUL") << QString("{A") + QChar(0) + "}";
        QTest::newRow("not a character") << QString("{A}") + QChar(0xFFFE);
        QTest::newRow("blank") << "{A B}";
        // The lock "<UUID>.xml.lock" would be longer than a file's name may be (255 bytes).
        QTest::newRow("247 characters") << "{" + QString(245, 'a') + "}";
    }
    void unsafeUuidIsNotAdded()
    {
        QFETCH(QString, uuid);
        QVERIFY(CStoreTestRun::write("list.xml", list(pc("{A}"))));
        const QByteArray before = CStoreTestRun::read("list.xml");
        const quint64 inode = CStoreTestRun::inode("list.xml");
        CSet set;
        QCOMPARE(set.openList(), 1);
        // The length row fails on length alone: 247 characters plus the 9 of ".xml.lock" make 256,
        // one past the limit.
        QCOMPARE(set.addPC(uuid, "n", "10.0.0.2", "2.1", "1"), -1);
        QCOMPARE(set.addPC(uuid, "n", "10.0.0.2"), -1);
        QCOMPARE(CStoreTestRun::read("list.xml"), before);
        // The unchanged inode shows that the refusal comes before any new file is made.
        QCOMPARE(CStoreTestRun::inode("list.xml"), inode);
    }

    // Clients found by one scan, written together: each new one once, in the order given, as the
    // long form of addPC writes it; the listed, repeated and refused ones left out.
    void severalClientsInOneWrite_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("added");
        QTest::newRow("new ones") << QStringList {"{B}", "{C}"} << QStringList {"{B}", "{C}"};
        QTest::newRow("already listed") << QStringList {"{A}", "{B}"} << QStringList {"{B}"};
        QTest::newRow("given twice") << QStringList {"{B}", "{B}"} << QStringList {"{B}"};
        QTest::newRow("refused uuid") << QStringList {"../{B}", "{C}"} << QStringList {"{C}"};
        // 244 letters plus braces make 246 characters; with ".xml.lock" that is 255, which still
        // fits. longest + "b" reaches 256 and is refused.
        const QString longest = "{" + QString(244, 'b') + "}";
        QTest::newRow("the longest uuid") << QStringList {longest, longest + "b"} << QStringList {longest};
        QTest::newRow("none new") << QStringList {"{A}"} << QStringList {};
        QTest::newRow("none") << QStringList {} << QStringList {};
    }
    void severalClientsInOneWrite()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, added);
        QVERIFY(CStoreTestRun::write("list.xml", list(folder("F", "{F}") + pc("{A}"))));
        CSet set;
        QCOMPARE(set.openList(), 1);
        QList<CSet::NewPC> clients;
        for (const QString &uuid : given)
            clients.append({uuid, "n" + uuid, "198.51.100.7", "2.1.20090713", "2"});
        // listed starts with a stale entry, so the check also shows that addPCs replaces the
        // caller's list instead of appending to it.
        QStringList listed {"stale"};
        QCOMPARE(set.addPCs(clients, &listed), int(added.size()));
        QCOMPARE(listed, added);

        CSet check;
        QCOMPARE(check.openList(), 1);
        std::list<PCEntry> pcs;
        check.getPCList(pcs);
        QStringList expected = added;
        // getPCList returns the last client first, so the added ones come back reversed, ahead of
        // {A}, which was in the file before.
        std::reverse(expected.begin(), expected.end());
        expected.append("{A}");
        QCOMPARE(uuidsOf(pcs), expected);
        QList<FolderEntry> folders;
        check.getFolders(folders);
        // The folder that was already in the file survives the batch write.
        QCOMPARE(folders.size(), 1);
        for (const PCEntry &e : pcs) {
            if (e.at("UUID") == "{A}")
                continue;
            QCOMPARE(QString::fromStdString(e.at("name")), "n" + QString::fromStdString(e.at("UUID")));
            QCOMPARE(e.at("ip"), std::string("198.51.100.7"));
            QCOMPARE(e.at("version"), std::string("2.1.20090713"));
            QCOMPARE(e.at("os"), std::string("2"));
        }
    }

    void peerTextsAreFiltered()
    {
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        // a, b and c are separated by a control character, a noncharacter and a lone high
        // surrogate. Every text field is expected back as plain "abc".
        const QString bad = QString("a") + QChar(0x01) + "b" + QChar(0xFFFE) + "c" + QChar(0xD800);
        {
            CSet set;
            set.openList();
            QCOMPARE(set.addPC("{A}", bad, bad, bad, bad), 0);
            QCOMPARE(set.addPC("{B}", bad, bad), 0);
            QCOMPARE(set.addFolder(bad, bad), 0);
            QCOMPARE(set.setPCFolder("{A}", bad), 0);
        }
        // What this process wrote counts as read only when its bytes parse.
        QVERIFY(CStoreTestRun::parses("list.xml"));
        CSet set;
        QCOMPARE(set.openList(), 1);
        std::list<PCEntry> pcs;
        QCOMPARE(set.getPCList(pcs), 0);
        QCOMPARE(pcs.size(), size_t(2));
        const PCEntry &a = pcs.back();
        for (const char *key : {"name", "ip", "version", "os", "folder"})
            QCOMPARE(a.at(key), std::string("abc"));
        // pcs.front() is {B}, added through the short form, whose name is filtered too.
        QCOMPARE(pcs.front().at("name"), std::string("abc"));
        QList<FolderEntry> folders;
        set.getFolders(folders);
        QCOMPARE(folders.value(0).value("value"), QString("abc"));
    }

    void eightBitListKeepsItsEncoding_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QString>("stored"); // how the name stands in the file, decoded
        // stored is how the name reads after the file is decoded: characters that the encoding
        // cannot hold are expected as character references, and the two rows differ in which
        // characters those are.
        QTest::newRow("ISO-8859-1") << QByteArray("ISO-8859-1") << QString::fromUtf8("B\xc3\xbcro &#x4e2d; &#x1f600;");
        QTest::newRow("windows-1252") << QByteArray("windows-1252") << QString("B&#xfc;ro &#x4e2d; &#x1f600;");
    }
    void eightBitListKeepsItsEncoding()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QString, stored);
        const QString name = QString::fromUtf8("B\xc3\xbcro \xe4\xb8\xad \xf0\x9f\x98\x80");
        QStringEncoder toFile(encoding.constData());
        QVERIFY(toFile.isValid());
        const QString decl = "<?xml version=\"1.0\" encoding=\"" + QString::fromLatin1(encoding) + "\"?>\n";
        // The hand-written file is itself in the 8-bit encoding and has a non-ASCII folder name,
        // so the first save has to read that encoding.
        QVERIFY(CStoreTestRun::write("list.xml",
            toFile.encode(decl
                + QString::fromUtf8("<pclist><folder><name>\xc3\xa9</name><value>{F}</value></folder></pclist>\n"))));
        // Two separate objects save in turn, so the second reads and rewrites a file that CSet
        // itself produced.
        for (int save = 0; save < 2; ++save) {
            CSet set;
            QCOMPARE(set.openList(), 1);
            QCOMPARE(set.addPC(QString("{%1}").arg(save), name, "10.0.0.3", "2.1", "1"), 0);
        }
        const QByteArray bytes = CStoreTestRun::read("list.xml");
        const QByteArray firstLine = bytes.left(bytes.indexOf('\n'));
        QVERIFY(
            firstLine.contains("encoding='" + encoding + "'") || firstLine.contains("encoding=\"" + encoding + "\""));
        QStringDecoder fromFile(encoding.constData());
        const QString text = fromFile.decode(bytes);
        // Decoding with the declared encoding must raise no error, which shows the saved bytes
        // really are in that encoding.
        QVERIFY(!fromFile.hasError());
        // Once for each of the two clients the loop added.
        QCOMPARE(text.count(stored), 2);
        CSet set;
        QCOMPARE(set.openList(), 1);
        std::list<PCEntry> pcs;
        set.getPCList(pcs);
        QCOMPARE(pcs.size(), size_t(2));
        for (const PCEntry &e : pcs)
            QCOMPARE(QString::fromStdString(e.at("name")), name);
        QList<FolderEntry> folders;
        set.getFolders(folders);
        // The hand-written folder name survives both rewrites unchanged.
        QCOMPARE(folders.value(0).value("name"), QString::fromUtf8("\xc3\xa9"));
    }

    void appDirIsProgramDir()
    {
        CSet set;
        // getAppDir must match QCoreApplication::applicationDirPath exactly, string for string.
        QCOMPARE(set.getAppDir(), QCoreApplication::applicationDirPath());
    }
};

BRAMIX_STORE_TEST_MAIN(TestClientList)
#include "tst_clientlist.moc"
