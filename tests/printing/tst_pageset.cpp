/*
 * Drives the page set-up dialog CPageSet against a setting.xml in the working directory, checking
 * what its widgets show on opening and what its OK or cancel leaves in the file. Each test writes
 * the file with writeSettings, usually from the pageset helper's fixed margins, chosen paper and
 * orientation and the shared font key, then builds a dialog with no parent. It acts on the
 * dialog's ui widgets and reads the file back through stored or storedValue. init resets the
 * shared test dialogs from CAdminTestRun before every test, so a font queued by one test cannot
 * reach the next. With nothing queued, the font dialog counts as cancelled.
 */
#include "cadmintestrun.h"
#include "cpageset.h"
#include "ctestdialogs.h"

#include <QDomDocument>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// A font key as stored under <font>. The tests compare what OK writes with it character for
// character, so the dialog must pass the key through unchanged when no other font is chosen.
const QByteArray g_font = "dejavu serif,13,-1,5,400,0,0,0,0,0,0,0,0,0,0,1";

// Replaces setting.xml with a root <setting> holding one <pageset> whose children are the given
// bytes. The bytes are inserted as they are, not escaped, so a caller can write empty, oddly
// spaced or unknown elements.
void writeSettings(const QByteArray &pageset)
{
    QFile file("setting.xml");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("<?xml version=\"1.0\"?>\n<setting>\n  <pageset>\n" + pageset + "  </pageset>\n</setting>\n");
}

// Returns the whole file as bytes, or an empty array when it cannot be opened, so a comparison
// against a missing file fails instead of crashing.
QByteArray readFile()
{
    QFile file("setting.xml");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The settings in the file, as tag -> text of the "pageset" children, in file order.
QList<QPair<QString, QString>> stored()
{
    // The parse result is not checked. On bad XML the document stays empty, documentElement is
    // null and the loop below yields an empty list.
    QDomDocument doc;
    doc.setContent(readFile());
    QList<QPair<QString, QString>> result;
    // Walks every element child of the first <pageset>, whatever its tag, so unknown entries such
    // as <header> are listed too. text() joins all text below the element.
    for (QDomElement e = doc.documentElement().firstChildElement("pageset").firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        result.append({e.tagName(), e.text()});
    return result;
}

// Returns the text of the last child named key, or a null QString when no child has that name. A
// present but empty element gives an empty string, which QCOMPARE with QString() also accepts,
// since QString compares null and empty as equal.
QString storedValue(const QString &key)
{
    QString value;
    for (const auto &entry : stored())
        if (entry.first == key)
            value = entry.second;
    return value;
}

// Builds the <pageset> children: margins 11, 12, 13 and 14 for left, right, top and bottom, then
// pagesize and orientation, then the font. A null QString leaves its element out altogether, which
// the "missing" rows rely on, while an empty string writes an empty element.
QByteArray pageset(const QString &paper, const QString &orientation)
{
    QByteArray xml = "    <left>11</left>\n    <right>12</right>\n    <top>13</top>\n    <bottom>14</bottom>\n";
    if (!paper.isNull())
        xml += "    <pagesize>" + paper.toUtf8() + "</pagesize>\n";
    if (!orientation.isNull())
        xml += "    <orientation>" + orientation.toUtf8() + "</orientation>\n";
    xml += "    <font>" + g_font + "</font>\n";
    return xml;
}

} // namespace

// Each _data slot feeds rows to the slot of the same name through QFETCH, and init runs before
// every row.
class TestPageSet : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void paperSize_data();
    void paperSize();
    void orientation_data();
    void orientation();
    void marginsAsTyped();
    void fontShownAndKept();
    void unreadableFontShownAsStored_data();
    void unreadableFontShownAsStored();
    void fontChosen();
    void fontDialogCancelled();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void okWritesEverySettingInKeyOrder();
    void controlCharacterPastedIntoAMargin();
    void marginsThatLeaveNoPageAreRefused_data();
    void marginsThatLeaveNoPageAreRefused();
    void refusedMarginsAreSavedOnceMended();
};

