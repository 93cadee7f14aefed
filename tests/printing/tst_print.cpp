/*
 * Prints and previews the report table through CReport and compares the two. The report's print
 * dialog goes through the test's CPdfDialogs, which accepts or rejects it from its queue and, when
 * it is accepted, points the printer at report.pdf. The row numbers on each PDF page, read with
 * the poppler tools, are compared with those found by rendering the preview canvas into a
 * CRecordingDevice and sorting its text runs by page frame. Before every test, init clears the
 * dialogs, removes the old PDF and writes setting.xml with wide margins; tests that need the
 * installed layout rewrite the file. When poppler is not installed, the PDF checks end in QSKIP.
 */
#include "cadmintestrun.h"
#include "cpageset.h"
#include "crecordingdevice.h"
#include "creport.h"
#include "csetting.h"
#include "ctestdialogs.h"
#include "renderarea.h"

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include <functional>

namespace {

// The print dialog's Accept as the user gives it when printing to a file: the printer writes a PDF.
class CPdfDialogs : public CTestDialogs
{
public:
    // The file the accepted printer writes to; init sets it to report.pdf in the working
    // directory.
    QString pdf;

    // What the dialog showed when it opened, and what the user chooses in it.
    QPageSize openedPaper;
    QPageLayout::Orientation openedOrientation = QPageLayout::Portrait;
    int openedMax = 0;
    // When set, replays the user's choices on the dialog's printer before the base class decides
    // whether to accept; init sets it back to null.
    std::function<void(QPrinter *)> choose;

    // Records the printer's page size, its orientation and the dialog's maximum page first, then
    // applies choose, then lets the base class decide from its queue. The order matters: recording
    // after choose would report the user's picks instead of what the report offered. Only an
    // accepted result switches the printer to PDF output at pdf, so a rejected print leaves no
    // file.
    int execPrintDialog(QPrintDialog &dialog) override
    {
        openedPaper = dialog.printer()->pageLayout().pageSize();
        openedOrientation = dialog.printer()->pageLayout().orientation();
        openedMax = dialog.maxPage();
        if (choose)
            choose(dialog.printer());
        const int result = CTestDialogs::execPrintDialog(dialog);
        if (result == QDialog::Accepted) {
            dialog.printer()->setOutputFormat(QPrinter::PdfFormat);
            dialog.printer()->setOutputFileName(pdf);
        }
        return result;
    }
};

// Like the page set-up test's helper, but the file has no XML declaration.
void writeSettings(const QByteArray &pageset)
{
    QFile file("setting.xml");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("<setting>\n  <pageset>\n" + pageset + "  </pageset>\n</setting>\n");
}

// Returns an empty array when the file cannot be opened.
QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Output of a poppler tool; null when the tool is not installed.
QString poppler(const QString &tool, const QStringList &args)
{
    // A null result means the tool is not installed, which callers turn into QSKIP. A failure or a
    // timeout instead returns a non-null marker text, so checks made on it fail instead of
    // skipping.
    if (QStandardPaths::findExecutable(tool).isEmpty())
        return QString();
    QProcess process;
    process.start(tool, args);
    // Waits up to 60 seconds; a non-zero exit code is treated the same as a timeout.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed>").arg(tool);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The first word's left edge in points, from pdftotext's bounding boxes; -1 when not found.
double wordX(const QString &bbox, const QString &word)
{
    // Matches the first <word> element whose text is exactly the escaped word, with xMin as its
    // first attribute as in pdftotext -bbox output. Only unsigned numbers are captured.
    const QRegularExpression re(
        QStringLiteral("<word xMin=\"([0-9.]+)\"[^>]*>%1</word>").arg(QRegularExpression::escape(word)));
    const QRegularExpressionMatch m = re.match(bbox);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// Fills the report's table with rows host<r> and stamp<r>, and with cpu<r> on even rows only,
// under the headers pc name, lastupdate and CPU with widths 150, 210 and 120 pixels. Sorting is
// turned off first so that items set row by row do not move as they are inserted. clear also
// removes any earlier header items.
void fillTable(CReport &report, int rows)
{
    QTableWidget *table = report.ui.tableWidget;
    table->setSortingEnabled(false);
    table->clear();
    table->setColumnCount(3);
    table->setRowCount(rows);
    const QStringList headers {"pc name", "lastupdate", "CPU"};
    const QList<int> widths {150, 210, 120};
    for (int c = 0; c < 3; ++c) {
        table->setHorizontalHeaderItem(c, new QTableWidgetItem(headers[c]));
        table->setColumnWidth(c, widths[c]);
    }
    for (int r = 0; r < rows; ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("host%1").arg(r)));
        table->setItem(r, 1, new QTableWidgetItem(QStringLiteral("stamp%1").arg(r)));
        // The CPU cell of odd rows stays without an item.
        if (r % 2 == 0)
            table->setItem(r, 2, new QTableWidgetItem(QStringLiteral("cpu%1").arg(r)));
    }
}

// The page set-up as installed: A4 portrait, margins 28, DejaVu Sans 10.
const QByteArray g_installed
    = "    <left>28</left>\n    <right>28</right>\n    <top>28</top>\n    <bottom>28</bottom>\n"
      "    <pagesize>0</pagesize>\n    <orientation>0</orientation>\n"
      "    <font>dejavu sans,10,-1,5,400,0,0,0,0,0,0,0,0,0,0,1</font>\n";

// The row numbers ("host<n>", or another word and its number) on each page of the PDF, top to
// bottom; empty when poppler is missing.
QList<QList<int>> printedRows(const QString &pdf, const QString &word = QStringLiteral("host"))
{
    // Splits the pdftotext -layout output on form feeds, one sheet per page. A trailing empty
    // piece is dropped, but only when another sheet remains. Each sheet yields every whole-word
    // match of word followed by digits, in text order, so a page without rows still counts as an
    // empty list.
    const QString text = poppler("pdftotext", {"-layout", pdf, "-"});
    QList<QList<int>> pages;
    if (text.isNull())
        return pages;
    // word goes into the pattern unescaped, so callers pass plain letters such as host or pkg.
    const QRegularExpression host(QStringLiteral("\\b%1(\\d+)\\b").arg(word));
    QStringList sheets = text.split(QLatin1Char('\f'));
    if (sheets.size() > 1 && sheets.last().trimmed().isEmpty())
        sheets.removeLast();
    for (const QString &sheet : sheets) {
        QList<int> rows;
        for (auto it = host.globalMatch(sheet); it.hasNext();)
            rows << it.next().captured(1).toInt();
        pages << rows;
    }
    return pages;
}

// The row numbers the preview draws on each of its pages, from a recording of the whole canvas.
QList<QList<int>> previewRows(RenderArea *area, const QString &word = QStringLiteral("host"))
{
    // Records a render of the whole canvas, its children included, into a device of the canvas's
    // size.
    CRecordingDevice device(area->width(), area->height());
    area->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    const CRecordingEngine &engine = device.engine();
    QList<double> tops;
    // The page frames; the scroll area has the canvas fill its whole background first.
    for (const QRectF &frame : engine.rects)
        if (frame.size() != QSizeF(area->size()))
            tops << frame.top();
    // Sorted tops let upper_bound find, for a text's position y, the last frame that starts at or
    // above it. For example, tops {0, 1142} and y 1200 give 2 - 1 = page 1. Text above the first
    // frame gives -1 and is dropped.
    std::sort(tops.begin(), tops.end());
    QList<QList<int>> pages(tops.size());
    // Anchored, so only a text run that is exactly word plus digits counts.
    const QRegularExpression host(QStringLiteral("^%1(\\d+)$").arg(word));
    for (const auto &t : engine.texts) {
        const QRegularExpressionMatch m = host.match(t.text);
        if (!m.hasMatch())
            continue;
        const qsizetype page = std::upper_bound(tops.begin(), tops.end(), t.pos.y()) - tops.begin() - 1;
        if (page >= 0)
            pages[page] << m.captured(1).toInt();
    }
    return pages;
}

// Joins the pages in order, so comparing the result with upTo checks that each row appears once
// and in order.
QList<int> flattened(const QList<QList<int>> &pages)
{
    QList<int> all;
    for (const auto &page : pages)
        all << page;
    return all;
}

// Returns 0 to rows - 1, or an empty list for zero or a negative count.
QList<int> upTo(int rows)
{
    QList<int> all;
    for (int r = 0; r < rows; ++r)
        all << r;
    return all;
}

// Describes each page as "[first..last (count)]" or "[]" for failure messages; rows 0 to 78 on one
// page give [0..78 (79)].
QString describe(const QList<QList<int>> &pages)
{
    QStringList out;
    for (const auto &page : pages)
        out << (page.isEmpty() ? QStringLiteral("[]")
                               : QStringLiteral("[%1..%2 (%3)]").arg(page.first()).arg(page.last()).arg(page.size()));
    return out.join(QLatin1Char(' '));
}

// The set-up init writes: left 200, right 10, top 300, bottom 0, A4 portrait.
// printedLayoutUsesTableFontAndPageSetMargins relies on the left margin of 200.
const QByteArray g_pageset = "    <left>200</left>\n    <right>10</right>\n    <top>300</top>\n    <bottom>0</bottom>\n"
                             "    <pagesize>0</pagesize>\n    <orientation>0</orientation>\n"
                             "    <font>dejavu sans,10,-1,5,400,0,0,0,0,0,0,0,0,0,0,1</font>\n";

} // namespace

