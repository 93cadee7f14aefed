/*
 * Checks how RenderArea lays out the printable report of a QTableWidget: page size from a settings
 * map or setting.xml, then the title, double rule, column headers, rows and closing rule on each
 * page. Each test builds a Fixture table and hands its ui to a RenderArea, or calls the static
 * drawHeader and drawRows directly with a PageFormat. It then paints into a CRecordingDevice,
 * whose engine keeps the rects, lines and texts drawn, so positions can be compared exactly. The
 * expected coordinates follow one arithmetic with point size p and spacing s: a title band of p+4,
 * rules s apart, the header baseline p+2 below them, and rows every p+s. Tests that go through
 * setting.xml write or remove that file in the working directory.
 */
#include "cadmintestrun.h"
#include "crecordingdevice.h"
#include "renderarea.h"

#include <QFile>

#include <QImage>
#include <QPainter>
#include <QTableWidget>
#include <QTest>

namespace {

// Spacing between stacked rules, also added to the point size for each row's pitch; for example,
// 10-point text gives rows 13 apart.
const int s = 3;

// Owns a table whose headers read headN and cells cellR.C, so each drawn text names where it came
// from; ui points at the table in the shape RenderArea::setUi takes.
struct Fixture
{
    QTableWidget table;
    struct
    {
        QTableWidget *tableWidget;
    } ui {};

    Fixture(int rows, const QList<int> &widths)
    {
        table.setColumnCount(int(widths.size()));
        table.setRowCount(rows);
        for (int c = 0; c < widths.size(); ++c) {
            table.setHorizontalHeaderItem(c, new QTableWidgetItem(QStringLiteral("head%1").arg(c)));
            table.setColumnWidth(c, widths[c]);
            for (int r = 0; r < rows; ++r)
                table.setItem(r, c, new QTableWidgetItem(QStringLiteral("cell%1.%2").arg(r).arg(c)));
        }
        // ui refers to this Fixture's own table, so the Fixture must outlive any RenderArea given
        // its ui.
        ui.tableWidget = &table;
    }
};

// Builds the page-set map that setPageSet reads, with every value a string. The default font
// string is in QFont::toString form, and bottom defaults to 0, so pages use their full height.
QMap<QString, QString> settings(const QString &paper, const QString &orientation, int top, int left, int right,
    const QString &font = QStringLiteral("dejavu sans,10,-1,5,400,0,0,0,0,0"), int bottom = 0)
{
    return {{"pagesize", paper}, {"orientation", orientation}, {"top", QString::number(top)},
        {"left", QString::number(left)}, {"right", QString::number(right)}, {"font", font},
        {"bottom", QString::number(bottom)}};
}

const CRecordingEngine::Text *findText(const CRecordingEngine &engine, const QString &text)
{
    for (const auto &t : engine.texts)
        if (t.text == text)
            return &t;
    return nullptr;
}

} // namespace

// Qt Test slots; each _data slot feeds rows to the test of the same name.
class TestPrintLayout : public QObject
{
    Q_OBJECT

private slots:
    void page_data();
    void page();
    void nullItemsKeepTheirPlace();
    void onlyExposedRowsAreDrawn();
    void furtherPagesStartWithTheHeaders();
    void cellLinesKeepTheirLines_data();
    void cellLinesKeepTheirLines();
    void partialPaintsGiveTheSamePixels();
    void settingsAreReadWhenAskedNotAtPaint();
    void missingSettingsGiveA4PortraitWithoutMargins();
};

