/*
 * Qt Test cases for the update-file dialog and for the console window's client-update action, run
 * against fake agents and raw sockets at addresses in the test's own subnet. Each test starts from
 * a fresh store. It seeds the published list through CUpdateList and the client list through CSet,
 * and queues a handler that fills and accepts the SelUpFileDlg. It then triggers
 * actionUpdate_Client and checks uplist.xml, the updateLog.xml records, the counters
 * m_updateTotal, m_updateOK and m_updateFailed, and the update frame's labels. Stalled clients are
 * listening sockets that nobody accepts, and the push stall deadline is shortened through
 * BRAMIX_TEST_PUSH_STALL_MS.
 */
#include "cadmintestrun.h"
#include "cfakeagent.h"
#include "cnetnsguard.h"
#include "cset.h"
#include "ctestdialogs.h"
#include "cupdatelist.h"
#include "qtm.h"
#include "selupfiledlg.h"

#include <QCheckBox>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The update file dialog and the console's publishing road: uplist.xml, the forced push to every
// client of list.xml, the "force" records and the update frame.
class TestUpdate : public QObject
{
    Q_OBJECT
private:
    // Owns every fake agent a test starts. cleanup clears it, which closes their listeners so the
    // next test can bind the same addresses again; pointers from agent() are valid for one test
    // only.
    std::vector<std::unique_ptr<CFakeAgent>> m_agents;

    // The agent is kept in m_agents even when listen fails and null is returned, so callers
    // QVERIFY the pointer before using it.
    CFakeAgent *agent(const QString &host)
    {
        m_agents.push_back(std::make_unique<CFakeAgent>(CFakeAgent::Config()));
        return m_agents.back()->listen(QHostAddress(host)) ? m_agents.back().get() : nullptr;
    }

    static QString host(int n) { return CNetnsGuard::ownAddress().section('.', 0, 2) + '.' + QString::number(n); }

    // A client that accepts no connection, listening on the agent port at address: the kernel takes
    // a connection, and a little of what is sent (receiveBuffer bytes, 0 for its default), then no
    // more. -1 when it cannot listen.
    static int neverAccepting(const QString &address, int receiveBuffer = 0)
    {
        // SOCK_CLOEXEC keeps the descriptor from leaking into any child process the run starts.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // A smaller receive buffer fills sooner, so a sender to this socket blocks after less
        // data.
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // SO_REUSEADDR lets the port be bound again at once on an address a previous test just
        // used.
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_port = htons(2211);
        // A bad address text, a failed bind or a failed listen all close the descriptor and report
        // -1. The backlog of 4 lets the kernel complete a few connections that are never accepted.
        if (::inet_pton(AF_INET, qPrintable(address), &at.sin_addr) != 1
            || ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Looks the list up by object name, so the name must match the dialog's child.
    static QStringList rows(const SelUpFileDlg &dlg, const char *list)
    {
        return CAdminTestRun::rowTexts(dlg.findChild<QListWidget *>(list));
    }

    // Writes the bytes into the test store and returns the full path, which is what the dialog
    // lists and the records name.
    static QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = CStoreTestRun::path(name);
        CStoreTestRun::write(name, bytes);
        return path;
    }

    // Sets the published list that a dialog opened later reads back, as dialogShowsUplist checks.
    static void publish(const QStringList &windows, const QStringList &linuxFiles, const QString &version)
    {
        CUpdateList list;
        list.setList(windows, linuxFiles, version);
    }

    // The next console dialog is accepted with these choices.
    static void acceptWith(
        const QStringList &windows, const QStringList &linuxFiles, const QString &version, bool force)
    {
        // Runs when the next dialog goes through the scripted dialogs; any dialog that is not a
        // SelUpFileDlg is rejected. Both lists are emptied before setList, so that only these
        // choices remain whatever the dialog loaded from uplist.xml. The int returned becomes the
        // dialog's result.
        CAdminTestRun::dialogs().dialogHandlers.enqueue([=](QDialog &dialog) {
            auto *dlg = qobject_cast<SelUpFileDlg *>(&dialog);
            if (!dlg)
                return int(QDialog::Rejected);
            dlg->findChild<QListWidget *>("WindowsList")->clear();
            dlg->findChild<QListWidget *>("LinuxList")->clear();
            dlg->setList(windows, linuxFiles, version);
            dlg->findChild<QCheckBox *>("cbForce")->setChecked(force);
            return int(QDialog::Accepted);
        });
    }

    // Found among the top-level widgets by object name. Null when the console has made no frame,
    // so callers that may meet that case check it first.
    static QWidget *updateFrame()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "UpdateProcessFrame")
                return w;
        }
        return nullptr;
    }

    // The return of parses is not checked. An unparsable log leaves the document empty, its null
    // root yields no record, and the list comes back empty.
    static QList<QDomElement> records()
    {
        QDomDocument doc;
        CStoreTestRun::parses("updateLog.xml", &doc);
        QList<QDomElement> out;
        for (QDomElement r = doc.documentElement().firstChildElement("record"); !r.isNull();
             r = r.nextSiblingElement("record"))
            out.append(r);
        return out;
    }

    // Reads only the first files element of the record; with no files element the result is empty.
    static QStringList filesOf(const QDomElement &record)
    {
        QStringList out;
        for (QDomElement f = record.firstChildElement("files").firstChildElement("file"); !f.isNull();
             f = f.nextSiblingElement("file"))
            out.append(f.text());
        return out;
    }