// Clears the fonts queued on the shared test dialogs and what they recorded, so each test starts
// with nothing queued.
void TestPageSet::init()
{
    CAdminTestRun::dialogs().reset();
}

// Rows map a stored pagesize to the combo's text and to the value OK writes back. The codes 0 to 4
// and 8 name the six sizes. Any other number, text, empty or missing value shows A4 and is written
// as 0. Surrounding whitespace and a leading zero are read through: "\n  08\n" reads as 8, shows
// A3 and is written as "8".
void TestPageSet::paperSize_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("written");

    QTest::newRow("0") << "0"
                       << "A4"
                       << "0";
    QTest::newRow("1") << "1"
                       << "B5"
                       << "1";
    QTest::newRow("2") << "2"
                       << "Letter"
                       << "2";
    QTest::newRow("3") << "3"
                       << "Legal"
                       << "3";
    QTest::newRow("4") << "4"
                       << "Executive"
                       << "4";
    QTest::newRow("8") << "8"
                       << "A3"
                       << "8";
    QTest::newRow("5") << "5"
                       << "A4"
                       << "0";
    QTest::newRow("6") << "6"
                       << "A4"
                       << "0";
    QTest::newRow("7") << "7"
                       << "A4"
                       << "0";
    QTest::newRow("9") << "9"
                       << "A4"
                       << "0";
    QTest::newRow("-1") << "-1"
                        << "A4"
                        << "0";
    QTest::newRow(" 2 ") << " 2 "
                         << "Letter"
                         << "2";
    QTest::newRow("08 on a line of its own") << "\n  08\n"
                                             << "A3"
                                             << "8";
    QTest::newRow("text") << "A3"
                          << "A4"
                          << "0";
    QTest::newRow("empty") << ""
                           << "A4"
                           << "0";
    QTest::newRow("missing") << QString() << "A4"
                             << "0";
}

// Orientation is fixed at portrait so that only the paper varies. The combo must hold exactly six
// entries. OK must accept and rewrite pagesize as the code of the shown entry, not as the stored
// text, so unknown or oddly written values are normalised.
void TestPageSet::paperSize()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, written);
    writeSettings(pageset(stored, "0"));

    CPageSet dialog(nullptr);
    QCOMPARE(dialog.ui.CB_Size->count(), 6);
    QCOMPARE(dialog.ui.CB_Size->currentText(), shown);
    dialog.ui.okButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(storedValue("pagesize"), written);
}

// Only a value that reads as the number 1 is landscape: "01", " 1 " and a 1 on its own line are
// landscape, while 2, text, empty and a missing element are portrait.
void TestPageSet::orientation_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("landscape");

    QTest::newRow("0") << "0" << false;
    QTest::newRow("1") << "1" << true;
    // Read as the preview and the printer read it: only 1 is landscape.
    QTest::newRow("2") << "2" << false;
    QTest::newRow("01") << "01" << true;
    QTest::newRow(" 1 ") << " 1 " << true;
    QTest::newRow("1 on a line of its own") << "\n      1\n    " << true;
    QTest::newRow("text") << "landscape" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("missing") << QString() << false;
}