// Paper codes outside the listed ones, including 5, 7, negatives, words and the empty string, fall
// back to A4. Only an orientation that reads as the number 1, so 01 as well, turns the page to
// landscape.
void TestPrintLayout::page_data()
{
    QTest::addColumn<QString>("paper");
    QTest::addColumn<QString>("orientation");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    QTest::newRow("A4 portrait, empty table") << "0"
                                              << "0" << 0 << 792 << 1122;
    QTest::newRow("A4 landscape, three rows") << "0"
                                              << "1" << 3 << 1122 << 792;
    QTest::newRow("B5 portrait") << "1"
                                 << "0" << 3 << 688 << 972;
    QTest::newRow("Letter portrait") << "2"
                                     << "0" << 3 << 816 << 1056;
    QTest::newRow("Legal landscape") << "3"
                                     << "1" << 3 << 1344 << 816;
    QTest::newRow("Executive portrait") << "4"
                                        << "0" << 3 << 720 << 960;
    QTest::newRow("A3 portrait") << "8"
                                 << "0" << 3 << 1123 << 1584;
    QTest::newRow("A3 landscape, empty table") << "8"
                                               << "1" << 0 << 1584 << 1123;
    QTest::newRow("number 5 is A4") << "5"
                                    << "0" << 1 << 792 << 1122;
    QTest::newRow("number 7 is A4") << "7"
                                    << "0" << 1 << 792 << 1122;
    QTest::newRow("negative number is A4") << "-1"
                                           << "0" << 1 << 792 << 1122;
    QTest::newRow("text is A4") << "A3"
                                << "0" << 1 << 792 << 1122;
    QTest::newRow("missing is A4, portrait") << ""
                                             << "" << 1 << 792 << 1122;
    QTest::newRow("orientation 01 is landscape") << "0"
                                                 << "01" << 1 << 1122 << 792;
    QTest::newRow("orientation 2 is portrait") << "0"
                                               << "2" << 1 << 792 << 1122;
}

void TestPrintLayout::page()
{
    QFETCH(QString, paper);
    QFETCH(QString, orientation);
    QFETCH(int, rows);
    QFETCH(int, width);
    QFETCH(int, height);
    // Worked layout for top 40 and p 10: rule1 at 54, rule2 at 57, header baseline at 72, rule3 at
    // 75; with three rows the closing rule lies at 75 + 3*13 + 3 = 117.
    const int top = 40, left = 20, right = 30, p = 10;
    const QList<int> widths {120, 75, 200};

    Fixture fixture(rows, widths);
    RenderArea area;
    area.setUi(fixture.ui);
    area.setPageSet(settings(paper, orientation, top, left, right));
    // With so few rows the canvas is a single page, so both the hint and the size equal one page.
    QCOMPARE(area.sizeHint(), QSize(width, height));
    QCOMPARE(area.size(), QSize(width, height));

    CRecordingDevice device(width, height);
    area.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    const CRecordingEngine &engine = device.engine();

    // The page frame.
    QCOMPARE(engine.rects.size(), 1);
    // The frame is inset by one pixel at the right and bottom, so an A4 page gives 0,0,791,1121.
    QCOMPARE(engine.rects[0], QRectF(0, 0, width - 1, height - 1));

    // Title.
    const auto *title = findText(engine, "System infomation report");
    QVERIFY(title);
    // The title sits at the top margin, a fixed 130 left of mid-width; for example, 792/2 - 130 =
    // 266 on A4 portrait.
    QCOMPARE(title->pos, QPointF(width / 2 - 130, top));
    QCOMPARE(title->font.pointSize(), p + 4);
    QCOMPARE(title->font.family(), QStringLiteral("dejavu sans"));

    // Rules: double rule, rule below the header, closing rule.
    const int rule1 = top + p + 4, rule2 = rule1 + s, headerY = rule2 + s + p + 2, rule3 = headerY + s;
    const int closing = rule3 + rows * (p + s) + s;
    QCOMPARE(engine.lines.size(), 4);
    const QList<int> ruleYs {rule1, rule2, rule3, closing};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(engine.lines[i], QLineF(left, ruleYs[i], width - right, ruleYs[i]));

    // Header and rows, x from the column widths.
    QCOMPARE(engine.texts.size(), 1 + 3 + rows * 3);
    int x = left;
    for (int c = 0; c < widths.size(); ++c) {
        const auto *head = findText(engine, QStringLiteral("head%1").arg(c));
        QVERIFY(head);
        QCOMPARE(head->pos, QPointF(x, headerY));
        QCOMPARE(head->font.pointSize(), p + 2);
        for (int r = 0; r < rows; ++r) {
            const auto *cell = findText(engine, QStringLiteral("cell%1.%2").arg(r).arg(c));
            QVERIFY(cell);
            QCOMPARE(cell->pos, QPointF(x, rule3 + (r + 1) * (p + s)));
            QCOMPARE(cell->font.pointSize(), p);
        }
        x += widths[c];
    }
}

