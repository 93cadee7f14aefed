// The progress frames busy and done, both logs and the folder editor.

#include "cchangelogmodel.h"
#include "clogtable.h"
#include "cpcconfig.h"
#include "cset.h"
#include "cshotcontext.h"
#include "cstoretestrun.h"
#include "cupdatelog.h"
#include "cupdatelogmodel.h"
#include "frame.h"
#include "listeditdlg.h"
#include "qtm.h"
#include "updateprocessframe.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardItemModel>
#include <QTreeWidget>

namespace {

// Folder id given to the "Accounting" folder made below; clients whose folder field reads "lab"
// are put in it.
const QString kLab = QStringLiteral("{5a0c3e2b-7d41-4f6e-9b8a-000000000001}");

// One client of the fixture as raw C strings: an empty folder leaves the client unplaced, "lab"
// stands for kLab, and any other text is passed to setPCFolder as it stands.
struct Client
{
    const char *uuid;
    const char *name;
    const char *ip;
    const char *os;
    const char *folder;
};

const Client kClients[] = {
    {"{5a0c3e2b-7d41-4f6e-9b8a-0000000000a1}", "ACCOUNTS-01", "198.51.100.21", "1", "lab"},
    {"{5a0c3e2b-7d41-4f6e-9b8a-0000000000a2}", "\xe8\xb4\xa2\xe5\x8a\xa1-02", "198.51.100.22", "2", "lab"},
    {"{5a0c3e2b-7d41-4f6e-9b8a-0000000000a3}", "RECEPTION", "198.51.100.23", "1", ""},
    {"{5a0c3e2b-7d41-4f6e-9b8a-0000000000a4}", "BUILD-MAC", "198.51.100.24", "3", "0"},
};

// Folders, clients with change records and update records, made through the store once per run.
void makeFixture()
{
    // Only missing store files are installed from the shipped copies, so store files already
    // present are kept.
    for (const char *name : {"list.xml", "configtempl.xml", "updateLog.xml"}) {
        if (!QFile::exists(CStoreTestRun::path(name)))
            CStoreTestRun::installShipped(name);
    }
    CSet set;
    set.openList();
    // The fixture is made once per store: if the first client is already listed, the rest is taken
    // as present too, since only that one client is checked.
    if (set.findPC(QString::fromLatin1(kClients[0].uuid)) == 1)
        return;
    set.addFolder(QStringLiteral("Accounting"), kLab);
    for (const Client &c : kClients) {
        const QString uuid = QString::fromLatin1(c.uuid);
        // Names are read as UTF-8 because the second client's name is given as UTF-8 bytes, not
        // Latin-1.
        set.addPC(uuid, QString::fromUtf8(c.name), c.ip, QStringLiteral("2.1.20090713"), c.os);
        if (*c.folder)
            set.setPCFolder(
                uuid, QLatin1String(c.folder) == QLatin1String("lab") ? kLab : QString::fromLatin1(c.folder));
        CPcConfig cfg(uuid);
        cfg.open();
        // The inventory file is created from the template with a label of UUID, name, address and
        // version.
        cfg.createFromTemplate(
            QStringLiteral("UUID:%1|%2(%3)|2.1.20090713-1").arg(uuid, QString::fromUtf8(c.name), c.ip));
    }
    const QString first = QString::fromLatin1(kClients[0].uuid);
    const QString second = QString::fromLatin1(kClients[1].uuid);
    // Each change text is the class, the operation and its rows; each is applied to the first
    // client in its own call, with that client's UUID put in front.
    for (const QString &item : {QStringLiteral("^CPU$add$Name=Intel(R) Core(TM)2 CPU 6600 @ 2.40GHz\n"),
             QStringLiteral("^Printer$add$Caption=HP LaserJet 4250 PCL6\n"),
             QStringLiteral("^Software$remove$Caption=Contoso Viewer 3.1\n"),
             QStringLiteral("^DiskDrive$add$Caption=ST3250410AS\nSize=250056737280\n")}) {
        CPcConfig cfg(first);
        cfg.open();
        cfg.applyChange(first + item);
    }
    {
        CPcConfig cfg(second);
        cfg.open();
        cfg.applyChange(second + QStringLiteral("^MemoryDevice$add$Capacity=2147483648\n"));
    }
    CUpdateLog log;
    log.init();
    // The first update record has an empty old version; the second names one, so both forms appear
    // in the log picture.
    log.addRecord(QStringLiteral("ACCOUNTS-01(198.51.100.21)"), QString(), QStringLiteral("2.2.20100301"),
        {QStringLiteral("C:\\Bramix\\update\\BramixClient.exe"), QStringLiteral("C:\\Bramix\\update\\readme.txt")},
        QStringLiteral("force"));
    log.addRecord(QStringLiteral("RECEPTION(198.51.100.23)"), QStringLiteral("2.1.20090713"),
        QStringLiteral("2.2.20100301"), {QStringLiteral("C:\\Bramix\\update\\BramixClient.exe")},
        QStringLiteral("auto"));
    // Nothing reaches updateLog.xml until this save, after both records are added.
    log.save();
}

// F must take a parent, and have start, setDone, finish and setText. The busy shot is taken before
// setDone(true) and finish, so it shows the frame mid-run; the counts text is set only for the
// done shot.
template<class F> void frameShots(CShotContext &ctx, const QString &name, const QString &counts)
{
    F frame(nullptr);
    // Without a window frame the picture holds only the widget's own area.
    frame.setWindowFlags(Qt::FramelessWindowHint);
    frame.start();
    frame.setDone(false);
    ctx.save(&frame, name + QStringLiteral("_busy"));
    frame.setDone(true);
    frame.finish();
    frame.setText(counts);
    ctx.save(&frame, name + QStringLiteral("_done"));
}

} // namespace