// m_dialogs is one object for the whole run, reset by init before each test and row.
class TestPrint : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void printsOnePage_data();
    void printsOnePage();
    void rejectedPrintsNothing();
    void rowsBelowTheBottomGoToFurtherPages_data();
    void rowsBelowTheBottomGoToFurtherPages();
    void previewHoldsThePrintedRowsOnEachPage_data();
    void previewHoldsThePrintedRowsOnEachPage();
    void cellLinesArePrintedApart();
    void cellTallerThanAPageGoesOnOverPages();
    void printedLayoutUsesTableFontAndPageSetMargins();
    void pageSetAccepted();
    void pageSetRejected();
    void previewShowsThePage();
    void pagingButtonsTurnThePreviewPages();
    void handWrittenSettingsPrintAsPreviewed_data();
    void handWrittenSettingsPrintAsPreviewed();
    void printDialogChoicesArePrinted_data();
    void printDialogChoicesArePrinted();
    void everyLineEndEndsALine_data();
    void everyLineEndEndsALine();
    void previewLongerThanOneCanvasReachesItsLastPage();

private:
    CPdfDialogs m_dialogs;
};

// Resets the queues and choose, points pdf at the working directory and deletes any earlier PDF,
// so a missing file shows that nothing was printed.
void TestPrint::init()
{
    m_dialogs.reset();
    m_dialogs.choose = nullptr;
    m_dialogs.pdf = QDir::current().filePath("report.pdf");
    QFile::remove(m_dialogs.pdf);
    writeSettings(g_pageset);
}

void TestPrint::printsOnePage_data()
{
    QTest::addColumn<QString>("orientation");
    QTest::addColumn<bool>("landscape");

    QTest::newRow("portrait") << "0" << false;
    QTest::newRow("landscape") << "1" << true;
    // Read as a number, as the preview and the page set-up read it.
    QTest::newRow("01") << "01" << true;
    QTest::newRow(" 1 ") << " 1 " << true;
    QTest::newRow("1 on a line of its own") << "\n      1\n    " << true;
    QTest::newRow("2") << "2" << false;
}

