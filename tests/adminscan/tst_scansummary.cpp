#include "cadmintestrun.h"
#include "cscanproblem.h"
#include "ctestdialogs.h"
#include "qtm.h"

#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

// What the window tells of one scan's hosts that answered but could not be listed, driven as its
// probes drive it: a problem, then the probe's failure; found and refused hosts in between. The box
// comes once, when the last probe has reported, in the console's language.
class TestScanSummary : public QObject
{
    Q_OBJECT
private:
    static QStringList hosts(int first, int last, int kind, int step = 1)
    {
        QStringList out;
        for (int host = first; host <= last; host += step)
            out.append(QString("198.51.100.%1=%2").arg(host).arg(kind));
        return out;
    }

    // The hosts of the mixed scan: a run of 200 too slow, three without room, one of each other kind.
    static QStringList mixed()
    {
        return hosts(41, 240, CScanProblem::TooSlow) + hosts(243, 243, CScanProblem::NoRoom)
            + hosts(245, 246, CScanProblem::NoRoom) + hosts(248, 248, CScanProblem::Closed)
            + hosts(251, 251, CScanProblem::NotAnAgent) + hosts(21, 21, CScanProblem::FileFailed);
    }

private slots:
    void initTestCase()
    {
        CDialogs::setInstance(&CAdminTestRun::dialogs());
        for (const char *code : {"CN", "JP"})
            QVERIFY(CAdminTestRun::installTranslation(QLatin1String(code)));
    }

    void init()
    {
        CStoreTestRun::clear();
        QVERIFY(CStoreTestRun::installShipped("list.xml"));
        CAdminTestRun::dialogs().reset();
    }

    void oneBoxWhenTheLastProbeReports_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("problems"); // "<address>=<kind>", in the order the probes report
        QTest::addColumn<QStringList>("earlier"); // problems probes of the scan before tell meanwhile
        QTest::addColumn<int>("others"); // hosts found or refused
        QTest::addColumn<bool>("problemsFirst"); // the others report last, else first
        QTest::addColumn<bool>("close"); // the window is closed before the last report
        QTest::addColumn<QString>("title"); // empty: no box
        QTest::addColumn<QString>("text");

