#include "cpageset.h"

#include "cdialogs.h"
#include "csetting.h"
#include "renderarea.h"

#include <QFontDatabase>
#include <QLabel>
#include <QMap>
#include <QRegularExpression>

#include <limits>

namespace {

// The paper sizes offered, with the numbers setting.xml keeps for them.
const struct
{
    const char *name;
    int number;
} g_papers[] = {{"A4", 0}, {"B5", 1}, {"A3", 8}, {"Letter", 2}, {"Legal", 3}, {"Executive", 4}};

} // namespace

CPageSet::CPageSet(QWidget *parent)
    : QDialog(parent)
{
    ui.setupUi(this);

    QMap<QString, QString> settings;
    {
        CSetting setting;
        setting.init();
        setting.getPageSet(settings);
    }

    ui.LE_Left->setText(settings.value(QStringLiteral("left")));
    ui.LE_Right->setText(settings.value(QStringLiteral("right")));
    ui.LE_Top->setText(settings.value(QStringLiteral("top")));
    ui.LE_Bottom->setText(settings.value(QStringLiteral("bottom")));

    for (const auto &paper : g_papers)
        ui.CB_Size->addItem(QString::fromLatin1(paper.name), paper.number);

    // Read as the preview and the printer read it: landscape is orientation 1 only.
    const CSetting::PageSet set = CSetting::pageSet(settings);
    if (!set.landscape)
        ui.RB_Ora_P->setChecked(true);

    // A number the list does not know shows A4, the first entry.
    const int index = ui.CB_Size->findData(set.paper);
    ui.CB_Size->setCurrentIndex(index < 0 ? 0 : index);

    showFont(set.font, CSetting::font(set.font, ui.lFont->font()));

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("lError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00020"));
    m_error->hide();
    ui.vboxLayout->insertWidget(ui.vboxLayout->count() - 1, m_error);
    // A mended field takes the message away.
    for (QLineEdit *edit : {ui.LE_Left, ui.LE_Right, ui.LE_Top, ui.LE_Bottom})
        connect(edit, &QLineEdit::textEdited, m_error, &QLabel::hide);
}

QString CPageSet::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

QString CPageSet::marginError(QLineEdit **field) const
{
    const struct
    {
        QLineEdit *edit;
        QLabel *label;
    } margins[]
        = {{ui.LE_Left, ui.label}, {ui.LE_Right, ui.label_2}, {ui.LE_Top, ui.label_3}, {ui.LE_Bottom, ui.label_4}};
    // The field's name as its label shows it, without a mnemonic or a colon.
    const auto name = [](const QLabel *label) {
        QString text = label->text();
        text.remove(QLatin1Char('&'));
        while (text.endsWith(QLatin1Char(':')) || text.endsWith(QChar(0xFF1A)))
            text.chop(1);
        return text.trimmed();
    };
    // Text that is no number reads 0, as everywhere; a number is read as the preview and printer read it.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    qint64 values[4];
    for (int i = 0; i < 4; ++i) {
        const QString text = margins[i].edit->text().trimmed();
        bool ok = false;
        values[i] = CSetting::number(text, &ok);
        if (!ok && integer.match(text).hasMatch())
            values[i] = text.startsWith(QLatin1Char('-')) ? -1 : std::numeric_limits<qint64>::max() / 4;
        if (values[i] < 0) {
            if (field)
                *field = margins[i].edit;
            return tr("%1 margin: a margin cannot be negative.").arg(name(margins[i].label));
        }
    }

    const QSize dpi = RenderArea::screenDpi();
    const QSize page
        = RenderArea::pageSize(ui.CB_Size->currentData().toInt(), ui.RB_Ora_L->isChecked(), dpi.width(), dpi.height());
    const QFont font = CSetting::font(m_fontKey, QFont());
    const struct
    {
        int first;
        int second;
        qint64 extent;
        int room;
        const char *what;
    } pairs[] = {{0, 1, page.width(), RenderArea::minimumWidth(font),
                     QT_TR_NOOP("%1 margin: too large. Left and right together may be at most %2 pixels on "
                                "this paper, to leave room for the report.")},
        {2, 3, page.height(), RenderArea::minimumHeight(font),
            QT_TR_NOOP("%1 margin: too large. Top and bottom together may be at most %2 pixels on this paper, "
                       "to leave room for the title, the column headers and one line.")}};
    for (const auto &pair : pairs) {
        const qint64 most = qMax<qint64>(0, pair.extent - pair.room);
        if (values[pair.first] + values[pair.second] <= most)
            continue;
        // The field that alone goes beyond the page is named, else the second of the two.
        const int culprit = values[pair.first] > most ? pair.first : pair.second;
        if (field)
            *field = margins[culprit].edit;
        return tr(pair.what).arg(name(margins[culprit].label)).arg(most);
    }
    return QString();
}

void CPageSet::accept()
{
    QLineEdit *field = nullptr;
    const QString error = marginError(&field);
    if (!error.isEmpty()) {
        m_error->setText(error);
        m_error->show();
        if (field) {
            field->setFocus();
            field->selectAll();
        }
        return;
    }
    m_error->hide();
    QDialog::accept();
}

CPageSet::~CPageSet() = default;

void CPageSet::on_okButton_clicked()
{
    // The form's accept() ran first in this click: a refused OK saves nothing.
    if (result() != QDialog::Accepted)
        return;
    QMap<QString, QString> settings;
    settings.insert(QStringLiteral("left"), ui.LE_Left->text());
    settings.insert(QStringLiteral("right"), ui.LE_Right->text());
    settings.insert(QStringLiteral("top"), ui.LE_Top->text());
    settings.insert(QStringLiteral("bottom"), ui.LE_Bottom->text());
    settings.insert(QStringLiteral("pagesize"), QString::number(ui.CB_Size->currentData().toInt()));
    settings.insert(QStringLiteral("font"), m_fontKey);
    settings.insert(
        QStringLiteral("orientation"), ui.RB_Ora_P->isChecked() ? QStringLiteral("0") : QStringLiteral("1"));

    CSetting setting;
    setting.init();
    setting.setPageSet(settings);
}

void CPageSet::on_toolButton_clicked()
{
    // The font dialog starts from the font the label shows, which is the stored setting.
    bool ok = false;
    const QFont font = CDialogs::instance()->getFont(&ok, ui.lFont->font(), this);
    if (!ok)
        return;
    showFont(font.key(), font);
}

void CPageSet::showFont(const QString &key, const QFont &font)
{
    m_fontKey = key;
    ui.lFont->setFont(font);
    ui.lFont->setToolTip(key);
    // A value the font rule cannot read (it then gives back a font sized in pixels here) is shown as
    // it stands.
    QFont pixelSized;
    pixelSized.setPixelSize(1);
    if (CSetting::font(key, pixelSized).pointSize() <= 0) {
        ui.lFont->setText(key);
        return;
    }
    // The key text holds the family in lower case: show it as the font database spells it.
    QString family = font.family();
    const QStringList families = QFontDatabase::families();
    for (const QString &known : families) {
        if (known.compare(family, Qt::CaseInsensitive) == 0) {
            family = known;
            break;
        }
    }
    ui.lFont->setText(tr("%1, %2 pt").arg(family).arg(font.pointSize()));
}
