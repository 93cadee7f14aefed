#pragma once

#include <QFont>
#include <QList>
#include <QMap>
#include <QPageSize>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;
class QPaintEvent;
class QTableWidget;

// The print preview: the report table laid out on pages of the paper kept in setting.xml, one below the
// other; a report taller than a widget can be is shown a window of its pages at a time. The layout
// functions are shared with the printed pages, so the preview shows what the printer gets: the same
// pages with the same rows on each.
class RenderArea : public QWidget
{
    Q_OBJECT

public:
    // What one side of the layout works with: page size in its pixels, margins, line spacing, base font.
    // A height of 0 puts every row on one page.
    struct PageFormat
    {
        int width;
        int top;
        int left;
        int right;
        int spacing;
        QFont font;
        int height = 0;
        int bottom = 0;
    };

    // Where a page's rows begin: a row, and its first line on that page.
    struct PageStart
    {
        PageStart(int startRow = 0, int startLine = 0)
            : row(startRow)
            , line(startLine)
        { }
        int row;
        int line;
        bool operator==(const PageStart &other) const { return row == other.row && line == other.line; }
        bool operator!=(const PageStart &other) const { return !(*this == other); }
    };

    // Room between two pages of the preview, pixels.
    static constexpr int kPageGap = 16;
    // The toolkit's largest widget height: a report longer than that is shown a window of pages at a time.
    static constexpr int kMaxCanvasHeight = QWIDGETSIZE_MAX;

    explicit RenderArea(QWidget *parent = nullptr);

    // Takes the report form (Ui_MainWindow); the canvas reads only its table.
    template<class Form> void setUi(const Form &ui) { m_table = ui.tableWidget; }
    // Reads setting.xml and applies it; the canvas reads the file only when told to, not at every paint.
    void loadPageSet();
    void setPageSet(const QMap<QString, QString> &settings);
    void drawHeader(QPainter *painter);
    void drawRows(QPainter *painter);

    // Distance from one page's top to the next one's on the canvas, and the pages of the last layout.
    int pagePitch() const { return m_pageHeight + kPageGap; }
    int pageCount() const { return int(m_pages); }
    // The canvas holds the pages from firstPage() on, as many as the toolkit lets a widget be tall:
    // all of them unless the report is very long. setFirstPage moves that window.
    int firstPage() const { return m_firstPage; }
    int canvasPages() const;
    void setFirstPage(int page);
    // The page size of the set-up in the canvas's pixels.
    QSize pageSize() const { return {m_pageWidth, m_pageHeight}; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Page of paper number `paper` (the numbering of setting.xml) in pixels at the given resolution,
    // width and height exchanged for landscape.
    static QSize pageSize(int paper, bool landscape, int dpiX, int dpiY);
    // The printer's paper for paper number `paper`.
    static QPageSize paperSize(int paper);
    // The lines a cell's text prints as: one per line end (\n, \r\n, \r, U+2028, U+2029, U+000B,
    // U+0085), a line end at the end opening no empty line.
    static QStringList cellLines(const QString &text);
    static bool isLineEnd(QChar c);
    // The least room a page needs between its margins: across, ten average characters of the font;
    // down, the title, the column headers and one line of rows with the closing rule.
    static int minimumWidth(const QFont &font);
    static int minimumHeight(const QFont &font, int spacing = 3);
    // The format with its margins brought into the page: none negative, and room left between them
    // as minimumWidth and minimumHeight ask where the paper allows it.
    static PageFormat fitted(PageFormat page);
    // The screen's logical resolution, as the preview and printers in screen-resolution mode use it.
    static QSize screenDpi();
    // The first row of every page, from row 0: a row goes to the next page when it and the closing
    // rule would pass the bottom margin, unless it is the page's first row. A row taller than a page
    // goes on over further pages from the line that no longer fits. An empty table has one page.
    static QList<PageStart> pageStarts(const QTableWidget *table, const PageFormat &page);
    // Title (first page only), double rule, column headers and the rule below them; leaves (x, y) on
    // that rule.
    static void drawHeader(
        QPainter *painter, const QTableWidget *table, const PageFormat &page, int &x, int &y, bool title = true);
    // The rows from `from` up to `to` (to the table's end when to.row < 0) below the header, each as
    // tall as its tallest cell, then the closing rule. Only rows that meet `exposed` are drawn (all rows
    // when it is null); the cursor ends as if every row had been drawn.
    static void drawRows(QPainter *painter, const QTableWidget *table, const PageFormat &page, int &x, int &y,
        const QRect &exposed = QRect(), PageStart from = {}, PageStart to = {-1, 0});
    // Page `index` of `starts` (from pageStarts), with its origin at the painter's (0, 0).
    static void drawPage(QPainter *painter, const QTableWidget *table, const PageFormat &page,
        const QList<PageStart> &starts, int index, int &x, int &y, const QRect &exposed = QRect());

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PageFormat format() const;
    // The canvas's size for the pages the table needs now.
    QSize canvasSize(qsizetype pages) const;

    int m_pageHeight = 0;
    int m_pageWidth = 0;
    QFont m_font;
    int m_x = 0;
    int m_y = 0;
    int m_top = 0;
    int m_left = 0;
    int m_right = 0;
    int m_bottom = 0;
    int m_spacing = 3;
    const QTableWidget *m_table = nullptr;
    int m_dpiY = 96;
    int m_dpiX = 96;
    qsizetype m_pages = 1; // pages at the last layout
    int m_firstPage = 0; // the page at the canvas's top
};
