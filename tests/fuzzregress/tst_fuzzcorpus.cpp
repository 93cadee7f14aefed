// The seed corpus and the recorded failing inputs of every protocol and store fuzz target, run
// through the targets' bodies; and the faults those inputs showed, tested directly.
#include "cfuzzentries.h"
#include "cfuzzhome.h"
#include "cpcconfig.h"
#include "cxmlwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QStringDecoder>
#include <QTextStream>
#include <QtTest>

namespace {

const QString kUuid = QStringLiteral("{6f1c2a34-0b5d-4e7f-8a9b-0c1d2e3f4a5b}");

QString appFile(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// The document as the toolkit writes it, after its declaration (which names the encoding).
QString withoutDeclaration(const QDomDocument &doc)
{
    QString out;
    for (QDomNode n = doc.firstChild(); !n.isNull(); n = n.nextSibling()) {
        QString text;
        QTextStream stream(&text);
        if (!(n.isProcessingInstruction() && n.nodeName() == QLatin1String("xml")))
            n.save(stream, 1);
        out += text;
    }
    return out;
}

} // namespace

class TestFuzzCorpus : public QObject
{
    Q_OBJECT

private slots:
    void inputs_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        int rows = 0;
        for (const CFuzzEntries::Target &t : CFuzzEntries::targets()) {
            int seeds = 0;
            for (const char *root : {BRAMIX_FUZZ_CORPUS, BRAMIX_FUZZ_CASES}) {
                const QDir dir(QString::fromLocal8Bit(root) + QLatin1Char('/') + QLatin1String(t.name));
                for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
                    QTest::addRow("%s/%s", t.name, qPrintable(name))
                        << QString::fromLatin1(t.name) << dir.filePath(name);
                    ++seeds;
                }
            }
            // A target without seeds would go unchecked in ordinary builds.
            if (seeds == 0)
                QTest::addRow("%s/(no seed)", t.name) << QString::fromLatin1(t.name) << QString();
            rows += seeds;
        }
        QVERIFY(rows > 0);
    }

    void inputs()
    {
        QFETCH(QString, target);
        QFETCH(QString, path);
        QVERIFY2(!path.isEmpty(), "target has no seed corpus");
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const CFuzzEntries::Entry entry = CFuzzEntries::find(target);
        QVERIFY(entry);
        const QString failure = entry(f.readAll());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Rows of a change notice holding characters no XML file can hold (NUL, other control characters,
    // an unpaired surrogate) are stored without them; the file stays readable, and a removal naming
    // the row as the client sent it removes it.
    void rowsWithForbiddenCharacters_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("stored");
        QTest::newRow("nul") << QStringLiteral("Caption=Ed") + QChar(0) + QStringLiteral("itor\n")
                             << QStringLiteral("Caption=Editor\n");
        QTest::newRow("controls") << QStringLiteral("Caption=\x01\x02X\x0b\x1f\n") << QStringLiteral("Caption=X\n");
        QTest::newRow("unpaired surrogate")
            << QStringLiteral("Caption=A") + QChar(0xD800) + QStringLiteral("B\n") << QStringLiteral("Caption=AB\n");
        QTest::newRow("pair kept") << QStringLiteral("Caption=\U0001F600\t\r\n")
                                   << QStringLiteral("Caption=\U0001F600\t\r\n");
    }

    void rowsWithForbiddenCharacters()
    {
        QFETCH(QString, row);
        QFETCH(QString, stored);
        const QString file = appFile(kUuid + QStringLiteral(".xml"));
        writeAll(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pcconfig>\n    <Software/>\n</pcconfig>\n");
        writeAll(appFile(QStringLiteral("list.xml")), "<pclist/>\n");
        {
            CPcConfig pc(kUuid);
            QCOMPARE(pc.open(), 1);
            QCOMPARE(pc.applyChange(kUuid + QStringLiteral("^Software$add$") + row), 0);
        }
        QDomDocument doc;
        QVERIFY2(doc.setContent(readAll(file), true), "inventory file unreadable after the notice");
        {
            CPcConfig pc(kUuid);
            QCOMPARE(pc.openReadOnly(), 1);
            QStringList rows;
            QCOMPARE(pc.getContents(QStringLiteral("Software"), rows), 0);
            QCOMPARE(rows, QStringList {stored});
        }
        {
            CPcConfig pc(kUuid);
            QCOMPARE(pc.open(), 1);
            QCOMPARE(pc.applyChange(kUuid + QStringLiteral("^Software$remove$") + row), 0);
        }
        {
            CPcConfig pc(kUuid);
            QCOMPARE(pc.openReadOnly(), 1);
            QStringList rows;
            pc.getContents(QStringLiteral("Software"), rows);
            QVERIFY2(rows.isEmpty(), "removal with the row as sent left it stored");
            QMap<QString, QStringList> log;
            pc.getChangeLog(log);
            QCOMPARE(log.value(QStringLiteral("Software")).size(), 2);
        }
    }

    // A file declaring an encoding the toolkit knows only by name is written with references for
    // what the encoding may lack, but only in text and attribute values. Comments, processing
    // instructions and the document type keep their data as it is, even when it holds '>' or quotes:
    // taking the first '>' for their end once put references into element names.
    void markupDataKeepsItsPlace_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("written"); // the encoding the file is written in
        const QString decl = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n");
        QTest::newRow("instruction holding a tag")
            << decl + QStringLiteral("<uplist><?p a> <x y=\"?><v\u00e9/><version>\u4e2d</version></uplist>")
            << QStringLiteral("ISO-8859-2");
        QTest::newRow("instruction holding a quote")
            << decl + QStringLiteral("<uplist><?p a>\"\u00e9?><v a=\"\u00e9>\">\u00e9</v></uplist>")
            << QStringLiteral("ISO-8859-2");
        QTest::newRow("comment holding a tag")
            << decl + QStringLiteral("<uplist><!-- a> <x y=\" --><v\u00e9/><version>\u4e2d</version></uplist>")
            << QStringLiteral("ISO-8859-2");
        QTest::newRow("document type with a quoted >")
            << decl + QStringLiteral("<!DOCTYPE uplist PUBLIC 'a' \"b>'\">\n<uplist><v\u00e9/>\u4e2d</uplist>")
            << QStringLiteral("ISO-8859-2");
        QTest::newRow("instruction holding what the encoding lacks")
            << decl + QStringLiteral("<uplist><?p \u4e2d?><version>\u4e2d</version></uplist>")
            << QStringLiteral("UTF-8");
    }

    void markupDataKeepsItsPlace()
    {
        QFETCH(QString, document);
        QFETCH(QString, written);
        QDomDocument doc;
        QVERIFY(doc.setContent(document, true));
        const QByteArray bytes = CXmlWriter::serialize(doc, 2);
        QDomDocument again;
        QString error;
        int line = 0, column = 0;
        QVERIFY2(again.setContent(bytes, true, &error, &line, &column),
            qPrintable(QStringLiteral("%1 at %2:%3 in %4")
                           .arg(error)
                           .arg(line)
                           .arg(column)
                           .arg(QString::fromLatin1(bytes.toPercentEncoding(" <>=\"'?!/\n")))));
        QCOMPARE(CXmlWriter::declaredEncoding(again), written);
        QCOMPARE(withoutDeclaration(again), withoutDeclaration(doc));
        QStringDecoder decoder(written.toLatin1().constData());
        QVERIFY(decoder.isValid());
        const QString text = decoder.decode(bytes);
        QVERIFY(!decoder.hasError());
        // What the encoding cannot hold stands as a reference in text, never in markup data.
        QCOMPARE(text.contains(QStringLiteral("&#x4e2d;")),
            written != QLatin1String("UTF-8") && document.contains(QChar(0x4e2d)));
    }
};

int main(int argc, char **argv)
{
    // The store's files live beside the program: run from a scratch copy.
    CFuzzHome::enter(argv);
    QCoreApplication app(argc, argv);
    TestFuzzCorpus tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_fuzzcorpus.moc"
