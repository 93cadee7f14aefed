/*
 * Tests of the admin console's progress frames, change-log and update-log views, their readers,
 * and the folder editor. Each test starts from an emptied store holding the shipped list, template
 * and update log, then writes the clients, change files or logs it needs. Helpers turn models,
 * trees and lists into lines of text, so a test compares whole tables at once. Most log tests take
 * the document readers (CPcConfig::getChangeLog, CUpdateLog::getRecords) as the reference and
 * check the streaming readers and models against them. Tests of loading open a log through the qtm
 * window's slot by name, then wait for the model's "loading" property to turn false. Language
 * tests install a translator that marks every text with its context.
 */
#include "cadmintestrun.h"
#include "cchangelogmodel.h"
#include "cchangelogreader.h"
#include "clogtable.h"
#include "clogtimeitem.h"
#include "cpcconfig.h"
#include "cset.h"
#include "cstoretestrun.h"
#include "ctestdialogs.h"
#include "cupdatelog.h"
#include "cupdatelogmodel.h"
#include "cxmlscanner.h"
#include "cxmlsyntax.h"
#include "frame.h"
#include "listeditdlg.h"
#include "qtm.h"
#include "updateprocessframe.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTranslator>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Marks every text it translates with its context, so a test sees which texts were set again.
class CMarkTranslator : public QTranslator
{
public:
    // Gives "[context]source" for every text and ignores the disambiguation and the count; a form
    // of context "Frame" setting "Cancel" therefore shows "[Frame]Cancel", which tells a test that
    // the text was set again after the language changed.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        return QStringLiteral("[%1]%2").arg(QLatin1String(context), QString::fromUtf8(source));
    }
    // It loads no file, so the base class would report it as empty, while this translator has an
    // answer for every text.
    bool isEmpty() const override { return false; }
};

// Installs the marking translator for the life of the object; each install and removal sends the
// language-change event to every widget.
struct CMarkedLanguage
{
    // The application holds this translator by address, so it must stay in place for as long as it
    // is installed; the tests only hold the struct as a local for one block.
    CMarkTranslator translator;
    CMarkedLanguage()
    {
        QCoreApplication::installTranslator(&translator);
        // Any change events still queued are delivered here, so each widget has retranslated
        // before the test reads its texts.
        QCoreApplication::processEvents();
    }
    ~CMarkedLanguage()
    {
        QCoreApplication::removeTranslator(&translator);
        // Removal comes before the translator dies, since the application holds its address;
        // delivering the events sets the plain texts back, which several tests check after the
        // block.
        QCoreApplication::processEvents();
    }
};

// Two interchangeable progress frames seen through their widgets.
struct CFrameProbe
{
    // Owns the frame; the label, button and bar are its children, found by object name, and each
    // is null when the form has no child of that name.
    std::unique_ptr<QFrame> frame;
    QLabel *label = nullptr;
    QPushButton *button = nullptr;
    QProgressBar *bar = nullptr;
    // Bound to the concrete frame's own members, so one test drives both kinds of frame through
    // the same calls.
    std::function<void()> start, finish;
    std::function<void(const QString &)> setText;
    std::function<void(bool)> setDone;
};

// Any kind other than "Frame" gives an UpdateProcessFrame; the two types name their label and bar
// differently but both name the button "m_ctrOK".
CFrameProbe probe(const QString &kind)
{
    CFrameProbe p;
    if (kind == QLatin1String("Frame")) {
        auto *f = new Frame(nullptr);
        p.frame.reset(f);
        p.label = f->findChild<QLabel *>("m_ctrShowText");
        p.bar = f->findChild<QProgressBar *>("m_ctrScanProgress");
        // The lambdas keep the raw pointer, which stays valid only while p.frame owns the frame,
        // that is, for the life of the returned probe.
        p.start = [f] { f->start(); };
        p.finish = [f] { f->finish(); };
        p.setText = [f](const QString &t) { f->setText(t); };
        p.setDone = [f](bool d) { f->setDone(d); };
    } else {
        auto *f = new UpdateProcessFrame(nullptr);
        p.frame.reset(f);
        p.label = f->findChild<QLabel *>("m_ctrText");
        p.bar = f->findChild<QProgressBar *>("m_ctrUpdatePg");
        p.start = [f] { f->start(); };
        p.finish = [f] { f->finish(); };
        p.setText = [f](const QString &t) { f->setText(t); };
        p.setDone = [f](bool d) { f->setDone(d); };
    }
    // Looked up after the branch, since both kinds share the name.
    p.button = p.frame->findChild<QPushButton *>("m_ctrOK");
    return p;
}

// The %1 takes the client's uuid when addClient builds the client's inventory file.
const char kTemplateAnswer[] = "UUID:%1|host(127.0.0.1)|2.1.20090713-1";

// A client in list.xml with an inventory file made from the template.
void addClient(const QString &uuid, const QString &name, const QString &ip, const QString &os = "1")
{
    // The client is added to list.xml first; its inventory file is then made from the template
    // answer with its own uuid, so A's file starts "UUID:{aaaaaaaa-...}".
    CSet set;
    set.openList();
    set.addPC(uuid, name, ip, "2.1.20090713", os);
    CPcConfig cfg(uuid);
    cfg.open();
    cfg.createFromTemplate(QString::fromLatin1(kTemplateAnswer).arg(uuid));
}

// One change notice per item, so the records get appended in the order given.
void change(const QString &uuid, const QString &cls, const QString &type, const QString &row)
{
    CPcConfig cfg(uuid);
    cfg.open();
    // The notice reads uuid^class$type$row, e.g. A's uuid followed by "^CPU$add$Name=c1\n"; each
    // call opens the file afresh, so two calls give two records in call order.
    cfg.applyChange(uuid + '^' + cls + '$' + type + '$' + row);
}

// Rows are read top to bottom in the model's present order, so after a sort the texts come sorted.
QStringList column(const QAbstractItemModel *model, int col)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out.append(model->index(r, col).data().toString());
    return out;
}

QStringList headers(const QAbstractItemModel *model)
{
    QStringList out;
    for (int c = 0; c < model->columnCount(); ++c)
        out.append(model->headerData(c, Qt::Horizontal).toString());
    return out;
}

QStringList texts(const QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *top = tree->topLevelItem(i);
        QString line = top->text(0) + ":";
        for (int c = 0; c < top->childCount(); ++c)
            line += (c ? "," : "") + top->child(c)->text(0);
        out.append(line);
    }
    return out;
}

QStringList texts(const QListWidget *list)
{
    return CAdminTestRun::rowTexts(list);
}

// The folder editor keeps its tag in column 0 under role 32: "FOLDER=" and the folder's value, or
// "UUID=" and the client's uuid.
QString tagOf(const QTreeWidgetItem *item)
{
    return item->data(0, 32).toString();
}

// The first pc element whose UUID attribute matches; when none does a null element comes back,
// whose attribute() gives an empty string, so a test can compare it with "" without a check.
QDomElement pcOf(const QDomDocument &doc, const QString &uuid)
{
    const QDomNodeList all = doc.elementsByTagName("pc");
    for (int i = 0; i < all.count(); ++i)
        if (all.item(i).toElement().attribute("UUID") == uuid)
            return all.item(i).toElement();
    return QDomElement();
}

QDomDocument listDoc()
{
    QDomDocument doc;
    CStoreTestRun::parses("list.xml", &doc);
    return doc;
}

// Three fixed client uuids shared by the tests; each test's init empties the store, so a client
// exists only once a test adds it.
const QString A = "{aaaaaaaa-0000-0000-0000-000000000001}";
const QString B = "{bbbbbbbb-0000-0000-0000-000000000002}";
const QString C = "{cccccccc-0000-0000-0000-000000000003}";

// A client file holding only change records: per class, records of time, type and digest (the row
// each record carries is its digest too).
QByteArray changeFile(const QList<QPair<QString, QList<QStringList>>> &classes)
{
    // Each class gets a current content and a changelog; a record's row text is "Name=" and its
    // digest. {"CPU", {{"t", "add", "d"}}} gives, inside <config>, <CPU><content
    // digest="now">Name=now\n</content><changelog><record time="t" type="add"
    // digest="d">Name=d\n</record></changelog></CPU>.
    QString xml = "<config>";
    for (const auto &cls : classes) {
        xml += "<" + cls.first + "><content digest=\"now\">Name=now\n</content><changelog>";
        for (const QStringList &r : cls.second) {
            // Values are escaped for attributes, so a digest of "<x>" is written as &lt;x&gt; and
            // read back as "<x>".
            xml += QString("<record time=\"%1\" type=\"%2\" digest=\"%3\">Name=%3\n</record>")
                       .arg(r.at(0).toHtmlEscaped(), r.at(1).toHtmlEscaped(), r.at(2).toHtmlEscaped());
        }
        xml += "</changelog></" + cls.first + ">";
    }
    return (xml + "</config>").toUtf8();
}

// The change log of the clients as the store's document reader gives it, in the view's order.
QStringList changeRowsOf(const QStringList &uuids, const QStringList &hosts)
{
    // Reads each client's file with the document reader, in the order of uuids; hosts holds each
    // client's host text at the same index.
    QStringList rows;
    for (int c = 0; c < uuids.size(); ++c) {
        QMap<QString, QStringList> log;
        CPcConfig cfg(uuids.at(c));
        cfg.openReadOnly();
        cfg.getChangeLog(log);
        // A QMap iterates in ascending key order; walking back from its end, stepping before each
        // use since the end is past the last class, gives descending class names, CPU before BIOS.
        for (auto cls = log.constEnd(); cls != log.constBegin();) {
            --cls;
            // Records from last to first, that is newest first; each entry splits on '^' into
            // time, type and content, and the row joins host, time, class, type and content with
            // '|'.
            for (auto r = cls.value().crbegin(); r != cls.value().crend(); ++r) {
                const QStringList parts = r->split('^');
                rows.append(QStringList({hosts.at(c), parts.at(0), cls.key(), parts.at(1), parts.at(2)}).join('|'));
            }
        }
    }
    return rows;
}