// Writes only the paper, the orientation and a font, with no margins. Accepting the one queued
// print writes a PDF. pdfinfo must show a single page whose width exceeds its height exactly for
// the landscape rows. The text must hold the title, the headers and the rows, with row 1 ending
// after its stamp because its CPU cell has no item.
void TestPrint::printsOnePage()
{
    QFETCH(QString, orientation);
    QFETCH(bool, landscape);
    writeSettings("    <pagesize>0</pagesize>\n    <orientation>" + orientation.toUtf8()
        + "</orientation>\n    <font>dejavu sans,10</font>\n");

    CReport report(nullptr, {});
    fillTable(report, 3);
    m_dialogs.printAccepts.enqueue(true);
    report.ui.action_Print->trigger();

    QCOMPARE(m_dialogs.printDialogTitles, QStringList {"Print Document"});
    const QByteArray pdf = readFile(m_dialogs.pdf);
    QVERIFY(pdf.startsWith("%PDF"));

    const QString info = poppler("pdfinfo", {m_dialogs.pdf});
    if (info.isNull())
        QSKIP("poppler-utils not installed");
    QVERIFY2(info.contains(QRegularExpression("Pages:\\s+1\\n")), qPrintable(info));
    const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts").match(info);
    QVERIFY2(size.hasMatch(), qPrintable(info));
    QCOMPARE(size.captured(1).toDouble() > size.captured(2).toDouble(), landscape);

    const QString text = poppler("pdftotext", {"-layout", m_dialogs.pdf, "-"});
    QVERIFY2(text.contains("System infomation report"), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression("pc name\\s+lastupdate\\s+CPU")), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression("host0\\s+stamp0\\s+cpu0")), qPrintable(text));
    QVERIFY2(text.contains(QRegularExpression("host1\\s+stamp1\\s*\\n")), qPrintable(text));
    QVERIFY2(text.contains("host2"), qPrintable(text));
}

void TestPrint::rejectedPrintsNothing()
{
    // With no accept queued, the print dialog is rejected. It must still open once, and no PDF may
    // appear.
    CReport report(nullptr, {});
    fillTable(report, 3);
    report.ui.action_Print->trigger(); // nothing queued: the print dialog is rejected
    QCOMPARE(m_dialogs.printDialogTitles.size(), 1);
    QVERIFY(!QFile::exists(m_dialogs.pdf));
}

void TestPrint::rowsBelowTheBottomGoToFurtherPages_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");

    // The installed page set-up: the first page holds 79 rows below the title and the headers, each
    // further page 80 below its headers.
    QTest::newRow("1 row") << 1 << 1;
    QTest::newRow("79 rows, a full page") << 79 << 1;
    // 80 rows pass the first page's 79 by one, so the second page holds row 79 alone.
    QTest::newRow("80 rows") << 80 << 2;
    QTest::newRow("81 rows") << 81 << 2;
    QTest::newRow("82 rows") << 82 << 2;
    QTest::newRow("83 rows") << 83 << 2;
    // 79 + 80 = 159 rows fill both pages; one more row starts a third page.
    QTest::newRow("159 rows, two full pages") << 159 << 2;
    QTest::newRow("160 rows") << 160 << 3;
}

// The table font is set to match the installed set-up's font. pdfinfo gives the page count. Every
// page must hold rows, and every row must appear once and in order. Each sheet has one header
// line, and only the first has the title.
void TestPrint::rowsBelowTheBottomGoToFurtherPages()
{
    QFETCH(int, rows);
    QFETCH(int, pages);
    writeSettings(g_installed);

    CReport report(nullptr, {});
    fillTable(report, rows);
    report.ui.tableWidget->setFont(QFont("DejaVu Sans", 10));
    m_dialogs.printAccepts.enqueue(true);
    report.ui.action_Print->trigger();

    const QString info = poppler("pdfinfo", {m_dialogs.pdf});
    if (info.isNull())
        QSKIP("poppler-utils not installed");
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(pages))), qPrintable(info));

    const QList<QList<int>> printed = printedRows(m_dialogs.pdf);
    QCOMPARE(printed.size(), pages);
    // Every row once, in the table's order, and no page without rows.
    QCOMPARE(flattened(printed), upTo(rows));
    for (const auto &page : printed)
        QVERIFY2(!page.isEmpty(), qPrintable(describe(printed)));

    // Each page starts with the column headers; the title stays on the first.
    const QString text = poppler("pdftotext", {"-layout", m_dialogs.pdf, "-"});
    const QStringList sheets = text.split(QLatin1Char('\f'));
    for (int page = 0; page < pages; ++page) {
        const QString sheet = sheets.value(page);
        QCOMPARE(sheet.count(QRegularExpression("pc name\\s+lastupdate\\s+CPU")), 1);
        QCOMPARE(sheet.contains("System infomation report"), page == 0);
        // The header must come before the page's first row, which printed gives as host<n>.
        const qsizetype header = sheet.indexOf("pc name");
        QVERIFY2(header < sheet.indexOf(QStringLiteral("host%1").arg(printed[page].first())), qPrintable(sheet));
    }
}

void TestPrint::previewHoldsThePrintedRowsOnEachPage_data()
{
    QTest::addColumn<QByteArray>("pageset");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("pages");

    // With the installed set-up, 200 rows fill 79 + 80 and leave 41 for the third page.
    QTest::newRow("installed set-up") << g_installed << 200 << 3;
    QTest::newRow("margins changed") << QByteArray("    <left>60</left>\n    <right>40</right>\n    <top>150</top>\n"
                                                   "    <bottom>200</bottom>\n    <pagesize>0</pagesize>\n"
                                                   "    <orientation>0</orientation>\n"
                                                   "    <font>dejavu sans,10</font>\n")
                                     << 200 << 4;
    QTest::newRow("Letter landscape, larger font") << QByteArray(
        "    <left>28</left>\n    <right>28</right>\n    <top>40</top>\n    <bottom>50</bottom>\n"
        "    <pagesize>2</pagesize>\n    <orientation>1</orientation>\n"
        "    <font>dejavu sans,14</font>\n") << 90 << 3;
}