// First checks which radio button is shown for the stored value and that OK writes it back as
// plain 0 or 1. Then it opens a second dialog on that rewritten file and clicks the other button.
void TestPageSet::orientation()
{
    QFETCH(QString, stored);
    QFETCH(bool, landscape);
    writeSettings(pageset("0", stored));

    {
        CPageSet dialog(nullptr);
        QCOMPARE(dialog.ui.RB_Ora_L->isChecked(), landscape);
        QCOMPARE(dialog.ui.RB_Ora_P->isChecked(), !landscape);
        dialog.ui.okButton->click();
    }
    QCOMPARE(storedValue("orientation"), landscape ? QStringLiteral("1") : QStringLiteral("0"));

    // The other choice, clicked, is stored as the other value.
    CPageSet dialog(nullptr);
    // The mouse click needs a shown widget. A click at (5, 5) inside the unchecked button checks
    // it, and the exclusive pair unchecks the other.
    dialog.show();
    QTest::mouseClick(landscape ? dialog.ui.RB_Ora_P : dialog.ui.RB_Ora_L, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(dialog.ui.RB_Ora_L->isChecked(), !landscape);
    dialog.ui.okButton->click();
    QCOMPARE(storedValue("orientation"), landscape ? QStringLiteral("0") : QStringLiteral("1"));
}

// Margins round-trip as typed text. Units, decimals, a blank field and a leading space are all
// written back unchanged. A numeric reading only decides whether the margins leave a page, as
// marginsThatLeaveNoPageAreRefused checks, and never alters what is stored.
void TestPageSet::marginsAsTyped()
{
    writeSettings(pageset("0", "0"));
    CPageSet dialog(nullptr);
    QCOMPARE(dialog.ui.LE_Left->text(), QStringLiteral("11"));
    QCOMPARE(dialog.ui.LE_Right->text(), QStringLiteral("12"));
    QCOMPARE(dialog.ui.LE_Top->text(), QStringLiteral("13"));
    QCOMPARE(dialog.ui.LE_Bottom->text(), QStringLiteral("14"));
    dialog.ui.LE_Left->setText("12px");
    dialog.ui.LE_Right->setText("10.5");
    dialog.ui.LE_Top->clear();
    dialog.ui.LE_Bottom->setText(" 7");
    dialog.ui.okButton->click();
    QCOMPARE(storedValue("left"), QStringLiteral("12px"));
    QCOMPARE(storedValue("right"), QStringLiteral("10.5"));
    // The cleared field is written as an empty element. Its empty string compares equal to
    // QString().
    QCOMPARE(storedValue("top"), QString());
    QCOMPARE(storedValue("bottom"), QStringLiteral(" 7"));
}

// The label shows the stored font in a readable form, drawn in that font, while fontKey keeps the
// stored key so that OK writes back exactly what was read.
void TestPageSet::fontShownAndKept()
{
    writeSettings(pageset("0", "0"));
    CPageSet dialog(nullptr);
    // Family as the font database spells it and size, in that font; the key text stays for OK.
    QCOMPARE(dialog.ui.lFont->text(), QStringLiteral("DejaVu Serif, 13 pt"));
    QCOMPARE(dialog.fontKey(), QString::fromLatin1(g_font));
    QCOMPARE(dialog.ui.lFont->font().family(), QStringLiteral("dejavu serif"));
    QCOMPARE(dialog.ui.lFont->font().pointSize(), 13);
    QVERIFY(!dialog.ui.lFont->font().italic());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Once the window is exposed, the layout has sized the label. Measuring the text in the
    // label's own font checks that the whole string fits inside its contents rect.
    const QFontMetrics metrics(dialog.ui.lFont->font());
    QVERIFY2(metrics.horizontalAdvance(dialog.ui.lFont->text()) <= dialog.ui.lFont->contentsRect().width(),
        "font label cut off");
    dialog.ui.okButton->click();
    QCOMPARE(storedValue("font"), QString::fromLatin1(g_font));
}

// Font values that do not parse as a family followed by a numeric size.
void TestPageSet::unreadableFontShownAsStored_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("no comma") << "dejavu serif";
    QTest::newRow("size not a number") << "dejavu serif,big";
    QTest::newRow("empty") << "";
}

// The value is written as the only child of <pageset>, with no margins or paper. The label must
// show the raw text, and OK must write it back unchanged instead of replacing it with a default
// font.
void TestPageSet::unreadableFontShownAsStored()
{
    QFETCH(QString, value);
    writeSettings("    <font>" + value.toUtf8() + "</font>\n");
    CPageSet dialog(nullptr);
    QCOMPARE(dialog.ui.lFont->text(), value);
    dialog.ui.okButton->click();
    QCOMPARE(storedValue("font"), value);
}