void TestPrintLayout::nullItemsKeepTheirPlace()
{
    // Two rows with widths 100, 50 and 80; one header and two cells are then removed, so those
    // items are null.
    Fixture fixture(2, {100, 50, 80});
    delete fixture.table.takeHorizontalHeaderItem(1);
    delete fixture.table.takeItem(0, 0);
    delete fixture.table.takeItem(1, 1);

    // The expected numbers below use a 12-point font and 28 margins: a title band of 16, rules 3
    // apart, a header band of 14 and rows every 15.
    RenderArea::PageFormat page {792, 28, 28, 28, 3, QFont("DejaVu Sans", 12)};
    CRecordingDevice device(792, 1122);
    QPainter painter(&device);
    // x and y start at 0; the draw calls add the margins themselves and leave x and y where they
    // stop, which is checked at the end.
    int x = 0, y = 0;
    RenderArea::drawHeader(&painter, &fixture.table, page, x, y);
    RenderArea::drawRows(&painter, &fixture.table, page, x, y);
    painter.end();

    const CRecordingEngine &engine = device.engine();
    QStringList drawn;
    for (const auto &t : engine.texts)
        drawn << t.text;
    // Null items draw nothing, and the remaining texts keep their order.
    QCOMPARE(
        drawn, QStringList({"System infomation report", "head0", "head2", "cell0.1", "cell0.2", "cell1.0", "cell1.2"}));
    // head2 still sits past the full width of columns 0 and 1 (100 + 50), so a null item does not
    // close up the columns.
    QCOMPARE(findText(engine, "head2")->pos.x(), 28 + 150);
    QCOMPARE(findText(engine, "cell0.1")->pos.x(), 28 + 100);
    QCOMPARE(findText(engine, "cell1.2")->pos.x(), 28 + 150);
    // x ends past every column, 230 = 100 + 50 + 80, and y ends at the closing rule: 67 + 2*15 + 3
    // = 100.
    QCOMPARE(x, 28 + 230);
    const int rule3 = 28 + 16 + 3 + 3 + 14 + 3;
    QCOMPARE(y, rule3 + 2 * 15 + 3);
}

void TestPrintLayout::onlyExposedRowsAreDrawn()
{
    // 5000 rows make a canvas many pages tall, so drawing every row would land far outside a
    // 40-pixel strip.
    Fixture fixture(5000, {100, 100});
    RenderArea area;
    area.setUi(fixture.ui);
    area.setPageSet(settings("0", "0", 28, 28, 28));

    CRecordingDevice device(792, 1122);
    // Renders only the band from y 500 to 540; each cell baseline must lie within 30 pixels of
    // that band.
    area.render(&device, QPoint(0, 500), QRegion(0, 500, 792, 40), QWidget::DrawChildren);
    const CRecordingEngine &engine = device.engine();
    int cells = 0;
    for (const auto &t : engine.texts) {
        if (!t.text.startsWith("cell"))
            continue;
        ++cells;
        QVERIFY2(t.pos.y() > 500 - 30 && t.pos.y() < 540 + 30, qPrintable(t.text + QString::number(t.pos.y())));
    }
    // Rows 13 apart: about three lines meet the strip, each with two cells.
    QVERIFY2(cells >= 6 && cells <= 16, qPrintable(QString::number(cells)));
    // Only the first page meets the strip; its closing rule lies below its 81st row, as if every
    // row of the page had been drawn.
    QCOMPARE(engine.rects.size(), 1);
    // 28 + 14 + 3 + 3 + 12 + 3 + 81*13 + 3 = 1119, which fits the 1122 page with a bottom margin
    // of 0.
    QCOMPARE(engine.lines.last().y1(), 28 + 14 + 3 + 3 + 12 + 3 + 81 * 13 + 3);

    // A strip on a page far down the canvas draws that page's rows near it and nothing else.
    const int origin = 40 * (1122 + RenderArea::kPageGap);
    // The device spans the whole canvas height, so texts on page 40 are recorded at their canvas
    // coordinates.
    CRecordingDevice later(792, area.height());
    area.render(&later, QPoint(0, origin + 500), QRegion(0, origin + 500, 792, 40), QWidget::DrawChildren);
    QCOMPARE(later.engine().rects.size(), 1);
    // This page's frame starts at its origin, which is 40 page heights plus 40 gaps.
    QCOMPARE(later.engine().rects[0].top(), origin);
    cells = 0;
    for (const auto &t : later.engine().texts) {
        if (!t.text.startsWith("cell"))
            continue;
        ++cells;
        const double y = t.pos.y() - origin;
        QVERIFY2(y > 500 - 30 && y < 540 + 30, qPrintable(t.text + QString::number(y)));
    }
    QVERIFY2(cells >= 6 && cells <= 16, qPrintable(QString::number(cells)));
}