// Applies the set-up's font to the table, opens the preview and counts its pages. It then prints
// and requires the same rows on the same pages, with the first row at the set-up's left margin in
// the PDF.
void TestPrint::previewHoldsThePrintedRowsOnEachPage()
{
    QFETCH(QByteArray, pageset);
    QFETCH(int, rows);
    QFETCH(int, pages);
    writeSettings(pageset);

    CReport report(nullptr, {});
    fillTable(report, rows);
    // As a search leaves it: the table in the page set-up's font.
    report.ui.tableWidget->setFont(CSetting::font(
        QString::fromUtf8(pageset).section("<font>", 1).section("</font>", 0, 0), report.ui.tableWidget->font()));
    report.ui.actionPrint_prview->trigger();
    const QList<QList<int>> preview = previewRows(report.m_renderArea);
    QCOMPARE(preview.size(), pages);
    QCOMPARE(flattened(preview), upTo(rows));
    // The canvas holds every page, one below the other.
    QCOMPARE(report.m_renderArea->size(), report.m_renderArea->sizeHint());
    // Pages of equal height are stacked with kPageGap between them, so the canvas height is pages
    // * sheet - gap. Adding one gap and dividing by the page count must therefore give a whole
    // sheet height.
    const int sheet = (report.m_renderArea->height() + RenderArea::kPageGap) / pages;
    QCOMPARE(sheet * pages - RenderArea::kPageGap, report.m_renderArea->height());

    m_dialogs.printAccepts.enqueue(true);
    report.ui.action_Print->trigger();
    const QList<QList<int>> printed = printedRows(m_dialogs.pdf);
    if (printed.isEmpty())
        QSKIP("poppler-utils not installed");
    QVERIFY2(printed == preview, qPrintable(describe(printed) + " printed, preview " + describe(preview)));

    // The same places: the first row starts at the left margin of the page set-up, on paper as on
    // screen (pixels at 96 per inch are 3/4 of a point).
    const QString bbox = poppler("pdftotext", {"-bbox", "-f", "1", "-l", "1", m_dialogs.pdf, "-"});
    // Reads the left margin from the XML text. With left 60, host0 must start within 1 point of 60
    // * 0.75 = 45 points.
    const int left = QString::fromUtf8(pageset).section("<left>", 1).section("</left>", 0, 0).toInt();
    QVERIFY2(qAbs(wordX(bbox, "host0") - left * 0.75) < 1.0, qPrintable(QString::number(wordX(bbox, "host0"))));
}

// One cell holds two lines and a trailing line break. In the -layout text the two lines must sit
// on consecutive text lines in the same column, with host1 right after them, and must not run
// together as "512 M1024".
void TestPrint::cellLinesArePrintedApart()
{
    writeSettings(g_installed);
    CReport report(nullptr, {});
    fillTable(report, 3);
    report.ui.tableWidget->setFont(QFont("DejaVu Sans", 10));
    report.ui.tableWidget->item(0, 2)->setText("512 M\n1024 M\n");
    m_dialogs.printAccepts.enqueue(true);
    report.ui.action_Print->trigger();

    const QString text = poppler("pdftotext", {"-layout", m_dialogs.pdf, "-"});
    if (text.isNull())
        QSKIP("poppler-utils not installed");
    QVERIFY2(!text.contains("512 M1024"), qPrintable(text));
    // Each line on a text line of its own, below one another in the cell's column; the next row
    // below the cell's last line.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Indices of the text line with row 0 and the cell's first line, of the cell's second line
    // alone, and of host1; each stays -1 until found.
    qsizetype first = -1, second = -1, next = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QRegularExpression("host0\\s+stamp0\\s+512 M\\s*$")))
            first = i;
        else if (lines[i].contains(QRegularExpression("^\\s+1024 M\\s*$")))
            second = i;
        else if (lines[i].contains("host1"))
            next = i;
    }
    QVERIFY2(first >= 0 && second == first + 1 && next == second + 1, qPrintable(text));
    // Same column: 1024 starts at the character offset where 512 starts.
    QCOMPARE(lines[second].indexOf("1024"), lines[first].indexOf("512"));
}

void TestPrint::cellTallerThanAPageGoesOnOverPages()
{
    // A client with 200 installed programs in one cell: the row is taller than a page.
    writeSettings(g_installed);
    CReport report(nullptr, {});
    fillTable(report, 3);
    report.ui.tableWidget->setFont(QFont("DejaVu Sans", 10));
    QStringList programs;
    for (int n = 0; n < 200; ++n)
        programs << QStringLiteral("pkg%1").arg(n);
    // Row 1's CPU cell gets 200 lines, pkg0 to pkg199, joined by line breaks.
    report.ui.tableWidget->setItem(1, 2, new QTableWidgetItem(programs.join('\n')));

    report.ui.actionPrint_prview->trigger();
    const QList<QList<int>> preview = previewRows(report.m_renderArea, "pkg");
    m_dialogs.printAccepts.enqueue(true);
    report.ui.action_Print->trigger();
    const QList<QList<int>> printed = printedRows(m_dialogs.pdf, "pkg");
    if (printed.isEmpty())
        QSKIP("poppler-utils not installed");

    // Every line once and in order, the row's lines going on over three pages, as in the preview.
    QCOMPARE(printed.size(), 3);
    QCOMPARE(flattened(printed), upTo(200));
    for (const auto &page : printed)
        QVERIFY2(!page.isEmpty(), qPrintable(describe(printed)));
    QVERIFY2(printed == preview, qPrintable(describe(printed) + " printed, preview " + describe(preview)));
    const QList<QList<int>> hosts = printedRows(m_dialogs.pdf);
    // Rows 0 and 1 start on the first page, the second page holds only row 1's continuing lines,
    // and row 2 follows on the third.
    QVERIFY2(hosts == QList<QList<int>>({{0, 1}, {}, {2}}), qPrintable(describe(hosts)));
}

