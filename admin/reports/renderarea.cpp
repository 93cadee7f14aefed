#include "renderarea.h"

#include "csetting.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QTableWidget>

#include <limits>

namespace {

// Paper sizes in inches (width, height, portrait) by the paper numbers of setting.xml. Those numbers are
// the old printer numbering (A4 0, B5 1, Letter 2, Legal 3, Executive 4, A3 8), kept because the file
// holds them; they are not the toolkit's page size ids. Any other number is A4.
QSizeF paperInches(int paper)
{
    switch (paper) {
    case 1: // B5
        return {7.17, 10.13};
    case 2: // Letter
        return {8.5, 11};
    case 3: // Legal
        return {8.5, 14};
    case 4: // Executive
        return {7.5, 10};
    case 8: // A3
        return {11.7, 16.5};
    default: // A4
        return {8.26, 11.69};
    }
}

// The layout counts in whole points of the base font.
int pointSizeOf(const QFont &font)
{
    return font.pointSize() > 0 ? font.pointSize() : QFontInfo(font).pointSize();
}

QFont resized(const QFont &font, int pointSize)
{
    QFont result(font);
    if (pointSize > 0)
        result.setPointSize(pointSize);
    return result;
}

void drawRule(QPainter *painter, const RenderArea::PageFormat &page, int y)
{
    painter->drawLine(page.left, y, page.width - page.right, y);
}

} // namespace

RenderArea::RenderArea(QWidget *parent)
    : QWidget(parent)
{
    const QSize dpi = screenDpi();
    m_dpiY = dpi.height();
    m_dpiX = dpi.width();
    loadPageSet();
    setBackgroundRole(QPalette::Base);
}

void RenderArea::loadPageSet()
{
    QMap<QString, QString> settings;
    CSetting setting;
    setting.init();
    setting.getPageSet(settings);
    setPageSet(settings);
}

void RenderArea::setPageSet(const QMap<QString, QString> &settings)
{
    const CSetting::PageSet set = CSetting::pageSet(settings);
    m_top = set.top;
    m_left = set.left;
    m_right = set.right;
    m_bottom = set.bottom;
    m_spacing = 3;
    const QSize page = pageSize(set.paper, set.landscape, m_dpiX, m_dpiY);
    m_pageWidth = page.width();
    m_pageHeight = page.height();
    m_font = CSetting::font(set.font, m_font);
    m_pages = pageStarts(m_table, format()).size();
    m_firstPage = qBound(0, m_firstPage, int(m_pages) - canvasPages());
    // A larger page, a turn to landscape or more pages must stay reachable in the scroll area.
    if (size() != sizeHint())
        resize(sizeHint());
    updateGeometry();
    update();
}

QPageSize RenderArea::paperSize(int paper)
{
    switch (paper) {
    case 1:
        return QPageSize(QPageSize::JisB5);
    case 2:
        return QPageSize(QPageSize::Letter);
    case 3:
        return QPageSize(QPageSize::Legal);
    case 4:
        return QPageSize(QPageSize::Executive);
    case 8:
        return QPageSize(QPageSize::A3);
    default:
        return QPageSize(QPageSize::A4);
    }
}

void RenderArea::drawHeader(QPainter *painter)
{
    drawHeader(painter, m_table, format(), m_x, m_y);
}

void RenderArea::drawRows(QPainter *painter)
{
    drawRows(painter, m_table, format(), m_x, m_y);
}

QSize RenderArea::sizeHint() const
{
    return canvasSize(m_pages);
}

QSize RenderArea::minimumSizeHint() const
{
    return {100, 100};
}

QSize RenderArea::pageSize(int paper, bool landscape, int dpiX, int dpiY)
{
    const QSizeF inches = paperInches(paper);
    const int height = int(dpiY * inches.height());
    const int width = int(dpiX * inches.width());
    return landscape ? QSize(height, width) : QSize(width, height);
}

bool RenderArea::isLineEnd(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList RenderArea::cellLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (!isLineEnd(c))
            continue;
        lines << text.mid(start, i - start);
        // A carriage return before a line feed is one line end.
        if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < size || lines.isEmpty())
        lines << text.mid(start);
    return lines;
}

namespace {

// The size of cellLines(text), counted without making the lines: every row is measured at every layout.
qint64 lineCount(const QString &text)
{
    qint64 lines = 0;
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (!RenderArea::isLineEnd(c))
            continue;
        ++lines;
        if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    return (start < size || lines == 0) ? lines + 1 : lines;
}

int rowLines(const QTableWidget *table, int row)
{
    qint64 lines = 1;
    for (int column = 0; column < table->columnCount(); ++column)
        if (const QTableWidgetItem *item = table->item(row, column))
            lines = qMax(lines, lineCount(item->text()));
    return int(qMin<qint64>(lines, std::numeric_limits<int>::max()));
}

// The cursor after the header: on the rule below the column headers.
int headerBottom(const RenderArea::PageFormat &page, bool title)
{
    const int p = pointSizeOf(page.font);
    return (title ? page.top + p + 4 : page.top) + 3 * page.spacing + p + 2;
}

} // namespace

