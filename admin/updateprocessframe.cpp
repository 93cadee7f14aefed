/*
 * The progress frame of an update. start shows a busy bar (range 0 to 0) and clears the problem
 * text; finish fills the bar as 10 of 10. The label under the button grows the frame to fit its
 * wrapped text and, when cleared, returns it to the size the form had when built.
 */
#include "updateprocessframe.h"

#include "ui_updateprocessframe.h"

#include <QEvent>
#include <QLabel>

namespace {
const int margin = 10;
}

UpdateProcessFrame::UpdateProcessFrame(QWidget *parent)
    : QFrame(parent)
    , m_ui(new Ui_UpdateProcessFrame)
{
    m_ui->setupUi(this);
    // Taken right after setupUi: the size setProblems returns to and the width it wraps text in.
    m_formSize = size();
    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("m_problems"));
    m_problems->setWordWrap(true);
    m_problems->setTextFormat(Qt::PlainText);
    m_problems->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_problems->hide();
}

UpdateProcessFrame::~UpdateProcessFrame()
{
    delete m_ui;
}

void UpdateProcessFrame::start()
{
    setProblems(QString());
    m_ui->m_ctrText->setText(QStringLiteral("     updating......"));
    m_ui->m_ctrUpdatePg->setRange(0, 0);
}

void UpdateProcessFrame::setText(const QString &text)
{
    m_ui->m_ctrText->setText(text);
}

void UpdateProcessFrame::setDone(bool done)
{
    m_ui->m_ctrOK->setText(done ? QStringLiteral("OK") : QStringLiteral("Cancel"));
}

void UpdateProcessFrame::finish()
{
    m_ui->m_ctrUpdatePg->setRange(0, 10);
    m_ui->m_ctrUpdatePg->setValue(10);
}

void UpdateProcessFrame::setProblems(const QString &text)
{
    // Nothing to do when the text is the same and the label's visibility already matches it.
    if (text == m_problems->text() && m_problems->isVisible() == !text.isEmpty())
        return;
    m_problems->setText(text);
    if (text.isEmpty()) {
        m_problems->hide();
        resize(m_formSize);
        return;
    }
    // The label sits one margin below the button, as wide as the form less both margins, and as
    // tall as its wrapped text needs at that width.
    const int top = m_ui->m_ctrOK->geometry().bottom() + margin;
    const int width = m_formSize.width() - 2 * margin;
    const int height = m_problems->heightForWidth(width);
    m_problems->setGeometry(margin, top, width, height);
    m_problems->show();
    resize(m_formSize.width(), top + height + margin);
}

void UpdateProcessFrame::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        m_ui->retranslateUi(this);
}
