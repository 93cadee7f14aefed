// The stand-ins' state files are replaced whole by rename. While another process replaces the
// service database and the class registry again and again, their readers never find either missing
// or broken.

#include "catomicfile.h"
#include "cclassregistry.h"
#include "ctestenvironment.h"
#include "ctestprocess.h"
#include "winsvc.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <QFile>
#include <cstdio>
#include <string>

namespace {

const char kReplacerVariable[] = "BXTEST_REPLACE_STATE_MS";

QString root()
{
    return qEnvironmentVariable("BRAMIX_PLATFORM_ROOT");
}

// Version k of the database: the service "Kept" and k other services, so that every version
// differs in size and content.
QByteArray database(int k)
{
    QJsonArray list;
    for (int i = 0; i <= k % 7; ++i) {
        const QString name = i == 0 ? QStringLiteral("Kept") : QStringLiteral("Other %1").arg(i);
        list.append(QJsonObject {{QStringLiteral("name"), name}, {QStringLiteral("displayName"), name},
            {QStringLiteral("serviceType"), 0x110}, {QStringLiteral("startType"), 3},
            {QStringLiteral("binaryPath"), QStringLiteral("/nonexistent/%1").arg(k)}});
    }
    return QJsonDocument(QJsonObject {{QStringLiteral("services"), list}}).toJson();
}

// Version k of the class registry, written as the registry writes itself.
QByteArray registry(int k)
{
    CRegistryTree tree;
    tree.setValue(QStringLiteral("Kept\\CLSID"), QString(), QStringLiteral("{kept}"));
    tree.setValue(QStringLiteral("Changing"), QStringLiteral("Round"), QString::number(k));
    for (int i = 0; i < k % 5; ++i)
        tree.setValue(QStringLiteral("Changing\\Key%1").arg(i), QString(), QString::number(i));
    return tree.toJson();
}

// The other process: replaces both files by rename, one version after the other, for ms; prints how
// many replacements it made.
int runReplacer()
{
    const QDeadlineTimer end(qEnvironmentVariable(kReplacerVariable).toInt());
    const QString db = root() + QStringLiteral("/services.json");
    const QString reg = root() + QStringLiteral("/classregistry.json");
    std::printf("ready\n");
    std::fflush(stdout);
    // Written and renamed over without the syncs of a durable replacement: many more renames in the
    // time, each as atomic for a reader.
    auto replace = [](const QString &path, const QByteArray &data) {
        const QString temporary = path + QStringLiteral(".replacing");
        QFile f(temporary);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() && f.flush()
            && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
    };
    int replaced = 0;
    for (int k = 1; !end.hasExpired(); ++k) {
        if (!replace(db, database(k)) || !replace(reg, registry(k)))
            return 1;
        replaced += 2;
    }
    std::printf("%d\n", replaced);
    return 0;
}

} // namespace

class TestReplacedState : public QObject
{
    Q_OBJECT

private slots:
    void readersNeverSeeReplacedFilesMissing_data();
    void readersNeverSeeReplacedFilesMissing();
};

void TestReplacedState::readersNeverSeeReplacedFilesMissing_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("service database") << QStringLiteral("services.json");
    QTest::newRow("class registry") << QStringLiteral("classregistry.json");
}

void TestReplacedState::readersNeverSeeReplacedFilesMissing()
{
    QFETCH(QString, file);
    CTestEnvironment env;
    QVERIFY(env.isValid());
    QVERIFY(CAtomicFile::write(env.platformRoot() + QStringLiteral("/services.json"), database(0)));
    QVERIFY(CAtomicFile::write(env.platformRoot() + QStringLiteral("/classregistry.json"), registry(0)));

    QProcess replacer;
    const auto end = qScopeGuard([&] { CTestProcess::finish(replacer, 30000); });
    replacer.setProcessChannelMode(QProcess::SeparateChannels);
    QVERIFY(CTestProcess::startSelf(replacer, kReplacerVariable, QStringLiteral("3000")));
    QCOMPARE(CTestProcess::firstLine(replacer), QByteArray("ready\n"));

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    QVERIFY(manager);
    const auto closeManager = qScopeGuard([&] { CloseServiceHandle(manager); });
    const std::u16string kept = u"Kept";
    CClassRegistry classes;
    int reads = 0;
    int missing = 0;
    QString first;
    const QDeadlineTimer limit(60000);
    while (replacer.state() == QProcess::Running && !limit.hasExpired()) {
        if (file == QLatin1String("services.json")) {
            // The service manager's look at the database, as every command makes it.
            SC_HANDLE service = OpenServiceW(manager, kept.c_str(), SERVICE_QUERY_CONFIG);
            if (service) {
                CloseServiceHandle(service);
            } else {
                ++missing;
                if (first.isEmpty())
                    first = QStringLiteral("OpenServiceW: error %1").arg(GetLastError());
            }
        } else {
            CRegistryTree tree;
            QString error;
            const CClassRegistry::Status status = classes.load(&tree, &error);
            QString value;
            if (status != CClassRegistry::Ok || !tree.value(QStringLiteral("Kept\\CLSID"), QString(), &value)) {
                ++missing;
                if (first.isEmpty())
                    first = QStringLiteral("load: status %1 %2").arg(int(status)).arg(error);
            }
        }
        ++reads;
        replacer.waitForReadyRead(0);
    }
    QCOMPARE(replacer.state(), QProcess::NotRunning);
    QCOMPARE(replacer.exitCode(), 0);
    const int replaced = replacer.readLine().trimmed().toInt();
    QVERIFY2(replaced > 1000, qPrintable(QStringLiteral("only %1 replacements").arg(replaced)));
    QVERIFY2(missing == 0,
        qPrintable(QStringLiteral("%1 of %2 reads failed, first: %3").arg(missing).arg(reads).arg(first)));
    qInfo("%d reads during %d replacements", reads, replaced);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kReplacerVariable))
        return runReplacer();
    QCoreApplication app(argc, argv);
    TestReplacedState tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_replacedstate.moc"
