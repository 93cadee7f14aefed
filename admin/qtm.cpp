#include "qtm.h"

#include "caboutdlg.h"
#include "cchangelogmodel.h"
#include "cdetailsreader.h"
#include "cdialogs.h"
#include "cglobal.h"
#include "cpaintthreads.h"
#include "cpcconfig.h"
#include "creport.h"
#include "cresourcepage.h"
#include "cscanproblem.h"
#include "cscantargets.h"
#include "cscanthread.h"
#include "cset.h"
#include "cupdatelist.h"
#include "cupdatelog.h"
#include "cupdatelogmodel.h"
#include "cupdatethread.h"
#include "listeditdlg.h"
#include "selupfiledlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDockWidget>
#include <QHostAddress>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QNetworkInterface>
#include <QSettings>
#include <QTextStream>
#include <QThread>
#include <QTranslator>
#include <QTreeWidgetItem>

#include <algorithm>
#include <list>
#include <utility>

namespace {

// Every tree item says what it is in its user data: "FOLDER=<value>", "UUID=<uuid>" or "INFO=<class>".
QStringList tagOf(const QTreeWidgetItem *item, int column = 0)
{
    return item->data(column, Qt::UserRole).toString().split(QLatin1Char('='));
}

// The store keeps a client's texts as UTF-8, so names outside Latin-1 show as stored.
QString entryValue(const PCEntry &pc, const char *key)
{
    const auto it = pc.find(key);
    return it == pc.end() ? QString() : QString::fromStdString(it->second);
}

// A reason's addresses in the order of their numbers, a few to a line, a run of three or more
// consecutive IPv4 addresses folded into one range, and an address that follows one of its own /24 on
// a line written by its last number (".43"): a whole /24 stays a box of a few lines.
QStringList foldedAddresses(const QStringList &addresses)
{
    struct Host
    {
        quint32 number;
        bool v4;
        QString text;
    };
    QList<Host> hosts;
    for (const QString &address : addresses) {
        bool v4 = false;
        const quint32 number = QHostAddress(address).toIPv4Address(&v4);
        hosts.append(Host {number, v4, address});
    }
    std::sort(hosts.begin(), hosts.end(), [](const Host &a, const Host &b) {
        if (a.v4 != b.v4)
            return a.v4;
        return a.v4 ? a.number < b.number : a.text < b.text;
    });
    constexpr int LineChars = 48;
    QStringList lines;
    QString line;
    const Host *lastSingle = nullptr; // the line's last item, when it is a single IPv4 address
    for (qsizetype i = 0; i < hosts.size();) {
        const Host &host = hosts.at(i);
        qsizetype end = i + 1;
        while (
            host.v4 && end < hosts.size() && hosts.at(end).v4 && hosts.at(end).number == hosts.at(end - 1).number + 1)
            ++end;
        if (end - i < 3)
            end = i + 1;
        QString item = host.text;
        if (end - i > 1) {
            //: A range of addresses in the scan's summary: first, last, how many
            item = qtm::tr("%1 – %2 (%3)").arg(host.text, hosts.at(end - 1).text).arg(end - i);
        } else if (lastSingle && host.v4 && (lastSingle->number >> 8) == (host.number >> 8)) {
            item = QLatin1Char('.') + QString::number(host.number & 0xff);
        }
        if (!line.isEmpty() && line.size() + 2 + item.size() > LineChars) {
            lines.append(line);
            line.clear();
            if (end - i == 1)
                item = host.text;
        }
        if (!line.isEmpty())
            line += QStringLiteral(", ");
        line += item;
        lastSingle = end - i == 1 && host.v4 ? &host : nullptr;
        i = end;
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

} // namespace

// ---- Window, start-up, threads ---------------------------------------------------------------------

qtm::qtm(QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , m_scanFrame(nullptr)
    , m_logTable(nullptr)
    , m_updateFrame(nullptr)
{
    m_report = nullptr;
    ui.setupUi(this);
    CPaintThreads::keep();
}

qtm::~qtm()
{
    // Workers report into this window: none may still run when its parts go.
    stopThreads();
    delete m_report;
}

void qtm::adoptThread(QThread *thread)
{
    if (!thread)
        return;
    if (!thread->parent())
        thread->setParent(this);
    m_threads.removeAll(QPointer<QThread>());
    m_threads.append(QPointer<QThread>(thread));
}

void qtm::stopThreads()
{
    for (const QPointer<QThread> &thread : std::as_const(m_threads)) {
        if (thread)
            thread->requestInterruption();
    }
    for (const QPointer<QThread> &thread : std::as_const(m_threads)) {
        if (thread)
            thread->wait();
    }
    m_threads.clear();
}

int qtm::init()
{
    QDockWidget *dock = new QDockWidget(tr("Details"), this);
    dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    m_details = new QListWidget(dock);
    // One line per item: the list lays out a client's whole history without measuring every line.
    m_details->setUniformItemSizes(true);
    dock->setWidget(m_details);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    ui.menuView->addAction(dock->toggleViewAction());

    ui.action_Open->setStatusTip(QStringLiteral("Search network"));

    ui.treeWidget->setColumnCount(1);
    ui.treeWidget->setHeaderLabels(QStringList() << tr("computer"));

    connect(ui.action_Open, &QAction::triggered, this, &qtm::SearchNet);
    connect(ui.actionreprot, &QAction::triggered, this, &qtm::Report);
    connect(ui.action_About_2, &QAction::triggered, this, &qtm::about);
    connect(ui.actionExportHtml, &QAction::triggered, this, &qtm::ExportHtml);
    connect(ui.treeWidget, &QTreeWidget::itemClicked, this, &qtm::CPT_Clicked);
    connect(ui.actionUpdate_Client, &QAction::triggered, this, &qtm::Swaplet);
    connect(ui.actionChinese, &QAction::triggered, this, &qtm::selectCN);
    connect(ui.actionJapanese, &QAction::triggered, this, &qtm::selectJP);
    connect(ui.actionEnglish, &QAction::triggered, this, &qtm::selectEN);
    connect(ui.actionLog_View, &QAction::triggered, this, &qtm::ChangeLogView);
    connect(ui.actionUpdate_log, &QAction::triggered, this, &qtm::UpdateLogView);
    connect(ui.actionNew_Folder, &QAction::triggered, this, &qtm::FolderEdit);
    connect(ui.actionDelete_Item, &QAction::triggered, this, &qtm::deletePC);

    reloadTree();
    return 0;
}

// ---- Language switch ---------------------------------------------------------------------------------

int qtm::selectCN()
{
    return selectLanguage(QStringLiteral("CN"));
}

int qtm::selectJP()
{
    return selectLanguage(QStringLiteral("JP"));
}

int qtm::selectEN()
{
    return selectLanguage(QStringLiteral("EN"));
}

int qtm::selectLanguage(const QString &code)
{
    QSettings settings;
    settings.setValue(QStringLiteral("Lang"), code);
    QTranslator *translator = new QTranslator;
    (void)translator->load(QStringLiteral("BramixAdmin_") + code);
    QTranslator *old = m_translator;
    if (old)
        QCoreApplication::removeTranslator(old);
    m_translator = translator;
    QCoreApplication::installTranslator(translator);
    // The translator main made lives on main's stack; only the ones made here are ours to free.
    if (old && old->parent() == this)
        delete old;
    translator->setParent(this);
    ui.retranslateUi(this);
    return 0;
}

// ---- Client tree ---------------------------------------------------------------------------------

void qtm::reloadTree()
{
    ui.treeWidget->clear();
    m_details->clear();

    std::list<PCEntry> pcs;
    QList<FolderEntry> folders;
    {
        CSet set;
        (void)set.openList();
        set.getPCList(pcs);
        set.getFolders(folders);
    }

    // Items are built detached and handed to the view in one insertion: attaching 140,000 items one by one
    // makes the view announce each row and each changed field.
    QList<QTreeWidgetItem *> top;
    QHash<QString, QTreeWidgetItem *> folderByValue;
    const QIcon folderIcon(QStringLiteral(":/new/prefix1/Resources/folder.png"));
    for (const FolderEntry &folder : std::as_const(folders)) {
        QTreeWidgetItem *item = new QTreeWidgetItem;
        const QString value = folder.value(QStringLiteral("value"));
        item->setText(0, folder.value(QStringLiteral("name")));
        item->setIcon(0, folderIcon);
        item->setData(0, Qt::UserRole, QStringLiteral("FOLDER=") + value);
        top.append(item);
        // The first top-level item with a tag value takes the clients of that folder value.
        if (!folderByValue.contains(value))
            folderByValue.insert(value, item);
    }

    QHash<QString, QIcon> icons;
    for (const PCEntry &pc : pcs) {
        const QString name = entryValue(pc, "name");
        const QString ip = entryValue(pc, "ip");
        const QString uuid = entryValue(pc, "UUID");
        const QString notice = entryValue(pc, "notice");
        const QString folder = entryValue(pc, "folder");
        const QString version = entryValue(pc, "version");
        const QString os = entryValue(pc, "os");

        QTreeWidgetItem *parent = folder.isEmpty() ? nullptr : folderByValue.value(folder);
        QTreeWidgetItem *item = new QTreeWidgetItem;
        item->setText(0, name + QLatin1Char('(') + ip + QLatin1Char(')'));
        // The server marks a client whose inventory changed.
        if (notice == QLatin1String("no"))
            item->setForeground(0, QBrush(QColor(255, 0, 0, 255)));
        item->setData(0, Qt::UserRole, QStringLiteral("UUID=") + uuid);
        item->setToolTip(0, QStringLiteral("Version:") + version);
        auto icon = icons.find(os);
        if (icon == icons.end())
            icon = icons.insert(os, platformIcon(os));
        item->setIcon(0, *icon);
        addClassItems(item);
        if (parent) {
            parent->addChild(item);
        } else {
            top.append(item);
            // A top-level client is matched by its tag value like a folder (after every folder).
            if (!folderByValue.contains(uuid))
                folderByValue.insert(uuid, item);
        }
    }
    ui.treeWidget->addTopLevelItems(top);
}

QIcon qtm::platformIcon(const QString &os)
{
    const char *name = "watch.png";
    if (os == QLatin1String("1"))
        name = "windows.png";
    else if (os == QLatin1String("2"))
        name = "linux.png";
    else if (os == QLatin1String("3"))
        name = "apple.jpg";
    else if (os == QLatin1String("4"))
        name = "alixe.png";
    return QIcon(QStringLiteral(":/new/prefix1/Resources/") + QLatin1String(name));
}

void qtm::addClassItems(QTreeWidgetItem *client)
{
    static const char *const classes[] = {"CPU", "BaseBoard", "DiskDrive", "VideoController", "NetworkAdapter", "BIOS",
        "CDROMDrive", "DesktopMonitor", "MemoryDevice", "Printer", "SoundDevice", "Software", "OS"};
    QList<QTreeWidgetItem *> items;
    items.reserve(int(std::size(classes)));
    for (const char *cls : classes) {
        QTreeWidgetItem *item = new QTreeWidgetItem;
        item->setText(0, QLatin1String(cls));
        item->setData(0, Qt::UserRole, QStringLiteral("INFO=") + QLatin1String(cls));
        items.append(item);
    }
    client->addChildren(items);
}

void qtm::deleteTreeItem(QTreeWidgetItem *item)
{
    if (!item)
        return;
    for (int i = item->childCount() - 1; i >= 0; --i)
        deleteTreeItem(item->child(i));
    delete item;
}

void qtm::deletePC()
{
    QTreeWidgetItem *item = ui.treeWidget->currentItem();
    if (!item)
        return;
    const QStringList tag = tagOf(item);
    if (tag.value(0) != QLatin1String("UUID"))
        return;
    CSet set;
    (void)set.openList();
    (void)set.removePC(tag.value(1));
    deleteTreeItem(item);
}

void qtm::contextMenuEvent(QContextMenuEvent *event)
{
    // Only the tree has a menu; tool bars, docks and the rest of the window have none.
    const QRect treeArea(ui.treeWidget->mapTo(this, QPoint(0, 0)), ui.treeWidget->size());
    if (!treeArea.contains(event->pos()))
        return;
    QMenu menu(this);
    menu.addAction(ui.actionNew_Folder);
    menu.addAction(ui.actionDelete_Item);
    menu.exec(event->globalPos());
}

// ---- Details view --------------------------------------------------------------------------------

void qtm::CPT_Clicked(QTreeWidgetItem *item, int column)
{
    if (!item)
        return;
    const QStringList tag = tagOf(item, column);
    // A tag without "=" or a class item outside a client means nothing here: left as a folder click.
    if (tag.size() < 2)
        return;
    if (tag.at(0) == QLatin1String("INFO")) {
        QTreeWidgetItem *client = item->parent();
        const QStringList clientTag = client ? tagOf(client, column) : QStringList();
        if (clientTag.size() < 2 || clientTag.at(0) != QLatin1String("UUID"))
            return;
        QStringList rows;
        CDetailsReader::contents(clientTag.at(1), tag.at(1), rows);
        m_details->clear();
        for (int i = 0; i < rows.size(); ++i) {
            m_details->addItem(QStringLiteral("Config %1:").arg(i + 1));
            m_details->addItems(rows.at(i).split(QLatin1Char('\n')));
        }
    } else if (tag.at(0) == QLatin1String("UUID")) {
        QStringList contents, changes;
        CDetailsReader::summary(tag.at(1), contents, changes);
        m_details->clear();
        m_details->addItems(contents);
        m_details->addItems(changes);
    }
}

// ---- Network scan --------------------------------------------------------------------------------

void qtm::SearchNet()
{
    ++m_scan;
    m_scanStarted = 0;
    m_scanFinished = 0;
    m_found = 0;
    m_scanProblems.clear();
    m_scanFrame.setWindowFlags(Qt::FramelessWindowHint);
    m_scanFrame.start();
    m_scanFrame.setDone(false);
    m_scanFrame.show();
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    if (addresses.isEmpty()) {
        CDialogs::instance()->message(this, QMessageBox::Warning, tr("Scaning"), QStringLiteral("address empty.\n"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        return;
    }
    const QList<CScanTargets::Target> targets = CScanTargets::targets(addresses);
    for (const CScanTargets::Target &target : targets)
        startProbe(target.ip, target.localIp);
}

void qtm::startProbe(const QString &ip, const QString &localIp)
{
    CScanThread *probe = new CScanThread(this, this, ip, localIp);
    // The frame hides on "Cancel" and the next scan may start while this one's probes still run: their
    // reports must not complete the new scan early, nor name their hosts in its summary. A client such
    // a probe listed is still shown.
    const int scan = m_scan;
    connect(probe, &CScanThread::foundPC, this, [this, scan](QString strName, QString strUUID, QString flag) {
        if (scan == m_scan)
            addPC(strName, strUUID, flag);
        else if (!strUUID.isEmpty())
            addClientItem(strName, strUUID, flag);
    });
    connect(probe, &CScanThread::ScanFailed, this, [this, scan] {
        if (scan == m_scan)
            DoScanFailed();
    });
    connect(probe, &CScanThread::scanProblem, this,
        [this, scan](QString strIP, int kind) { addScanProblem(scan, strIP, kind); });
    ++m_scanStarted;
    adoptThread(probe);
    probe->start(QThread::InheritPriority);
    // A probe that could not start would never report; it counts as failed once this slot is over.
    if (!probe->isRunning() && !probe->isFinished()) {
        delete probe;
        QMetaObject::invokeMethod(
            this,
            [this, scan] {
                if (scan == m_scan)
                    DoScanFailed();
            },
            Qt::QueuedConnection);
    }
}

int qtm::addPC(QString strName, QString strUUID, QString flag)
{
    if (strName.isEmpty() && strUUID.isEmpty()) {
        ++m_scanFinished;
        showScanProgress();
        return 0;
    }
    ++m_found;
    ++m_scanFinished;
    // In the tree before the scan's summary box, which waits for the user.
    addClientItem(strName, strUUID, flag);
    showScanProgress();
    return 0;
}

void qtm::addClientItem(const QString &label, const QString &uuid, const QString &os)
{
    QTreeWidgetItem *item = new QTreeWidgetItem(ui.treeWidget);
    item->setText(0, label);
    item->setData(0, Qt::UserRole, QStringLiteral("UUID=") + uuid);
    item->setIcon(0, platformIcon(os));
    addClassItems(item);
}

void qtm::DoScanFailed()
{
    ++m_scanFinished;
    showScanProgress();
}

void qtm::addScanProblem(int scan, QString strIP, int kind)
{
    if (scan == m_scan)
        m_scanProblems.insert(strIP, kind);
}

void qtm::showScanProgress()
{
    const bool done = m_scanFinished == m_scanStarted;
    if (done) {
        m_scanFrame.setDone(true);
        m_scanFrame.finish();
    }
    const QString text = QString::number(m_scanFinished) + QStringLiteral(" scaned,found ") + QString::number(m_found);
    m_scanFrame.setText(text);
    statusBar()->showMessage(text, 100000);
    if (done)
        showScanSummary();
}

void qtm::showScanSummary()
{
    if (m_scanProblems.isEmpty())
        return;
    // Taken before the box runs its own event loop: nothing may tell this scan twice.
    const QHash<QString, int> problems = std::exchange(m_scanProblems, {});
    QMap<int, QStringList> byKind;
    for (auto it = problems.cbegin(); it != problems.cend(); ++it)
        byKind[it.value()].append(it.key());
    QStringList groups;
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it) {
        //: A reason heading its addresses in the scan's summary
        groups.append(tr("%1:").arg(CScanProblem::text(CScanProblem::Kind(it.key()))) + QLatin1Char('\n')
            + foldedAddresses(it.value()).join(QLatin1Char('\n')));
    }
    CDialogs::instance()->message(this, QMessageBox::Warning, tr("Network scan"),
        tr("Some computers that answered could not be listed:") + QStringLiteral("\n\n")
            + groups.join(QStringLiteral("\n\n")),
        QMessageBox::Ok);
}

// ---- Client update distribution ------------------------------------------------------------------

int qtm::Swaplet()
{
    QStringList windows;
    QStringList linuxFiles;
    QString version;
    bool force = false;
    {
        SelUpFileDlg dlg(nullptr);
        if (CDialogs::instance()->execDialog(dlg) != QDialog::Accepted)
            return 0;
        dlg.getList(windows, linuxFiles, version);
        force = dlg.isForce();
    }
    int written = -1;
    try {
        CUpdateList list;
        written = list.setList(windows, linuxFiles, version);
    } catch (const char *) {
        written = -2;
    }
    // Nothing is pushed or recorded for an update that is not published.
    if (written != 0) {
        CDialogs::instance()->message(this, QMessageBox::Warning, tr("Update client"),
            written == -2 ? QStringLiteral("Xml file format error\n") : QStringLiteral("uplist.xml write failed.\n"),
            QMessageBox::Ok);
        return 0;
    }
    if (!force || (windows.isEmpty() && linuxFiles.isEmpty()))
        return 0;

    m_updateTotal = 0;
    m_updateOK = 0;
    m_updateFailed = 0;
    m_pushProblems.clear();
    std::list<PCEntry> clients;
    {
        CSet set;
        (void)set.openList();
        set.getPCList(clients);
    }
    m_updateTotal = int(clients.size());
    if (m_updateTotal == 0)
        return 0;

    m_updateFrame.setWindowFlags(Qt::FramelessWindowHint);
    m_updateFrame.start();
    m_updateFrame.setDone(false);
    m_updateFrame.show();

    CUpdateLog log;
    (void)log.init();
    for (const PCEntry &pc : clients) {
        const QString ip = entryValue(pc, "ip");
        const QString os = entryValue(pc, "os");
        const QString label = entryValue(pc, "name") + QLatin1Char('(') + ip + QLatin1Char(')');
        const QStringList files = os == QLatin1String("1") ? windows
            : os == QLatin1String("2")                     ? linuxFiles
                                                           : QStringList();
        log.addRecord(label, QString(), version, files, QStringLiteral("force"));
        m_pendingPushes.append({files, ip});
    }
    log.save();
    startPushes();
    return 0;
}

void qtm::startPushes()
{
    // Thousands of clients must not mean thousands of threads and connections at once: each report,
    // or a push that stalls, lets the next push start.
    while (m_pushesRunning < MaxPushes && m_pushes.size() < MaxPushThreads && !m_pendingPushes.isEmpty()) {
        const QPair<QStringList, QString> push = m_pendingPushes.takeFirst();
        m_socket = nullptr;
        m_updateThread = nullptr;
        m_updateThread = new CUpdateThread(this, m_socket, push.first, push.second);
        CUpdateThread *thread = m_updateThread;
        connect(thread, &CUpdateThread::updateConnectFailed, this, &qtm::doUpdateFailed);
        connect(thread, &CUpdateThread::updateOK, this, &qtm::doUpdateOK);
        connect(thread, &CUpdateThread::updateStalled, this, [this, thread] { pushStalled(thread); });
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        adoptThread(thread);
        m_pushes.insert(thread, true);
        ++m_pushesRunning;
        thread->start(QThread::InheritPriority);
        if (!thread->isRunning() && !thread->isFinished()) {
            // Never started, so it never reports: a failure, counted once this call is over.
            const QString ip = push.second;
            m_pushes.remove(thread);
            --m_pushesRunning;
            delete thread;
            m_updateThread = nullptr;
            QMetaObject::invokeMethod(
                this, [this, ip] { doUpdateFailed(ip); }, Qt::QueuedConnection);
        }
    }
}

void qtm::pushStalled(QObject *push)
{
    const auto it = m_pushes.find(push);
    if (it == m_pushes.end() || !it.value())
        return;
    it.value() = false;
    --m_pushesRunning;
    startPushes();
}

void qtm::pushReported(QObject *push)
{
    const auto it = m_pushes.find(push);
    if (it != m_pushes.end()) {
        if (it.value())
            --m_pushesRunning;
        m_pushes.erase(it);
    }
    startPushes();
}

QString qtm::pushFailureText(const CUpdateThread *push)
{
    if (!push)
        return tr("The push could not be started");
    const QString file = QDir::toNativeSeparators(push->failedFile());
    switch (push->failure()) {
    case CUpdateThread::ConnectFailed:
        return tr("The client did not accept the connection");
    case CUpdateThread::FileUnreadable:
        return tr("The file %1 could not be read").arg(file);
    case CUpdateThread::FileChanged:
        return tr("The file %1 changed while it was sent").arg(file);
    case CUpdateThread::FileTooLarge:
        return tr("The file %1 is too large to be sent").arg(file);
    case CUpdateThread::NameNotSendable:
        return tr("The name of the file %1 cannot be sent").arg(file);
    case CUpdateThread::AgentClosed:
        return tr("The client closed the connection");
    case CUpdateThread::AgentNotReading:
        return tr("The client stopped reading");
    case CUpdateThread::NoFailure:
    case CUpdateThread::Interrupted:
        break;
    }
    return tr("The push was stopped");
}

void qtm::doUpdateFailed(QString strIP)
{
    // Set by the thread before it reported; a push that never started has no sender.
    m_pushProblems[pushFailureText(qobject_cast<CUpdateThread *>(sender()))].append(strIP);
    ++m_updateFailed;
    showUpdateProgress();
    pushReported(sender());
}

void qtm::doUpdateOK(QString strIP)
{
    Q_UNUSED(strIP);
    ++m_updateOK;
    showUpdateProgress();
    pushReported(sender());
}

void qtm::showUpdateProgress()
{
    if (m_updateOK + m_updateFailed == m_updateTotal) {
        m_updateFrame.setDone(true);
        m_updateFrame.finish();
    }
    m_updateFrame.setText(
        QString::number(m_updateTotal) + QStringLiteral(" updated,sucessful ") + QString::number(m_updateOK));
    // Why the others failed, each reason with the first of its addresses: thousands of clients
    // must not make the frame taller than the screen.
    constexpr int ShownLines = 2;
    QStringList groups;
    for (auto it = m_pushProblems.cbegin(); it != m_pushProblems.cend(); ++it) {
        QStringList lines = foldedAddresses(it.value());
        if (lines.size() > ShownLines) {
            lines = lines.mid(0, ShownLines);
            lines.last().append(QStringLiteral(" ..."));
        }
        groups.append(tr("%1:").arg(it.key()) + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
    }
    m_updateFrame.setProblems(groups.join(QLatin1Char('\n')));
}

// ---- Log views -----------------------------------------------------------------------------------

CUpdateLogModel *qtm::startUpdateLog()
{
    auto *model = new CUpdateLogModel;
    model->load();
    return model;
}

CUpdateLogModel *qtm::createUpdateLogModel()
{
    CUpdateLogModel *model = startUpdateLog();
    model->waitForLoaded();
    return model;
}

CChangeLogModel *qtm::startChangeLog()
{
    std::list<PCEntry> clients;
    {
        CSet set;
        set.openList();
        set.getPCList(clients);
    }
    // The rows stand in list.xml order of the clients, within a client the classes in descending
    // order of their names, within a class the newest record first: the list comes last-first, so
    // walk it backwards.
    QStringList uuids;
    QStringList hosts;
    for (auto it = clients.crbegin(); it != clients.crend(); ++it) {
        uuids.append(QString::fromStdString(it->at("UUID")));
        hosts.append(QString::fromStdString(it->at("name")) + QLatin1Char('(') + QString::fromStdString(it->at("ip"))
            + QLatin1Char(')'));
    }
    auto *model = new CChangeLogModel;
    model->load(uuids, hosts);
    return model;
}

CChangeLogModel *qtm::createChangeLogModel()
{
    CChangeLogModel *model = startChangeLog();
    model->waitForLoaded();
    return model;
}

void qtm::ChangeLogView()
{
    // The window shows the first rows at once; the rest come in while it stays usable.
    m_logTable.setModel(startChangeLog());
    m_logTable.show();
}

void qtm::UpdateLogView()
{
    // The window shows the first rows at once; the rest come in while it stays usable.
    m_logTable.setModel(startUpdateLog());
    m_logTable.show();
}

// ---- Folder editor -------------------------------------------------------------------------------

void qtm::FolderEdit()
{
    ListEditDlg dlg(nullptr);
    if (CDialogs::instance()->execDialog(dlg) == QDialog::Accepted)
        reloadTree();
}

// ---- Client list export --------------------------------------------------------------------------

void qtm::ExportHtml()
{
    CResourcePage::save(
        this, tr("Select export file "), tr("Html file (*.html *.htm )"), tr("Export"), [](QTextStream &out) {
            QStringList classes;
            {
                CGlobal table;
                table.init();
                for (const auto &entry : table.m_classMap)
                    classes << QString::fromLatin1(entry.first.c_str());
            }
            out << CResourcePage::head() << CResourcePage::headerRow(classes);
            std::list<PCEntry> clients;
            {
                CSet list;
                list.openList();
                list.getPCList(clients);
            }
            // One client at a time, each file read once for all classes, straight into the file: the
            // page of thousands of clients never has to fit in memory.
            for (const PCEntry &entry : clients) {
                const auto text = [&](const char *key) {
                    const auto it = entry.find(key);
                    return it == entry.end() ? QString() : QString::fromUtf8(it->second.c_str());
                };
                out << QStringLiteral("<tr>")
                    << CResourcePage::cell(text("name") + QLatin1Char('(') + text("ip") + QLatin1Char(')'));
                CPcConfig config(text("UUID"));
                config.open();
                for (const QString &cls : classes) {
                    QStringList rows;
                    config.getContents(cls, rows);
                    out << CResourcePage::rowsCell(rows);
                }
                out << QStringLiteral("</tr>");
            }
            out << CResourcePage::tail();
            return true;
        });
}

// ---- Report window -------------------------------------------------------------------------------

void qtm::Report()
{
    if (!m_report)
        m_report = new CReport(nullptr, {});
    m_report->retranslate();
    m_report->show();
}

// ---- About box -----------------------------------------------------------------------------------

int qtm::about()
{
    CAboutDlg dlg(nullptr);
    CDialogs::instance()->execDialog(dlg);
    return 0;
}