// Clients whose files hold records of a few classes, many of them with equal cells.
void addLongHistories(int clients, int perClass, QStringList &uuids, QStringList &hosts)
{
    // Four classes for every client, each given perClass records.
    const QStringList classes {"CPU", "Software", "Printer", "BIOS"};
    for (int c = 0; c < clients; ++c) {
        // The uuid's first group is c + 1 in eight hexadecimal digits: client 0 gets
        // {00000001-0000-0000-0000-000000000000}, client 10
        // {0000000b-0000-0000-0000-000000000000}.
        const QString uuid = QString("{%1-0000-0000-0000-000000000000}").arg(c + 1, 8, 16, QChar('0'));
        // Few hosts, some of them equal: ties in the host column.
        const QString name = QString("pc%1").arg(c % 3);
        addClient(uuid, name, "127.0.0.1");
        uuids.append(uuid);
        hosts.append(name + "(127.0.0.1)");
        QList<QPair<QString, QList<QStringList>>> file;
        for (int k = 0; k < classes.size(); ++k) {
            QList<QStringList> records;
            for (int i = 0; i < perClass; ++i) {
                // (i + c) % 40 hours after midnight on 1 January 2025 gives at most 40 distinct
                // times in a class, so times tie often; i = 3 with c = 1 gives 04:00 that day.
                const QDateTime t = QDateTime(QDate(2025, 1, 1), QTime(0, 0)).addSecs(qint64((i + c) % 40) * 3600);
                // The type is "remove" when (i + k) % 3 is 0 and "add" otherwise; the row, (i * 7
                // + c) % 50, takes at most 50 values, so contents tie too.
                records.append({t.toString("MMMM dd yyyy hh:mm:ss"), (i + k) % 3 ? "add" : "remove",
                    QString("row %1").arg((i * 7 + c) % 50)});
            }
            file.append({classes.at(k), records});
        }
        // A failed write fails the test; QVERIFY returns from this helper only, and the caller
        // goes on.
        QVERIFY(CStoreTestRun::write(uuid + ".xml", changeFile(file)));
    }
}

// An updateLog.xml of records records, many of them with equal cells, some times naming no time.
void writeLongUpdateLog(int records)
{
    // Forty times an hour apart from midnight on 1 January 2025, written in the logs' own format.
    QList<QByteArray> times;
    for (int h = 0; h < 40; ++h)
        times.append(
            QDateTime(QDate(2025, 1, 1), QTime(0, 0)).addSecs(h * 3600).toString("MMMM dd yyyy hh:mm:ss").toUtf8());
    QByteArray xml = "<log>";
    for (int i = 0; i < records; ++i) {
        // Record i: host pc0..pc6 from i % 7, type "auto" unless i % 3 is 0, old version 2.0..2.4
        // from i % 5 and one file f0..f3 from i % 4; the time is "soon" when i % 11 is 0 (i = 0,
        // 11, 22, ...), else the (i % 40)th time, so i = 12 gets 12:00.
        xml += "<record><ip>pc" + QByteArray::number(i % 7) + "</ip><type>" + (i % 3 ? "auto" : "force")
            + "</type><oldVersion>2." + QByteArray::number(i % 5) + "</oldVersion><newVersion>2.9</newVersion><time>"
            + (i % 11 ? times.at(i % 40) : QByteArray("soon")) + "</time><files><file>f" + QByteArray::number(i % 4)
            + "</file></files></record>\n";
    }
    QVERIFY(CStoreTestRun::write("updateLog.xml", xml + "</log>"));
}

// What the store's scanner meets in raw given piece bytes at a time, the last line how it ended.
QStringList scannerEvents(const QByteArray &raw, qsizetype piece)
{
    // Turns the scanner's callbacks into lines: "<depth name attributes" for a start tag, "/depth"
    // for an end tag, "Tdepth text" for text and "Cdepth text" for CDATA.
    struct Recorder : CXmlScanner::Handler
    {
        QStringList events;
        QStringList attributes; // of the start tag met last: it may be met again when cut
        // Clears the attributes the previous tag left and answers true, so this tag's attributes
        // arrive through attribute() before startElement.
        bool wantsAttributes(int, QByteArrayView) override
        {
            attributes.clear();
            return true;
        }
        void attribute(QByteArrayView name, QByteArrayView value) override
        {
            attributes.append(QString::fromUtf8(name) + "=" + QString::fromUtf8(value));
        }
        bool startElement(int depth, QByteArrayView name) override
        {
            // Written once the tag is done, with the attributes gathered since wantsAttributes;
            // answering true lets the scan go on.
            events.append(QString("<%1 %2 %3").arg(depth).arg(QString::fromUtf8(name), attributes.join(' ')));
            return true;
        }
        bool endElement(int depth) override
        {
            events.append(QString("/%1").arg(depth));
            return true;
        }
        bool text(int depth, QByteArrayView value, bool cdata) override
        {
            // Runs of text may be cut differently; what an element holds is joined below.
            const QString t = QString("%1%2 %3").arg(cdata ? "C" : "T").arg(depth).arg(QString::fromUtf8(value));
            // Joins a text run onto a text line of the same depth just before it, so "T3 ab"
            // followed by "c" at depth 3 becomes "T3 abc" however the bytes were cut; CDATA always
            // gets a line of its own.
            if (!cdata && !events.isEmpty() && events.last().startsWith(QString("T%1 ").arg(depth)))
                events.last() += t.mid(t.indexOf(' ') + 1);
            else
                events.append(t);
            return true;
        }
    } recorder;
    // Text is asked for, so the lines compared include what elements hold.
    recorder.wantText = true;
    // Keeps the scanner's place between calls, so a tag cut between two pieces is finished in the
    // next call.
    CXmlScanner::Piecewise state;
    QByteArray buffer;
    // fed counts the bytes taken from raw; buffer holds those the scanner has not yet used.
    qsizetype fed = 0;
    CXmlScanner::Result result = CXmlScanner::More;
    // Each round adds up to piece bytes, tells the scanner the input is final once all of raw is
    // fed, and drops the bytes it reports used; unused bytes wait for more. With 10 bytes and a
    // piece of 3, the rounds feed 3, 3, 3 and 1, the last one final.
    while (result == CXmlScanner::More) {
        const qsizetype n = std::min(piece, raw.size() - fed);
        buffer += raw.mid(fed, n);
        fed += n;
        qsizetype used = 0;
        result = CXmlScanner::scan(buffer, fed == raw.size(), state, recorder, &used);
        buffer.remove(0, used);
    }
    // A refused file: what was met before no longer counts.
    return result == CXmlScanner::Whole ? recorder.events + QStringList("whole") : QStringList("refused");
}

// The first visible log window among the top-level widgets, or null when none is shown.
CLogTable *shownLogTable()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *t = qobject_cast<CLogTable *>(w); t && t->isVisible())
            return t;
    }
    return nullptr;
}

// Every row of the model, its cells joined by '|'.
QStringList rowsOf(const QAbstractItemModel *model)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells.append(model->index(r, c).data().toString());
        out.append(cells.join('|'));
    }
    return out;
}

// The folder editor's list: folder "Lab" holding alpha (A), and beta (B) in no folder.
void writeLabList()
{
    // The folder is joined by its value "{lab}", not its name; B is left without a folder
    // attribute.
    CSet set;
    set.openList();
    set.addFolder("Lab", "{lab}");
    set.addPC(A, "alpha", "127.0.0.1", "2.1", "1");
    set.addPC(B, "beta", "127.0.0.2", "2.2", "2");
    set.setPCFolder(A, "{lab}");
}

} // namespace

