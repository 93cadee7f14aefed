/*
 * The dialog where the administrator lists the Windows and Linux files of an update and the
 * version to publish. The constructor fills both lists from the update list CUpdateList reads, and
 * warns at once when that list cannot be read. chooseFiles passes only what CUpdateThread::canPush
 * accepts into a list. accept closes the dialog only when checkFiles finds every row readable
 * through CUpdateThread::checkFile. The delete buttons and a double-click on a row all go through
 * removeCurrent, which takes the row out at once and frees its item later.
 */
#include "selupfiledlg.h"

#include "cdialogs.h"
#include "cupdatelist.h"
#include "cupdatethread.h"
#include "ui_selupfiledlg.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QListWidget>

namespace {

void addFiles(QListWidget *list, const QStringList &paths)
{
    for (const QString &path : paths)
        list->addItem(path);
}

// Acts on the current row only; with none (row -1) it does nothing.
void removeCurrent(QListWidget *list)
{
    const int row = list->currentRow();
    if (row < 0)
        return;
    // Out of the list at once; freed once the event that led here (a double-click
    // on it) is over, or with the list if that comes first.
    QListWidgetItem *item = list->takeItem(row);
    // After takeItem no widget owns the item. The holder, a child of the list, deletes it through
    // its destroyed signal, either when deleteLater runs back in the event loop or when the list's
    // destruction takes the holder with it.
    auto *holder = new QObject(list);
    QObject::connect(holder, &QObject::destroyed, [item] { delete item; });
    holder->deleteLater();
}

// The text of each row, top to bottom.
QStringList rowsOf(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

} // namespace

SelUpFileDlg::SelUpFileDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_SelUpFileDlg)
{
    ui->setupUi(this);
    connect(ui->buWinSel, &QAbstractButton::clicked, this, &SelUpFileDlg::SelWindowsFile);
    connect(ui->buWinDel, &QAbstractButton::clicked, this, &SelUpFileDlg::DelWindowsFile);
    connect(ui->buLinSel, &QAbstractButton::clicked, this, &SelUpFileDlg::SelLinuxFile);
    connect(ui->buLinDel, &QAbstractButton::clicked, this, &SelUpFileDlg::DelLinuxFile);
    connect(ui->WindowsList, &QListWidget::itemDoubleClicked, this, &SelUpFileDlg::on_WindowsDb_clicked);
    connect(ui->LinuxList, &QListWidget::itemDoubleClicked, this, &SelUpFileDlg::on_LinuxDb_clicked);

    QStringList windows;
    QStringList linuxFiles;
    QString version;
    QString setdate;
    QString brokenList;
    {
        CUpdateList list;
        // A nonzero result marks the list as unreadable and keeps its path for the warning below.
        // setList still runs, with whatever getList left in the values.
        if (list.getList(windows, linuxFiles, version, setdate) != 0)
            brokenList = list.listPath();
    }
    setList(windows, linuxFiles, version);
    // Publishing writes over the list it read: one that cannot be read fails every publishing, so
    // the administrator learns at once which file to mend.
    if (!brokenList.isEmpty()) {
        // Tells a missing file apart from one that exists but could not be read as a list.
        const QString why = QFileInfo::exists(brokenList) ? tr("it is not an update list") : tr("it does not exist");
        CDialogs::warning(this, tr("Select file to update"),
            tr("The update list \"%1\" cannot be read (%2). No update can be published until it is mended.")
                .arg(QDir::toNativeSeparators(brokenList), why));
    }
}

SelUpFileDlg::~SelUpFileDlg()
{
    delete ui;
}

// Appends to what the lists already hold, and sets the version field; it always returns 0.
int SelUpFileDlg::setList(const QStringList &windows, const QStringList &linuxFiles, const QString &version)
{
    addFiles(ui->WindowsList, windows);
    addFiles(ui->LinuxList, linuxFiles);
    ui->editVer->setText(version);
    return 0;
}

// Appends the rows to the caller's lists, so they should come in empty to hold only this dialog's
// files; it always returns 0.
int SelUpFileDlg::getList(QStringList &windows, QStringList &linuxFiles, QString &version)
{
    windows.append(rowsOf(ui->WindowsList));
    linuxFiles.append(rowsOf(ui->LinuxList));
    version = ui->editVer->text();
    return 0;
}

