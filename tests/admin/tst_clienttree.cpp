// The client tree built from list.xml, client deletion, the tree's context menu and the details list.

#include "cadminfixture.h"
#include "cadmintestrun.h"
#include "cdetailsreader.h"
#include "cpcconfig.h"
#include "cset.h"
#include "cstoretestrun.h"
#include "ctestdialogs.h"
#include "qtm.h"

#include <QDockWidget>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

namespace {

// The class items every client item gets, in the order the tree shows them. clientItem compares a
// client's children with this list, folderValueOfATopLevelClient skips these 13 with mid(13), and
// deletePC counts a removed client as 14 items: itself plus these 13.
const QStringList kClasses {"CPU", "BaseBoard", "DiskDrive", "VideoController", "NetworkAdapter", "BIOS", "CDROMDrive",
    "DesktopMonitor", "MemoryDevice", "Printer", "SoundDevice", "Software", "OS"};

// The item's tag is the string stored under Qt::UserRole in column 0. The tests expect "UUID=…"
// for clients, "FOLDER=…" for folders and "INFO=…" for class items. An item with no such data
// gives an empty string.
QString tag(const QTreeWidgetItem *item)
{
    return item->data(0, Qt::UserRole).toString();
}

// Gives the column-0 texts of the top-level items, top to bottom, so that tests can compare the
// whole order in one QCOMPARE.
QStringList topTexts(QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

QStringList childTexts(QTreeWidgetItem *item)
{
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i)
        out << item->child(i)->text(0);
    return out;
}

// Walks every item depth-first and returns the first whose tag equals tagText exactly, or nullptr
// when none does. deletePC relies on that nullptr to check that an item is gone.
QTreeWidgetItem *findItem(QTreeWidget *tree, const QString &tagText)
{
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it) {
        if (tag(*it) == tagText)
            return *it;
    }
    return nullptr;
}

// Gives the details list's rows, in the order they are shown.
QStringList details(qtm &w)
{
    QStringList out;
    for (int i = 0; i < w.m_details->count(); ++i)
        out << w.m_details->item(i)->text();
    return out;
}

// Reads list.xml afresh through a new CSet instead of the tree, so it shows what is stored on
// disk. Its order is the one getPCList gives: deletePC expects kB before kA, although kA was added
// first.
QStringList uuidsInList()
{
    CSet set;
    set.openList();
    std::list<PCEntry> pcs;
    set.getPCList(pcs);
    QStringList out;
    for (const PCEntry &pc : pcs)
        out << QString::fromStdString(pc.at("UUID"));
    return out;
}

// Loads a resource image and converts it to premultiplied ARGB32. The tests convert icon pixmaps
// to the same format, so the two QImage values compare pixel by pixel.
QImage picture(const QString &name)
{
    return QImage(QStringLiteral(":/new/prefix1/Resources/") + name)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Fixed client UUIDs that differ only in their first group, which keeps the expected lists and
// tags readable.
const QString kA = QStringLiteral("{0000000a-0000-0000-0000-000000000000}");
const QString kB = QStringLiteral("{0000000b-0000-0000-0000-000000000000}");
const QString kC = QStringLiteral("{0000000c-0000-0000-0000-000000000000}");

} // namespace

class TestClientTree : public QObject
{
    Q_OBJECT

private:
    // Each test builds its own main window. It is destroyed when the test function returns, so no
    // tree state carries over between tests.
    struct Window
    {
        qtm w;
        Window()
        {
            // init() runs before show(), so the tree is already filled from list.xml when a test
            // looks at it.
            w.init();
            // A fixed size keeps the points that contextMenu derives from widget sizes from
            // depending on default geometry.
            w.resize(858, 536);
            w.show();
        }
        // Calls reloadTree by name through the meta-object system. On the window's own thread the
        // call runs at once, so the tree is rebuilt before the next line of the test.
        void reload() { QMetaObject::invokeMethod(&w, "reloadTree"); }
        // Emits the tree's itemClicked signal directly for column 0. Whatever is connected to it
        // runs without any mouse event being simulated.
        void click(QTreeWidgetItem *item) { emit w.ui.treeWidget->itemClicked(item, 0); }
        // The delete action works on the tree's current item, so that item is set first. Passing
        // nullptr clears it, which the "no current item" case uses.
        void deleteCurrent(QTreeWidgetItem *item)
        {
            w.ui.treeWidget->setCurrentItem(item);
            w.ui.actionDelete_Item->trigger();
        }
    };

private slots:
    // Runs before every test function. It resets the store through the fixture and clears the
    // dialogs recorded so far, so every test starts from an empty list and an empty message log.
    void init()
    {
        QVERIFY(CAdminFixture::reset());
        CAdminTestRun::dialogs().reset();
    }