void TestPrint::printedLayoutUsesTableFontAndPageSetMargins()
{
    // setting.xml holds left 200 and DejaVu Sans: the printed page takes its margins, as the preview
    // does, and the table's font.
    CReport report(nullptr, {});
    fillTable(report, 2);
    report.ui.tableWidget->setFont(QFont("DejaVu Serif", 12));
    m_dialogs.printAccepts.enqueue(true);
    report.ui.action_Print->trigger();

    // pdffonts lists the PDF's fonts. Only the table's serif font may appear, so the set-up's sans
    // font must not be used for printing.
    const QString fonts = poppler("pdffonts", {m_dialogs.pdf});
    if (fonts.isNull())
        QSKIP("poppler-utils not installed");
    QVERIFY2(fonts.contains("DejaVuSerif"), qPrintable(fonts));
    QVERIFY2(!fonts.contains("DejaVuSans"), qPrintable(fonts));

    // Takes the x of the first matching word on any page.
    const QString bbox = poppler("pdftotext", {"-bbox", m_dialogs.pdf, "-"});
    const double title = wordX(bbox, "System");
    const double head0 = wordX(bbox, "pc");
    const double head1 = wordX(bbox, "lastupdate");
    const double head2 = wordX(bbox, "CPU");
    const double cell = wordX(bbox, "cpu0");
    QVERIFY2(title >= 0 && head0 >= 0 && head1 >= 0 && head2 >= 0 && cell >= 0, qPrintable(bbox));
    // Pixels at screen resolution (96 per inch) become 3/4 of a point. A4 portrait is 792 pixels wide:
    // the title starts at 792 / 2 - 130 = 266, the headers at the left margin of 200, measured from
    // the sheet's edge (the printer adds no margin of its own).
    const double pt = 72.0 / 96.0;
    QVERIFY2(qAbs(title - 266 * pt) < 1.0, qPrintable(QString::number(title)));
    QVERIFY2(qAbs(head0 - 200 * pt) < 1.0, qPrintable(QString::number(head0)));
    // Column starts differ by the widths 150 and 210 from fillTable, times 0.75: 112.5 and 157.5
    // points, within 1.5.
    QVERIFY2(qAbs((head1 - head0) - 150 * pt) < 1.5, qPrintable(QString::number(head1 - head0)));
    QVERIFY2(qAbs((head2 - head1) - 210 * pt) < 1.5, qPrintable(QString::number(head2 - head1)));
    // Row 0's CPU cell starts at its header's x.
    QVERIFY2(qAbs(cell - head2) < 1.0, qPrintable(QString::number(cell - head2)));
}