// Queues one font on the shared test dialogs, so the tool button's font dialog returns it as
// accepted. The queue being empty afterwards shows the button asked for a font once.
void TestPageSet::fontChosen()
{
    writeSettings(pageset("0", "0"));
    QFont chosen("DejaVu Sans Mono", 15);
    chosen.setItalic(true);
    CAdminTestRun::dialogs().fonts.enqueue(chosen);

    CPageSet dialog(nullptr);
    dialog.ui.toolButton->click();
    QVERIFY(CAdminTestRun::dialogs().fonts.isEmpty());
    QCOMPARE(dialog.ui.lFont->text(), QStringLiteral("DejaVu Sans Mono, 15 pt"));
    // The stored key is QFont::key() of the chosen font. The startsWith check shows that its
    // family and size of 15 lead the string.
    QCOMPARE(dialog.fontKey(), chosen.key());
    QVERIFY(dialog.fontKey().startsWith("DejaVu Sans Mono,15,"));
    QCOMPARE(dialog.ui.lFont->font(), chosen);
    dialog.ui.okButton->click();
    QCOMPARE(storedValue("font"), chosen.key());
}

// With nothing queued, the font dialog reports a cancel. The label text, the key and the label's
// font must all stay as loaded.
void TestPageSet::fontDialogCancelled()
{
    writeSettings(pageset("0", "0"));
    CPageSet dialog(nullptr);
    const QFont before = dialog.ui.lFont->font();
    dialog.ui.toolButton->click(); // nothing queued: the font dialog is cancelled
    QCOMPARE(dialog.ui.lFont->text(), QStringLiteral("DejaVu Serif, 13 pt"));
    QCOMPARE(dialog.fontKey(), QString::fromLatin1(g_font));
    QCOMPARE(dialog.ui.lFont->font(), before);
}

// Three ways to reject the dialog: the Cancel button, the Escape key, and closing the window.
void TestPageSet::cancelWritesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close") << "close";
}

// The file is written by hand, with layout and an unknown key that writeSettings would not
// produce. After the edits and a rejection the bytes must match exactly, so rejecting must not
// rewrite the file at all.
void TestPageSet::cancelWritesNothing()
{
    QFETCH(QString, how);
    // Odd spacing and an unknown element: any rewrite would show.
    const QByteArray before = "<?xml version=\"1.0\"?>\n<setting><pageset>  <left>3</left><header>x</header>"
                              "<pagesize>99</pagesize>\n\n<font>"
        + g_font + "</font></pageset></setting>";
    {
        QFile file("setting.xml");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(before);
    }
    CPageSet dialog(nullptr);
    // Escape and close act on a visible window, so the dialog is shown and exposed before the
    // edits.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.ui.LE_Left->setText("40");
    dialog.ui.RB_Ora_L->setChecked(true);
    if (how == "cancel")
        dialog.ui.cancelButton->click();
    else if (how == "escape")
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    // Each route must leave the result Rejected and hide the dialog.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(readFile(), before);
}

// OK rewrites every child of <pageset>. The unknown <header> is kept and comes first. The known
// keys follow in alphabetical order (bottom, font, left, orientation, pagesize, right, top), not
// in the order the file gave them.
void TestPageSet::okWritesEverySettingInKeyOrder()
{
    writeSettings("    <header>kept</header>\n" + pageset("8", "1"));
    CPageSet dialog(nullptr);
    // Choosing Legal shows that pagesize is written as that entry's code, 3, while orientation 1
    // from the file is kept.
    dialog.ui.CB_Size->setCurrentIndex(dialog.ui.CB_Size->findText("Legal"));
    dialog.ui.okButton->click();

    const QList<QPair<QString, QString>> expected {{"header", "kept"}, {"bottom", "14"},
        {"font", QString::fromLatin1(g_font)}, {"left", "11"}, {"orientation", "1"}, {"pagesize", "3"}, {"right", "12"},
        {"top", "13"}};
    QCOMPARE(stored(), expected);
}