void TestPrintLayout::furtherPagesStartWithTheHeaders()
{
    // A4 portrait, margins 40 (bottom 60), DejaVu Sans 10: 75 rows below the title and headers of the
    // first page, 76 on each further page, whose column headers and rules move up by the title's band.
    const int top = 40, left = 20, right = 30, bottom = 60, p = 10, rows = 200;
    Fixture fixture(rows, {100, 100});
    RenderArea area;
    area.setUi(fixture.ui);
    area.setPageSet(settings("0", "0", top, left, right, QStringLiteral("dejavu sans,10"), bottom));
    // pitch is one page plus the gap after it; three pages take three pitches less the trailing
    // gap.
    const int pitch = 1122 + RenderArea::kPageGap;
    QCOMPARE(area.size(), QSize(792, 3 * pitch - RenderArea::kPageGap));

    CRecordingDevice device(area.width(), area.height());
    area.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    const CRecordingEngine &engine = device.engine();

    QCOMPARE(engine.rects.size(), 3);
    QCOMPARE(engine.lines.size(), 3 * 4);
    int titles = 0;
    for (const auto &t : engine.texts)
        titles += t.text == QLatin1String("System infomation report");
    // Only the first page carries the title, which is why further pages shift up by its band.
    QCOMPARE(titles, 1);

    // Index of the first row on each page: 75 rows fit on page 0 and 76 on page 1, which leaves 49
    // for page 2.
    const QList<int> firstRow {0, 75, 151};
    for (int page = 0; page < 3; ++page) {
        const int origin = page * pitch;
        QCOMPARE(engine.rects[page], QRectF(0, origin, 791, 1121));
        const int band = page == 0 ? p + 4 : 0;
        // On page 0, rule1 = 40 + 14 = 54 and rule3 = 54 + 9 + 12 = 75; on a further page, rule1 =
        // origin + 40 and rule3 = origin + 61.
        const int rule1 = origin + top + band, rule3 = rule1 + 3 * s + p + 2;
        QCOMPARE(engine.lines[page * 4], QLineF(left, rule1, 792 - right, rule1));
        QCOMPARE(engine.lines[page * 4 + 1], QLineF(left, rule1 + s, 792 - right, rule1 + s));
        QCOMPARE(engine.lines[page * 4 + 2], QLineF(left, rule3, 792 - right, rule3));
        int heads = 0;
        for (const auto &t : engine.texts)
            if (t.text == QLatin1String("head1") && t.pos == QPointF(left + 100, rule3 - s))
                ++heads;
        QCOMPARE(heads, 1);

        const int end = page < 2 ? firstRow[page + 1] : rows;
        const auto *firstCell = findText(engine, QStringLiteral("cell%1.0").arg(firstRow[page]));
        QVERIFY(firstCell);
        QCOMPARE(firstCell->pos, QPointF(left, rule3 + p + s));
        const auto *lastCell = findText(engine, QStringLiteral("cell%1.1").arg(end - 1));
        QVERIFY(lastCell);
        // Page 0 ends at 75 + 75*13 = 1050, with its rule at 1053 against a limit of 1122 - 60 =
        // 1062; one more row would need 1066.
        const int lastBaseline = rule3 + (end - firstRow[page]) * (p + s);
        QCOMPARE(lastCell->pos, QPointF(left + 100, lastBaseline));
        // The last row of a page with its descent and closing rule stays above the bottom margin.
        QCOMPARE(engine.lines[page * 4 + 3].y1(), lastBaseline + s);
        QVERIFY(lastBaseline + s <= origin + 1122 - bottom);
    }
    // One title, two headers on each of the three pages, and two cells per row.
    QCOMPARE(engine.texts.size(), 1 + 3 * 2 + rows * 2);
}

