// The scan progress frame during and after a scan, the summary of the hosts it could not list, the
// window with the clients it found, and the update file dialog on a published update.

#include "cdialogs.h"
#include "cscanproblem.h"
#include "cshotcontext.h"
#include "cstoretestrun.h"
#include "cupdatelist.h"
#include "qtm.h"
#include "selupfiledlg.h"

#include <QCheckBox>
#include <QFile>
#include <QMessageBox>

namespace {

// Each message box is pictured as the console builds it, in place of running it.
class CPicturedBoxes : public CDialogs
{
public:
    CPicturedBoxes(CShotContext &ctx, const QString &name)
        : m_ctx(ctx)
        , m_name(name)
    {
        CDialogs::setInstance(this);
    }
    ~CPicturedBoxes() override { CDialogs::setInstance(nullptr); }

    QMessageBox::StandardButton message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
        const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) override
    {
        QMessageBox box(icon, title, text, buttons, parent);
        m_ctx.save(&box, m_name);
        return QMessageBox::Ok;
    }

private:
    CShotContext &m_ctx;
    QString m_name;
};

// What a scan of one /24 reports, in the order the probes report: the frame and the status bar
// follow the console's own counting.
void reportScan(qtm &window, int failures, const QStringList &found)
{
    int n = 0;
    for (const QString &label : found) {
        const QString uuid = QStringLiteral("{5a0c3e2b-7d41-4f6e-9b8a-0000000001%1}").arg(++n, 2, 10, QLatin1Char('0'));
        window.addPC(label, uuid, QString::number(n % 2 + 1));
    }
    for (int i = 0; i < failures; ++i)
        window.DoScanFailed();
}

} // namespace

BRAMIX_SCREENS(scan)
{
    {
        // The frame as the "&Search" action leaves it, without probing anything: these pictures are
        // taken outside any test network.
        qtm window(nullptr, {});
        window.init();
        window.m_scanStarted = 255;
        window.m_scanFinished = 0;
        window.m_found = 0;
        window.m_scanFrame.setWindowFlags(Qt::FramelessWindowHint);
        window.m_scanFrame.start();
        window.m_scanFrame.setDone(false);
        reportScan(
            window, 95, {QStringLiteral("ACCOUNTS-07(198.51.100.7)"), QStringLiteral("LAB-PC12(198.51.100.12)")});
        ctx.save(&window.m_scanFrame, QStringLiteral("scan_busy"));
        // What the hosts that answered but could not be listed left for the summary: a run of hostile
        // ones too slow to finish, a few that found no room, and one of each other kind.
        const QString net = QStringLiteral("198.51.100.");
        for (int host = 41; host < 241; ++host)
            window.addScanProblem(window.m_scan, net + QString::number(host), CScanProblem::TooSlow);
        for (int host : {243, 245, 246})
            window.addScanProblem(window.m_scan, net + QString::number(host), CScanProblem::NoRoom);
        window.addScanProblem(window.m_scan, net + QStringLiteral("248"), CScanProblem::Closed);
        window.addScanProblem(window.m_scan, net + QStringLiteral("251"), CScanProblem::NotAnAgent);
        window.addScanProblem(window.m_scan, net + QStringLiteral("21"), CScanProblem::FileFailed);
        {
            CPicturedBoxes boxes(ctx, QStringLiteral("scan_summary"));
            reportScan(window, 157, {QStringLiteral("RECEPTION-2(198.51.100.40)")});
        }
        ctx.save(&window.m_scanFrame, QStringLiteral("scan_done"));
        window.resize(858, 536);
        ctx.save(&window, QStringLiteral("scan_found"));
    }

    if (!ctx.liveData()) {
        if (!QFile::exists(CStoreTestRun::path(QStringLiteral("uplist.xml"))))
            CStoreTestRun::installShipped(QStringLiteral("uplist.xml"));
        CUpdateList list;
        list.setList(
            {QStringLiteral("C:\\Bramix\\update\\BramixClient.exe"), QStringLiteral("C:\\Bramix\\update\\Inquix.dll")},
            {QStringLiteral("/srv/bramix/update/BramixClient"), QStringLiteral("/srv/bramix/update/libInquix.so")},
            QStringLiteral("2.2.20100301"));
    }
    SelUpFileDlg dialog(nullptr);
    ctx.save(&dialog, QStringLiteral("updatefiles"));
    if (auto *force = dialog.findChild<QCheckBox *>(QStringLiteral("cbForce")))
        force->setChecked(true);
    ctx.save(&dialog, QStringLiteral("updatefiles_force"));
}