void TestPageSet::controlCharacterPastedIntoAMargin()
{
    writeSettings(pageset("0", "0"));
    {
        CPageSet dialog(nullptr);
        // U+0001 may not appear in XML 1.0 text, so writing it as it is would leave a file that no
        // longer parses.
        dialog.ui.LE_Left->setText(QString::fromUtf16(u"2\u00015"));
        dialog.ui.okButton->click();
    }
    QDomDocument doc;
    // setContent fails on a document with an illegal character, so this checks that the written
    // file stays well-formed.
    QVERIFY(doc.setContent(readFile()));
    QCOMPARE(storedValue("left"), QStringLiteral("25"));
    // The next dialog reads the file and its OK is written again.
    CPageSet again(nullptr);
    QCOMPARE(again.ui.LE_Left->text(), QStringLiteral("25"));
    again.ui.LE_Top->setText(QStringLiteral("30"));
    again.ui.okButton->click();
    QCOMPARE(storedValue("top"), QStringLiteral("30"));
}

// Each row gives the paper, the orientation, the four margin texts and the margin that the error
// must name. Margins that are not numbers read as 0 and are accepted. Negative margins, values
// past the int range, and margins that meet or cross the page are refused.
void TestPageSet::marginsThatLeaveNoPageAreRefused_data()
{
    QTest::addColumn<QString>("paper");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QStringList>("margins"); // left, right, top, bottom
    QTest::addColumn<QString>("named"); // the field the message names; empty when OK saves

    // A4 portrait at 96 pixels per inch is 792 x 1122; the font is DejaVu Serif 13.
    const QStringList fine {"28", "28", "28", "28"};
    QTest::newRow("installed") << "A4" << false << fine << "";
    QTest::newRow("zero") << "A4" << false << QStringList {"0", "0", "0", "0"} << "";
    // The same texts that marginsAsTyped stores unchanged: none of them reads as a number, so each
    // counts as 0 here.
    QTest::newRow("not a number reads 0") << "A4" << false << QStringList {"12px", "", " 7 ", "10.5"} << "";
    QTest::newRow("bottom -10") << "A4" << false << QStringList {"28", "28", "28", "-10"} << "Bottom";
    QTest::newRow("bottom -100") << "A4" << false << QStringList {"28", "28", "28", "-100"} << "Bottom";
    QTest::newRow("left -30") << "A4" << false << QStringList {"-30", "28", "28", "28"} << "Left";
    QTest::newRow("right -1") << "A4" << false << QStringList {"28", "-1", "28", "28"} << "Right";
    QTest::newRow("top -1") << "A4" << false << QStringList {"28", "28", "-1", "28"} << "Top";
    // Within the int range but far beyond the 1122-pixel page height, so Top is named.
    QTest::newRow("top 2147483600") << "A4" << false << QStringList {"28", "28", "2147483600", "28"} << "Top";
    QTest::newRow("top beyond the integers")
        << "A4" << false << QStringList {"28", "28", "99999999999999999999", "28"} << "Top";
    QTest::newRow("left below minus the integers")
        << "A4" << false << QStringList {"-99999999999999999999", "28", "28", "28"} << "Left";
    // A left margin of 800 alone exceeds the 792-pixel A4 width.
    QTest::newRow("left wider than the page") << "A4" << false << QStringList {"800", "0", "28", "28"} << "Left";
    // 400 + 400 = 800 passes the 792-pixel width. The error names Right, the second margin of the
    // pair.
    QTest::newRow("left and right meet") << "A4" << false << QStringList {"400", "400", "28", "28"} << "Right";
    // 560 + 560 = 1120 leaves only 2 of the 1122 pixels and is still refused, naming Bottom.
    QTest::newRow("top and bottom meet") << "A4" << false << QStringList {"28", "28", "560", "560"} << "Bottom";
    // 1000 + 0 leaves 122 pixels of the A4 portrait height. In landscape the height is 792, so the
    // next row refuses the same top margin.
    QTest::newRow("top 1000 fits A4 portrait") << "A4" << false << QStringList {"28", "28", "1000", "0"} << "";
    QTest::newRow("top 1000 is too much in landscape")
        << "A4" << true << QStringList {"28", "28", "1000", "0"} << "Top";
    QTest::newRow("top 1000 is too much on Executive")
        << "Executive" << false << QStringList {"28", "28", "1000", "0"} << "Top";
}