bool SelUpFileDlg::isForce()
{
    return ui->cbForce->checkState() == Qt::Checked;
}

// Checks the Windows rows first, then the Linux rows. Readable files are passed over; each other
// file becomes a line "path (why)".
bool SelUpFileDlg::checkFiles()
{
    QStringList lines;
    for (const QString &path : rowsOf(ui->WindowsList) + rowsOf(ui->LinuxList)) {
        QString why;
        switch (CUpdateThread::checkFile(path)) {
        case CUpdateThread::FileReadable:
            continue;
        case CUpdateThread::FileMissing:
            why = tr("it does not exist");
            break;
        case CUpdateThread::FileNotRegular:
            why = tr("it is not a regular file");
            break;
        case CUpdateThread::FileOversized:
            why = tr("it is too large to be sent");
            break;
        case CUpdateThread::FileNameNotSendable:
            why = tr("its name cannot be sent to the clients");
            break;
        case CUpdateThread::FileNotOpened:
            why = tr("it cannot be opened");
            break;
        }
        //: A file of the update that cannot be read, and why
        lines.append(tr("%1 (%2)").arg(QDir::toNativeSeparators(path), why));
    }
    if (lines.isEmpty())
        return true;
    // The same path listed twice, or in both lists, gives the same line; it is named once.
    lines.removeDuplicates();
    CDialogs::warning(this, tr("Select file to update"),
        tr("The update is not published: these files cannot be read. Remove them from the list, or put them "
           "back, and try again.\n\n%1")
            .arg(lines.join(QLatin1Char('\n'))));
    return false;
}

// A failed check leaves the dialog open with its rows as they are, so the user can remove or
// restore files and press OK again.
void SelUpFileDlg::accept()
{
    if (checkFiles())
        QDialog::accept();
}

// A cancelled file dialog returns no paths, so nothing is added and no warning shows.
QStringList SelUpFileDlg::chooseFiles()
{
    const QStringList chosen = CDialogs::instance()->getOpenFileNames(
        this, tr("Select one or more files to update"), QStringLiteral("./"), tr("All files (*)"));
    // A file the push cannot name would be published and then fail every push without a word:
    // refuse it now, while the administrator can still rename it.
    QStringList taken;
    QStringList refused;
    for (const QString &path : chosen)
        (CUpdateThread::canPush(path) ? taken : refused).append(path);
    // A single refused file gets a sentence naming it; two or more are listed one per line.
    if (refused.size() == 1) {
        CDialogs::warning(this, tr("Select file to update"),
            tr("The file \"%1\" is not listed: its name cannot be sent to the clients. A name must not "
               "hold \":\", \"\\\", control characters or characters beyond Latin-1 (U+00FF).")
                .arg(QDir::toNativeSeparators(refused.first())));
    } else if (!refused.isEmpty()) {
        QStringList names;
        for (const QString &path : std::as_const(refused))
            names.append(QDir::toNativeSeparators(path));
        CDialogs::warning(this, tr("Select file to update"),
            tr("These files are not listed: their names cannot be sent to the clients. A name must not "
               "hold \":\", \"\\\", control characters or characters beyond Latin-1 (U+00FF).\n\n%1")
                .arg(names.join(QLatin1Char('\n'))));
    }
    return taken;
}

void SelUpFileDlg::SelWindowsFile()
{
    addFiles(ui->WindowsList, chooseFiles());
}

void SelUpFileDlg::DelWindowsFile()
{
    removeCurrent(ui->WindowsList);
}

void SelUpFileDlg::SelLinuxFile()
{
    addFiles(ui->LinuxList, chooseFiles());
}

void SelUpFileDlg::DelLinuxFile()
{
    removeCurrent(ui->LinuxList);
}

// The item argument goes unused: the row removed is the list's current row.
void SelUpFileDlg::on_WindowsDb_clicked(QListWidgetItem *)
{
    removeCurrent(ui->WindowsList);
}

void SelUpFileDlg::on_LinuxDb_clicked(QListWidgetItem *)
{
    removeCurrent(ui->LinuxList);
}

// The base handler runs first; on a language change the form's texts are set again in the new
// language.
void SelUpFileDlg::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