// Before the set-up runs, the canvas is one A4 portrait page at 96 pixels per inch. A handler for
// the next modal dialog drives the page set-up: it picks Letter and landscape, takes the queued
// DejaVu Serif 14 through the tool button, then clicks OK. Afterwards the file must hold paper
// code 2, the table must use the chosen font, and the canvas must be resized to the new page.
void TestPrint::pageSetAccepted()
{
    CReport report(nullptr, {});
    fillTable(report, 3);
    report.ui.tableWidget->setFont(QFont("DejaVu Sans Mono", 8));
    QCOMPARE(report.m_renderArea->size(), QSize(792, 1122));

    m_dialogs.fonts.enqueue(QFont("DejaVu Serif", 14));
    m_dialogs.dialogHandlers.enqueue([](QDialog &dialog) {
        // Any dialog that is not a CPageSet is rejected, so this handler only accepts the page
        // set-up.
        auto *pageSet = qobject_cast<CPageSet *>(&dialog);
        if (!pageSet)
            return int(QDialog::Rejected);
        pageSet->ui.CB_Size->setCurrentIndex(pageSet->ui.CB_Size->findText("Letter"));
        pageSet->ui.RB_Ora_L->setChecked(true);
        pageSet->ui.toolButton->click();
        pageSet->ui.okButton->click();
        return pageSet->result();
    });
    report.ui.actionPage_Set->trigger();

    QCOMPARE(m_dialogs.dialogs, QStringList {"Dialog"});
    QVERIFY(readFile("setting.xml").contains("<pagesize>2</pagesize>"));
    QCOMPARE(report.ui.tableWidget->font().family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(report.ui.tableWidget->font().pointSize(), 14);
    // Letter landscape at 96 pixels per inch, and the canvas follows it.
    QCOMPARE(report.m_renderArea->sizeHint(), QSize(1056, 816));
    QCOMPARE(report.m_renderArea->size(), QSize(1056, 816));
}

// Cancel after an orientation change must leave setting.xml byte for byte, the table's font, and
// the canvas's A4 portrait size.
void TestPrint::pageSetRejected()
{
    CReport report(nullptr, {});
    fillTable(report, 3);
    const QFont font("DejaVu Sans Mono", 8);
    report.ui.tableWidget->setFont(font);
    const QByteArray before = readFile("setting.xml");

    m_dialogs.dialogHandlers.enqueue([](QDialog &dialog) {
        auto *pageSet = qobject_cast<CPageSet *>(&dialog);
        if (!pageSet)
            return int(QDialog::Accepted);
        pageSet->ui.RB_Ora_L->setChecked(true);
        pageSet->ui.cancelButton->click();
        return pageSet->result();
    });
    report.ui.actionPage_Set->trigger();

    QCOMPARE(m_dialogs.dialogs, QStringList {"Dialog"});
    QCOMPARE(readFile("setting.xml"), before);
    QCOMPARE(report.ui.tableWidget->font(), font);
    QCOMPARE(report.m_renderArea->sizeHint(), QSize(792, 1122));
}

// The stacked widget shows the table at index 0 and the preview at 1. With three rows on one page,
// the paging buttons keep the preview shown, and Close goes back to the table.
void TestPrint::previewShowsThePage()
{
    CReport report(nullptr, {});
    fillTable(report, 3);
    report.show();
    QCOMPARE(report.ui.stackedWidget->currentIndex(), 0);
    report.ui.actionPrint_prview->trigger();
    QCOMPARE(report.ui.stackedWidget->currentIndex(), 1);
    QVERIFY(report.m_renderArea->isVisible());
    // The paging buttons leave the one page as it is.
    report.ui.buNP->click();
    report.ui.buPP->click();
    QCOMPARE(report.ui.stackedWidget->currentIndex(), 1);
    report.ui.buClose->click();
    QCOMPARE(report.ui.stackedWidget->currentIndex(), 0);
}

// 200 rows with the installed set-up give 3 A4 pages, each 1122 pixels high plus the gap. The
// scroll value must land on multiples of that pitch, staying at 0 before the first page and at 2 *
// pitch on the last.
void TestPrint::pagingButtonsTurnThePreviewPages()
{
    writeSettings(g_installed);
    CReport report(nullptr, {});
    fillTable(report, 200);
    report.ui.tableWidget->setFont(QFont("DejaVu Sans", 10));
    report.resize(800, 600);
    report.show();
    report.ui.actionPrint_prview->trigger();
    QScrollBar *bar = report.m_scrollArea->verticalScrollBar();
    const int pitch = 1122 + RenderArea::kPageGap;
    QCOMPARE(report.m_renderArea->pageCount(), 3);
    QCOMPARE(bar->value(), 0);

    const QList<std::pair<QPushButton *, int>> presses {{report.ui.buPP, 0}, {report.ui.buNP, pitch},
        {report.ui.buNP, 2 * pitch}, {report.ui.buNP, 2 * pitch}, {report.ui.buPP, pitch}};
    for (const auto &[button, value] : presses) {
        button->click();
        QCOMPARE(bar->value(), value);
    }
    // From a view scrolled past the middle of a page, the next page is the one after the nearest.
    bar->setValue(pitch / 2 - 10);
    report.ui.buNP->click();
    QCOMPARE(bar->value(), pitch);
}

// Hand-written values that the dialog would refuse or read oddly: negative or huge margins,
// margins that meet or pass the sheet, orientation and paper with spaces or leading zeros, and
// texts that are not numbers.
void TestPrint::handWrittenSettingsPrintAsPreviewed_data()
{
    QTest::addColumn<QByteArray>("pageset");

    const auto pageset = [](const QByteArray &left, const QByteArray &right, const QByteArray &top,
                             const QByteArray &bottom, const QByteArray &paper, const QByteArray &orientation) {
        return "    <left>" + left + "</left>\n    <right>" + right + "</right>\n    <top>" + top
            + "</top>\n    <bottom>" + bottom + "</bottom>\n    <pagesize>" + paper + "</pagesize>\n    <orientation>"
            + orientation + "</orientation>\n    <font>dejavu sans,10</font>\n";
    };
    QTest::newRow("bottom -10") << pageset("28", "28", "28", "-10", "0", "0");
    QTest::newRow("bottom -100") << pageset("28", "28", "28", "-100", "0", "0");
    QTest::newRow("left -30") << pageset("-30", "28", "28", "28", "0", "0");
    QTest::newRow("top 2147483600") << pageset("28", "28", "2147483600", "28", "0", "0");
    QTest::newRow("bottom 2147483600") << pageset("28", "28", "28", "2147483600", "0", "0");
    QTest::newRow("top and bottom -2147483600") << pageset("28", "28", "-2147483600", "-2147483600", "0", "0");
    QTest::newRow("top and bottom meet") << pageset("28", "28", "600", "600", "0", "0");
    QTest::newRow("left and right beyond the sheet") << pageset("2000", "2000", "28", "28", "0", "0");
    QTest::newRow("orientation 01") << pageset("28", "28", "28", "28", "0", "01");
    QTest::newRow("orientation \" 1 \"") << pageset("28", "28", "28", "28", "0", " 1 ");
    QTest::newRow("orientation on a line of its own") << pageset("28", "28", "28", "28", "0", "\n      1\n    ");
    QTest::newRow("paper \" 2 \"") << pageset("28", "28", "28", "28", " 2 ", "0");
    QTest::newRow("paper 08, margins written oddly") << pageset(" 40", "\n30\n", "050", "+20", "08", "1");
    QTest::newRow("numbers that are none") << pageset("12px", "10.5", "", "x", "A3", "landscape");
}

// For each set-up, 300 rows must preview and print alike: every row once, the same rows on the
// same pages, and no page without rows. The sheet size must match the preview's page size in
// points within 4, and every host word's box must lie on the sheet.
void TestPrint::handWrittenSettingsPrintAsPreviewed()
{
    QFETCH(QByteArray, pageset);
    writeSettings(pageset);
    const int rows = 300;

    CReport report(nullptr, {});
    fillTable(report, rows);
    report.ui.tableWidget->setFont(QFont("DejaVu Sans", 10));
    report.ui.actionPrint_prview->trigger();
    const QList<QList<int>> preview = previewRows(report.m_renderArea);
    QCOMPARE(flattened(preview), upTo(rows));

    m_dialogs.printAccepts.enqueue(true);
    report.ui.action_Print->trigger();
    const QList<QList<int>> printed = printedRows(m_dialogs.pdf);
    if (printed.isEmpty())
        QSKIP("poppler-utils not installed");
    // Every row once, the same rows on the same pages, no page without rows.
    QCOMPARE(flattened(printed), upTo(rows));
    QVERIFY2(printed == preview, qPrintable(describe(printed) + " printed, preview " + describe(preview)));
    for (const auto &page : printed)
        QVERIFY2(!page.isEmpty(), qPrintable(describe(printed)));

    // Every row on the sheet: its first and last row each inside the page's box.
    const QString info = poppler("pdfinfo", {m_dialogs.pdf});
    const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts").match(info);
    QVERIFY2(size.hasMatch(), qPrintable(info));
    const QSizeF sheet(size.captured(1).toDouble(), size.captured(2).toDouble());
    // pageSize is in pixels at 96 per inch, and scaling by 0.75 gives points: A4's 792 x 1122
    // becomes 594 x 842, since QSize rounds 841.5 up.
    const QSize expected = report.m_renderArea->pageSize() * 0.75;
    // The table's paper in inches is rounded (A3 is 16.5 x 11.7): within 4 points of the real sheet.
    QVERIFY2(
        qAbs(sheet.width() - expected.width()) < 4 && qAbs(sheet.height() - expected.height()) < 4, qPrintable(info));
    const QString bbox = poppler("pdftotext", {"-bbox", m_dialogs.pdf, "-"});
    // Here the coordinates may be negative, so a word off the sheet still matches, is counted, and
    // then fails the bounds check.
    const QRegularExpression word(
        "<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\">host\\d+</word>");
    int seen = 0;
    // seen counts every host box; it must equal the row count, so no row may be lost.
    for (auto it = word.globalMatch(bbox); it.hasNext(); ++seen) {
        const QRegularExpressionMatch m = it.next();
        QVERIFY2(m.captured(1).toDouble() >= 0 && m.captured(2).toDouble() >= 0
                && m.captured(4).toDouble() <= sheet.height() && m.captured(1).toDouble() < sheet.width(),
            qPrintable(m.captured(0)));
    }
    QCOMPARE(seen, rows);
}

void TestPrint::printDialogChoicesArePrinted_data()
{
    QTest::addColumn<QString>("orientation"); // of the page set-up
    QTest::addColumn<int>("chosenPaper"); // QPageSize id, -1 to keep
    QTest::addColumn<int>("chosenOrientation"); // -1 to keep, else QPageLayout::Orientation
    QTest::addColumn<int>("from"); // page range, 0 for all
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("landscape"); // of the printed sheets
    QTest::addColumn<QList<int>>("pages"); // the preview's pages printed, from 0; empty: all, by the paper

    QTest::newRow("set-up's landscape kept") << "1" << -1 << -1 << 0 << 0 << true << QList<int> {};
    QTest::newRow("landscape chosen over portrait")
        << "0" << -1 << int(QPageLayout::Landscape) << 0 << 0 << true << QList<int> {};
    QTest::newRow("portrait chosen over landscape")
        << "1" << -1 << int(QPageLayout::Portrait) << 0 << 0 << false << QList<int> {};
    QTest::newRow("pages 2 to 3") << "0" << -1 << -1 << 2 << 3 << false << QList<int> {1, 2};
    QTest::newRow("page 1") << "0" << -1 << -1 << 1 << 1 << false << QList<int> {0};
    QTest::newRow("last page") << "0" << -1 << -1 << 4 << 4 << false << QList<int> {3};
    QTest::newRow("range past the end") << "0" << -1 << -1 << 4 << 9 << false << QList<int> {3};
    QTest::newRow("A5 chosen") << "0" << int(QPageSize::A5) << -1 << 0 << 0 << false << QList<int> {};
    QTest::newRow("A5 landscape, pages 2 to 3")
        << "0" << int(QPageSize::A5) << int(QPageLayout::Landscape) << 2 << 3 << true << QList<int> {};
}

void TestPrint::printDialogChoicesArePrinted()
{
    QFETCH(QString, orientation);
    QFETCH(int, chosenPaper);
    QFETCH(int, chosenOrientation);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, landscape);
    QFETCH(QList<int>, pages);
    // The set-up always uses Letter paper with margins of 28; only the orientation varies between
    // rows.
    writeSettings("    <left>28</left>\n    <right>28</right>\n    <top>28</top>\n    <bottom>28</bottom>\n"
                  "    <pagesize>2</pagesize>\n    <orientation>"
        + orientation.toUtf8() + "</orientation>\n    <font>dejavu sans,10</font>\n");
    // 200 landscape or 280 portrait rows give the 4 preview pages checked just below.
    const int rows = orientation == "1" ? 200 : 280;

    CReport report(nullptr, {});
    fillTable(report, rows);
    report.ui.tableWidget->setFont(QFont("DejaVu Sans", 10));
    report.ui.actionPrint_prview->trigger();
    const QList<QList<int>> preview = previewRows(report.m_renderArea);
    QCOMPARE(preview.size(), 4);

    // Captures the row's values by copy, because the lambda runs later, inside execPrintDialog.
    m_dialogs.choose = [=](QPrinter *printer) {
        if (chosenPaper >= 0)
            printer->setPageSize(QPageSize(QPageSize::PageSizeId(chosenPaper)));
        if (chosenOrientation >= 0)
            printer->setPageOrientation(QPageLayout::Orientation(chosenOrientation));
        if (from > 0) {
            printer->setPrintRange(QPrinter::PageRange);
            printer->setFromTo(from, to);
        }
    };
    m_dialogs.printAccepts.enqueue(true);
    report.ui.action_Print->trigger();

    // The dialog opened on the set-up's paper (Letter) and orientation, offering the report's pages.
    QVERIFY(m_dialogs.openedPaper.isEquivalentTo(QPageSize(QPageSize::Letter)));
    QCOMPARE(m_dialogs.openedOrientation, orientation == "1" ? QPageLayout::Landscape : QPageLayout::Portrait);
    // The dialog offered the preview's 4 pages as its maximum.
    QCOMPARE(m_dialogs.openedMax, 4);

    const QString info = poppler("pdfinfo", {m_dialogs.pdf});
    if (info.isNull())
        QSKIP("poppler-utils not installed");
    const QRegularExpressionMatch size = QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts").match(info);
    QVERIFY2(size.hasMatch(), qPrintable(info));
    QCOMPARE(size.captured(1).toDouble() > size.captured(2).toDouble(), landscape);
    // Compares the sheet's shorter side with the paper's width in points, within 2.
    const QSizeF paper
        = QPageSize(chosenPaper >= 0 ? QPageSize::PageSizeId(chosenPaper) : QPageSize::Letter).size(QPageSize::Point);
    QVERIFY2(
        qAbs(qMin(size.captured(1).toDouble(), size.captured(2).toDouble()) - paper.width()) < 2, qPrintable(info));

    const QList<QList<int>> printed = printedRows(m_dialogs.pdf);
    for (const auto &page : printed)
        QVERIFY2(!page.isEmpty(), qPrintable(describe(printed)));
    // A range on the set-up's own paper and orientation must print exactly those preview pages.
    // The range 4 to 9 yields only page 4, the last one.
    if (!pages.isEmpty()) {
        // Only the chosen pages, each as the preview shows it.
        QList<QList<int>> expected;
        for (const int page : pages)
            expected << preview.at(page);
        QVERIFY2(printed == expected, qPrintable(describe(printed) + " printed, preview " + describe(preview)));
        return;
    }
    // When all pages are printed, every row must appear once. Only with the set-up's paper and
    // orientation kept must the split also match the preview.
    if (from == 0) {
        QCOMPARE(flattened(printed), upTo(rows));
        if (chosenPaper < 0 && chosenOrientation < 0)
            QVERIFY2(printed == preview, qPrintable(describe(printed) + " printed, preview " + describe(preview)));
    } else {
        // A range on another paper: its pages of that paper, in order, without a gap.
        QCOMPARE(printed.size(), to - from + 1);
        // The range starts after page 1, so its first row is past row 0, and its rows run on by
        // one without a gap.
        QVERIFY(flattened(printed).first() > 0);
        for (int i = 1; i < flattened(printed).size(); ++i)
            QCOMPARE(flattened(printed).at(i), flattened(printed).at(i - 1) + 1);
    }
}