// Sets the paper and orientation before the margins, then shows the dialog so that the error
// label's visibility is real, and clicks OK. An accepted row must write the typed top margin. A
// refused row must keep the dialog open, leave the file byte for byte, and give an error that
// begins with the margin's name.
void TestPageSet::marginsThatLeaveNoPageAreRefused()
{
    QFETCH(QString, paper);
    QFETCH(bool, landscape);
    QFETCH(QStringList, margins);
    QFETCH(QString, named);
    writeSettings(pageset("0", "0"));
    // The snapshot is taken before the dialog exists, so any write by a refused OK shows up as a
    // difference.
    const QByteArray before = readFile();

    CPageSet dialog(nullptr);
    dialog.ui.CB_Size->setCurrentIndex(dialog.ui.CB_Size->findText(paper));
    (landscape ? dialog.ui.RB_Ora_L : dialog.ui.RB_Ora_P)->setChecked(true);
    QLineEdit *const edits[] = {dialog.ui.LE_Left, dialog.ui.LE_Right, dialog.ui.LE_Top, dialog.ui.LE_Bottom};
    for (int i = 0; i < 4; ++i)
        edits[i]->setText(margins.at(i));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.ui.okButton->click();

    if (named.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.errorText(), QString());
        QCOMPARE(storedValue("top"), margins.at(2));
        return;
    }
    // Refused: the dialog stays, the file is as it was, the message names the field, which has the focus.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.isVisible());
    QCOMPARE(readFile(), before);
    QVERIFY2(dialog.errorText().startsWith(named + " margin:"), qPrintable(dialog.errorText()));
    QLineEdit *field = nullptr;
    // marginError reports, through its out parameter, the edit it blames. That edit's text must be
    // the typed margin of the named field, found by the name's index in left, right, top, bottom
    // order.
    dialog.marginError(&field);
    QCOMPARE(field->text(), margins.at(QStringList({"Left", "Right", "Top", "Bottom"}).indexOf(named)));
    // The error label is looked up by its object name, lError, and must be visible on the shown
    // dialog.
    QVERIFY(dialog.findChild<QLabel *>("lError")->isVisible());
}

// After a refused OK, typing in the bottom field must clear the error without another OK, and the
// next OK must save the mended value.
void TestPageSet::refusedMarginsAreSavedOnceMended()
{
    writeSettings(pageset("0", "0"));
    CPageSet dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.ui.LE_Bottom->setText("-10");
    dialog.ui.okButton->click();
    QVERIFY(dialog.isVisible());
    QCOMPARE(storedValue("bottom"), QStringLiteral("14"));

    // keyClicks types at the cursor, which setText left at the end, so "-10" becomes "-100" and is
    // still negative. The text is then selected and replaced by typing 10, so the edit's change
    // signals fire as they would for a user.
    QTest::keyClicks(dialog.ui.LE_Bottom, "0");
    dialog.ui.LE_Bottom->selectAll();
    QTest::keyClicks(dialog.ui.LE_Bottom, "10");
    // The error is gone as soon as the field holds 10, before OK is clicked again.
    QCOMPARE(dialog.errorText(), QString());
    dialog.ui.okButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(storedValue("bottom"), QStringLiteral("10"));
}

BRAMIX_ADMIN_TEST_MAIN(TestPageSet)
#include "tst_pageset.moc"
