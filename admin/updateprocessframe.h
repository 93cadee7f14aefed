#pragma once

#include <QFrame>

class QLabel;
class Ui_UpdateProcessFrame;

// The update progress window: a busy bar while the pushes run, the counts its user sets, why pushes
// failed, and a button that reads "Cancel" while busy and "OK" when done; the button only hides the
// window.
class UpdateProcessFrame : public QFrame
{
    Q_OBJECT
public:
    explicit UpdateProcessFrame(QWidget *parent = nullptr);
    ~UpdateProcessFrame() override;

    void start();
    void setText(const QString &text);
    void setDone(bool done);
    void finish();
    // Why pushes failed, shown under the button (the frame grows to hold it); empty hides it.
    void setProblems(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    Ui_UpdateProcessFrame *m_ui;
    QLabel *m_problems;
    QSize m_formSize;
};
