// Printing and previewing a report: the preview's pages, the printed PDF's pages, the time each
// takes, and with --walk whether "Next page" reaches the last page of the preview.
//
//   bench_print [--rows N] [--lines L] [--pageset XML] [--walk]
//
// Defaults: 300 rows, one line per cell, the installed page set-up (A4 portrait, margins 28). --lines
// gives every row's second cell L lines; --pageset replaces the children of "pageset" in setting.xml
// (written in a temporary working directory). The PDF's pages are counted with pdfinfo.
#include "cdialogs.h"
#include "creport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <type_traits>
#include <utility>

namespace {

class CPdfDialogs : public CDialogs
{
public:
    QString pdf;
    int execPrintDialog(QPrintDialog &dialog) override
    {
        dialog.printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog.printer()->setOutputFileName(pdf);
        return QDialog::Accepted;
    }
};

// The page at the top of the canvas, where the canvas shows a window of the pages.
template<class T, class = void> struct HasFirstPage : std::false_type
{ };
template<class T> struct HasFirstPage<T, std::void_t<decltype(std::declval<T>().firstPage())>> : std::true_type
{ };
template<class T> int firstPage(const T *area)
{
    if constexpr (HasFirstPage<T>::value)
        return area->firstPage();
    else
        return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rows = 300;
    int lines = 1;
    bool walk = false;
    QByteArray pageset = "<left>28</left><right>28</right><top>28</top><bottom>28</bottom>"
                         "<pagesize>0</pagesize><orientation>0</orientation><font>DejaVu Sans,10</font>";
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--rows" && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == "--lines" && i + 1 < args.size())
            lines = args[++i].toInt();
        else if (args[i] == "--pageset" && i + 1 < args.size())
            pageset = args[++i].toUtf8();
        else if (args[i] == "--walk")
            walk = true;
    }
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    {
        QFile file("setting.xml");
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("<setting><pageset>" + pageset + "</pageset></setting>\n");
    }

    CPdfDialogs dialogs;
    dialogs.pdf = dir.filePath("report.pdf");
    CDialogs::setInstance(&dialogs);
    CReport report(nullptr, {});
    QTableWidget *table = report.ui.tableWidget;
    table->setColumnCount(3);
    table->setRowCount(rows);
    QStringList cell;
    for (int n = 0; n < lines; ++n)
        cell << QStringLiteral("line%1").arg(n);
    const QString tall = cell.join('\n');
    for (int r = 0; r < rows; ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("host%1").arg(r)));
        table->setItem(r, 1, new QTableWidgetItem(tall));
        table->setItem(r, 2, new QTableWidgetItem(QStringLiteral("cpu%1").arg(r)));
    }
    table->setFont(QFont("DejaVu Sans", 10));
    report.resize(900, 700);
    report.show();

    QElapsedTimer timer;
    timer.start();
    report.ui.actionPrint_prview->trigger();
    app.processEvents();
    const int pages = report.m_renderArea->pageCount();
    std::printf("preview pages %d, shown in %lld ms\n", pages, timer.elapsed());

    if (walk) {
        timer.restart();
        QScrollBar *bar = report.m_scrollArea->verticalScrollBar();
        const int pitch = report.m_renderArea->pagePitch();
        const auto shown = [&] { return firstPage(report.m_renderArea) + (bar->value() + pitch / 2) / pitch; };
        int previous = -1;
        for (int press = 0; press < pages + 2 && shown() != previous; ++press) {
            previous = shown();
            report.ui.buNP->click();
        }
        app.processEvents();
        std::printf("next page reaches page %d of %d in %lld ms\n", shown() + 1, pages, timer.elapsed());
        return 0;
    }

    timer.restart();
    report.ui.action_Print->trigger();
    const qint64 printed = timer.elapsed();
    QProcess info;
    info.start("pdfinfo", {dialogs.pdf});
    info.waitForFinished(60000);
    const QRegularExpressionMatch m
        = QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromUtf8(info.readAllStandardOutput()));
    std::printf("pdf pages %s, printed in %lld ms, %lld bytes\n", m.hasMatch() ? qPrintable(m.captured(1)) : "?",
        printed, QFile(dialogs.pdf).size());
    CDialogs::setInstance(nullptr);
    return 0;
}