QList<RenderArea::PageStart> RenderArea::pageStarts(const QTableWidget *table, const PageFormat &page)
{
    QList<PageStart> starts {PageStart {}};
    const int rows = table ? table->rowCount() : 0;
    if (page.height <= 0)
        return starts;
    const qint64 step = qMax(1, pointSizeOf(page.font) + page.spacing);
    // Below the last baseline of a page come the glyphs' descent and the closing rule. Measured at
    // the screen's resolution, which the printer shares, so that preview and paper break alike.
    const qint64 reach = qMax(page.spacing, QFontMetrics(page.font).descent());
    const qint64 limit = qint64(page.height) - page.bottom - reach;
    const qint64 further = headerBottom(page, false);
    qint64 y = headerBottom(page, true);
    for (int row = 0; row < rows; ++row) {
        const int lines = rowLines(table, row);
        int line = 0;
        while (line < lines) {
            const int room = y < limit ? int(qMin<qint64>((limit - y) / step, lines)) : 0;
            if (lines - line <= room) {
                y += qint64(lines - line) * step;
                break;
            }
            const bool pageEmpty = starts.last() == PageStart {row, line};
            if (line == 0 && !pageEmpty && further + qint64(lines) * step <= limit) {
                // The whole row fits on the next page.
                starts << PageStart {row, 0};
                y = further;
                continue;
            }
            // Taller than a page: its lines fill this one and go on over the next. A page takes at
            // least one line, however small it is.
            const int take = pageEmpty ? qMax(1, room) : room;
            line += take;
            y += qint64(take) * step;
            if (line < lines) {
                starts << PageStart {row, line};
                y = further;
            }
        }
    }
    return starts;
}

void RenderArea::drawHeader(
    QPainter *painter, const QTableWidget *table, const PageFormat &page, int &x, int &y, bool title)
{
    const int p = pointSizeOf(page.font);
    const int s = page.spacing;

    // Further pages start with the column headers: the title band is left out and the rules move up.
    y = page.top;
    if (title) {
        painter->setFont(resized(page.font, p + 4));
        x = page.width / 2 - 130;
        painter->drawText(x, y, QStringLiteral("System infomation report"));
        y = page.top + p + 4;
    }
    drawRule(painter, page, y);
    y += s;
    drawRule(painter, page, y);

    painter->setFont(resized(page.font, p + 2));
    x = page.left;
    y += s + p + 2;
    if (table) {
        for (int column = 0; column < table->columnCount(); ++column) {
            // A column without a header item keeps its place empty.
            if (const QTableWidgetItem *item = table->horizontalHeaderItem(column))
                painter->drawText(x, y, item->text());
            x += table->columnWidth(column);
        }
    }

    y += s;
    drawRule(painter, page, y);
}

void RenderArea::drawRows(QPainter *painter, const QTableWidget *table, const PageFormat &page, int &x, int &y,
    const QRect &exposed, PageStart from, PageStart to)
{
    const int p = pointSizeOf(page.font);
    const int s = page.spacing;
    const int step = p + s;
    const int rows = table ? table->rowCount() : 0;
    if (to.row < 0 || to.row > rows)
        to = {rows, 0};

    painter->setFont(page.font);
    // A line reaches at most one font height above and below its baseline.
    const int reach = exposed.isNull() ? 0 : QFontMetrics(page.font, painter->device()).height() + 1;
    for (int row = qMax(0, from.row); row < to.row || (row == to.row && to.line > 0 && row < rows); ++row) {
        // The lines of the row on this page: a row taller than a page is cut between pages.
        const int first = row == from.row ? from.line : 0;
        const int end = row == to.row ? to.line : rowLines(table, row);
        if (end <= first)
            continue;
        const int top = y;
        y += (end - first) * step;
        if (!exposed.isNull() && (y + reach < exposed.top() || top - reach > exposed.bottom()))
            continue;
        x = page.left;
        for (int column = 0; column < table->columnCount(); ++column) {
            // An empty cell keeps its place empty.
            if (const QTableWidgetItem *item = table->item(row, column)) {
                const QStringList text = cellLines(item->text());
                for (int line = first; line < qMin(end, int(text.size())); ++line)
                    painter->drawText(x, top + (line - first + 1) * step, text.at(line));
            }
            x += table->columnWidth(column);
        }
    }
    // The cursor ends behind the last column, drawn or not.
    if (table) {
        x = page.left;
        for (int column = 0; column < table->columnCount(); ++column)
            x += table->columnWidth(column);
    }

    y += s;
    drawRule(painter, page, y);
}

