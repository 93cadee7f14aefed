#include "renderarea.h"

#include "csetting.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QTableWidget>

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
    QPrinter printer(QPrinter::ScreenResolution);
    m_dpiY = printer.logicalDpiY();
    m_dpiX = printer.logicalDpiX();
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
    m_top = CSetting::number(settings.value(QStringLiteral("top")));
    m_left = CSetting::number(settings.value(QStringLiteral("left")));
    m_right = CSetting::number(settings.value(QStringLiteral("right")));
    m_bottom = CSetting::number(settings.value(QStringLiteral("bottom")));
    m_spacing = 3;
    const bool landscape = CSetting::number(settings.value(QStringLiteral("orientation"))) == 1;
    const QSize page
        = pageSize(CSetting::number(settings.value(QStringLiteral("pagesize"))), landscape, m_dpiX, m_dpiY);
    m_pageWidth = page.width();
    m_pageHeight = page.height();
    m_font = CSetting::font(settings.value(QStringLiteral("font")), m_font);
    m_pages = pageStarts(m_table, format()).size();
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

QStringList RenderArea::cellLines(const QString &text)
{
    // A table cell breaks its lines at line feeds (shown as line separators); a carriage return
    // before a line feed belongs to the break.
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (plain.endsWith(QLatin1Char('\n')))
        plain.chop(1);
    return plain.split(QLatin1Char('\n'));
}

namespace {

// The size of cellLines(text), counted without making the lines: every row is measured at every paint.
int lineCount(const QString &text)
{
    int lines = 1;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i + 1 < size; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') && text.at(i + 1) == QLatin1Char('\n'))
            continue; // counted at its line feed
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator)
            ++lines;
    }
    return lines;
}

int rowLines(const QTableWidget *table, int row)
{
    int lines = 1;
    for (int column = 0; column < table->columnCount(); ++column)
        if (const QTableWidgetItem *item = table->item(row, column))
            lines = qMax(lines, lineCount(item->text()));
    return lines;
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
    const int step = pointSizeOf(page.font) + page.spacing;
    // Below the last baseline of a page come the glyphs' descent and the closing rule. Measured at
    // the screen's resolution, which the printer shares, so that preview and paper break alike.
    const int reach = qMax(page.spacing, QFontMetrics(page.font).descent());
    const int limit = page.height - page.bottom - reach;
    const int further = headerBottom(page, false);
    int y = headerBottom(page, true);
    for (int row = 0; row < rows; ++row) {
        const int lines = rowLines(table, row);
        int line = 0;
        while (line < lines) {
            const int room = y < limit ? (limit - y) / step : 0;
            if (lines - line <= room) {
                y += (lines - line) * step;
                break;
            }
            const bool pageEmpty = starts.last() == PageStart {row, line};
            if (line == 0 && !pageEmpty && further + lines * step <= limit) {
                // The whole row fits on the next page.
                starts << PageStart {row, 0};
                y = further;
                continue;
            }
            // Taller than a page: its lines fill this one and go on over the next. A page takes at
            // least one line, however small it is.
            const int take = pageEmpty ? qMax(1, room) : room;
            line += take;
            y += take * step;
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
    for (int index = 0; index < starts.size(); ++index) {
        const int origin = index * (m_pageHeight + kPageGap);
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
    return {m_pageWidth, m_top, m_left, m_right, m_spacing, m_font, m_pageHeight, m_bottom};
}

QSize RenderArea::canvasSize(qsizetype pages) const
{
    return {m_pageWidth, int(pages) * m_pageHeight + int(pages - 1) * kPageGap};
}