void TestPrintLayout::cellLinesKeepTheirLines_data()
{
    // A trailing break adds no line, CR LF counts as one break, Unicode line separators split like
    // newlines, and an empty line between two others keeps its place.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("one line") << "512 M" << QStringList {"512 M"};
    QTest::newRow("two modules") << "512 M\n1024 M" << QStringList {"512 M", "1024 M"};
    QTest::newRow("break at the end") << "512 M\n1024 M\n" << QStringList {"512 M", "1024 M"};
    QTest::newRow("CR LF") << "80 G\r\n250 G\r\n" << QStringList {"80 G", "250 G"};
    QTest::newRow("line separators") << QString("a") + QChar::LineSeparator + "b" + QChar::LineSeparator + "c"
                                     << QStringList {"a", "b", "c"};
    QTest::newRow("empty line kept") << "a\n\nc" << QStringList {"a", "", "c"};
}

void TestPrintLayout::cellLinesKeepTheirLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    const int step = 10 + s;
    Fixture fixture(2, {100, 80, 60});
    fixture.table.item(0, 1)->setText(text);

    RenderArea::PageFormat page {792, 28, 28, 28, s, QFont("DejaVu Sans", 10)};
    CRecordingDevice device(792, 1122);
    QPainter painter(&device);
    int x = 0, y = 0;
    RenderArea::drawHeader(&painter, &fixture.table, page, x, y);
    // drawHeader leaves y at rule3, the rule under the headers, which is the base for every row
    // baseline below.
    const int rule3 = y;
    RenderArea::drawRows(&painter, &fixture.table, page, x, y);
    painter.end();
    const CRecordingEngine &engine = device.engine();

    // Each line in the cell's column, one below the other; the other cells of the row on its first line.
    for (int i = 0; i < lines.size(); ++i) {
        // An empty line is not looked up, but its index still counts, so the line after it lies
        // one step further down.
        if (lines[i].isEmpty())
            continue;
        const auto *line = findText(engine, lines[i]);
        QVERIFY2(line, qPrintable(lines[i]));
        QCOMPARE(line->pos, QPointF(28 + 100, rule3 + (i + 1) * step));
    }
    QCOMPARE(findText(engine, "cell0.2")->pos, QPointF(28 + 180, rule3 + step));
    // No drawn text may keep a break character, because each line is drawn as a separate text.
    for (const auto &t : engine.texts)
        QVERIFY2(!t.text.contains('\n') && !t.text.contains(QChar::LineSeparator), qPrintable(t.text));
    // The row is as tall as its tallest cell: the next row and the closing rule below its last line.
    QCOMPARE(findText(engine, "cell1.0")->pos, QPointF(28, rule3 + (lines.size() + 1) * step));
    // For example, with two lines, 10-point text and rule3 at 63, the next row falls at 63 + 3*13
    // = 102 and the closing rule at 105.
    QCOMPARE(y, rule3 + (lines.size() + 1) * step + s);
}

void TestPrintLayout::partialPaintsGiveTheSamePixels()
{
    Fixture fixture(120, {90, 140, 60});
    RenderArea area;
    area.setUi(fixture.ui);
    area.setPageSet(settings("0", "0", 28, 28, 28));

    // Both images start gray, so a pixel that one render paints and the other leaves unpainted
    // makes them differ.
    QImage whole(area.size(), QImage::Format_ARGB32);
    whole.fill(Qt::gray);
    area.render(&whole);

    QImage strips(area.size(), QImage::Format_ARGB32);
    strips.fill(Qt::gray);
    // 37 is not a multiple of the 13-pixel row pitch, so strip edges cut through text and rules.
    for (int y = 0; y < area.height(); y += 37)
        area.render(&strips, QPoint(0, y), QRegion(0, y, area.width(), 37));
    // Painting in pieces must give the same pixels as one full paint.
    QCOMPARE(strips, whole);
}