        const QStringList none;
        const QString en = "Some computers that answered could not be listed:\n\n";
        QTest::newRow("none") << "EN" << none << none << 12 << false << false << QString() << QString();
        QTest::newRow("each kind, grouped") << "EN" << mixed() << none << 8 << true << false << "Network scan"
                                            << en
                + "No room to keep its answer:\n198.51.100.243, .245, .246\n\n"
                  "Too slow:\n198.51.100.41 – 198.51.100.240 (200)\n\n"
                  "Closed the connection early:\n198.51.100.248\n\n"
                  "Not a client agent:\n198.51.100.251\n\n"
                  "Its inventory file could not be written:\n198.51.100.21";
        // In the order of their numbers whatever the order of the reports; runs of three or more
        // folded; a few to a line, the first of a line and of a /24 written whole.
        const QStringList scattered {"198.51.100.9=1", "198.51.101.14=1", "198.51.100.7=1", "198.51.100.44=1",
            "198.51.100.8=1", "198.51.100.12=1", "198.51.100.11=1", "198.51.101.12=1"};
        QTest::newRow("folded") << "EN" << scattered + hosts(30, 42, CScanProblem::TooSlow, 2) << none << 3 << false
                                << false << "Network scan"
                                << en
                + "Too slow:\n198.51.100.7 – 198.51.100.9 (3), 198.51.100.11\n"
                  "198.51.100.12, .30, .32, .34, .36, .38, .40, .42\n"
                  "198.51.100.44, 198.51.101.12, .14";
        QTest::newRow("a problem alone") << "EN" << hosts(7, 7, CScanProblem::NotAnAgent) << none << 0 << false << false
                                         << "Network scan" << en + "Not a client agent:\n198.51.100.7";
        QTest::newRow("earlier scan's problems left out")
            << "EN" << hosts(7, 7, CScanProblem::Closed) << hosts(8, 9, CScanProblem::TooSlow) << 4 << true << false
            << "Network scan" << en + "Closed the connection early:\n198.51.100.7";
        QTest::newRow("only an earlier scan's problems")
            << "EN" << none << hosts(8, 9, CScanProblem::TooSlow) << 4 << false << false << QString() << QString();
        QTest::newRow("closed before the last report")
            << "EN" << mixed() << none << 4 << false << true << QString() << QString();
        QTest::newRow("CN") << "CN"
                            << hosts(41, 240, CScanProblem::TooSlow) + hosts(243, 245, CScanProblem::NoRoom)
                + hosts(7, 7, CScanProblem::ListFailed)
                            << none << 2 << false << false << "网络扫描"
                            << "以下计算机有响应，但未能加入列表：\n\n"
                               "没有空间保存其应答：\n198.51.100.243 – 198.51.100.245（3 台）\n\n"
                               "响应过慢：\n198.51.100.41 – 198.51.100.240（200 台）\n\n"
                               "无法打开或写入客户端列表：\n198.51.100.7";
        QTest::newRow("JP") << "JP"
                            << hosts(248, 248, CScanProblem::Closed) + hosts(251, 251, CScanProblem::NotAnAgent)
                + hosts(21, 22, CScanProblem::FileFailed) + hosts(30, 32, CScanProblem::TooSlow)
                            << none << 2 << true << false << "ネットワークスキャン"
                            << "応答したが一覧に追加できなかったコンピュータ：\n\n"
                               "応答が遅すぎます：\n198.51.100.30 – 198.51.100.32（3 台）\n\n"
                               "応答の途中で接続を閉じました：\n198.51.100.248\n\n"
                               "クライアントエージェントではありません：\n198.51.100.251\n\n"
                               "インベントリファイルを書き込めません：\n198.51.100.21, .22";
    }

    void oneBoxWhenTheLastProbeReports()
    {
        QFETCH(QString, lang);
        QFETCH(QStringList, problems);
        QFETCH(QStringList, earlier);
        QFETCH(int, others);
        QFETCH(bool, problemsFirst);
        QFETCH(bool, close);
        QFETCH(QString, title);
        QFETCH(QString, text);

        QTranslator translator;
        if (lang != "EN")
            QVERIFY(translator.load("BramixAdmin_" + lang));
        QCoreApplication::installTranslator(&translator);
        auto removeTranslator = qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
        const QList<CTestDialogs::Message> &boxes = CAdminTestRun::dialogs().messages;

        auto w = std::make_unique<qtm>();
        w->init();
        // What each probe reports, in turn: found new, found known or refused; a problem just before
        // its failure. A probe of the scan before tells its problem along the way.
        QList<std::function<void()>> reports;
        for (int i = 0; i < others; ++i) {
            const QString stale = earlier.value(i);
            reports.append([&w, i, stale] {
                if (i % 3 == 0)
                    w->addPC(QString("PC%1(198.51.100.%1)").arg(100 + i),
                        QString("{00000000-0000-4000-8000-%1}").arg(i, 12, 10, QChar('0')), "1");
                else if (i % 3 == 1)
                    w->addPC(QString(), QString(), "0");
                else
                    w->DoScanFailed();
                if (!stale.isEmpty())
                    w->addScanProblem(w->m_scan - 1, stale.section('=', 0, 0), stale.section('=', 1).toInt());
            });
        }
        for (const QString &problem : std::as_const(problems)) {
            const auto call = [&w, problem] {
                w->addScanProblem(w->m_scan, problem.section('=', 0, 0), problem.section('=', 1).toInt());
                w->DoScanFailed();
            };
            if (problemsFirst)
                reports.insert(reports.size() - others, call);
            else
                reports.append(call);
        }
        // The counts as the "&Search" action leaves them (it would probe the network).
        w->m_scanStarted = int(reports.size());
        for (int i = 0; i < reports.size(); ++i) {
            if (close && i == reports.size() - 1) {
                w.reset();
                QCoreApplication::processEvents();
                break;
            }
            reports.at(i)();
            if (i < reports.size() - 1 && !boxes.isEmpty())
                QFAIL(qPrintable(QString("a box after report %1 of %2").arg(i + 1).arg(reports.size())));
        }

        if (title.isEmpty()) {
            QCOMPARE(boxes.size(), 0);
            return;
        }
        QCOMPARE(w->m_scanFinished, w->m_scanStarted);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().icon, QMessageBox::Warning);
        QCOMPARE(boxes.first().title, title);
        QCOMPARE(boxes.first().text, text);
        QCOMPARE(boxes.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(boxes.first().hasParent);
        // A report past the last tells nothing again.
        w->DoScanFailed();
        QCOMPARE(boxes.size(), 1);
    }
};

BRAMIX_ADMIN_TEST_MAIN(TestScanSummary)
#include "tst_scansummary.moc"