private slots:
    void initTestCase()
    {
        BRAMIX_SCAN_GUARD();
        // From here on, every message box, file picker and modal dialog the code under test opens
        // is answered by the scripted CTestDialogs instead of a user.
        CDialogs::setInstance(&CAdminTestRun::dialogs());
    }

    void init()
    {
        // An empty string from check means the run is in the expected network namespace; the
        // addresses from host() depend on that.
        QCOMPARE(CNetnsGuard::check(), QString());
        CStoreTestRun::clear();
        // Each test starts from the shipped copies of the four files and from no queued dialog
        // answers, so no test sees another's store.
        for (const char *name : {"list.xml", "configtempl.xml", "uplist.xml", "updateLog.xml"})
            QVERIFY(CStoreTestRun::installShipped(name));
        CAdminTestRun::dialogs().reset();
    }

    // Dropping the agents closes their listeners before the next test binds the same addresses.
    void cleanup() { m_agents.clear(); }

    // The dialog loads the published lists and the version when it is built, and getList hands the
    // same values back. Force starts unchecked.
    void dialogShowsUplist()
    {
        publish({"/u/BramixClient.exe", "/u/Inquix.dll"}, {"/u/bramix-client"}, "2.2.1");
        SelUpFileDlg dlg;
        QCOMPARE(dlg.windowTitle(), QString("Select file to update"));
        QCOMPARE(dlg.size(), QSize(491, 376));
        QCOMPARE(rows(dlg, "WindowsList"), QStringList({"/u/BramixClient.exe", "/u/Inquix.dll"}));
        QCOMPARE(rows(dlg, "LinuxList"), QStringList({"/u/bramix-client"}));
        QCOMPARE(dlg.findChild<QLineEdit *>("editVer")->text(), QString("2.2.1"));
        QVERIFY(!dlg.isForce());
        QStringList w, l;
        QString v;
        dlg.getList(w, l, v);
        QCOMPARE(w, QStringList({"/u/BramixClient.exe", "/u/Inquix.dll"}));
        QCOMPARE(l, QStringList({"/u/bramix-client"}));
        QCOMPARE(v, QString("2.2.1"));
    }

    void unreadableUplistShowsEmpty()
    {
        // A truncated document: the dialog still opens, with empty lists and an empty version.
        QVERIFY(CStoreTestRun::write("uplist.xml", "<uplist><windows>"));
        SelUpFileDlg dlg;
        QVERIFY(rows(dlg, "WindowsList").isEmpty());
        QVERIFY(dlg.findChild<QLineEdit *>("editVer")->text().isEmpty());
    }

    void browseDeleteAndDoubleClick()
    {
        SelUpFileDlg dlg;
        CTestDialogs &dialogs = CAdminTestRun::dialogs();
        dialogs.fileNames.enqueue({"/a/one.exe", "/a/two.exe"});
        // The first click takes the first queued list and the second takes this one. Duplicate
        // paths are not filtered out.
        dialogs.fileNames.enqueue({"/a/one.exe"}); // the same path again is listed again
        dlg.findChild<QCommandLinkButton *>("buWinSel")->click();
        dlg.findChild<QCommandLinkButton *>("buWinSel")->click();
        // The queue is empty by now, which acts as a cancelled picker: no rows are added, but the
        // request is still counted, hence three requests.
        dlg.findChild<QCommandLinkButton *>("buWinSel")->click(); // cancelled: nothing
        QCOMPARE(rows(dlg, "WindowsList"), QStringList({"/a/one.exe", "/a/two.exe", "/a/one.exe"}));
        QCOMPARE(dialogs.fileRequests.size(), 3);
        QCOMPARE(dialogs.fileRequests.at(0).kind, QString("openMany"));
        QCOMPARE(dialogs.fileRequests.at(0).caption, QString("Select one or more files to update"));
        QCOMPARE(dialogs.fileRequests.at(0).dir, QString("./"));
        QCOMPARE(dialogs.fileRequests.at(0).filter, QString("All files (*)"));

        QListWidget *windows = dlg.findChild<QListWidget *>("WindowsList");
        // Row 1 holds "/a/two.exe", so deleting the current row leaves the two copies of
        // "/a/one.exe".
        windows->setCurrentRow(1);
        dlg.findChild<QCommandLinkButton *>("buWinDel")->click();
        QCOMPARE(rows(dlg, "WindowsList"), QStringList({"/a/one.exe", "/a/one.exe"}));

        dialogs.fileNames.enqueue({"/l/x", "/l/y"});
        dlg.findChild<QCommandLinkButton *>("buLinSel")->click();
        QListWidget *linuxList = dlg.findChild<QListWidget *>("LinuxList");
        // The dialog is shown so that mouse events reach the list's viewport. The single click
        // makes the first row current before the double-click removes it, and the result is
        // polled.
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QRect first = linuxList->visualItemRect(linuxList->item(0));
        QTest::mouseClick(linuxList->viewport(), Qt::LeftButton, {}, first.center());
        QTest::mouseDClick(linuxList->viewport(), Qt::LeftButton, {}, first.center());
        QTRY_COMPARE(rows(dlg, "LinuxList"), QStringList({"/l/y"}));

        // No current row: nothing goes.
        linuxList->setCurrentRow(-1);
        dlg.findChild<QCommandLinkButton *>("buLinDel")->click();
        QCOMPARE(rows(dlg, "LinuxList"), QStringList({"/l/y"}));
    }

    void cancelWritesNothing()
    {
        publish({"/u/a.exe"}, {}, "2.2");
        const QByteArray before = CStoreTestRun::read("uplist.xml");
        qtm w;
        w.init();
        // No handler is queued, so the dialog is rejected: exactly one dialog is shown and
        // uplist.xml stays byte for byte as before.
        w.ui.actionUpdate_Client->trigger(); // no handler queued: the dialog is rejected
        QCOMPARE(CAdminTestRun::dialogs().dialogs, QStringList({"SelUpFileDlg"}));
        QCOMPARE(CStoreTestRun::read("uplist.xml"), before);
    }

    void brokenUplistWarnsOnly()
    {
        {
            CSet list;
            list.openList();
            list.addPC("{00000000-0000-4000-8000-000000000007}", "PC7", host(7), "2.1.20090713", "1");
        }
        CFakeAgent *seven = agent(host(7));
        QVERIFY(seven);
        // Well-formed XML whose root is not an update list.
        QVERIFY(CStoreTestRun::write("uplist.xml", "<?xml version=\"1.0\"?>\n<updates/>\n"));
        const QByteArray log = CStoreTestRun::read("updateLog.xml");
        qtm w;
        w.init();
        acceptWith({file("c.exe", "x")}, {}, "2.3", true);
        w.ui.actionUpdate_Client->trigger();
        // Named when the dialog opens, refused when it is accepted.
        QCOMPARE(CAdminTestRun::dialogs().messages.size(), 2);
        QCOMPARE(CAdminTestRun::dialogs().messages.at(0).icon, QMessageBox::Warning);
        QCOMPARE(CAdminTestRun::dialogs().messages.at(0).text,
            "The update list \"" + CStoreTestRun::path("uplist.xml")
                + "\" cannot be read (it is not an update list). No update can be published until it is mended.");
        QCOMPARE(CAdminTestRun::dialogs().messages.at(1).icon, QMessageBox::Warning);
        QCOMPARE(CAdminTestRun::dialogs().messages.at(1).text, QString("Xml file format error\n"));
        QCOMPARE(CStoreTestRun::read("uplist.xml"), QByteArray("<?xml version=\"1.0\"?>\n<updates/>\n"));
        QCOMPARE(CStoreTestRun::read("updateLog.xml"), log);
        QCOMPARE(w.m_updateTotal, 0);
        QTest::qWait(300);
        QCOMPARE(seven->connectionCount(), 0);
        // The frame may not exist at all, or it may exist but be hidden.
        QVERIFY(!updateFrame() || !updateFrame()->isVisible());
    }

    // A published file deleted afterwards (or something else in its place): reopening the dialog and
    // pressing OK names it and publishes nothing, records nothing and pushes nothing; once the
    // list is mended, OK publishes.
    void unreadableFilePublished_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("list"); // which list holds it
        QTest::addColumn<QString>("reason");
        QTest::newRow("Windows file deleted") << "delete"
                                              << "WindowsList"
                                              << "it does not exist";
        QTest::newRow("Linux file deleted") << "delete"
                                            << "LinuxList"
                                            << "it does not exist";
        QTest::newRow("a directory in its place") << "directory"
                                                  << "WindowsList"
                                                  << "it is not a regular file";
        QTest::newRow("a pipe in its place") << "pipe"
                                             << "LinuxList"
                                             << "it is not a regular file";
    }
    void unreadableFilePublished()
    {
        QFETCH(QString, how);
        QFETCH(QString, list);
        QFETCH(QString, reason);
        const QString kept = file("Inquix.dll", "kept");
        const QString broken = file("BramixClient-" + how, "client");
        // removeRecursively clears the directory case, and QFile::remove clears a leftover file or
        // pipe.
        const auto tidy = qScopeGuard([&] {
            QDir(broken).removeRecursively();
            QFile::remove(broken);
        });
        const bool windows = list == "WindowsList";
        // The kept file is listed first, so the broken one is the last row of its list. Client
        // code "1" receives the Windows list and "2" the Linux list, as
        // forcedPushReachesEveryClient shows.
        publish(windows ? QStringList {kept, broken} : QStringList {kept},
            windows ? QStringList() : QStringList {broken}, "2.2.1");
        {
            CSet clients;
            clients.openList();
            clients.addPC(
                "{00000000-0000-4000-8000-000000000007}", "PC201", host(201), "2.1.20090713", windows ? "1" : "2");
        }
        CFakeAgent *client = agent(host(201));
        QVERIFY(client);
        // The file is removed only after publishing, so uplist.xml still names it when the dialog
        // opens.
        QVERIFY(QFile::remove(broken));
        if (how == "directory")
            QVERIFY(QDir().mkpath(broken));
        else if (how == "pipe")
            QVERIFY(::mkfifo(QFile::encodeName(broken).constData(), 0600) == 0);
        const QByteArray uplist = CStoreTestRun::read("uplist.xml");
        const QByteArray log = CStoreTestRun::read("updateLog.xml");

        bool refused = false;
        QStringList mended;
        // The first OK must leave the dialog open, with exactly one message and an unchanged
        // uplist.xml. The handler then drops the last row (the broken file), records the rows that
        // remain and presses OK again, whose result closes the dialog.
        CAdminTestRun::dialogs().dialogHandlers.enqueue([&](QDialog &dialog) {
            dialog.findChild<QCheckBox *>("cbForce")->setChecked(true);
            QPushButton *ok = dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok);
            ok->click();
            refused = dialog.result() != QDialog::Accepted && CAdminTestRun::dialogs().messages.size() == 1;
            // Nothing is written while the dialog is still open.
            refused = refused && CStoreTestRun::read("uplist.xml") == uplist;
            auto *rowList = dialog.findChild<QListWidget *>(list);
            // takeItem hands the item back to the caller, so it is deleted here. In the Linux
            // cases the list held only the broken file, so mended ends empty.
            delete rowList->takeItem(rowList->count() - 1);
            mended = CAdminTestRun::rowTexts(rowList);
            ok->click();
            return dialog.result();
        });
        qtm w;
        w.init();
        w.ui.actionUpdate_Client->trigger();
        QVERIFY(refused);
        QCOMPARE(CAdminTestRun::dialogs().messages.size(), 1);
        const CTestDialogs::Message &m = CAdminTestRun::dialogs().messages.at(0);
        QCOMPARE(m.icon, QMessageBox::Warning);
        // The warning is parented, so it shows over the dialog rather than on its own.
        QVERIFY(m.hasParent);
        QCOMPARE(m.text,
            "The update is not published: these files cannot be read. Remove them from the list, or put them back, "
            "and try again.\n\n"
                + broken + " (" + reason + ")");
        // Only the unreadable file is named, not the readable one beside it.
        QVERIFY2(!m.text.contains(kept), qPrintable(m.text));

        // Mended: published and pushed without the file.
        QStringList published, linuxPublished;
        QString version, date;
        CUpdateList().getList(published, linuxPublished, version, date);
        QCOMPARE(windows ? published : linuxPublished, mended);
        // One success is expected whatever the list: the client is counted as updated even when
        // its list is empty.
        QTRY_COMPARE_WITH_TIMEOUT(w.m_updateOK, 1, 30000);
        // In the Linux cases the client's code is "1" and its list was emptied, so nothing is
        // pushed and the record lists no files.
        QTRY_COMPARE(client->pushCount(), windows ? 1 : 0);
        const QList<QDomElement> recs = records();
        QCOMPARE(recs.size(), 1);
        QCOMPARE(filesOf(recs.at(0)), windows ? mended : QStringList());
        QVERIFY(CStoreTestRun::read("updateLog.xml") != log);
    }

    // A forced push that fails says why in the update frame, with the client's address.
    void pushFailureWithoutReason_data()
    {
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("reason");
        QTest::newRow("nobody listening") << "none"
                                          << "The client did not accept the connection";
        QTest::newRow("closes at once") << "close"
                                        << "The client closed the connection";
        QTest::newRow("never reads") << "stuck"
                                     << "The client stopped reading";
    }
    void pushFailureWithoutReason()
    {
        QFETCH(QString, client);
        QFETCH(QString, reason);
        const QByteArray preset = qgetenv("BRAMIX_TEST_PUSH_STALL_MS");
        // A 2000 ms stall deadline makes the stuck push fail quickly. The guard restores the
        // earlier value, or unsets the variable when it was empty.
        qputenv("BRAMIX_TEST_PUSH_STALL_MS", "2000");
        const auto restore = qScopeGuard([&] {
            if (preset.isEmpty())
                qunsetenv("BRAMIX_TEST_PUSH_STALL_MS");
            else
                qputenv("BRAMIX_TEST_PUSH_STALL_MS", preset);
        });
        // Far more than the socket buffers of a client that reads nothing take.
        const QString winFile = file("BramixClient.exe", QByteArray(12 * 1024 * 1024, 'w'));
        {
            CSet list;
            list.openList();
            list.addPC("{00000000-0000-4000-8000-000000000007}", "PC202", host(202), "2.1.20090713", "1");
            list.addPC("{00000000-0000-4000-8000-000000000008}", "PC203", host(203), "2.1.20090713", "1");
        }
        CFakeAgent::Config config;
        // The agent at .203 is set not to keep payloads, so the 12 MiB push is not stored. It is
        // the one client that succeeds.
        config.keepPayloads = false;
        m_agents.push_back(std::make_unique<CFakeAgent>(config));
        QVERIFY(m_agents.back()->listen(QHostAddress(host(203))));
        QTcpServer closing;
        int stuck = -1;
        const auto closeStuck = qScopeGuard([&] {
            if (stuck >= 0)
                ::close(stuck);
        });
        if (client == "close") {
            QVERIFY(closing.listen(QHostAddress(host(202)), 2211));
            connect(&closing, &QTcpServer::newConnection, &closing, [&closing] {
                while (QTcpSocket *s = closing.nextPendingConnection())
                    s->abort();
            });
        } else if (client == "stuck") {
            stuck = neverAccepting(host(202), 64 * 1024);
            QVERIFY(stuck >= 0);
        }
        qtm w;
        w.init();
        acceptWith({winFile}, {}, "2.2.0", true);
        w.ui.actionUpdate_Client->trigger();
        // Two clients in total: .203 succeeds and .202 fails with the reason of its row.
        QTRY_COMPARE_WITH_TIMEOUT(w.m_updateOK + w.m_updateFailed, 2, 60000);
        QCOMPARE(w.m_updateFailed, 1);
        QWidget *frame = updateFrame();
        // The text shows the total count, then the successful count.
        QCOMPARE(frame->findChild<QLabel *>("m_ctrText")->text(), QString("2 updated,sucessful 1"));
        const QLabel *problems = frame->findChild<QLabel *>("m_problems");
        QVERIFY(problems && problems->isVisibleTo(frame));
        // The reason, a colon, a newline, then the failing client's address.
        QCOMPARE(problems->text(), reason + ":\n" + host(202));
        // The problems label must fit inside the frame and sit below the OK button.
        QVERIFY(problems->geometry().bottom() < frame->height());
        QVERIFY(problems->geometry().top() > frame->findChild<QPushButton *>("m_ctrOK")->geometry().bottom());
    }

    void emptyListsUnpublishWithoutPush()
    {
        publish({"/u/a.exe"}, {"/u/b"}, "2.2");
        {
            CSet list;
            list.openList();
            list.addPC("{00000000-0000-4000-8000-000000000007}", "PC7", host(7), "2.1.20090713", "1");
        }
        CFakeAgent *seven = agent(host(7));
        qtm w;
        w.init();
        // Accepting empty lists and an empty version with force on empties the published list. No
        // client is contacted and no record is written.
        acceptWith({}, {}, "", true);
        w.ui.actionUpdate_Client->trigger();
        QStringList win, lin;
        QString version, date;
        CUpdateList().getList(win, lin, version, date);
        QVERIFY(win.isEmpty() && lin.isEmpty() && version.isEmpty());
        QTest::qWait(300);
        QCOMPARE(seven->connectionCount(), 0);
        QVERIFY(records().isEmpty());
    }

    void forcedPushReachesEveryClient()
    {
        const QString winFile = file("BramixClient.exe", QByteArray(20000, 'w'));
        const QString linFile = file("bramix-client", QByteArray(100, 'l'));
        {
            CSet list;
            list.openList();
            list.addPC("{00000000-0000-4000-8000-000000000007}", "PC7", host(7), "2.1.20090713", "1");
            list.addPC("{00000000-0000-4000-8000-000000000008}", "PC8", host(8), "2.1.20090713", "2");
            // PC9 has code "5", which matches neither list, and an unknown version. Nothing will
            // listen at .10.
            list.addPC("{00000000-0000-4000-8000-000000000009}", "PC9", host(9), "unknown", "5");
            list.addPC("{00000000-0000-4000-8000-000000000010}", "PC10", host(10), "2.1.20090713", "1");
        }
        CFakeAgent *seven = agent(host(7));
        CFakeAgent *eight = agent(host(8));
        CFakeAgent *nine = agent(host(9));
        QVERIFY(seven && eight && nine); // nobody at .10: refused

        qtm w;
        w.init();
        acceptWith({winFile}, {linFile}, "2.2.0", true);
        w.ui.actionUpdate_Client->trigger();
        // All four clients are counted at once, and the frame is visible before any push ends.
        QCOMPARE(w.m_updateTotal, 4);
        QWidget *frame = updateFrame();
        QVERIFY(frame && frame->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(w.m_updateOK + w.m_updateFailed, 4, 60000);
        // .7, .8 and .9 count as successes, .9 with no file at all; .10 refuses the connection and
        // fails.
        QCOMPARE(w.m_updateOK, 3);
        QCOMPARE(w.m_updateFailed, 1);
        QCOMPARE(frame->findChild<QLabel *>("m_ctrText")->text(), QString("4 updated,sucessful 3"));
        QCOMPARE(frame->findChild<QPushButton *>("m_ctrOK")->text(), QString("OK"));

        QTRY_COMPARE(seven->pushCount(), 1);
        QTRY_COMPARE(seven->markCount(), 1); // the push's closing mark came after its file
        QCOMPARE(seven->pushes().at(0).fields, QStringList({"SWAPLETFILE", "BramixClient.exe", ""}));
        QCOMPARE(seven->pushes().at(0).payload, QByteArray(20000, 'w'));
        // The agent's total for the push is the 20000 payload bytes plus 35 more.
        QCOMPARE(seven->pushes().at(0).total, 20000 + 29 + 6);
        QTRY_COMPARE(eight->pushCount(), 1);
        QCOMPARE(eight->pushes().at(0).fields, QStringList({"SWAPLETFILE", "bramix-client", ""}));
        QCOMPARE(eight->pushes().at(0).payload, QByteArray(100, 'l'));
        QTRY_COMPARE(nine->connectionCount(), 1); // no files for its code, but it is reached
        QCOMPARE(nine->pushCount(), 0);

        const QList<QDomElement> recs = records();
        QCOMPARE(recs.size(), 4);
        QStringList seen;
        // Every record is a "force" record with an empty oldVersion and the new version. The ip
        // field holds name(address), followed here by the files joined with commas.
        for (const QDomElement &r : recs) {
            QCOMPARE(r.firstChildElement("type").text(), QString("force"));
            QCOMPARE(r.firstChildElement("oldVersion").text(), QString());
            QCOMPARE(r.firstChildElement("newVersion").text(), QString("2.2.0"));
            seen.append(r.firstChildElement("ip").text() + " " + filesOf(r).join(","));
        }
        // Sorted because pushes finish in no fixed order. Compared as strings, "PC10(" sorts
        // before "PC7(".
        seen.sort();
        QCOMPARE(seen,
            QStringList({"PC10(" + host(10) + ") " + winFile, "PC7(" + host(7) + ") " + winFile,
                "PC8(" + host(8) + ") " + linFile, "PC9(" + host(9) + ") "}));
        QStringList published, linuxPublished;
        QString version, date;
        CUpdateList().getList(published, linuxPublished, version, date);
        QCOMPARE(published, QStringList({winFile}));
        QCOMPARE(version, QString("2.2.0"));
    }

    // Closing the window while pushes are stuck on clients that read nothing: the push threads are
    // asked to stop and the window goes promptly, with no thread left running.
    void closingMidPushEndsPushes()
    {
        // 64 MiB cannot pass through the default buffers of a socket nobody accepts, so each push
        // blocks.
        const QString winFile = file("BramixClient.exe", QByteArray(64 * 1024 * 1024, 'w'));
        QList<int> stuck; // listening sockets never accepted: the kernel takes a little, then no more
        const auto closeAll = qScopeGuard([&] {
            for (int fd : std::as_const(stuck))
                ::close(fd);
        });
        {
            CSet list;
            list.openList();
            for (int n = 7; n <= 9; ++n) {
                // n from 7 to 9 fills the last digit of each client id.
                list.addPC(QString("{00000000-0000-4000-8000-00000000000%1}").arg(n), QString("PC%1").arg(n), host(n),
                    "2.1.20090713", "1");
                const int fd = neverAccepting(host(n));
                QVERIFY(fd >= 0);
                stuck.append(fd);
            }
        }
        QList<QPointer<QThread>> threads;
        QElapsedTimer closing;
        {
            qtm w;
            w.init();
            acceptWith({winFile}, {}, "2.2.0", true);
            w.ui.actionUpdate_Client->trigger();
            QCOMPARE(w.m_updateTotal, 3);
            // The push threads are children of the window, one per client, so exactly three.
            for (QThread *t : w.findChildren<QThread *>())
                threads.append(t);
            QCOMPARE(threads.size(), 3);
            // After 1.5 s no push has ended, and all three threads are still running.
            QTest::qWait(1500);
            // Connected, and blocked once the kernel's buffers are full.
            QCOMPARE(w.m_updateOK + w.m_updateFailed, 0);
            for (const QPointer<QThread> &t : std::as_const(threads))
                QVERIFY(t && t->isRunning());
            // The timer starts just before the window is destroyed at the end of this scope; that
            // destruction must take under 5 s.
            closing.start();
        }
        QVERIFY2(closing.elapsed() < 5000, qPrintable(QString::number(closing.elapsed())));
        // A null QPointer means the thread object was deleted along with the window.
        for (const QPointer<QThread> &t : std::as_const(threads))
            QVERIFY(t.isNull());
    }

    // More clients than pushes run at once: every one is still pushed and reported.
    void manyClientsAllReport()
    {
        // Clients .2 to .151, which is 150 in all. Only the even addresses get an agent, so 75
        // succeed and 75 are refused.
        const QString winFile = file("BramixClient.exe", QByteArray(50000, 'w'));
        QList<CFakeAgent *> agents;
        {
            CSet list;
            list.openList();
            for (int n = 2; n < 152; ++n) {
                list.addPC(QString("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QChar('0')), "PC", host(n),
                    "2.1.20090713", "1");
                if (n % 2 == 0)
                    agents.append(agent(host(n)));
            }
        }
        qtm w;
        w.init();
        acceptWith({winFile}, {}, "2.2.0", true);
        w.ui.actionUpdate_Client->trigger();
        QCOMPARE(w.m_updateTotal, 150);
        QTRY_COMPARE_WITH_TIMEOUT(w.m_updateOK + w.m_updateFailed, 150, 120000);
        QCOMPARE(w.m_updateOK, 75);
        QCOMPARE(w.m_updateFailed, 75);
        for (CFakeAgent *a : std::as_const(agents))
            QTRY_COMPARE(a->pushCount(), 1);
        // The button reads OK once all 150 have reported.
        QCOMPARE(updateFrame()->findChild<QPushButton *>("m_ctrOK")->text(), QString("OK"));
    }

    // Clients that accept the push and never read, or never answer its connection at all, are listed
    // before one that reads (the list is pushed last-first). Each stalled push ends as a failure at
    // its deadline, and none of them keeps the reading client from its file until then, however many
    // run ahead of it.
    void stalledClientsDoNotHoldOthers_data()
    {
        // stalled is the number of clients ahead of the reader: 65 or 129 in the rows below.
        // neverConnect picks sockets that never answer over sockets that accept and never read.
        QTest::addColumn<int>("stalled");
        QTest::addColumn<bool>("neverConnect");
        QTest::newRow("one more than run at once") << 64 + 1 << false;
        QTest::newRow("two rounds and one more") << 2 * 64 + 1 << false;
        QTest::newRow("never connecting, one more than run at once") << 64 + 1 << true;
    }

    void stalledClientsDoNotHoldOthers()
    {
        QFETCH(int, stalled);
        QFETCH(bool, neverConnect);
        // The deadline the push threads are made with: shorter than in use unless the run sets it.
        const QByteArray preset = qgetenv("BRAMIX_TEST_PUSH_STALL_MS");
        // 6000 ms unless the run sets the variable; the value is written back so the push threads
        // see it.
        const qint64 stallMs = preset.isEmpty() ? 6000 : preset.toLongLong();
        qputenv("BRAMIX_TEST_PUSH_STALL_MS", QByteArray::number(stallMs));
        const auto restore = qScopeGuard([&] {
            if (preset.isEmpty())
                qunsetenv("BRAMIX_TEST_PUSH_STALL_MS");
            else
                qputenv("BRAMIX_TEST_PUSH_STALL_MS", preset);
        });
        // Far more than the socket buffers of a client that reads nothing take.
        const qint64 size = 12 * 1024 * 1024;
        const QString winFile = file("BramixClient.exe", QByteArray(size, 'w'));
        // Listening sockets never accepted: the kernel takes a little, then no more. With a queue of
        // one, already taken, it drops every further connection attempt unanswered.
        QList<int> stuck;
        const auto closeAll = qScopeGuard([&] {
            for (int fd : std::as_const(stuck))
                ::close(fd);
        });
        // With 65 stalled clients these are at .2 to .66, and the reader is at .67. The reader is
        // added first, so a last-first push reaches it last.
        const int readerHost = 2 + stalled;
        {
            CSet list;
            list.openList();
            list.addPC("{00000000-0000-4000-8000-000000000001}", "reader", host(readerHost), "2.1.20090713", "1");
            for (int n = 2; n < 2 + stalled; ++n) {
                list.addPC(QString("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QChar('0')), "PC", host(n),
                    "2.1.20090713", "1");
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                QVERIFY(fd >= 0);
                stuck.append(fd);
                const int rcvbuf = 64 * 1024;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
                sockaddr_in at {};
                at.sin_family = AF_INET;
                at.sin_port = htons(2211);
                QVERIFY(::inet_pton(AF_INET, qPrintable(host(n)), &at.sin_addr) == 1);
                QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0);
                // Backlog 0 plus the filler connection fills the queue, so the console's own
                // attempt is dropped unanswered.
                QVERIFY(::listen(fd, neverConnect ? 0 : 4) == 0);
                if (neverConnect) {
                    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    QVERIFY(filler >= 0);
                    stuck.append(filler);
                    QVERIFY(::connect(filler, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0);
                }
            }
        }
        CFakeAgent::Config config;
        config.keepPayloads = false;
        m_agents.push_back(std::make_unique<CFakeAgent>(config));
        CFakeAgent *reader = m_agents.back().get();
        QVERIFY(reader->listen(QHostAddress(host(readerHost))));

        qtm w;
        w.init();
        acceptWith({winFile}, {}, "2.2.0", true);
        QElapsedTimer clock;
        clock.start();
        w.ui.actionUpdate_Client->trigger();
        QCOMPARE(w.m_updateTotal, stalled + 1);
        // The reader must get its file within four deadlines at most. The next check asks for less
        // than one deadline, before any stalled push ahead of it could have ended.
        QTRY_VERIFY_WITH_TIMEOUT(reader->pushCount() == 1, 4 * stallMs);
        const qint64 readerMs = clock.elapsed();
        QCOMPARE(reader->pushes().at(0).size, size);
        // Served before the stalled pushes ahead of it could have ended by their deadline.
        QVERIFY2(readerMs < stallMs, qPrintable(QString("the reading client had its file after %1 ms").arg(readerMs)));

        // A connection is waited for 30 s whatever the stall deadline.
        const qint64 endMs = neverConnect ? 30000 : stallMs;
        // With stallMs 6000 and clients that accept, endMs is 6000 and the wait allows 54000 ms.
        // With neverConnect it allows 150000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(w.m_updateOK + w.m_updateFailed, stalled + 1, 4 * endMs + 30000);
        const qint64 doneMs = clock.elapsed();
        QCOMPARE(w.m_updateOK, 1);
        QCOMPARE(w.m_updateFailed, stalled);
        QWidget *frame = updateFrame();
        QCOMPARE(frame->findChild<QLabel *>("m_ctrText")->text(), QString("%1 updated,sucessful 1").arg(stalled + 1));
        QCOMPARE(frame->findChild<QPushButton *>("m_ctrOK")->text(), QString("OK"));
        // Every stalled push ended at its deadline, not before and not much later.
        QVERIFY2(doneMs >= endMs && doneMs < endMs + 2 * stallMs, qPrintable(QString::number(doneMs)));
        // Logs the timings so the run's output shows how close they came to their limits.
        qInfo("%d clients that never %s before one that reads, %lld MiB, stall deadline %lld ms: the reader had "
              "its file after %lld ms, the frame showed OK after %lld ms",
            stalled, neverConnect ? "connect" : "read", size / (1024 * 1024), stallMs, readerMs, doneMs);
    }
};

BRAMIX_ADMIN_TEST_MAIN(TestUpdate)
#include "tst_update.moc"