// Line ends that both the printer and the preview must break on: LF, CRLF, CR, line and paragraph
// separators, vertical tab and next line.
void TestPrint::everyLineEndEndsALine_data()
{
    QTest::addColumn<QString>("lineEnd");
    QTest::newRow("\\n") << QStringLiteral("\n");
    QTest::newRow("\\r\\n") << QStringLiteral("\r\n");
    QTest::newRow("\\r") << QStringLiteral("\r");
    QTest::newRow("U+2028") << QString(QChar(0x2028));
    QTest::newRow("U+2029") << QString(QChar(0x2029));
    QTest::newRow("U+000B") << QString(QChar(0x000B));
    QTest::newRow("U+0085") << QString(QChar(0x0085));
}

void TestPrint::everyLineEndEndsALine()
{
    // A cell of 200 lines: each its own line, going on over pages, on paper as in the preview.
    QFETCH(QString, lineEnd);
    writeSettings(g_installed);
    CReport report(nullptr, {});
    fillTable(report, 3);
    report.ui.tableWidget->setFont(QFont("DejaVu Sans", 10));
    QStringList programs;
    for (int n = 0; n < 200; ++n)
        programs << QStringLiteral("pkg%1").arg(n);
    // The last line also gets a trailing line end.
    report.ui.tableWidget->setItem(1, 2, new QTableWidgetItem(programs.join(lineEnd) + lineEnd));

    report.ui.actionPrint_prview->trigger();
    const QList<QList<int>> preview = previewRows(report.m_renderArea, "pkg");
    QCOMPARE(flattened(preview), upTo(200));
    QCOMPARE(preview.size(), 3);

    m_dialogs.printAccepts.enqueue(true);
    report.ui.action_Print->trigger();
    const QList<QList<int>> printed = printedRows(m_dialogs.pdf, "pkg");
    if (printed.isEmpty())
        QSKIP("poppler-utils not installed");
    QVERIFY2(printed == preview, qPrintable(describe(printed) + " printed, preview " + describe(preview)));
    // One word per text line: nothing of a line runs on into the next.
    const QString text = poppler("pdftotext", {"-layout", m_dialogs.pdf, "-"});
    QVERIFY2(!text.contains(QRegularExpression("pkg\\d+\\S*pkg")), qPrintable(text.left(2000)));
    // The host rows split as in cellTallerThanAPageGoesOnOverPages: rows 0 and 1, then a page with
    // only row 1's lines, then row 2.
    QVERIFY(printedRows(m_dialogs.pdf) == QList<QList<int>>({{0, 1}, {}, {2}}));
}