class TestAdminFrames : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Every test starts from an emptied store holding only the shipped list, template and
        // update log, so no test sees what an earlier one wrote.
        CStoreTestRun::clear();
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        QVERIFY(CStoreTestRun::installShipped("configtempl.xml"));
        QVERIFY(CStoreTestRun::installShipped("updateLog.xml"));
    }

    // Progress frames.

    void frameForm_data()
    {
        // label is the text before start, busy the text after it, title the window title, bar the
        // progress bar's fixed geometry.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("busy");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QRect>("bar");
        QTest::newRow("scan") << "Frame"
                              << "Scaning network ......"
                              << "Scaning network ......"
                              << "" << QRect(77, 20, 221, 23);
        QTest::newRow("update") << "UpdateProcessFrame"
                                << "     updating"
                                << "     updating......"
                                << "Frame" << QRect(87, 20, 191, 23);
    }

    void frameForm()
    {
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QFETCH(QString, busy);
        QFETCH(QString, title);
        QFETCH(QRect, bar);
        // The probe owns the frame, which is freed when the test ends.
        CFrameProbe p = probe(kind);
        // A child missing under its name fails here, before any of them is used below.
        QVERIFY(p.label && p.button && p.bar);
        QCOMPARE(p.frame->objectName(), kind);
        QCOMPARE(p.frame->size(), QSize(362, 132));
        QCOMPARE(p.frame->windowModality(), Qt::ApplicationModal);
        QVERIFY(!p.frame->parentWidget());
        QCOMPARE(p.frame->windowTitle(), title);
        QCOMPARE(p.label->text(), label);
        QCOMPARE(p.button->text(), QString("Cancel"));
        QCOMPARE(p.bar->geometry(), bar);
        // A range of 0 to 0 makes QProgressBar show its busy indicator.
        QCOMPARE(p.bar->maximum(), 0);

        // Busy: the moving bar and the busy text.
        p.finish();
        // Started after a finish, so the busy state is seen coming back from a finished frame.
        p.start();
        QCOMPARE(p.label->text(), busy);
        QCOMPARE(p.bar->minimum(), 0);
        QCOMPARE(p.bar->maximum(), 0);
        // Clearing done while busy keeps "Cancel" on the button.
        p.setDone(false);
        QCOMPARE(p.button->text(), QString("Cancel"));
        p.setText("12 of 256");
        QCOMPARE(p.label->text(), QString("12 of 256"));

        // Done: "OK" and a full bar; and back.
        p.setDone(true);
        // Done, then finished: the button shows "OK" and the bar gets a range of 10, filled to the
        // top.
        p.finish();
        QCOMPARE(p.button->text(), QString("OK"));
        QCOMPARE(p.bar->maximum(), 10);
        QCOMPARE(p.bar->value(), 10);
        // Clearing done again brings "Cancel" back even after the finish.
        p.setDone(false);
        QCOMPARE(p.button->text(), QString("Cancel"));

        // The button hides the frame in any state; the frame stays usable.
        p.frame->setWindowFlags(Qt::FramelessWindowHint);
        // The frame is shown as a window of its own; the wait makes sure it is exposed before the
        // button is clicked.
        p.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.frame.get()));
        QVERIFY(p.frame->isWindow());
        p.button->click();
        QVERIFY(!p.frame->isVisible());
        // The hidden frame still takes a new text.
        p.setText("later");
        QCOMPARE(p.label->text(), QString("later"));
    }

    void frameRetranslates_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        QTest::newRow("scan") << "Frame"
                              << "[Frame]Scaning network ......"
                              << "";
        QTest::newRow("update") << "UpdateProcessFrame"
                                << "[UpdateProcessFrame]     updating"
                                << "[UpdateProcessFrame]Frame";
    }

    void frameRetranslates()
    {
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QFETCH(QString, title);
        // Finished with done set and a text of its own, so the language change has to replace both
        // that text and the button's "OK" with the form's texts.
        CFrameProbe p = probe(kind);
        p.start();
        p.setDone(true);
        p.finish();
        p.setText("done: 3 found");
        {
            CMarkedLanguage marked;
            // After the work is done a language change shows the form's texts again, in the new
            // language; the bar stays full.
            QCOMPARE(p.label->text(), label);
            // The button shows the form's "Cancel", not the "OK" that setDone gave it before the
            // change.
            QCOMPARE(p.button->text(), QString("[%1]Cancel").arg(kind));
            QCOMPARE(p.frame->windowTitle(), title);
            QCOMPARE(p.bar->value(), 10);
        }
        // With the translator removed the form's text comes back untranslated, and the button
        // stays on "Cancel".
        QCOMPARE(p.button->text(), QString("Cancel"));
    }

    // Log views.

    void updateLogRows()
    {
        {
            // Three records written through CUpdateLog and saved before the window is made, so the
            // model reads them from the file.
            CUpdateLog log;
            QCOMPARE(log.init(), 1);
            log.addRecord("a(127.0.0.1)", "", "2.2", {"C:\\u\\client.exe", "C:\\u\\readme.txt"}, "force");
            log.addRecord("b(127.0.0.2)", "2.1.20090713", "2.2", {"/srv/u/client"}, "auto");
            log.addRecord("c(127.0.0.3)", "", "2.3", {}, "force");
            QCOMPARE(log.save(), 0);
        }
        // The window is only constructed; the model is made from the saved file without showing
        // anything.
        qtm window(nullptr, Qt::WindowFlags());
        std::unique_ptr<CUpdateLogModel> model(window.createUpdateLogModel());
        // The model has no QObject parent, so the unique_ptr alone frees it.
        QVERIFY(!model->QObject::parent());
        QCOMPARE(headers(model.get()), QStringList({"host", "type", "time", "oldVersion", "newVersion", "files"}));
        // The last record added stands first: c, then b, then a.
        QCOMPARE(column(model.get(), 0), QStringList({"c(127.0.0.3)", "b(127.0.0.2)", "a(127.0.0.1)"}));
        QCOMPARE(column(model.get(), 1), QStringList({"force", "auto", "force"}));
        QCOMPARE(column(model.get(), 3), QStringList({"", "2.1.20090713", ""}));
        QCOMPARE(column(model.get(), 4), QStringList({"2.3", "2.2", "2.2"}));
        // Each file path is put after a line break: no files give "", one gives "\n/srv/u/client",
        // two give both paths, each after its own break.
        QCOMPARE(
            column(model.get(), 5), QStringList({"", "\n/srv/u/client", "\nC:\\u\\client.exe\nC:\\u\\readme.txt"}));
        // A time is stored though addRecord was given none.
        QVERIFY(!column(model.get(), 2).at(0).isEmpty());
    }

    void updateLogHeaderOnly_data()
    {
        // missing leaves no file at all; other root puts a record under uplist instead of log;
        // broken stops inside a record.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("other root") << QByteArray("<uplist><record><ip>x</ip></record></uplist>");
        QTest::newRow("broken") << QByteArray("<log><record>");
    }

    void updateLogHeaderOnly()
    {
        QFETCH(QByteArray, content);
        // The shipped file is removed first, so a row with empty content tests a missing file.
        QFile::remove(CStoreTestRun::path("updateLog.xml"));
        if (!content.isEmpty())
            QVERIFY(CStoreTestRun::write("updateLog.xml", content));
        qtm window(nullptr, Qt::WindowFlags());
        std::unique_ptr<CUpdateLogModel> model(window.createUpdateLogModel());
        // No rows, yet the model keeps its six columns for the header.
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->columnCount(), 6);
    }

    void changeLogRows()
    {
        // C is listed but its file is removed below: a client without a file, which must neither
        // add rows nor get a file made.
        addClient(A, "alpha", "127.0.0.1");
        addClient(B, "beta", "127.0.0.2");
        addClient(C, "nofile", "127.0.0.3");
        QFile::remove(CStoreTestRun::path(C + ".xml"));
        change(A, "CPU", "add", "Name=c1\n");
        change(A, "BIOS", "add", "Name=b1\n");
        change(A, "CPU", "remove", "Name=c2\n");
        change(A, "BIOS", "add", "Name=b2\n");
        // A size of 250056737280 bytes, about 250.06 × 10^9, shows in the content column as "d1
        // 250 GB", after the caption.
        change(B, "DiskDrive", "add", "Caption=d1\nSize=250056737280\n");
        change(B, "BaseBoard", "add", "Manufacturer=m1\n");

        qtm window(nullptr, Qt::WindowFlags());
        std::unique_ptr<CChangeLogModel> model(window.createChangeLogModel());
        QCOMPARE(headers(model.get()), QStringList({"host", "time", "device", "type", "change content"}));
        // Clients in list.xml order, classes in descending order of their names, newest first.
        QCOMPARE(column(model.get(), 4), QStringList({"c2", "c1", "b2", "b1", "d1 250 GB", "m1"}));
        QCOMPARE(column(model.get(), 2), QStringList({"CPU", "CPU", "BIOS", "BIOS", "DiskDrive", "BaseBoard"}));
        QCOMPARE(column(model.get(), 3), QStringList({"remove", "add", "add", "add", "add", "add"}));
        QCOMPARE(column(model.get(), 0),
            QStringList({"alpha(127.0.0.1)", "alpha(127.0.0.1)", "alpha(127.0.0.1)", "alpha(127.0.0.1)",
                "beta(127.0.0.2)", "beta(127.0.0.2)"}));
        // The time the change was recorded parses in the logs' format "MMMM dd yyyy hh:mm:ss".
        QVERIFY(QDateTime::fromString(model->index(0, 1).data().toString(), "MMMM dd yyyy hh:mm:ss").isValid());
        // The client without a file adds nothing and gets none.
        QVERIFY(!QFile::exists(CStoreTestRun::path(C + ".xml")));
    }

    void changeLogHeaderOnly_data()
    {
        // Each list gives no clients: none at all, a root of log instead of pclist, or an
        // unterminated root.
        QTest::addColumn<QByteArray>("list");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("other root") << QByteArray("<log><pc UUID=\"{aaaaaaaa-0000-0000-0000-000000000001}\"/></log>");
        QTest::newRow("broken") << QByteArray("<pclist><pc UUID=\"{aaaaaaaa-0000-0000-0000-000000000001}\">");
    }

    void changeLogHeaderOnly()
    {
        QFETCH(QByteArray, list);
        // A has a file with a record, yet with no usable list nothing of it shows.
        addClient(A, "alpha", "127.0.0.1");
        change(A, "CPU", "add", "Name=c1\n");
        QFile::remove(CStoreTestRun::path("list.xml"));
        if (!list.isEmpty())
            QVERIFY(CStoreTestRun::write("list.xml", list));
        qtm window(nullptr, Qt::WindowFlags());
        std::unique_ptr<CChangeLogModel> model(window.createChangeLogModel());
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->columnCount(), 5);
    }

    void changeLogNamesAsStored()
    {
        // A host name in non-Latin letters must come through unaltered, with its address in
        // brackets.
        addClient(A, QString::fromUtf8("财务-経理"), "127.0.0.1");
        change(A, "CPU", "add", "Name=c1\n");
        qtm window(nullptr, Qt::WindowFlags());
        std::unique_ptr<CChangeLogModel> model(window.createChangeLogModel());
        QCOMPARE(column(model.get(), 0), QStringList({QString::fromUtf8("财务-経理(127.0.0.1)")}));
    }

    // The streaming reader gives what the document reader gives, also on unusual files.
    void changeLogReaderMatchesDocument_data()
    {
        QTest::addColumn<QByteArray>("file");
        // rec1 carries an extra notice attribute; rec2 is a remove; both hold the row text "r".
        const QByteArray rec1 = "<record time=\"t1\" type=\"add\" digest=\"d1\" notice=\"no\">r</record>";
        const QByteArray rec2 = "<record time=\"t2\" type=\"remove\" digest=\"d2\">r</record>";
        QTest::newRow("plain") << "<config><CPU><content digest=\"x\">r</content><changelog>" + rec1 + rec2
                + "</changelog></CPU><BIOS/></config>";
        QTest::newRow("second changelog ignored")
            << "<config><CPU><changelog>" + rec1 + "</changelog><changelog>" + rec2 + "</changelog></CPU></config>";
        QTest::newRow("from the first record on") << "<config><CPU><changelog><note time=\"n\"/>" + rec1
                + "<other time=\"o\"/>" + rec2 + "</changelog></CPU></config>";
        // Records one level deeper than a changelog, and a record nested inside a record, test
        // which depth each reader takes records from.
        QTest::newRow("nested elements") << "<config><CPU><x><changelog>" + rec1 + "</changelog></x><changelog>" + rec2
                + "<record><record time=\"deep\"/></record></changelog></CPU></config>";
        QTest::newRow("class twice") << "<config><CPU><changelog>" + rec1 + "</changelog></CPU><CPU><changelog>" + rec2
                + "</changelog></CPU></config>";
        // The root is never closed.
        QTest::newRow("broken") << "<config><CPU><changelog>" + rec1 + "</changelog></CPU>";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("declared utf-8") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><CPU><changelog>"
                + QByteArray("<record time=\"t\" type=\"add\" digest=\"\xe8\xb4\xa2\xe5\x8a\xa1\"/>")
                + "</changelog></CPU></config>";
        // A Latin-1 byte inside an attribute of a file that declares Latin-1.
        QTest::newRow("declared latin-1") << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<config><CPU><changelog>"
                + QByteArray("<record time=\"t\" type=\"add\" digest=\"caf\xe9\"/>") + "</changelog></CPU></config>";
        QTest::newRow("undeclared prefix")
            << "<config><CPU><changelog><x:record time=\"t\"/>" + rec1 + "</changelog></CPU></config>";
        QTest::newRow("declared prefix") << "<config xmlns:x=\"urn:x\"><CPU><changelog><x:record time=\"t\"/>" + rec1
                + "</changelog></CPU></config>";
        // A second root, and then text after the one root: both make the file ill-formed past its
        // first records.
        QTest::newRow("two roots") << "<config><CPU><changelog>" + rec1 + "</changelog></CPU></config><config/>";
        QTest::newRow("text beside the root") << "<config><CPU><changelog>" + rec1 + "</changelog></CPU></config>x";
        QTest::newRow("blanks in values") << QByteArray("<config><CPU><changelog><record time=\"a\tb\r\nc\" "
                                                        "type=\"add\" digest=\" d \"/></changelog></CPU></config>");
        // Markup inside a comment or CDATA must not open a changelog.
        QTest::newRow("comments and cdata") << "<config><!-- <changelog> --><CPU><![CDATA[<changelog>]]><changelog>"
                + rec1 + "<!-- x --></changelog></CPU></config>";
        QTest::newRow("escaped") << QByteArray("<config><CPU><changelog><record time=\"a&amp;b\" type=\"add\" "
                                               "digest=\"&lt;x&gt;\"/></changelog></CPU></config>");
        // U+FEFF starting a value is a character of it, not a byte order mark.
        QTest::newRow("U+FEFF starting values")
            << QByteArray("<config><CPU><changelog><record time=\"\xef\xbb\xbft\" type=\"add\" "
                          "digest=\"\xef\xbb\xbf\xef\xbb\xbf"
                          "d\"/></changelog></CPU></config>");
    }

    void changeLogReaderMatchesDocument()
    {
        QFETCH(QByteArray, file);
        // Each row is written as A's file; the document reader's map is the reference for every
        // reader below.
        QVERIFY(CStoreTestRun::write(A + ".xml", file));
        QMap<QString, QStringList> expected;
        {
            CPcConfig cfg(A);
            cfg.openReadOnly();
            cfg.getChangeLog(expected);
        }
        QMap<QString, QStringList> streamed;
        // The streaming reader must give the same map, classes without records included.
        CChangeLogReader::read(A, streamed);
        QCOMPARE(streamed, expected);
        // Read whole and read as a stream, the same entries (a class without records gives none).
        QMap<QString, QStringList> withRecords = expected;
        withRecords.removeIf([](const auto &entry) { return entry.value().isEmpty(); });
        // Two limits, WholeFileLimit and 0; per the comment above, the file is read whole and read
        // as a stream, and both must give the same entries.
        for (const qint64 limit : {CChangeLogReader::WholeFileLimit, qint64(0)}) {
            QMap<QString, QStringList> pieces;
            CChangeLogReader::stream(
                A,
                [&](const QString &cls, QByteArrayView entry) {
                    // An entry holds time, type and digest separated by NUL bytes; each is decoded
                    // by CXmlSyntax::text and joined with '^' like the document reader's entries.
                    const QList<QByteArray> parts = entry.toByteArray().split('\0');
                    pieces[cls].append(CXmlSyntax::text(parts.at(0).constData()) + '^'
                        + CXmlSyntax::text(parts.at(1).constData()) + '^' + CXmlSyntax::text(parts.at(2).constData()));
                    return true;
                },
                [&](const QString &cls) {
                    // Taking back: an empty class name drops everything gathered so far, any other
                    // name that class's entries, as when a class is met again or the file turns
                    // out broken.
                    if (cls.isEmpty())
                        pieces.clear();
                    else
                        pieces.remove(cls);
                    return true;
                },
                [] { return false; }, limit);
            QCOMPARE(pieces, withRecords);
        }
        // The scanner fed in pieces cut anywhere meets what it meets in the whole file.
        const QStringList whole = scannerEvents(file, file.size());
        // Pieces of 1, 2, 3, 5 and 64 bytes cut the file inside tags, attribute values, references
        // and multi-byte characters.
        for (const qsizetype piece : {1, 2, 3, 5, 64})
            QCOMPARE(scannerEvents(file, piece), whole);
        typedef QMap<QString, QStringList> Log;
        // One map per uuid in the order given, A twice; B has no file, so its map is empty, and
        // reading makes no file for it.
        const QList<Log> many = CChangeLogReader::readAll({A, B, A});
        QCOMPARE(many, QList<Log>({expected, Log(), expected}));
        QVERIFY(!QFile::exists(CStoreTestRun::path(B + ".xml")));
    }

    // The time columns sort by the time a record holds, not by the month's name.
    void logTimeColumnsSortByTime_data()
    {
        QTest::addColumn<bool>("changeLog");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::newRow("change log, ascending") << true << Qt::AscendingOrder;
        QTest::newRow("change log, descending") << true << Qt::DescendingOrder;
        QTest::newRow("update log, ascending") << false << Qt::AscendingOrder;
        QTest::newRow("update log, descending") << false << Qt::DescendingOrder;
    }

    void logTimeColumnsSortByTime()
    {
        QFETCH(bool, changeLog);
        QFETCH(Qt::SortOrder, order);
        // Stored out of order; sorted by their texts, December would come first and November after
        // the Januaries.
        const QStringList stored {"January 15 2027 08:00:00", "February 02 2027 00:00:01", "January 05 2028 00:00:00",
            "November 30 2026 23:59:59", "January 10 2027 09:00:00", "December 01 2026 12:00:00"};
        // The same times in time order, reversed for a descending sort.
        QStringList inTime {"November 30 2026 23:59:59", "December 01 2026 12:00:00", "January 10 2027 09:00:00",
            "January 15 2027 08:00:00", "February 02 2027 00:00:01", "January 05 2028 00:00:00"};
        if (order == Qt::DescendingOrder)
            std::reverse(inTime.begin(), inTime.end());
        addClient(A, "alpha", "127.0.0.1");
        QList<QStringList> records;
        QByteArray updates = "<log>";
        for (const QString &time : stored) {
            records.append({time, "add", "d"});
            updates += "<record><ip>a(127.0.0.1)</ip><type>force</type><oldVersion/><newVersion>2.2</newVersion><time>"
                + time.toUtf8() + "</time><files/></record>";
        }
        // A gets the six times as CPU records; the update log gets six records with the same
        // times.
        QVERIFY(CStoreTestRun::write(A + ".xml", changeFile({{"CPU", records}})));
        QVERIFY(CStoreTestRun::write("updateLog.xml", updates + "</log>"));
        qtm window(nullptr, Qt::WindowFlags());
        CLogTable table(nullptr);
        // The time is column 1 of the change log and column 2 of the update log.
        const int time = changeLog ? 1 : 2;
        if (changeLog)
            table.setModel(window.createChangeLogModel());
        else
            table.setModel(window.createUpdateLogModel());
        auto *view = table.findChild<QTableView *>("tvLog");
        // Sorted through the view, as a click on the header sorts.
        view->sortByColumn(time, order);
        QCOMPARE(column(view->model(), time), inTime);
    }

    // A click on a header sorts the rows as the table of texts always did: stably, by the texts'
    // characters (UTF-16 order, so U+1D11E before U+FF71), ties in the order they stood.
    void changeLogSortsAsTexts_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        // Each of the five columns, ascending and descending.
        for (int c = 0; c < 5; ++c) {
            QTest::addRow("column %d, ascending", c) << c << Qt::AscendingOrder;
            QTest::addRow("column %d, descending", c) << c << Qt::DescendingOrder;
        }
    }

    void changeLogSortsAsTexts()
    {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        // t1 and t2 fall on the same day, an hour apart; t3 is about a year earlier.
        const QString t1 = "March 03 2026 10:00:00", t2 = "March 03 2026 09:00:00", t3 = "April 01 2025 00:00:00";
        const QString clef = QString::fromUtf8("\xf0\x9d\x84\x9e"), halfA = QString::fromUtf8("\xef\xbd\xb1");
        // B is listed first; C is listed under the same host text as A, so the host column holds
        // ties across two clients.
        addClient(B, "beta", "127.0.0.2");
        addClient(A, "alpha", "127.0.0.1");
        addClient(C, "alpha", "127.0.0.1");
        // A: five CPU records and four BIOS records, two of them with times that name no time; B:
        // four DiskDrive records, one typed "Add" with a capital; C: two BaseBoard records. That
        // is 5 + 4 + 4 + 2 = 15 rows.
        QVERIFY(CStoreTestRun::write(A + ".xml",
            changeFile({{"CPU",
                            {{t1, "add", halfA}, {t2, "remove", clef + "x"}, {t1, "add", "a"}, {t3, "add", ""},
                                {t2, "add", "Z"}}},
                {"BIOS",
                    {{t1, "remove", QString::fromUtf8("\xc3\xa9")}, {t1, "add", "a"}, {"soon", "add", "b"},
                        {"later", "remove", "c"}}}})));
        QVERIFY(CStoreTestRun::write(B + ".xml",
            changeFile({{"DiskDrive", {{t2, "add", halfA}, {t1, "add", clef}, {t1, "add", "a"}, {t2, "Add", "a"}}}})));
        QVERIFY(CStoreTestRun::write(
            C + ".xml", changeFile({{"BaseBoard", {{t3, "add", "a" + clef}, {t3, "add", "a" + halfA}}}})));
        qtm window(nullptr, Qt::WindowFlags());
        std::unique_ptr<CChangeLogModel> model(window.createChangeLogModel());
        // The reference: the model's own texts copied into a table of texts, with the time column
        // held as CLogTimeItem.
        QStandardItemModel texts(0, 5);
        for (int r = 0; r < model->rowCount(); ++r) {
            QList<QStandardItem *> cells;
            for (int c = 0; c < 5; ++c) {
                const QString text = model->index(r, c).data().toString();
                cells.append(c == 1 ? new CLogTimeItem(text) : new QStandardItem(text));
            }
            texts.appendRow(cells);
        }
        QCOMPARE(texts.rowCount(), 15);
        // Both are sorted by the same column and order, then compared row by row.
        texts.sort(column, order);
        model->sort(column, order);
        QCOMPARE(rowsOf(model.get()), rowsOf(&texts));
    }

    // Long histories: the rows and their order are those of the files, whether the model is built at
    // once or fills the view as the files are read; rows that come in after a click on a header take
    // their places in its order.
    void changeLogRowsComingInTakeTheirSortedPlaces()
    {
        const QStringList classes {"CPU", "Software", "Printer", "BIOS"};
        const QStringList uuids {A, B, C};
        for (int c = 0; c < uuids.size(); ++c) {
            addClient(uuids.at(c), QString("pc%1").arg(c), QString("127.0.0.%1").arg(c + 1));
            QList<QPair<QString, QList<QStringList>>> file;
            for (int k = 0; k < classes.size(); ++k) {
                QList<QStringList> records;
                // 600 records per class: the time, i * 7919 % 5000 hours after the start of 2025,
                // scatters the times (i = 1 gives 2919 hours), and the row is i * 31 % 600.
                for (int i = 0; i < 600; ++i) {
                    const QDateTime t
                        = QDateTime(QDate(2025, 1, 1), QTime(0, 0)).addSecs(qint64(i * 7919 % 5000) * 3600);
                    records.append({t.toString("MMMM dd yyyy hh:mm:ss"), i % 3 ? "add" : "remove",
                        QString("%1 row %2").arg(classes.at(k)).arg(i * 31 % 600)});
                }
                file.append({classes.at(k), records});
            }
            QVERIFY(CStoreTestRun::write(uuids.at(c) + ".xml", changeFile(file)));
        }
        // The files as the store's document reader gives them, in the view's order.
        QStringList expected;
        for (int c = 0; c < uuids.size(); ++c) {
            QMap<QString, QStringList> log;
            CPcConfig cfg(uuids.at(c));
            cfg.openReadOnly();
            cfg.getChangeLog(log);
            for (auto cls = log.constEnd(); cls != log.constBegin();) {
                --cls;
                for (auto r = cls.value().crbegin(); r != cls.value().crend(); ++r) {
                    const QStringList parts = r->split('^');
                    expected.append(QStringList({QString("pc%1(127.0.0.%2)").arg(c).arg(c + 1), parts.at(0), cls.key(),
                                                    parts.at(1), parts.at(2)})
                                        .join('|'));
                }
            }
        }
        // 3 clients × 4 classes × 600 records = 7200 rows.
        QCOMPARE(expected.size(), 3 * 4 * 600);
        qtm window(nullptr, Qt::WindowFlags());
        std::unique_ptr<CChangeLogModel> whole(window.createChangeLogModel());
        // Built at once, the model keeps the files' order.
        QCOMPARE(rowsOf(whole.get()), expected);

        // Opens the change log window through the slot's name.
        QMetaObject::invokeMethod(&window, "ChangeLogView");
        CLogTable *table = nullptr;
        // table ends as the first CLogTable among the top-level widgets.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!table)
                table = qobject_cast<CLogTable *>(w);
        }
        QVERIFY(table && table->isVisible());
        auto *view = table->findChild<QTableView *>("tvLog");
        // Sorted before the rows come in.
        view->sortByColumn(1, Qt::DescendingOrder);
        // Waits up to 60 s for the model's loading property to turn false, that is, for every row
        // to have come in.
        QTRY_VERIFY_WITH_TIMEOUT(!view->model()->property("loading").toBool(), 60000);
        // The same sort applied to the model built at once.
        whole->sort(1, Qt::DescendingOrder);
        QCOMPARE(rowsOf(view->model()), rowsOf(whole.get()));
        // The sort must have moved rows; otherwise the comparison above would pass on the unsorted
        // order.
        QVERIFY(rowsOf(whole.get()) != expected);
    }

    // More clients than the readers take at once and more rows than they read ahead of the view:
    // every row still stands where the files put it.
    void changeLogOrderWithMoreClientsThanReadAhead()
    {
        QStringList uuids, hosts;
        // 14 clients with 4 classes of 1200 records each: 67200 rows, checked below to exceed
        // ReadAhead.
        addLongHistories(14, 1200, uuids, hosts);
        const QStringList expected = changeRowsOf(uuids, hosts);
        QVERIFY(size_t(expected.size()) > CChangeLogModel::ReadAhead);
        qtm window(nullptr, Qt::WindowFlags());
        QMetaObject::invokeMethod(&window, "ChangeLogView");
        CLogTable *table = shownLogTable();
        QVERIFY(table);
        auto *view = table->findChild<QTableView *>("tvLog");
        // The view fills as the files are read; once loading ends its rows must match the files'
        // order.
        QTRY_VERIFY_WITH_TIMEOUT(!view->model()->property("loading").toBool(), 60000);
        QCOMPARE(rowsOf(view->model()), expected);
    }

    // Files too large to be read whole are read as they come: rows of a class met again, or of a file
    // that turns out broken at its end, are taken back again.
    void changeLogLargeFilesShowWhatTheDocumentHolds()
    {
        QByteArray many;
        // Records are added until the text is longer than WholeFileLimit, so this file is read as
        // it comes; the minutes run from 10 to 59.
        for (int i = 0; many.size() <= CChangeLogReader::WholeFileLimit; ++i) {
            many += "<record time=\"March 03 2026 10:" + QByteArray::number(10 + i % 50)
                + ":00\" type=\"add\" digest=\"row " + QByteArray::number(i) + "\" notice=\"no\">Name=row\n</record>";
        }
        // CPU, then BIOS, then CPU again holding one record: rows already shown for CPU have to be
        // taken back.
        const QByteArray twice = "<config><CPU><changelog>" + many + "</changelog></CPU><BIOS><changelog>" + many
            + "</changelog></BIOS><CPU><changelog><record time=\"t\" type=\"remove\" digest=\"last\"/>"
              "</changelog></CPU></config>";
        // This file ends without closing its root, so rows it gave are taken back as well.
        const QByteArray broken = "<config><CPU><changelog>" + many + "</changelog></CPU>";
        addClient(A, "alpha", "127.0.0.1");
        addClient(B, "beta", "127.0.0.2");
        addClient(C, "gamma", "127.0.0.3");
        // C's file is small and well formed.
        change(C, "CPU", "add", "Name=c1\n");
        QVERIFY(CStoreTestRun::write(A + ".xml", twice));
        QVERIFY(CStoreTestRun::write(B + ".xml", broken));
        // The document reader's rows for all three clients are the reference.
        const QStringList expected
            = changeRowsOf({A, B, C}, {"alpha(127.0.0.1)", "beta(127.0.0.2)", "gamma(127.0.0.3)"});
        QVERIFY(expected.size() > 1000);
        qtm window(nullptr, Qt::WindowFlags());
        QMetaObject::invokeMethod(&window, "ChangeLogView");
        CLogTable *table = shownLogTable();
        QVERIFY(table);
        auto *view = table->findChild<QTableView *>("tvLog");
        // Up to 120 s for these large files.
        QTRY_VERIFY_WITH_TIMEOUT(!view->model()->property("loading").toBool(), 120000);
        QCOMPARE(rowsOf(view->model()), expected);
    }

    // Two clicks on different headers while the rows come in order the rows as the same clicks
    // after the load: equal keys of the second stay in the order of the first.
    void changeLogTwoSortsDuringLoadEqualSortsAfter_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<Qt::SortOrder>("firstOrder");
        QTest::addColumn<int>("second");
        QTest::addColumn<Qt::SortOrder>("secondOrder");
        // Columns: 0 host, 1 time, 2 device, 3 type, 4 content.
        QTest::newRow("type, then host") << 3 << Qt::AscendingOrder << 0 << Qt::DescendingOrder;
        QTest::newRow("time, then type") << 1 << Qt::DescendingOrder << 3 << Qt::AscendingOrder;
        QTest::newRow("content, then device") << 4 << Qt::AscendingOrder << 2 << Qt::AscendingOrder;
    }

    void changeLogTwoSortsDuringLoadEqualSortsAfter()
    {
        QFETCH(int, first);
        QFETCH(Qt::SortOrder, firstOrder);
        QFETCH(int, second);
        QFETCH(Qt::SortOrder, secondOrder);
        QStringList uuids, hosts;
        // 8 clients × 4 classes × 700 records, with ties in every column.
        addLongHistories(8, 700, uuids, hosts);
        qtm window(nullptr, Qt::WindowFlags());
        // The model built at once, sorted by both clicks in the same order.
        std::unique_ptr<CChangeLogModel> after(window.createChangeLogModel());
        after->sort(first, firstOrder);
        after->sort(second, secondOrder);

        QMetaObject::invokeMethod(&window, "ChangeLogView");
        CLogTable *table = shownLogTable();
        QVERIFY(table);
        auto *view = table->findChild<QTableView *>("tvLog");
        // The first click before any row came in, the second once some did.
        view->sortByColumn(first, firstOrder);
        // Waits until some rows have come in before the second click.
        QTRY_VERIFY(view->model()->rowCount() > 0);
        view->sortByColumn(second, secondOrder);
        QTRY_VERIFY_WITH_TIMEOUT(!view->model()->property("loading").toBool(), 60000);
        QCOMPARE(view->model()->rowCount(), after->rowCount());
        QCOMPARE(rowsOf(view->model()), rowsOf(after.get()));
    }

    // Another log asked for while the change log loads: the view turns at once, and no reader stays.
    void changeLogViewClosedMidLoadEndsPromptly()
    {
        QStringList uuids, hosts;
        // 40 clients × 4 classes × 900 records = 144000 records, enough to be loading still after
        // the sleep.
        addLongHistories(40, 900, uuids, hosts);
        // Readers of models that earlier tests replaced may still be on their way out.
        QTRY_COMPARE_WITH_TIMEOUT(CChangeLogModel::readersRunning(), 0, 20000);
        qtm window(nullptr, Qt::WindowFlags());
        QMetaObject::invokeMethod(&window, "ChangeLogView");
        // Watched through a QPointer, which turns null when the model is deleted.
        QPointer<QAbstractItemModel> model = shownLogTable()->findChild<QTableView *>("tvLog")->model();
        // Let the readers fill what they may read ahead; the view takes nothing meanwhile.
        QTest::qSleep(300);
        QVERIFY(CChangeLogModel::readersRunning() > 0);
        QElapsedTimer t;
        t.start();
        // Switching to the update log must delete the change log's model at once and take less
        // than 2 s, though its readers were busy.
        QMetaObject::invokeMethod(&window, "UpdateLogView");
        QVERIFY(model.isNull());
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString("took %1 ms").arg(t.elapsed())));
        // The readers end too, within 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(CChangeLogModel::readersRunning(), 0, 20000);
    }

    // Two clicks on different headers while the update log comes in order the rows as the same clicks
    // after the load.
    void updateLogTwoSortsDuringLoadEqualSortsAfter_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<Qt::SortOrder>("firstOrder");
        QTest::addColumn<int>("second");
        QTest::addColumn<Qt::SortOrder>("secondOrder");
        // Columns: 0 host, 1 type, 2 time, 3 old version, 4 new version, 5 files.
        QTest::newRow("type, then host") << 1 << Qt::AscendingOrder << 0 << Qt::DescendingOrder;
        QTest::newRow("time, then old version") << 2 << Qt::DescendingOrder << 3 << Qt::AscendingOrder;
        QTest::newRow("files, then time") << 5 << Qt::AscendingOrder << 2 << Qt::AscendingOrder;
    }

    void updateLogTwoSortsDuringLoadEqualSortsAfter()
    {
        QFETCH(int, first);
        QFETCH(Qt::SortOrder, firstOrder);
        QFETCH(int, second);
        QFETCH(Qt::SortOrder, secondOrder);
        // Half as many records again as ReadAhead, so the load runs past one read-ahead.
        const int records = int(CUpdateLogModel::ReadAhead) * 3 / 2;
        writeLongUpdateLog(records);
        qtm window(nullptr, Qt::WindowFlags());
        std::unique_ptr<CUpdateLogModel> after(window.createUpdateLogModel());
        // The model built at once holds every record.
        QCOMPARE(after->rowCount(), records);
        after->sort(first, firstOrder);
        after->sort(second, secondOrder);

        QMetaObject::invokeMethod(&window, "UpdateLogView");
        CLogTable *table = shownLogTable();
        QVERIFY(table);
        auto *view = table->findChild<QTableView *>("tvLog");
        // The first click before any row came in, the second once some did.
        view->sortByColumn(first, firstOrder);
        QElapsedTimer wait;
        wait.start();
        // Delivers events in slices of 5 ms until the first row comes, for up to 20 s; the view
        // must still be loading then, so the second click falls mid-load.
        while (view->model()->rowCount() == 0 && wait.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QVERIFY(view->model()->property("loading").toBool());
        view->sortByColumn(second, secondOrder);
        QTRY_VERIFY_WITH_TIMEOUT(!view->model()->property("loading").toBool(), 60000);
        QCOMPARE(view->model()->rowCount(), after->rowCount());
        QCOMPARE(rowsOf(view->model()), rowsOf(after.get()));
    }

    // Another log asked for while the update log loads: the view turns at once, and no reader stays.
    void updateLogViewClosedMidLoadEndsPromptly()
    {
        // Half as many records again as ReadAhead, so the reader is still at work when the view
        // turns.
        writeLongUpdateLog(int(CUpdateLogModel::ReadAhead) * 3 / 2);
        // Readers of models that earlier tests replaced may still be on their way out.
        QTRY_COMPARE_WITH_TIMEOUT(CLogRowsModel::readersRunning(), 0, 20000);
        qtm window(nullptr, Qt::WindowFlags());
        QMetaObject::invokeMethod(&window, "UpdateLogView");
        QPointer<QAbstractItemModel> model = shownLogTable()->findChild<QTableView *>("tvLog")->model();
        // Let the reader fill what it may read ahead; the view takes nothing meanwhile.
        QTest::qSleep(300);
        QVERIFY(CLogRowsModel::readersRunning() > 0);
        QElapsedTimer t;
        t.start();
        QMetaObject::invokeMethod(&window, "ChangeLogView");
        // Switching to the change log deletes the update log's model at once.
        QVERIFY(model.isNull());
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString("took %1 ms").arg(t.elapsed())));
        // The update log's reader ends within 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(CLogRowsModel::readersRunning(), 0, 5000);
    }

    // The update log's time column sorts by time; texts naming none stand before every time, among
    // themselves by text; every other column sorts by its texts, stably, as a table of texts did.
    void updateLogSortsWithTextsNamingNoTime_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        // Each of the six columns, ascending and descending.
        for (int c = 0; c < 6; ++c) {
            QTest::addRow("column %d, ascending", c) << c << Qt::AscendingOrder;
            QTest::addRow("column %d, descending", c) << c << Qt::DescendingOrder;
        }
    }

    void updateLogSortsWithTextsNamingNoTime()
    {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        // Ten times: real ones, two equal ones, "soon" twice, "later", an empty text, a day no
        // month has, and a day of one digit where the format wants two.
        const QStringList times {"March 03 2026 10:00:00", "soon", "", "February 30 2027 00:00:00",
            "December 01 2025 12:00:00", "later", "March 03 2026 10:00:00", "March 3 2026 10:00:00", "soon",
            "January 05 2027 00:00:00"};
        const QString clef = QString::fromUtf8("\xf0\x9d\x84\x9e"), halfA = QString::fromUtf8("\xef\xbd\xb1");
        QByteArray xml = "<log>";
        for (int i = 0; i < times.size(); ++i) {
            // Hosts cycle through clef, halfA and "a b" with i % 3.
            const QString host = i % 3 == 0 ? clef : i % 3 == 1 ? halfA : QString("a b");
            // Type "auto" for odd i; old version i % 4; files: two for odd i, one for even i not
            // divisible by 3, none for i = 0 and 6.
            xml += QString("<record><ip>%1</ip><type>%2</type><oldVersion>%3</oldVersion><newVersion>2.2</newVersion>"
                           "<time>%4</time><files>%5</files></record>")
                       .arg(host, i % 2 ? "auto" : "force", QString::number(i % 4), times.at(i),
                           i % 2       ? "<file>C:\\u</file><file>a b</file>"
                               : i % 3 ? "<file>/u 1</file>"
                                       : "")
                       .toUtf8();
        }
        QVERIFY(CStoreTestRun::write("updateLog.xml", xml + "</log>"));
        qtm window(nullptr, Qt::WindowFlags());
        std::unique_ptr<CUpdateLogModel> model(window.createUpdateLogModel());
        // One row for each of the ten records.
        QCOMPARE(model->rowCount(), times.size());
        QStandardItemModel texts(0, 6);
        for (int r = 0; r < model->rowCount(); ++r) {
            QList<QStandardItem *> cells;
            for (int c = 0; c < 6; ++c) {
                const QString text = model->index(r, c).data().toString();
                cells.append(c == 2 ? new CLogTimeItem(text) : new QStandardItem(text));
            }
            texts.appendRow(cells);
        }
        // A first click on another column, so that equal keys show the order they stood in.
        texts.sort(3, Qt::DescendingOrder);
        model->sort(3, Qt::DescendingOrder);
        texts.sort(column, order);
        model->sort(column, order);
        QCOMPARE(rowsOf(model.get()), rowsOf(&texts));
        if (column == 2) {
            // The texts naming no time first (last when descending), among themselves by text.
            QStringList noTime = {"", "February 30 2027 00:00:00", "March 3 2026 10:00:00", "later", "soon", "soon"};
            // Read in the shown order and reversed when descending, so the texts naming no time
            // are always checked at the front.
            QStringList shown = ::column(model.get(), 2);
            if (order == Qt::DescendingOrder)
                std::reverse(shown.begin(), shown.end());
            QCOMPARE(shown.mid(0, noTime.size()), noTime);
        }
    }

    // The update log read as a stream gives what the document reader gives, also on unusual files.
    void updateLogStreamMatchesDocument_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray rec = "<record><ip>h(1)</ip><type>auto</type><oldVersion>1</oldVersion>"
                               "<newVersion>2</newVersion><time>t</time><files><file>a</file><file>b</file></files>"
                               "</record>";
        QTest::newRow("plain") << "<log>" + rec + rec + "</log>";
        QTest::newRow("indented") << QByteArray(
            "<?xml version=\"1.0\"?>\n<log>\n  <record>\n    <ip> h </ip>\n    <files>\n"
            "      <file>a</file>\n    </files>\n  </record>\n</log>\n");
        QTest::newRow("missing children") << QByteArray("<log><record/><record><time>x</time></record></log>");
        QTest::newRow("children twice") << QByteArray("<log><record><ip>1</ip><ip>2</ip><files><file>a</file></files>"
                                                      "<files><file>b</file></files></record></log>");
        QTest::newRow("deep texts") << QByteArray("<log><record><ip>a<b>c</b><!-- x -->d<?p q?>e</ip><files><x>"
                                                  "<file>f<i>g</i></file></x></files></record></log>");
        QTest::newRow("cdata and references")
            << QByteArray("<log><record><ip><![CDATA[<a>]]>&amp;&#x4e2d;&#32;</ip><time> <![CDATA[ ]]> </time>"
                          "</record></log>");
        QTest::newRow("records at any depth") << "<log><group>" + rec
                + "</group><record><ip>o<record><ip>i</ip>"
                  "</record></ip></record></log>";
        QTest::newRow("files in files") << QByteArray(
            "<log><record><files><file>a<file>b</file></file><file/></files></record></log>");
        QTest::newRow("line ends") << QByteArray("<log><record><ip>a\r\nb\rc</ip></record></log>");
        QTest::newRow("other root") << "<uplist>" + rec + "</uplist>";
        QTest::newRow("broken") << "<log>" + rec;
        QTest::newRow("text after the root") << "<log>" + rec + "</log>x";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("namespaces") << QByteArray("<log xmlns:x=\"urn:x\"><x:record><ip>x</ip></x:record><record>"
                                                  "<x:ip>y</x:ip><ip>z</ip></record></log>");
        QTest::newRow("latin-1") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><log><record><ip>caf"
                                               "\xe9</ip></record></log>");
    }

    void updateLogStreamMatchesDocument()
    {
        QFETCH(QByteArray, file);
        QFile::remove(CStoreTestRun::path("updateLog.xml"));
        if (!file.isEmpty())
            QVERIFY(CStoreTestRun::write("updateLog.xml", file));
        // The document reader's records are the reference.
        QList<UpdateRecord> expected;
        {
            CUpdateLog log;
            log.init();
            log.getRecords(expected);
        }
        QMap<qsizetype, UpdateRecord> streamed;
        // Each record arrives with its index n and its six fields; the map keeps them in index
        // order whatever order they come in.
        const bool parsed = CUpdateLog::stream([&](qsizetype n, const QString(&f)[6]) {
            UpdateRecord r;
            r["ip"] = f[0];
            r["type"] = f[1];
            r["oldVersion"] = f[2];
            r["newVersion"] = f[3];
            r["time"] = f[4];
            r["files"] = f[5];
            streamed.insert(n, r);
            return true;
        });
        // When the stream refuses the file, the document reader must have found no records either.
        QCOMPARE(parsed ? streamed.values() : QList<UpdateRecord>(), expected);
        // The largest index plus one equals the number of records: with 3 records the last index
        // is 2.
        if (parsed && !streamed.isEmpty())
            QCOMPARE(streamed.lastKey() + 1, qsizetype(streamed.size()));
    }

    void logTableForm()
    {
        CLogTable table(nullptr);
        auto *view = table.findChild<QTableView *>("tvLog");
        QVERIFY(view);
        QCOMPARE(table.objectName(), QString("CLogTable"));
        // The form's fixed size, title, header sizes and read-only view.
        QCOMPARE(table.size(), QSize(640, 480));
        QCOMPARE(table.windowTitle(), QString("Log view"));
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(view->isSortingEnabled());
        QCOMPARE(view->horizontalHeader()->defaultSectionSize(), 140);
        QVERIFY(view->horizontalHeader()->stretchLastSection());
        QVERIFY(view->horizontalHeader()->cascadingSectionResizes());
        {
            CMarkedLanguage marked;
            // The title is retranslated under the form's own context.
            QCOMPARE(table.windowTitle(), QString("[CLogTable]Log view"));
        }
        QCOMPARE(table.windowTitle(), QString("Log view"));
    }

    void logTableFreesReplacedModel()
    {
        // Held by unique_ptr, so the table's destruction can be placed exactly.
        auto table = std::make_unique<CLogTable>(nullptr);
        auto *view = table->findChild<QTableView *>("tvLog");
        QPointer<QStandardItemModel> first = new QStandardItemModel(2, 2);
        table->setModel(first);
        QPointer<QItemSelectionModel> firstSelection = view->selectionModel();
        QCOMPARE(view->model(), first.data());
        QPointer<QStandardItemModel> second = new QStandardItemModel(1, 1);
        // Setting a second model deletes the first and the selection model the view made for it.
        table->setModel(second);
        QVERIFY(first.isNull());
        QVERIFY(firstSelection.isNull());
        QCOMPARE(view->model(), second.data());
        QPointer<QItemSelectionModel> secondSelection = view->selectionModel();
        // Destroying the table deletes the model it held and that model's selection model.
        table.reset();
        QVERIFY(second.isNull());
        QVERIFY(secondSelection.isNull());
    }

    void logViewsShareOneWindow()
    {
        addClient(A, "alpha", "127.0.0.1");
        change(A, "CPU", "add", "Name=c1\n");
        {
            CUpdateLog log;
            log.init();
            log.addRecord("a(127.0.0.1)", "", "2.2", {}, "force");
            log.save();
        }
        qtm window(nullptr, Qt::WindowFlags());
        // The log views open through slots called by name.
        window.init();
        QMetaObject::invokeMethod(&window, "ChangeLogView");
        QTableView *view = nullptr;
        CLogTable *table = nullptr;
        // table keeps the last CLogTable found among the top-level widgets.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *t = qobject_cast<CLogTable *>(w)) {
                table = t;
                view = t->findChild<QTableView *>("tvLog");
            }
        }
        QVERIFY(table && view);
        QVERIFY(table->isVisible());
        QCOMPARE(view->model()->columnCount(), 5);
        // The rows come in as the files are read.
        QTRY_COMPARE(view->model()->rowCount(), 1);
        QCOMPARE(view->model()->index(0, 4).data().toString(), QString("c1"));
        QPointer<QAbstractItemModel> changeModel = view->model();
        // Switching logs reuses the same window and deletes the change log's model.
        QMetaObject::invokeMethod(&window, "UpdateLogView");
        QVERIFY(changeModel.isNull());
        // The update log brings its six columns.
        QCOMPARE(view->model()->columnCount(), 6);
        // Setting the model keeps its order; a click on a header sorts.
        QTRY_COMPARE(view->model()->rowCount(), 1);
        QCOMPARE(view->model()->index(0, 1).data().toString(), QString("force"));
        // With sorting enabled, setting the indicator sorts the view, as a click on the header
        // would.
        view->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
        int visible = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            visible += qobject_cast<CLogTable *>(w) && w->isVisible();
        // After both views, still a single visible log window.
        QCOMPARE(visible, 1);
    }

    void logViewKeepsModelOrder()
    {
        CLogTable table(nullptr);
        auto *model = new QStandardItemModel(0, 1);
        for (const char *t : {"b", "c", "a"})
            model->appendRow(new QStandardItem(t));
        // setModel leaves the rows as they stood.
        table.setModel(model);
        QCOMPARE(column(model, 0), QStringList({"b", "c", "a"}));
        auto *view = table.findChild<QTableView *>("tvLog");
        // The view sorts the model itself, so reading the model afterwards gives the sorted rows.
        view->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(column(model, 0), QStringList({"a", "b", "c"}));
    }

    // Folder editor.

    void folderEditorFills()
    {
        {
            CSet set;
            set.openList();
            // Two folders share the name "Floor 2", with different values.
            set.addFolder("Floor 1", "{f1}");
            set.addFolder("Floor 2", "{f2}");
            set.addFolder("Floor 2", "{f3}");
            set.addPC(A, "alpha", "127.0.0.1", "2.1", "1");
            set.addPC(B, QString::fromUtf8("経理"), "127.0.0.2", "2.2", "2");
            set.addPC(C, "gamma", "127.0.0.3", "2.3", "9");
            set.addPC("{dddddddd-0000-0000-0000-000000000004}", "delta", "127.0.0.4", "2.4", "");
            set.addPC("{eeeeeeee-0000-0000-0000-000000000005}", "eps", "127.0.0.5", "2.5", "3");
            set.setPCFolder(A, "{f1}");
            set.setPCFolder(B, "{f2}");
            // C is in folder "0", delta in a folder value that no folder has, eps has none set.
            set.setPCFolder(C, "0");
            set.setPCFolder("{dddddddd-0000-0000-0000-000000000004}", "{gone}");
        }
        // The bytes before the dialog opens, to show that filling writes nothing.
        const QByteArray before = CStoreTestRun::read("list.xml");
        ListEditDlg dlg(nullptr);
        auto *tree = dlg.findChild<QTreeWidget *>("treeWidget");
        auto *list = dlg.findChild<QListWidget *>("listWidget");
        QVERIFY(tree && list);
        // Folders last-first; equal names are two folders.
        QCOMPARE(texts(tree),
            QStringList({"Floor 2:", QString::fromUtf8("Floor 2:経理(127.0.0.2)"), "Floor 1:alpha(127.0.0.1)"}));
        // The first top item is the last folder added, {f3}.
        QCOMPARE(tagOf(tree->topLevelItem(0)), QString("FOLDER={f3}"));
        // No folder attribute, "0" and a folder that is gone: all in the list, last-first.
        QCOMPARE(texts(list), QStringList({"eps(127.0.0.5)", "delta(127.0.0.4)", "gamma(127.0.0.3)"}));
        // The list's first row is eps, the last client added.
        QCOMPARE(list->item(0)->data(32).toString(), QString("UUID={eeeeeeee-0000-0000-0000-000000000005}"));
        QCOMPARE(list->item(0)->toolTip(), QString("Version:2.5"));
        QCOMPARE(tree->topLevelItem(2)->child(0)->toolTip(0), QString("Version:2.1"));
        QCOMPARE(tagOf(tree->topLevelItem(2)->child(0)), "UUID=" + A);
        QVERIFY(!list->item(0)->icon().isNull());
        QVERIFY(!tree->topLevelItem(0)->icon(0).isNull());
        // Filling writes nothing.
        QCOMPARE(CStoreTestRun::read("list.xml"), before);
        // The dialog's fixed size and title.
        QCOMPARE(dlg.size(), QSize(692, 519));
        QCOMPARE(dlg.windowTitle(), QString("Dialog"));
    }

    void folderEditorAddsFolders_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("enter");
        QTest::addColumn<QStringList>("stored");
        // names are typed in turn; enter presses Return instead of clicking the button; stored is
        // what list.xml must then hold.
        QTest::newRow("empty") << QStringList({""}) << false << QStringList();
        QTest::newRow("empty by enter") << QStringList({""}) << true << QStringList();
        QTest::newRow("blanks") << QStringList({"   "}) << false << QStringList({"   "});
        QTest::newRow("by enter") << QStringList({"Lab"}) << true << QStringList({"Lab"});
        QTest::newRow("same name twice") << QStringList({"Lab", "Lab"}) << false << QStringList({"Lab", "Lab"});
    }

    void folderEditorAddsFolders()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, enter);
        QFETCH(QStringList, stored);
        ListEditDlg dlg(nullptr);
        auto *tree = dlg.findChild<QTreeWidget *>("treeWidget");
        auto *edit = dlg.findChild<QLineEdit *>("folderEdit");
        for (const QString &name : names) {
            edit->setText(name);
            if (enter)
                QTest::keyClick(edit, Qt::Key_Return);
            else
                dlg.findChild<QCommandLinkButton *>("addFolderBu")->click();
            // An add clears the box; an empty name adds nothing and leaves the box empty.
            QCOMPARE(edit->text(), name.isEmpty() ? name : QString());
        }
        QList<FolderEntry> folders;
        CSet set;
        set.openList();
        set.getFolders(folders);
        QSet<QString> values;
        for (auto it = folders.crbegin(); it != folders.crend(); ++it) {
            values.insert(it->value("value"));
            // Each folder's value parses as a uuid.
            QVERIFY(!QUuid::fromString(it->value("value")).isNull());
        }
        // The names as written (a document reader drops a text of blanks only).
        QStringList storedNames;
        const QRegularExpression nameElement("<name>([^<]*)</name>");
        for (auto m = nameElement.globalMatch(QString::fromUtf8(CStoreTestRun::read("list.xml"))); m.hasNext();)
            storedNames.append(m.next().captured(1));
        QCOMPARE(storedNames, stored);
        // Each folder got its own value, even with equal names.
        QCOMPARE(values.size(), stored.size());
        // New folders stand at the end of the tree, tagged with their values.
        QCOMPARE(tree->topLevelItemCount(), stored.size());
        for (int i = 0; i < stored.size(); ++i) {
            QCOMPARE(tree->topLevelItem(i)->text(0), stored.at(i));
            // mid(7) drops the "FOLDER=" prefix, leaving the value to look up.
            QVERIFY(values.contains(tagOf(tree->topLevelItem(i)).mid(7)));
        }
    }

    void folderEditorDeletes_data()
    {
        // Only the empty folder is removed; the full folder warns once and stays; a client item
        // removes nothing.
        QTest::addColumn<int>("current"); // -1 none, 0 the empty folder, 1 the full folder, 2 its client
        QTest::addColumn<bool>("warned");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("no current item") << -1 << false << QStringList({"Empty:", "Full:alpha(127.0.0.1)"})
                                         << QStringList({"{empty}", "{full}"});
        QTest::newRow("empty folder") << 0 << false << QStringList({"Full:alpha(127.0.0.1)"})
                                      << QStringList({"{full}"});
        QTest::newRow("folder with a client")
            << 1 << true << QStringList({"Empty:", "Full:alpha(127.0.0.1)"}) << QStringList({"{empty}", "{full}"});
        QTest::newRow("client item") << 2 << false << QStringList({"Empty:", "Full:alpha(127.0.0.1)"})
                                     << QStringList({"{empty}", "{full}"});
    }

    void folderEditorDeletes()
    {
        QFETCH(int, current);
        QFETCH(bool, warned);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, stored);
        {
            CSet set;
            set.openList();
            set.addFolder("Full", "{full}");
            set.addFolder("Empty", "{empty}");
            set.addPC(A, "alpha", "127.0.0.1", "2.1", "1");
            set.setPCFolder(A, "{full}");
        }
        ListEditDlg dlg(nullptr);
        auto *view = dlg.findChild<QTreeWidget *>("treeWidget");
        // Empty was added last, so it stands first in the tree; Full is second, with alpha as its
        // child.
        if (current == 0)
            view->setCurrentItem(view->topLevelItem(0));
        else if (current == 1)
            view->setCurrentItem(view->topLevelItem(1));
        else if (current == 2)
            view->setCurrentItem(view->topLevelItem(1)->child(0));
        CTestDialogs &dialogs = CAdminTestRun::dialogs();
        dialogs.reset();
        // One answer queued for the warning, should one come.
        dialogs.answers.enqueue(QMessageBox::Ok);
        dlg.findChild<QCommandLinkButton *>("DeleteFolderBu")->click();
        QCOMPARE(dialogs.messages.size(), warned ? 1 : 0);
        if (warned) {
            const CTestDialogs::Message &m = dialogs.messages.at(0);
            QCOMPARE(m.text, QString("The folder is not empty, can not be delete!"));
            QCOMPARE(m.icon, QMessageBox::Warning);
            QCOMPARE(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QVERIFY(m.title.isEmpty());
            QVERIFY(!m.hasParent);
        }
        QCOMPARE(texts(view), tree);
        QList<FolderEntry> folders;
        CSet set;
        set.openList();
        set.getFolders(folders);
        QStringList values;
        for (const FolderEntry &f : folders)
            values.append(f.value("value"));
        QCOMPARE(values, stored);
        // A stays in Full in every case.
        QCOMPARE(pcOf(listDoc(), A).attribute("folder"), QString("{full}"));
    }

    void folderEditorMoves_data()
    {
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<int>("treeCurrent"); // -1 none, 0 the folder, 1 the client in it
        QTest::addColumn<bool>("listCurrent");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("folderOfA");
        QTest::addColumn<QString>("folderOfB");
        const QStringList unchangedTree({"Lab:alpha(127.0.0.1)"});
        const QStringList unchangedList({"beta(127.0.0.2)"});
        // The left arrow moves the current list client into the current folder; it needs both a
        // list row and a folder current, not a client in the tree.
        QTest::newRow("left into folder")
            << "leftBu" << 0 << true << QStringList({"Lab:alpha(127.0.0.1),beta(127.0.0.2)"}) << QStringList()
            << "{lab}"
            << "{lab}";
        QTest::newRow("left without list row") << "leftBu" << 0 << false << unchangedTree << unchangedList << "{lab}"
                                               << "";
        QTest::newRow("left without tree item") << "leftBu" << -1 << true << unchangedTree << unchangedList << "{lab}"
                                                << "";
        QTest::newRow("left onto a client") << "leftBu" << 1 << true << unchangedTree << unchangedList << "{lab}"
                                            << "";
        // The right arrow moves the current client out of its folder, storing "0" as its folder,
        // and appends it to the list.
        QTest::newRow("right out of folder") << "rightBu" << 1 << false << QStringList({"Lab:"})
                                             << QStringList({"beta(127.0.0.2)", "alpha(127.0.0.1)"}) << "0"
                                             << "";
        QTest::newRow("right on a folder") << "rightBu" << 0 << false << unchangedTree << unchangedList << "{lab}"
                                           << "";
        QTest::newRow("right without item") << "rightBu" << -1 << false << unchangedTree << unchangedList << "{lab}"
                                            << "";
    }

    void folderEditorMoves()
    {
        QFETCH(QString, arrow);
        QFETCH(int, treeCurrent);
        QFETCH(bool, listCurrent);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, list);
        QFETCH(QString, folderOfA);
        QFETCH(QString, folderOfB);
        writeLabList();
        ListEditDlg dlg(nullptr);
        auto *view = dlg.findChild<QTreeWidget *>("treeWidget");
        auto *rows = dlg.findChild<QListWidget *>("listWidget");
        // -1 clears the tree's current item.
        view->setCurrentItem(treeCurrent == 0 ? view->topLevelItem(0)
                : treeCurrent == 1            ? view->topLevelItem(0)->child(0)
                                              : nullptr);
        // Row -1 leaves the list with no current row.
        rows->setCurrentRow(listCurrent ? 0 : -1);
        dlg.findChild<QPushButton *>(arrow)->click();
        QCOMPARE(texts(view), tree);
        QCOMPARE(texts(rows), list);
        const QDomDocument doc = listDoc();
        QCOMPARE(pcOf(doc, A).attribute("folder"), folderOfA);
        QCOMPARE(pcOf(doc, B).attribute("folder"), folderOfB);
        // A moved client carries its tag and icon but no tool tip until the dialog opens again.
        if (arrow == "leftBu" && tree != QStringList({"Lab:alpha(127.0.0.1)"})) {
            QTreeWidgetItem *moved = view->topLevelItem(0)->child(1);
            QCOMPARE(tagOf(moved), "UUID=" + B);
            QVERIFY(moved->toolTip(0).isEmpty());
            QVERIFY(!moved->icon(0).isNull());
        }
        // Only where alpha left the folder: it stands as the list's second row.
        if (arrow == "rightBu" && !tree.at(0).contains("alpha")) {
            QCOMPARE(rows->item(1)->data(32).toString(), "UUID=" + A);
            QVERIFY(rows->item(1)->toolTip().isEmpty());
        }
    }

    // Enter in the folder name box adds a folder and nothing else: the dialog's default button (the
    // left arrow) must not move the current list client into the current folder as well.
    void folderEditorEnterOnlyAddsFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("key");
        QTest::newRow("empty, return") << "" << int(Qt::Key_Return);
        QTest::newRow("empty, keypad enter") << "" << int(Qt::Key_Enter);
        QTest::newRow("name, return") << "New" << int(Qt::Key_Return);
        QTest::newRow("name, keypad enter") << "New" << int(Qt::Key_Enter);
    }

    void folderEditorEnterOnlyAddsFolder()
    {
        QFETCH(QString, name);
        QFETCH(int, key);
        writeLabList();
        const QByteArray before = CStoreTestRun::read("list.xml");
        ListEditDlg dlg(nullptr);
        auto *view = dlg.findChild<QTreeWidget *>("treeWidget");
        auto *rows = dlg.findChild<QListWidget *>("listWidget");
        auto *edit = dlg.findChild<QLineEdit *>("folderEdit");
        // The default button only answers Enter in a shown dialog.
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // A folder and a list client are current: what the left arrow would move.
        view->setCurrentItem(view->topLevelItem(0));
        rows->setCurrentRow(0);
        edit->setFocus();
        edit->setText(name);
        QTest::keyClick(edit, Qt::Key(key));
        // Enter did not close the dialog.
        QVERIFY(dlg.isVisible());
        // beta stays in the list, so the left arrow did not fire.
        QCOMPARE(texts(rows), QStringList({"beta(127.0.0.2)"}));
        if (name.isEmpty()) {
            QCOMPARE(CStoreTestRun::read("list.xml"), before);
            QCOMPARE(texts(view), QStringList({"Lab:alpha(127.0.0.1)"}));
            return;
        }
        QCOMPARE(texts(view), QStringList({"Lab:alpha(127.0.0.1)", name + ":"}));
        const QDomDocument doc = listDoc();
        QCOMPARE(pcOf(doc, B).attribute("folder"), QString());
        QCOMPARE(pcOf(doc, A).attribute("folder"), QString("{lab}"));
        // Lab and the new folder, no more.
        QCOMPARE(doc.elementsByTagName("folder").count(), 2);
    }

    // What others write while the dialog is open survives the dialog's changes.
    void folderEditorKeepsOthersChanges()
    {
        {
            CSet set;
            set.openList();
            set.addFolder("Lab", "{lab}");
            set.addPC(A, "alpha", "127.0.0.1", "2.1", "1");
        }
        // Opened before the other writer changes the list.
        ListEditDlg dlg(nullptr);
        {
            // The server sets a notice flag, a scan adds a client.
            CSet other;
            other.openList();
            QCOMPARE(other.setNotice(A, false), 0);
            QCOMPARE(other.addPC(B, "beta", "127.0.0.2", "2.2", "1"), 0);
        }
        auto *view = dlg.findChild<QTreeWidget *>("treeWidget");
        auto *rows = dlg.findChild<QListWidget *>("listWidget");
        view->setCurrentItem(view->topLevelItem(0));
        rows->setCurrentRow(0);
        // The left arrow moves row 0, alpha, into Lab; the folder is then added.
        dlg.findChild<QPushButton *>("leftBu")->click();
        dlg.findChild<QLineEdit *>("folderEdit")->setText("New");
        dlg.findChild<QCommandLinkButton *>("addFolderBu")->click();
        // The saved list keeps the notice flag and beta as well as the dialog's move and new
        // folder.
        const QDomDocument doc = listDoc();
        QCOMPARE(pcOf(doc, A).attribute("folder"), QString("{lab}"));
        QCOMPARE(pcOf(doc, A).attribute("notice"), QString("no"));
        QVERIFY(!pcOf(doc, B).isNull());
        QCOMPARE(doc.elementsByTagName("folder").count(), 2);
    }

    void folderEditorOnBrokenList()
    {
        // An unterminated list.
        const QByteArray broken = "<pclist><pc UUID=\"x\">";
        QVERIFY(CStoreTestRun::write("list.xml", broken));
        ListEditDlg dlg(nullptr);
        auto *view = dlg.findChild<QTreeWidget *>("treeWidget");
        QCOMPARE(view->topLevelItemCount(), 0);
        QCOMPARE(dlg.findChild<QListWidget *>("listWidget")->count(), 0);
        dlg.findChild<QLineEdit *>("folderEdit")->setText("Lab");
        dlg.findChild<QCommandLinkButton *>("addFolderBu")->click();
        // The tree shows the added folder though the list could not be read.
        QCOMPARE(texts(view), QStringList({"Lab:"}));
        view->setCurrentItem(view->topLevelItem(0));
        dlg.findChild<QCommandLinkButton *>("DeleteFolderBu")->click();
        QCOMPARE(view->topLevelItemCount(), 0);
        // Neither the add nor the delete wrote the broken list.
        QCOMPARE(CStoreTestRun::read("list.xml"), broken);
    }

    void folderEditorRetranslates()
    {
        ListEditDlg dlg(nullptr);
        {
            CMarkedLanguage marked;
            QCOMPARE(dlg.windowTitle(), QString("[ListEditDlg]Dialog"));
            QCOMPARE(dlg.findChild<QTreeWidget *>("treeWidget")->headerItem()->text(0), QString("[ListEditDlg]Folder"));
            QCOMPARE(dlg.findChild<QCommandLinkButton *>("addFolderBu")->text(), QString("[ListEditDlg]Add Folder"));
            QCOMPARE(
                dlg.findChild<QCommandLinkButton *>("DeleteFolderBu")->text(), QString("[ListEditDlg]Delete Folder"));
            // The right arrow shows no text, translated or not.
            QVERIFY(dlg.findChild<QPushButton *>("rightBu")->text().isEmpty());
        }
        QCOMPARE(dlg.windowTitle(), QString("Dialog"));
    }
};

BRAMIX_ADMIN_TEST_MAIN(TestAdminFrames)
#include "tst_adminframes.moc"
