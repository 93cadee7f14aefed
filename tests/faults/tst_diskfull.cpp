// Store saves on a full disk: a small memory file system, mounted in a mount namespace of the
// helper's own, holds the store's files; the helper fills it and runs one save. The save must report
// failure and leave the file exactly as it was (never truncated, no temporary file left behind),
// and go through once space is freed.
#include "ctestenvironment.h"
#include "ctestfulldisk.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

class TestDiskFull : public QObject
{
    Q_OBJECT

private:
    QStringList m_options;
    QString m_why;

private slots:
    void initTestCase() { m_options = CTestFullDisk::namespaceOptions(&m_why); }

    void saveOnFullDisk_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("room");
        for (const char *op : {"notice", "template", "addpc", "updatelog", "uplist"}) {
            for (const char *room : {"none", "page"})
                QTest::addRow("%s, room %s", op, room) << QString::fromLatin1(op) << QString::fromLatin1(room);
        }
    }

    void saveOnFullDisk()
    {
        QFETCH(QString, operation);
        QFETCH(QString, room);
        if (m_options.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no full disk to test on: cannot mount a small tmpfs in a mount "
                                            "namespace of our own (%1)")
                                 .arg(m_why)));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/faults_diskhelper");
        QVERIFY(QFile::exists(helper));
        // Room for the helper itself (a sanitizer build's is twice a plain one's) and 8 MiB for it to fill.
        const qint64 sizeMiB = QFileInfo(helper).size() / (1024 * 1024) + 9;
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral("unshare"),
            m_options
                + QStringList {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("mount -t tmpfs -o size=%1m bramixfull \"$1\" && cp \"$2\" \"$1/\" && exec "
                                   "\"$1/faults_diskhelper\" \"$3\" \"$4\"")
                        .arg(sizeMiB),
                    QStringLiteral("sh"), dir.path(), helper, operation, room});
        QVERIFY(p.waitForStarted(5000));
        QVERIFY(p.waitForFinished(120000));
        const QByteArray output = p.readAllStandardOutput();
        QCOMPARE(p.exitCode(), 0);
        const QMap<QString, QString> r = CTestFullDisk::results(output);
        QVERIFY2(r.contains(QStringLiteral("rc")), output.constData());

        QVERIFY2(r.value(QStringLiteral("rc")) != QLatin1String("0"), "save on a full disk reported success");
        QVERIFY2(r.value(QStringLiteral("unchanged")) == QLatin1String("1"), "file changed by a failed save");
        QVERIFY2(r.value(QStringLiteral("parses")) == QLatin1String("1"), "file unreadable after a failed save");
        QVERIFY2(r.value(QStringLiteral("stray")) == QLatin1String("-"),
            qPrintable(QStringLiteral("left behind: ") + r.value(QStringLiteral("stray"))));
        QCOMPARE(r.value(QStringLiteral("rcfreed")), QStringLiteral("0"));
        QCOMPARE(r.value(QStringLiteral("changed")), QStringLiteral("1"));
        QCOMPARE(r.value(QStringLiteral("freedparses")), QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(TestDiskFull)
#include "tst_diskfull.moc"