void RenderArea::drawPage(QPainter *painter, const QTableWidget *table, const PageFormat &page,
    const QList<PageStart> &starts, int index, int &x, int &y, const QRect &exposed)
{
    drawHeader(painter, table, page, x, y, index == 0);
    const PageStart end = index + 1 < starts.size() ? starts.at(index + 1) : PageStart {-1, 0};
    drawRows(painter, table, page, x, y, exposed, starts.at(index), end);
}

void RenderArea::paintEvent(QPaintEvent *event)
{
    const PageFormat page = format();
    const QList<PageStart> starts = pageStarts(m_table, page);
    if (starts.size() != m_pages) {
        // The table changed since the last layout: the canvas takes the new page count once this
        // paint is done.
        m_pages = starts.size();
        m_firstPage = qBound(0, m_firstPage, int(m_pages) - canvasPages());
        QMetaObject::invokeMethod(
            this,
            [this] {
                resize(sizeHint());
                updateGeometry();
            },
            Qt::QueuedConnection);
    }

    QPainter painter(this);
    painter.setPen(Qt::black);
    // Only the pages in the exposed part are drawn, however many the report has.
    const int pitch = qMax(1, pagePitch());
    const int first = m_firstPage + qMax(0, event->rect().top()) / pitch;
    const int last = qMin(m_firstPage + qMax(0, event->rect().bottom()) / pitch, int(starts.size()) - 1);
    for (int index = first; index <= last; ++index) {
        const int origin = (index - m_firstPage) * pitch;
        const QRect sheet(0, origin, m_pageWidth, m_pageHeight);
        if (!event->rect().intersects(sheet))
            continue;
        painter.save();
        painter.translate(0, origin);
        painter.setBrush(QBrush(Qt::white, Qt::SolidPattern));
        painter.drawRect(0, 0, m_pageWidth - 1, m_pageHeight - 1);
        drawPage(&painter, m_table, page, starts, index, m_x, m_y, event->rect().translated(0, -origin));
        painter.restore();
    }
}

RenderArea::PageFormat RenderArea::format() const
{
    return fitted({m_pageWidth, m_top, m_left, m_right, m_spacing, m_font, m_pageHeight, m_bottom});
}

int RenderArea::canvasPages() const
{
    const qint64 pitch = qMax(1, pagePitch());
    const qint64 fit = qMax<qint64>(1, (qint64(kMaxCanvasHeight) + kPageGap) / pitch);
    return int(qMin<qint64>(m_pages, fit));
}

void RenderArea::setFirstPage(int page)
{
    page = qBound(0, page, int(m_pages) - canvasPages());
    if (page == m_firstPage)
        return;
    m_firstPage = page;
    update();
}

QSize RenderArea::canvasSize(qsizetype pages) const
{
    const qint64 shown = qMin<qint64>(pages, canvasPages());
    return {m_pageWidth, int(shown * m_pageHeight + (shown - 1) * kPageGap)};
}

QSize RenderArea::screenDpi()
{
    static const QSize dpi = [] {
        QPrinter printer(QPrinter::ScreenResolution);
        return QSize(printer.logicalDpiX(), printer.logicalDpiY());
    }();
    return dpi;
}

int RenderArea::minimumWidth(const QFont &font)
{
    // A line across needs room for a few words, not only for one glyph.
    return 10 * QFontMetrics(font).averageCharWidth();
}

int RenderArea::minimumHeight(const QFont &font, int spacing)
{
    PageFormat page {0, 0, 0, 0, spacing, font};
    const int reach = qMax(spacing, QFontMetrics(font).descent());
    return headerBottom(page, true) + pointSizeOf(font) + spacing + reach;
}

RenderArea::PageFormat RenderArea::fitted(PageFormat page)
{
    // Margins are bounded by the page before any sum is taken, so no position can overflow.
    const auto fit = [](int &first, int &second, int extent, int room) {
        const int free = qMax(0, extent - room);
        first = qBound(0, first, free);
        second = qBound(0, second, free - first);
    };
    fit(page.left, page.right, page.width, minimumWidth(page.font));
    if (page.height > 0) {
        fit(page.top, page.bottom, page.height, minimumHeight(page.font, page.spacing));
    } else {
        // No page height, every row on one page: the margins only need to stay within reason.
        page.top = qBound(0, page.top, kMaxCanvasHeight);
        page.bottom = qBound(0, page.bottom, kMaxCanvasHeight);
    }
    return page;
}
