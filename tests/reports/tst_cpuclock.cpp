// The inventory search by processor clock: clients at every clock from 0.50 to 4.99 GHz in steps of
// 0.01, written as Windows reports them ("... @ 2.01GHz"), searched with "=", "<" and ">" on MHz.
#include "cadmintestrun.h"
#include "creport.h"
#include "creportfixture.h"

#include <QSet>
#include <QtTest>

namespace {

// Clients in hundredths of a GHz, which is also ten MHz each.
const int firstClock = 50;
const int lastClock = 499;

QString ghzText(int hundredths)
{
    return QStringLiteral("%1.%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

QString cpuName(int hundredths)
{
    return QStringLiteral("Intel(R) Core(TM) CPU @ ") + ghzText(hundredths) + QStringLiteral("GHz");
}

QString clientName(int hundredths)
{
    return QStringLiteral("clock-") + ghzText(hundredths);
}

QSet<QString> names(const QTableWidget *t)
{
    QSet<QString> out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << t->item(r, 0)->text().section(QLatin1Char('('), 0, 0);
    return out;
}

} // namespace

class TestCpuClock : public QObject
{
    Q_OBJECT

private:
    CReport *m_report = nullptr;

    QSet<QString> search(int code, const QString &entered)
    {
        QComboBox *scope = m_report->ui.cpuScope;
        scope->setCurrentIndex(scope->findData(code));
        m_report->ui.cpuFreq->setText(entered);
        QMetaObject::invokeMethod(m_report, "on_search_clicked");
        return names(m_report->ui.tableWidget);
    }

private slots:
    void initTestCase()
    {
        QList<CReportFixture::Client> clients;
        for (int h = firstClock; h <= lastClock; ++h) {
            clients << CReportFixture::Client {clientName(h), QStringLiteral("10.0.%1.%2").arg(h / 250).arg(h % 250),
                {{QStringLiteral("CPU"), {"Name=" + cpuName(h) + "\n"}}}};
        }
        QVERIFY(CReportFixture::build(clients));
        m_report = new CReport(nullptr, {});
    }
    void cleanupTestCase()
    {
        delete m_report;
        m_report = nullptr;
    }

    // The clocks whose GHz figure times 1000 in floating point misses its MHz, and neighbours.
    void clockMultipliedInFloatingPoint_data()
    {
        QTest::addColumn<int>("code"); // 1 "=", 2 ">", 3 "<"
        QTest::addColumn<QString>("entered");
        for (const int h : {201, 203, 402, 403, 406, 407, 213, firstClock, lastClock}) {
            const QByteArray mhz = QByteArray::number(h * 10);
            QTest::newRow("= " + mhz) << 1 << QString::fromLatin1(mhz);
            QTest::newRow("< " + mhz) << 3 << QString::fromLatin1(mhz);
            QTest::newRow("> " + mhz) << 2 << QString::fromLatin1(mhz);
        }
        QTest::newRow("> 2009") << 2 << "2009";
        QTest::newRow("< 4021") << 3 << "4021";
        QTest::newRow("= 2010.0") << 1 << "2010.0";
    }
    void clockMultipliedInFloatingPoint()
    {
        QFETCH(int, code);
        QFETCH(QString, entered);
        const double mhz = entered.toDouble();
        QSet<QString> expected;
        for (int h = firstClock; h <= lastClock; ++h) {
            const int clientMhz = h * 10;
            if ((code == 1 && clientMhz == mhz) || (code == 2 && clientMhz > mhz) || (code == 3 && clientMhz < mhz))
                expected << clientName(h);
        }
        const QSet<QString> found = search(code, entered);
        QCOMPARE(found.size(), expected.size());
        QCOMPARE(found, expected);
    }

    // Every clock is found by "=" at its MHz, and by neither neighbouring MHz: the figure the search
    // compares is exactly its MHz (a search per neighbour would only repeat that comparison).
    void everyClockFoundAtItsMhz()
    {
        for (int h = firstClock; h <= lastClock; ++h) {
            const int mhz = h * 10;
            QCOMPARE(search(1, QString::number(mhz)), QSet<QString> {clientName(h)});
            const double figure = CReport::getCpuFreq({{QStringLiteral("CPU"), cpuName(h) + QLatin1Char('\n')}});
            QVERIFY2(figure == mhz && figure != mhz - 1 && figure != mhz + 1,
                qPrintable(ghzText(h) + QStringLiteral(" GHz gives ") + QString::number(figure, 'g', 17)));
        }
    }

    // The figure itself, compared exactly (QCOMPARE on doubles would forgive the last bits).
    void clockText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("mhz");
        QTest::newRow("2.01GHz") << "2.01GHz" << 2010.0;
        QTest::newRow("4.07GHz") << "4.07GHz" << 4070.0;
        QTest::newRow("thousandths") << "2.013GHz" << 2013.0;
        QTest::newRow("below half a MHz") << "2.0104GHz" << 2010.0;
        QTest::newRow("half a MHz rounds up") << "2.0105GHz" << 2011.0;
        QTest::newRow("leading point") << ".07GHz" << 70.0;
        QTest::newRow("integer GHz") << "4GHz" << 4000.0;
        QTest::newRow("MHz as written") << "2009.5MHz" << 2009.5;
    }
    void clockText()
    {
        QFETCH(QString, text);
        QFETCH(double, mhz);
        const double got = CReport::getCpuFreq({{QStringLiteral("CPU"), "Name=CPU @ " + text + "\n"}});
        QVERIFY2(got == mhz, qPrintable(QString::number(got, 'g', 17)));
    }
};

BRAMIX_ADMIN_TEST_MAIN(TestCpuClock)
#include "tst_cpuclock.moc"