BRAMIX_SCREENS(frames)
{
    // Against live data the shots show the store as found, and no fixture is made.
    if (!ctx.liveData())
        makeFixture();

    frameShots<Frame>(ctx, QStringLiteral("scanframe"), QStringLiteral("found 3, 256 of 256"));
    frameShots<UpdateProcessFrame>(ctx, QStringLiteral("updateframe"), QStringLiteral("OK 4, failed 0, all 4"));
    {
        // Pushes that failed, each reason with its clients.
        const auto reason = [](const char *text) {
            // The reason text and the "%1:" pattern are both looked up in the "qtm" context, so
            // the label shows in the current language.
            return QCoreApplication::translate("qtm", "%1:").arg(QCoreApplication::translate("qtm", text));
        };
        UpdateProcessFrame frame(nullptr);
        frame.setWindowFlags(Qt::FramelessWindowHint);
        frame.start();
        frame.setDone(true);
        frame.finish();
        // The text is set as given, without translation.
        frame.setText(QStringLiteral("7 updated,sucessful 2"));
        frame.setProblems(reason("The client did not accept the connection")
            + QStringLiteral("\n198.51.100.21 \u2013 198.51.100.24 (4)\n") + reason("The client stopped reading")
            + QStringLiteral("\n198.51.100.30"));
        ctx.save(&frame, QStringLiteral("updateframe_failures"));
    }

    qtm window(nullptr, {});
    {
        CLogTable table(nullptr);
        // One table shows both logs in turn: its model is swapped between the two shots.
        table.setModel(window.createChangeLogModel());
        ctx.save(&table, QStringLiteral("changelog"));
        table.setModel(window.createUpdateLogModel());
        ctx.save(&table, QStringLiteral("updatelog"));
    }

    ListEditDlg folders(nullptr);
    // If no child has this name the dialog is pictured unexpanded.
    if (auto *tree = folders.findChild<QTreeWidget *>(QStringLiteral("treeWidget")))
        tree->expandAll();
    ctx.save(&folders, QStringLiteral("folders"));
}