void TestPrint::previewLongerThanOneCanvasReachesItsLastPage()
{
    // More pages than a widget can be tall: 240 clients with 5,000 lines each, about 15,300 A4 pages
    // where the toolkit lets a canvas hold at most 14,742.
    writeSettings(g_installed);
    CReport report(nullptr, {});
    const int rows = 240;
    fillTable(report, rows);
    report.ui.tableWidget->setFont(QFont("DejaVu Sans", 10));
    QStringList lines;
    for (int n = 0; n < 5000; ++n)
        lines << QStringLiteral("line%1").arg(n);
    const QString tall = lines.join('\n');
    for (int r = 0; r < rows; ++r)
        report.ui.tableWidget->item(r, 1)->setText(tall);
    report.resize(900, 700);
    report.show();
    report.ui.actionPrint_prview->trigger();
    RenderArea *area = report.m_renderArea;
    const int pages = area->pageCount();
    // pageCount times pagePitch, computed in 64 bits, exceeds the largest canvas while the canvas
    // itself stays within that limit. The canvas therefore holds only a window of canvasPages
    // pages, starting at firstPage.
    QVERIFY2(qint64(pages) * area->pagePitch() > RenderArea::kMaxCanvasHeight, qPrintable(QString::number(pages)));
    QVERIFY(area->height() <= RenderArea::kMaxCanvasHeight);

    // "Next page" as the user presses it, to the end; the view ends on the last page.
    QScrollBar *bar = report.m_scrollArea->verticalScrollBar();
    // The page at the viewport's top is firstPage plus the scroll value rounded to the nearest
    // pitch. With a pitch of 1142, a value of 600 gives (600 + 571) / 1142 = 1, so page firstPage
    // + 1.
    const auto shownPage
        = [&] { return area->firstPage() + (bar->value() + area->pagePitch() / 2) / area->pagePitch(); };
    int previous = -1;
    // Presses Next until the shown page stops changing, at most pages + 2 times. The canvas window
    // must then end at the last page.
    for (int press = 0; press < pages + 2 && shownPage() != previous; ++press) {
        previous = shownPage();
        report.ui.buNP->click();
    }
    QCOMPARE(area->firstPage() + area->canvasPages(), pages);

    // The view shows the last page's rows: the last client's last lines.
    QTest::qWait(0);
    CRecordingDevice device(area->width(), area->height());
    // Renders only the region visible in the viewport, mapped into canvas coordinates, so only
    // text that is on screen is recorded.
    const QPoint origin = area->mapFrom(report.m_scrollArea->viewport(), QPoint(0, 0));
    area->render(&device, QPoint(), QRegion(QRect(origin, report.m_scrollArea->viewport()->size())));
    QStringList texts;
    for (const auto &t : device.engine().texts)
        texts << t.text;
    QVERIFY2(texts.contains(QStringLiteral("line4999")), qPrintable(texts.join(' ').right(300)));

    // And back to the first page with "Previous page".
    previous = -1;
    // The same stepping with Previous must bring the view and the canvas window back to page 0.
    for (int press = 0; press < pages + 2 && shownPage() != previous; ++press) {
        previous = shownPage();
        report.ui.buPP->click();
    }
    QCOMPARE(shownPage(), 0);
    QCOMPARE(area->firstPage(), 0);
}

BRAMIX_ADMIN_TEST_MAIN(TestPrint)
#include "tst_print.moc"