void TestPrintLayout::settingsAreReadWhenAskedNotAtPaint()
{
    // Writes setting.xml in the working directory; the QFile closes when the lambda returns, so
    // the whole file is written before RenderArea reads it.
    auto write = [](const QByteArray &pageset) {
        QFile file("setting.xml");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<setting>\n  <pageset>\n" + pageset + "  </pageset>\n</setting>\n");
    };
    write("<left>15</left><right>25</right><top>35</top><pagesize>4</pagesize><orientation>0</orientation>"
          "<font>DejaVu Serif,11,-1,5,400,0,0,0,0,0</font>\n");
    Fixture fixture(1, {100});
    RenderArea area;
    area.setUi(fixture.ui);
    // Without setPageSet, the area takes its page set from setting.xml as written before it was
    // set up: code 4, Executive portrait, 720 by 960.
    QCOMPARE(area.sizeHint(), QSize(720, 960));

    // The file now changes, but the render below must still use the earlier settings.
    write("<left>5</left><right>5</right><top>5</top><pagesize>8</pagesize><orientation>1</orientation>"
          "<font>DejaVu Sans,20</font>\n");
    {
        CRecordingDevice device(720, 960);
        area.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
        const auto *title = findText(device.engine(), "System infomation report");
        QVERIFY(title);
        QCOMPARE(title->pos, QPointF(720 / 2 - 130, 35));
        QCOMPARE(title->font.family(), QStringLiteral("DejaVu Serif"));
        // The title takes 11 points plus 4, and the first rule lies at top 35 plus 15.
        QCOMPARE(title->font.pointSize(), 15);
        QCOMPARE(device.engine().lines.first(), QLineF(15, 35 + 15, 720 - 25, 35 + 15));
    }

    // Only loadPageSet picks up the new file: A3 landscape, margins of 5 and a 20-point font, so
    // the title is 24 points and the first rule lies at 29.
    area.loadPageSet();
    QCOMPARE(area.sizeHint(), QSize(1584, 1123));
    QCOMPARE(area.size(), QSize(1584, 1123));
    CRecordingDevice device(1584, 1123);
    area.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    const auto *title = findText(device.engine(), "System infomation report");
    QVERIFY(title);
    QCOMPARE(title->pos, QPointF(1584 / 2 - 130, 5));
    QCOMPARE(title->font.pointSize(), 24);
    QCOMPARE(device.engine().lines.first(), QLineF(5, 5 + 24, 1584 - 5, 5 + 24));
}

void TestPrintLayout::missingSettingsGiveA4PortraitWithoutMargins()
{
    // With no setting.xml the page is A4 portrait, every margin is 0 and the widget's own font is
    // used.
    QFile::remove("setting.xml");
    Fixture fixture(0, {100});
    RenderArea area;
    area.setUi(fixture.ui);
    QCOMPARE(area.sizeHint(), QSize(792, 1122));
    CRecordingDevice device(792, 1122);
    area.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    const CRecordingEngine &engine = device.engine();
    const auto *title = findText(engine, "System infomation report");
    QVERIFY(title);
    QCOMPARE(title->pos, QPointF(792 / 2 - 130, 0));
    // p is the point size the widget font resolves to, so the expectation follows whatever default
    // font the platform supplies.
    const int p = QFontInfo(area.font()).pointSize();
    QCOMPARE(title->font.pointSize(), p + 4);
    QCOMPARE(engine.lines.size(), 4);
    // The first rule spans the full width because the right margin is 0.
    QCOMPARE(engine.lines.first(), QLineF(0, p + 4, 792, p + 4));
}

BRAMIX_ADMIN_TEST_MAIN(TestPrintLayout)
#include "tst_printlayout.moc"