    // Folders first, last-listed first; clients last-listed first, in their folders or at the top.
    void order()
    {
        QVERIFY(CAdminFixture::addFolder("Office", "{f1}"));
        QVERIFY(CAdminFixture::addFolder("Lab", "{f2}"));
        QVERIFY(CAdminFixture::addClient("{a}", "alpha", "198.51.100.1", "1"));
        QVERIFY(CAdminFixture::addClient("{b}", "bravo", "198.51.100.2", "1", "{f1}"));
        QVERIFY(CAdminFixture::addClient("{c}", "charlie", "198.51.100.3", "1", "{f2}"));
        QVERIFY(CAdminFixture::addClient("{d}", "delta", "198.51.100.4", "1", "{f1}"));
        QVERIFY(CAdminFixture::addClient("{e}", "echo", "198.51.100.5", "1", "0"));
        QVERIFY(CAdminFixture::addClient("{f0}", "golf", "198.51.100.7", "1", "{nowhere}"));
        // The list order is Office, Lab, then clients a to f0. The tree puts Lab before Office and
        // golf, echo, alpha at the top level. delta comes before bravo inside Office. golf's
        // "{nowhere}" matches no folder and echo's "0" matches none either, so both stay at the
        // top level.
        Window win;
        QTreeWidget *tree = win.w.ui.treeWidget;
        QCOMPARE(topTexts(tree),
            QStringList({"Lab", "Office", "golf(198.51.100.7)", "echo(198.51.100.5)", "alpha(198.51.100.1)"}));
        QCOMPARE(tag(tree->topLevelItem(0)), QStringLiteral("FOLDER={f2}"));
        QCOMPARE(childTexts(tree->topLevelItem(0)), QStringList({"charlie(198.51.100.3)"}));
        QCOMPARE(childTexts(tree->topLevelItem(1)), QStringList({"delta(198.51.100.4)", "bravo(198.51.100.2)"}));
        // The folder icon is compared pixel by pixel at 32 pixels with the resource image.
        QCOMPARE(picture("folder.png"),
            tree->topLevelItem(0)->icon(0).pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // A freshly built tree shows every top-level item collapsed.
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            QCOMPARE(tree->topLevelItem(i)->isExpanded(), false);
    }

    // In the "equal values" row, A and B share value 7. B is listed later, so the tree shows it
    // first, at index 0, and the client lands there. The empty-value row checks that a folder with
    // value "" takes no client, even one whose own folder value is also "".
    void folderPlacement_data()
    {
        QTest::addColumn<QStringList>("folders"); // name=value pairs, in list order
        QTest::addColumn<QString>("clientFolder"); // null: no folder attribute
        QTest::addColumn<int>("parentIndex"); // top-level index of the parent, -1: at the top level
        QTest::newRow("matching folder") << QStringList({"A=1", "B=2"}) << "1" << 1;
        QTest::newRow("equal values: the one listed later") << QStringList({"A=7", "B=7"}) << "7" << 0;
        QTest::newRow("zero") << QStringList({"A=1"}) << "0" << -1;
        QTest::newRow("unknown") << QStringList({"A=1"}) << "9" << -1;
        QTest::newRow("no attribute") << QStringList({"A=1"}) << QString() << -1;
        QTest::newRow("empty value folder takes no client") << QStringList({"A="}) << "" << -1;
        QTest::newRow("case-sensitive") << QStringList({"A=abc"}) << "ABC" << -1;
    }

    void folderPlacement()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, clientFolder);
        QFETCH(int, parentIndex);
        // "A=1" splits into the name "A" and the value "1". For "A=", section gives an empty
        // value.
        for (const QString &f : folders)
            QVERIFY(CAdminFixture::addFolder(f.section('=', 0, 0), f.section('=', 1)));
        QVERIFY(CAdminFixture::addClient(kA, "pc", "203.0.113.1", "1", clientFolder));
        Window win;
        QTreeWidgetItem *client = findItem(win.w.ui.treeWidget, "UUID=" + kA);
        QVERIFY(client);
        if (parentIndex < 0) {
            QVERIFY(!client->parent());
            // The only client sits right after all folders, so its top-level index equals the
            // number of folders.
            QCOMPARE(win.w.ui.treeWidget->indexOfTopLevelItem(client), folders.size());
        } else {
            QCOMPARE(client->parent(), win.w.ui.treeWidget->topLevelItem(parentIndex));
        }
        // A folder with an empty value still gets a tag that ends right after '='.
        if (folders == QStringList({"A="}))
            QCOMPARE(tag(win.w.ui.treeWidget->topLevelItem(0)), QStringLiteral("FOLDER="));
    }

    // The parent is looked for among every top-level item made so far, clients included, folders first.
    void folderValueOfATopLevelClient()
    {
        // yankee and zulu name xray's UUID as their folder although xray is listed after them. The
        // folder Later has zulu's UUID as its value.
        QVERIFY(CAdminFixture::addClient("{a9}", "yankee", "198.51.100.9", "1", "{a7}"));
        QVERIFY(CAdminFixture::addClient("{a8}", "zulu", "198.51.100.8", "1", "{a7}"));
        QVERIFY(CAdminFixture::addClient("{a7}", "xray", "198.51.100.7", "1"));
        QVERIFY(CAdminFixture::addFolder("Later", "{a8}"));
        Window win;
        QTreeWidget *tree = win.w.ui.treeWidget;
        // xray ends up as a parent and Later stays empty: a client's folder value found a
        // top-level client item, while a folder whose value is a client's UUID took nothing.
        QCOMPARE(topTexts(tree), QStringList({"Later", "xray(198.51.100.7)"}));
        // The first two children are class items. The clients follow all 13 class items, zulu
        // first because it was listed later.
        QCOMPARE(childTexts(tree->topLevelItem(1)).mid(0, 2), QStringList({"CPU", "BaseBoard"}));
        QCOMPARE(
            childTexts(tree->topLevelItem(1)).mid(13), QStringList({"zulu(198.51.100.8)", "yankee(198.51.100.9)"}));
        QCOMPARE(childTexts(tree->topLevelItem(0)), QStringList());
    }

    // Only the value "no" colours the client red. "yes" and a missing attribute leave the
    // foreground brush unset.
    void noticeColour_data()
    {
        QTest::addColumn<QString>("notice"); // null: no attribute
        QTest::addColumn<bool>("red");
        QTest::newRow("no") << "no" << true;
        QTest::newRow("yes") << "yes" << false;
        QTest::newRow("absent") << QString() << false;
    }

    void noticeColour()
    {
        QFETCH(QString, notice);
        QFETCH(bool, red);
        QVERIFY(CAdminFixture::addClient(kA, "pc", "203.0.113.1", "1", QString(), notice));
        Window win;
        QTreeWidgetItem *client = findItem(win.w.ui.treeWidget, "UUID=" + kA);
        QVERIFY(client);
        if (red)
            QCOMPARE(client->foreground(0).color(), QColor(255, 0, 0, 255));
        else
            QCOMPARE(client->foreground(0).style(), Qt::NoBrush);
    }

    // Only the exact strings "1" to "4" pick a platform icon. Every other value gets watch.png,
    // including an empty one, "0", "11" and " 1" with a leading blank.
    void platformIcon_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("icon");
        QTest::newRow("1") << "1"
                           << "windows.png";
        QTest::newRow("2") << "2"
                           << "linux.png";
        QTest::newRow("3") << "3"
                           << "apple.jpg";
        QTest::newRow("4") << "4"
                           << "alixe.png";
        QTest::newRow("5 (unreadable version)") << "5"
                                                << "watch.png";
        QTest::newRow("empty") << ""
                               << "watch.png";
        QTest::newRow("0") << "0"
                           << "watch.png";
        QTest::newRow("11") << "11"
                            << "watch.png";
        QTest::newRow("padded") << " 1"
                                << "watch.png";
    }

    void platformIcon()
    {
        QFETCH(QString, os);
        QFETCH(QString, icon);
        QVERIFY(CAdminFixture::addClient(kA, "pc", "203.0.113.1", os));
        Window win;
        QTreeWidgetItem *client = findItem(win.w.ui.treeWidget, "UUID=" + kA);
        QVERIFY(client);
        QCOMPARE(
            client->icon(0).pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), picture(icon));
    }

    // A name outside ASCII checks that the client's name reaches the item text unchanged.
    void clientItem()
    {
        const QString name = QString::fromUtf8("Zhāng-电脑");
        QVERIFY(CAdminFixture::addClient(kA, name, "203.0.113.1", "1", QString(), QString(), "2.1.20090713"));
        Window win;
        QTreeWidgetItem *client = win.w.ui.treeWidget->topLevelItem(0);
        // The item text is the name followed by the address in parentheses. The tooltip is
        // "Version:" followed by the version attribute.
        QCOMPARE(client->text(0), name + "(203.0.113.1)");
        QCOMPARE(tag(client), "UUID=" + kA);
        QCOMPARE(client->toolTip(0), QStringLiteral("Version:2.1.20090713"));
        QCOMPARE(childTexts(client), kClasses);
        // Class items carry an "INFO=" tag with their class, have no icon and start with no
        // children.
        for (int i = 0; i < client->childCount(); ++i) {
            QCOMPARE(tag(client->child(i)), "INFO=" + kClasses.at(i));
            QVERIFY(client->child(i)->icon(0).isNull());
            QCOMPARE(client->child(i)->childCount(), 0);
        }
    }

    // Three kinds of list.xml the tree cannot use: one cut off inside a start tag, one whose root
    // element is not pclist, and an empty file.
    void unreadableListGivesEmptyTree_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not well-formed") << QByteArray("<pclist><pc UUID=\"{a}\"");
        QTest::newRow("other root") << QByteArray("<?xml version=\"1.0\"?>\n<list><pc UUID=\"{a}\"/></list>\n");
        QTest::newRow("empty") << QByteArray();
    }

    void unreadableListGivesEmptyTree()
    {
        QFETCH(QByteArray, content);
        QVERIFY(CAdminFixture::addClient(kA, "pc", "203.0.113.1", "1"));
        QVERIFY(CAdminFixture::addClientFile(kA, {{"CPU", {CAdminFixture::row({"Name=Chip"})}}}));
        Window win;
        // Clicking the client first fills the details list, so the later check shows that a reload
        // clears it.
        win.click(win.w.ui.treeWidget->topLevelItem(0));
        QVERIFY(win.w.m_details->count() > 0);
        QVERIFY(CStoreTestRun::write("list.xml", content));
        win.reload();
        // A list that cannot be read gives an empty tree rather than keeping the old items, and
        // the details go with them.
        QCOMPARE(win.w.ui.treeWidget->topLevelItemCount(), 0);
        QCOMPARE(win.w.m_details->count(), 0);
    }

    void reloadReplacesItems()
    {
        QVERIFY(CAdminFixture::addClient(kA, "one", "203.0.113.1", "1"));
        Window win;
        // The client added after the window was built appears only after the reload. The old item
        // is not kept beside the new ones: exactly two remain, the newer first.
        QVERIFY(CAdminFixture::addClient(kB, "two", "203.0.113.2", "2"));
        win.reload();
        QCOMPARE(topTexts(win.w.ui.treeWidget), QStringList({"two(203.0.113.2)", "one(203.0.113.1)"}));
    }

    // Only a client item can be deleted. A folder, a class item or no current item leaves both the
    // list and the tree unchanged. Deleting the top-level client leaves only the folder at the
    // top. Deleting the client inside the folder leaves two top-level items.
    void deletePC_data()
    {
        QTest::addColumn<QString>("target"); // tag of the current item; empty: none
        QTest::addColumn<QStringList>("listAfter");
        QTest::addColumn<int>("topAfter");
        QTest::newRow("client") << "UUID=" + kA << QStringList({kB}) << 1;
        QTest::newRow("client in folder") << "UUID=" + kB << QStringList({kA}) << 2;
        QTest::newRow("folder") << "FOLDER={f}" << QStringList({kB, kA}) << 2;
        QTest::newRow("class item") << "INFO=CPU" << QStringList({kB, kA}) << 2;
        QTest::newRow("no current item") << "" << QStringList({kB, kA}) << 2;
    }

    void deletePC()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, listAfter);
        QFETCH(int, topAfter);
        QVERIFY(CAdminFixture::addFolder("Folder", "{f}"));
        QVERIFY(CAdminFixture::addClient(kA, "top", "203.0.113.1", "1"));
        QVERIFY(CAdminFixture::addClient(kB, "inside", "203.0.113.2", "1", "{f}"));
        QVERIFY(CAdminFixture::addClientFile(kA, {{"CPU", {CAdminFixture::row({"Name=Chip"})}}}));
        Window win;
        QTreeWidget *tree = win.w.ui.treeWidget;
        // Counts every item in the tree, at all depths, before the deletion.
        int before = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            ++before;
        QTreeWidgetItem *item = target.isEmpty() ? nullptr : findItem(tree, target);
        QVERIFY(target.isEmpty() || item);
        win.deleteCurrent(item);
        QCOMPARE(uuidsInList(), listAfter);
        QCOMPARE(tree->topLevelItemCount(), topAfter);
        int after = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            ++after;
        // A deleted client takes its 13 class children with it, hence 14 fewer items.
        const bool removed = target.startsWith("UUID=");
        QCOMPARE(after, removed ? before - 14 : before);
        // When nothing is meant to be removed, this looks for a tag no item has, so only the
        // removed case is checked here.
        QVERIFY(!findItem(tree, removed ? target : "UUID=none"));
        // The client's inventory file stays, and nothing was asked.
        QVERIFY(QFile::exists(CStoreTestRun::path(kA + ".xml")));
        QVERIFY(CAdminTestRun::dialogs().messages.isEmpty());
    }

    void deletePCOnBrokenList()
    {
        QVERIFY(CAdminFixture::addClient(kA, "pc", "203.0.113.1", "1"));
        Window win;
        // The list is cut off after the window was built. The delete then finds a list it cannot
        // read.
        const QByteArray broken("<pclist><pc UUID=\"");
        QVERIFY(CStoreTestRun::write("list.xml", broken));
        win.deleteCurrent(win.w.ui.treeWidget->topLevelItem(0));
        // The tree is rebuilt from the unreadable list, which leaves it empty, and the file is
        // left byte for byte as it was.
        QCOMPARE(win.w.ui.treeWidget->topLevelItemCount(), 0);
        QCOMPARE(CStoreTestRun::read("list.xml"), broken);
    }

    void deletePCNotInList()
    {
        QVERIFY(CAdminFixture::addClient(kA, "pc", "203.0.113.1", "1"));
        QVERIFY(CAdminFixture::addClient(kB, "other", "203.0.113.2", "1"));
        Window win;
        {
            CSet set;
            set.openList();
            set.removePC(kA);
        }
        const QByteArray listBefore = CStoreTestRun::read("list.xml");
        win.deleteCurrent(findItem(win.w.ui.treeWidget, "UUID=" + kA));
        // Deleting a client the list no longer has leaves the file unchanged. The tree is still
        // rebuilt, and now shows only the other client.
        QCOMPARE(CStoreTestRun::read("list.xml"), listBefore);
        QCOMPARE(topTexts(win.w.ui.treeWidget), QStringList({"other(203.0.113.2)"}));
    }

    // Only the tree's viewport gives a context menu, with the two tree actions. The tool bar and
    // menu bar are hit 5 pixels from their right end, the frame at its margin, and none of these
    // show a menu.
    void contextMenu_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QStringList>("menu"); // empty: no menu
        QTest::newRow("tree") << "tree" << QStringList({"Edit folder", "Delete Item"});
        QTest::newRow("tool bar") << "toolbar" << QStringList();
        QTest::newRow("menu bar") << "menubar" << QStringList();
        QTest::newRow("status bar") << "statusbar" << QStringList();
        QTest::newRow("details dock") << "dock" << QStringList();
        QTest::newRow("frame margin") << "frame" << QStringList();
    }

    void contextMenu()
    {
        QFETCH(QString, where);
        QFETCH(QStringList, menu);
        QVERIFY(CAdminFixture::addClient(kA, "pc", "203.0.113.1", "1"));
        Window win;
        qtm &w = win.w;
        QWidget *target = nullptr;
        QPoint local;
        if (where == "tree") {
            target = w.ui.treeWidget->viewport();
            local = target->rect().center();
        } else if (where == "toolbar") {
            target = w.ui.mainToolBar;
            local = QPoint(target->width() - 5, target->height() / 2);
        } else if (where == "menubar") {
            target = w.ui.menuBar;
            local = QPoint(target->width() - 5, target->height() / 2);
        } else if (where == "statusbar") {
            target = w.ui.statusBar;
            local = target->rect().center();
        } else if (where == "dock") {
            target = w.m_details->viewport();
            local = target->rect().center();
        } else {
            target = w.ui.frame;
            local = QPoint(3, 3);
        }
        QStringList seen;
        bool shown = false;
        // The timer fires while the popup is open, either inside its event loop or during qWait.
        // It records the popup's action texts and closes it, so the test does not block on an open
        // menu.
        QTimer::singleShot(50, [&] {
            if (QMenu *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                shown = true;
                for (QAction *a : popup->actions())
                    seen << a->text();
                popup->close();
            }
        });
        // The event is delivered synchronously, with local and global positions that agree, as a
        // real right click would give.
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
        QApplication::sendEvent(target, &event);
        // Waiting gives the timer time to fire when no menu was opened.
        QTest::qWait(100);
        QCOMPARE(shown, !menu.isEmpty());
        QCOMPARE(seen, menu);
        // Opening and closing the menu deleted nothing from the list.
        QCOMPARE(uuidsInList(), QStringList({kA}));
    }

    void clientDetails()
    {
        const QString cpu1 = CAdminFixture::row({"Name=Chip One", "MaxClockSpeed=2000"});
        const QString cpu2 = CAdminFixture::row({"Name=Chip Two", "MaxClockSpeed=3000"});
        const QString os = CAdminFixture::row({"Caption=Test OS", "Version=1"});
        QVERIFY(CAdminFixture::addClient(kA, "pc", "203.0.113.1", "1"));
        // The client file stores one CPU row and one OS row, with change records adding a second
        // CPU row and removing the OS row.
        QVERIFY(
            CAdminFixture::addClientFile(kA, {{"CPU", {cpu1}}, {"OS", {os}}}, {"CPU$add$" + cpu2, "OS$remove$" + os}));
        Window win;
        QTreeWidgetItem *client = win.w.ui.treeWidget->topLevelItem(0);
        win.click(client);
        const QStringList lines = details(win.w);
        // The client view shows one "CPU=" line per stored CPU row, with no OS line, then one line
        // per change record. Each record line holds the class, a time stamp, the change type and
        // the row's name.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.mid(0, 2), QStringList({"CPU=Chip One", "CPU=Chip Two"}));
        QVERIFY2(QRegularExpression("^CPU : \\S+ \\d\\d \\d{4} \\d\\d:\\d\\d:\\d\\d add Chip Two$")
                     .match(lines.at(2))
                     .hasMatch(),
            qPrintable(lines.at(2)));
        QVERIFY2(QRegularExpression("^OS : .+ remove Test OS$").match(lines.at(3)).hasMatch(), qPrintable(lines.at(3)));

        // Clicking the same item again shows the same lines once.
        win.click(client);
        // A second click replaces the lines rather than appending to them.
        QCOMPARE(details(win.w), lines);

        // The class item: every stored row, numbered, a property per line, a blank line after each.
        win.click(client->child(kClasses.indexOf("CPU")));
        QCOMPARE(details(win.w),
            QStringList({"Config 1:", "Name=Chip One", "MaxClockSpeed=2000", "", "Config 2:", "Name=Chip Two",
                "MaxClockSpeed=3000", ""}));
        // A class with no stored rows shows an empty list.
        win.click(client->child(kClasses.indexOf("BIOS")));
        QCOMPARE(details(win.w), QStringList());
    }

    // In each of these cases the click finds no client behind the item, so the details list must
    // keep what it already shows.
    void detailsKeepOnFolderAndStrayTags_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("tag without =") << "bare";
        QTest::newRow("class item at the top level") << "orphan";
        QTest::newRow("class item under a folder") << "underFolder";
    }

    void detailsKeepOnFolderAndStrayTags()
    {
        QFETCH(QString, kind);
        QVERIFY(CAdminFixture::addFolder("Folder", "{f}"));
        QVERIFY(CAdminFixture::addClient(kA, "pc", "203.0.113.1", "1"));
        QVERIFY(CAdminFixture::addClientFile(kA, {{"CPU", {CAdminFixture::row({"Name=Chip"})}}}));
        Window win;
        QTreeWidget *tree = win.w.ui.treeWidget;
        win.click(findItem(tree, "UUID=" + kA));
        const QStringList shown = details(win.w);
        QCOMPARE(shown, QStringList({"CPU=Chip"}));
        QTreeWidgetItem *item = nullptr;
        if (kind == "folder") {
            item = findItem(tree, "FOLDER={f}");
        } else {
            // An item built with a parent becomes that item's child at once. Without a parent, it
            // has to be added to the top level explicitly.
            item = new QTreeWidgetItem(kind == "underFolder" ? findItem(tree, "FOLDER={f}") : nullptr);
            if (kind != "underFolder")
                tree->addTopLevelItem(item);
            // "UUID" with no '=' names no client. "INFO=CPU" without a client above it has no
            // client file to read.
            item->setData(0, Qt::UserRole, kind == "bare" ? QStringLiteral("UUID") : QStringLiteral("INFO=CPU"));
        }
        win.click(item);
        QCOMPARE(details(win.w), shown);
    }

    void missingClientFileIsNotCreated()
    {
        QVERIFY(CAdminFixture::addClient(kA, "pc", "203.0.113.1", "1"));
        QVERIFY(CAdminFixture::addClient(kB, "other", "203.0.113.2", "1"));
        QVERIFY(CAdminFixture::addClientFile(kB, {{"CPU", {CAdminFixture::row({"Name=Chip"})}}}));
        Window win;
        // Clicking kB first fills the list, so the next checks show that kA's missing file empties
        // it rather than leaving kB's lines.
        win.click(findItem(win.w.ui.treeWidget, "UUID=" + kB));
        QCOMPARE(win.w.m_details->count(), 1);
        QTreeWidgetItem *client = findItem(win.w.ui.treeWidget, "UUID=" + kA);
        win.click(client);
        QCOMPARE(win.w.m_details->count(), 0);
        win.click(client->child(0));
        QCOMPARE(win.w.m_details->count(), 0);
        // Reading details for a client without a file does not create one.
        QVERIFY(!QFile::exists(CStoreTestRun::path(kA + ".xml")));
    }

    // The details read by streaming the file give what the document reader gives, also on unusual
    // files (those the scanner leaves alone included).
    void detailsReaderMatchesDocument_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray log = "<changelog><record time=\"t1\" type=\"add\" digest=\"d1\">Name=r1\n</record>"
                               "<record time=\"t2\" type=\"remove\" digest=\"d2\">Name=r2\n</record></changelog>";
        QTest::newRow("plain") << "<config lastupdate=\"x\"><CPU><content digest=\"c1\">Name=c1\nSpeed=1\n</content>"
                + log + "<content digest=\"c2\">Name=c2\n</content></CPU><BIOS/></config>";
        QTest::newRow("second changelog ignored") << "<config><CPU>" + log
                + "<changelog><record time=\"t3\" type=\"add\" digest=\"d3\"/></changelog></CPU></config>";
        QTest::newRow("from the first record on")
            << QByteArray("<config><CPU><changelog><note time=\"n\"/><record time=\"t\" type=\"add\" digest=\"d\"/>"
                          "<other time=\"o\" type=\"x\"/></changelog></CPU></config>");
        QTest::newRow("nested contents and a content in the log") << QByteArray(
            "<config><CPU><x><content digest=\"a\">x<content digest=\"b\">y</content>z</content></x>"
            "<changelog><record time=\"t\" type=\"add\" digest=\"d\"><content digest=\"inlog\">r</content>"
            "</record></changelog></CPU></config>");
        QTest::newRow("blank and padded digests") << QByteArray(
            "<config><CPU><content digest=\"  \">a</content><content>b</content><content digest=\" x\t\">c</content>"
            "</CPU></config>");
        QTest::newRow("class twice") << "<config><CPU><content digest=\"one\">1</content>" + log
                + "</CPU><CPU><content digest=\"two\">2</content></CPU></config>";
        QTest::newRow("references and line ends") << QByteArray(
            "<config><CPU><content digest=\"a&amp;b\">a&amp;b&#x41;&#13;\r\nc\rd&lt;</content></CPU></config>");
        QTest::newRow("cdata") << QByteArray(
            "<config><CPU><content><![CDATA[<x>\r\n&amp;]]>tail</content></CPU></config>");
        QTest::newRow("comment and element in the text")
            << QByteArray("<config><CPU><content>a<!-- c -->b<i>c</i>d<?pi x?>e</content></CPU></config>");
        QTest::newRow("blank runs") << QByteArray("<config><CPU><content>  <!--x--> b\n</content><content> \n "
                                                  "</content><content>&#32;</content></CPU></config>");
        QTest::newRow("ideographic space alone")
            << QByteArray("<config><CPU><content>\xe3\x80\x80</content><content>x</content></CPU></config>");
        QTest::newRow("U+FEFF starting values") << QByteArray(
            "<config><CPU><content digest=\"\xef\xbb\xbf\x64\">\xef\xbb\xbfName=x\n</content><changelog><record "
            "time=\"\xef\xbb\xbft\" type=\"add\" digest=\"\xef\xbb\xbf\"/></changelog></CPU></config>");
        QTest::newRow("declared latin-1") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                                        "<config><CPU><content digest=\"caf\xe9\">caf\xe9</content>")
                + log + "</CPU></config>";
        QTest::newRow("namespace prefix")
            << "<config xmlns:x=\"urn:x\"><CPU><x:content digest=\"p\">p</x:content><content digest=\"q\">q</content>"
                + log + "</CPU></config>";
        QTest::newRow("broken") << "<config><CPU><content digest=\"c\">c</content>" + log;
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("missing") << QByteArray("-");
    }

    void detailsReaderMatchesDocument()
    {
        QFETCH(QByteArray, file);
        // The file is removed first, so the "missing" row really has none.
        QFile::remove(CStoreTestRun::path(kA + ".xml"));
        if (file != "-")
            QVERIFY(CStoreTestRun::write(kA + ".xml", file));
        QStringList contents, changes;
        {
            // Each CPcConfig lives in its own block, so it is destroyed before the streaming
            // reader opens the same file.
            CPcConfig config(kA);
            config.openReadOnly();
            config.getSummary(contents, changes);
        }
        QStringList streamedContents, streamedChanges;
        CDetailsReader::summary(kA, streamedContents, streamedChanges);
        QCOMPARE(streamedContents, contents);
        QCOMPARE(streamedChanges, changes);
        // "Nope" is a class the file never has, so the return codes of the two readers are
        // compared for that case too.
        for (const QString cls : {"CPU", "BIOS", "Nope"}) {
            QStringList rows;
            int result;
            {
                CPcConfig config(kA);
                config.openReadOnly();
                result = config.getContents(cls, rows);
            }
            QStringList streamed;
            QCOMPARE(CDetailsReader::contents(kA, cls, streamed), result);
            QCOMPARE(streamed, rows);
        }
        // Neither road creates or removes the file: it exists afterwards exactly when the row
        // wrote one.
        QCOMPARE(QFile::exists(CStoreTestRun::path(kA + ".xml")), file != "-");
    }

    void blankDigestsAndNoRecords()
    {
        QVERIFY(CAdminFixture::addClient(kC, "pc", "203.0.113.1", "1"));
        // Rows whose digest property is missing get a blank digest.
        QVERIFY(CAdminFixture::addClientFile(kC, {{"CPU", {CAdminFixture::row({"Vendor=X"})}}}));
        Window win;
        win.click(win.w.ui.treeWidget->topLevelItem(0));
        // The row has a blank digest and the file has no change records, so clicking the client
        // shows no line at all.
        QCOMPARE(win.w.m_details->count(), 0);
    }
};

BRAMIX_ADMIN_TEST_MAIN(TestClientTree)
#include "tst_clienttree.moc"
