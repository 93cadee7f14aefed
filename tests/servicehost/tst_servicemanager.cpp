// The stand-in service manager and event log through their own interface: the results and last
// errors callers rely on.

#include "cfileguard.h"
#include "cservicefixture.h"
#include "ctestfulldisk.h"
#include "ctestprocess.h"
#include "ctestsubreaper.h"
#include "qtservicecontroller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The service and event-log calls here take char16_t strings; callers keep the returned string
// alive while its c_str is in use.
std::u16string w(const QString &s)
{
    return s.toStdU16String();
}

// Owns a manager handle and, optionally, one service handle.
struct Handles
{
    // Opened in the constructor with full access; null when that fails, and create and open then
    // pass the null on.
    SC_HANDLE manager = nullptr;
    // Set by the caller from create or open; the destructor closes it before the manager.
    SC_HANDLE service = nullptr;
    Handles() { manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS); }
    ~Handles()
    {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
    // Registers name as both service and display name with the given start type; the caller owns
    // and must close the returned handle, which is null on failure with the error left in
    // GetLastError.
    SC_HANDLE create(const QString &name, const QString &path, DWORD startType = SERVICE_DEMAND_START)
    {
        const std::u16string n = w(name), p = w(path);
        return CreateServiceW(manager, n.c_str(), n.c_str(), SERVICE_ALL_ACCESS, 0x110, startType, SERVICE_ERROR_NORMAL,
            p.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    SC_HANDLE open(const QString &name, DWORD access)
    {
        const std::u16string n = w(name);
        return OpenServiceW(manager, n.c_str(), access);
    }
};

// A helper process of the event-log test writes this many numbered records ("<writer> <n>").
const char kWriterVariable[] = "BXTEST_EVENTLOG_WRITER";

// Writes count records from the source Bounded, each text "<writer> <i> ..." six space-separated
// words long, which eventLogKeepsItsMaximum splits to find writer and number. Stops at the first
// failed report and returns false; the source is deregistered either way.
bool writeNumbered(const QString &writer, int count)
{
    const std::u16string source = w(QStringLiteral("Bounded"));
    HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
    if (!h)
        return false;
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        // About as long as the agent's record of one connection.
        const std::u16string text
            = w(QStringLiteral("%1 %2 connection from 127.0.0.1:%3 accepted").arg(writer).arg(i).arg(40000 + i % 999));
        LPCWSTR strings[1] = {text.c_str()};
        // ok ends the loop at the first failure, so a writer's records never skip a number before
        // it stops.
        ok = ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    }
    DeregisterEventSource(h);
    return ok;
}

// The helpers that run on a full disk: told their part and where to put what they found.
const char kFullDiskVariable[] = "BXTEST_FULLDISK";

// The writer's name sets the length: "lost after the first" makes a longer record than "before"
// with a number of the same digits.
QString numberedText(const QString &writer, int i)
{
    // Long enough that a record now and then spans the end of the file system's last page.
    return QStringLiteral("%1 %2 %3").arg(writer).arg(i).arg(QString(300, QLatin1Char('x')));
}

// The error is read straight after ReportEventW, before DeregisterEventSource can change it; when
// the source cannot be registered, false is returned and *error is left as it was.
bool reportText(const QString &text, DWORD *error = nullptr)
{
    const std::u16string source = w(QStringLiteral("Bounded"));
    HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
    if (!h)
        return false;
    const std::u16string t = w(text);
    LPCWSTR strings[1] = {t.c_str()};
    const bool ok = ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    if (error)
        *error = GetLastError();
    DeregisterEventSource(h);
    return ok;
}

// Event-log records until the disk is full, then, with room again, two more. Prints how many went
// in and the error of the first that did not; the log goes to out.
int runFullDiskEventLog(const QString &root, const QString &out)
{
    // The first record goes in before the disk is filled, so the log file exists with one record;
    // written is then 1 and numbers the next record. Exit 2 means this setup failed.
    const QString fill = root + QStringLiteral("/fill");
    int written = 0;
    if (!reportText(numberedText(QStringLiteral("before"), written++)) || !CTestFullDisk::fill(fill))
        return 2;
    DWORD error = 0;
    // Writes "before 1", "before 2" and so on until one fails or 10000 are in; error keeps that
    // failure's code and written counts the records that went in, so with a failure at number 5
    // written is 5.
    while (written < 10000 && reportText(numberedText(QStringLiteral("before"), written), &error))
        ++written;
    DWORD again = 0;
    // Longer than the one that failed: it cannot fit in what that one left free.
    const bool secondFailed = !reportText(numberedText(QStringLiteral("lost after the first"), 1), &again);
    // Removing the fill file makes room, so both "after" records must now go in (exit 3
    // otherwise); the test expects them right after the last "before" line.
    QFile::remove(fill);
    if (!reportText(numberedText(QStringLiteral("after"), 0)) || !reportText(numberedText(QStringLiteral("after"), 1)))
        return 3;
    QFile::remove(out);
    // The log is copied to out, outside the small file system, for the test to read; exit 4 when
    // the copy fails.
    if (!QFile::copy(root + QStringLiteral("/eventlog.txt"), out))
        return 4;
    // One line the test parses by key: records written, the first failure's code, and whether the
    // longer follow-up record also failed.
    printf("RESULT written=%d error=%u secondfailed=%d\n", written, unsigned(error), int(secondFailed));
    return 0;
}

// A start of the installed test service while its status cannot be written: prints whether the start
// was accepted and its error.
int runFullDiskStart(const QString &root, const QString &program)
{
    // The helper's platform root lies on the small file system, so the service is created in the
    // database there, then opened with start access only.
    Handles h;
    SC_HANDLE created = h.create(CServiceFixture::serviceName(), program);
    if (!created)
        return 2;
    CloseServiceHandle(created);
    h.service = h.open(CServiceFixture::serviceName(), SERVICE_START);
    if (!h.service || !CTestFullDisk::fill(root + QStringLiteral("/fill")))
        return 3;
    // StartServiceW runs with the disk full, so the manager cannot write the service's status; its
    // error is read before the file removal can change it.
    const BOOL started = StartServiceW(h.service, 0, nullptr);
    const DWORD error = GetLastError();
    // Room again at once: a copy that was let run would now go on unseen.
    QFile::remove(root + QStringLiteral("/fill"));
    printf("RESULT started=%d error=%u\n", int(started), unsigned(error));
    return 0;
}

int runFullDisk()
{
    // The variable holds "<part>|<argument>": eventlog with the path for the log copy, or start
    // with the program to register. Anything else, or no platform root variable, exits 1.
    const QStringList part = qEnvironmentVariable(kFullDiskVariable).split(QLatin1Char('|'));
    const QString root = qEnvironmentVariable("BRAMIX_PLATFORM_ROOT");
    if (part.size() != 2 || root.isEmpty())
        return 1;
    if (part.at(0) == QLatin1String("eventlog"))
        return runFullDiskEventLog(root, part.at(1));
    if (part.at(0) == QLatin1String("start"))
        return runFullDiskStart(root, part.at(1));
    return 1;
}

int runWriter()
{
    // The variable holds "<writer> <count>", so the writer's name can have no space; a count that
    // is not a number reads as 0 and writes nothing.
    const QStringList part = qEnvironmentVariable(kWriterVariable).split(QLatin1Char(' '));
    return part.size() == 2 && writeNumbered(part.at(0), part.at(1).toInt()) ? 0 : 1;
}

} // namespace

// QtTest runs each private slot below as a test in declared order; a slot ending in _data supplies
// the rows for the slot of the same name.
class TestServiceManager : public QObject
{
    Q_OBJECT

private slots:
    void createDuplicateRefused();
    void openMissing();
    void deleteRemoves();
    void dispatcherOutsideManager();
    void controlStoppedService();
    void controlNotAccepted();
    void accessChecked();
    void startRunningRefused();
    void disabledService();
    void missingExecutable();
    void configBufferTooSmall();
    void unreadableDatabaseKept();
    void concurrentCreates();
    void eventLogRecord();
    void eventLogKeepsItsMaximum_data();
    void eventLogKeepsItsMaximum();
    void eventLogFullDiskLeavesNoPartOfARecord();
    void startWithoutRecordedStatusLeavesNoCopy();
    void staleTemporariesRemoved_data();
    void staleTemporariesRemoved();
    void liveWritersTemporaryKept();

private:
    // A helper on a small file system that it fills: 1 when it ran as it should, 0 when not, -1
    // (with why) when no such file system can be mounted here.
    int runOnFullDisk(const QString &part, QByteArray *output, QString *why);
};

void TestServiceManager::createDuplicateRefused()
{
    CServiceFixture fx;
    Handles h;
    QVERIFY(h.manager);
    SC_HANDLE first = h.create(QStringLiteral("Dup"), fx.program());
    QVERIFY(first);
    CloseServiceHandle(first);
    // Clearing the last error first makes the check below depend on this call setting
    // ERROR_SERVICE_EXISTS.
    SetLastError(0);
    QVERIFY(!h.create(QStringLiteral("Dup"), fx.program()));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_EXISTS));
    QVERIFY(!h.create(QStringLiteral("dUP"), fx.program())); // names compare without case
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_EXISTS));
}

void TestServiceManager::openMissing()
{
    CServiceFixture fx;
    Handles h;
    SetLastError(0);
    QVERIFY(!h.open(QStringLiteral("Nope"), SERVICE_QUERY_STATUS));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
}

void TestServiceManager::deleteRemoves()
{
    CServiceFixture fx;
    Handles h;
    h.service = h.create(QStringLiteral("Gone"), fx.program());
    QVERIFY(h.service);
    QVERIFY(DeleteService(h.service));
    QVERIFY(!h.open(QStringLiteral("Gone"), SERVICE_QUERY_CONFIG));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    // After DeleteService the name no longer opens though this handle is still open; a second
    // delete through the same handle reports the mark instead of success.
    QVERIFY(!DeleteService(h.service));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
}

void TestServiceManager::dispatcherOutsideManager()
{
    CServiceFixture fx;
    // Static because the entry must be a captureless lambda to convert to a function pointer; it
    // records whether the service main ran.
    static bool called = false;
    std::u16string name = w(QStringLiteral("Bramix Test Service"));
    SERVICE_TABLE_ENTRYW table[2] = {{name.data(), [](DWORD, LPWSTR *) { called = true; }}, {nullptr, nullptr}};
    SetLastError(0);
    // This process was not launched by the service manager, so the dispatcher refuses to connect
    // and never calls the main; a control handler cannot be registered either.
    QVERIFY(!StartServiceCtrlDispatcherW(table));
    QCOMPARE(GetLastError(), DWORD(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    QVERIFY(!called);
    QVERIFY(!RegisterServiceCtrlHandlerW(name.c_str(), [](DWORD) {}));
}

void TestServiceManager::controlStoppedService()
{
    CServiceFixture fx;
    QVERIFY(fx.install());
    Handles h;
    h.service = h.open(CServiceFixture::serviceName(), SERVICE_ALL_ACCESS);
    QVERIFY(h.service);
    SERVICE_STATUS st {};
    // Installed but never started: stop fails as not active yet still fills st with
    // SERVICE_STOPPED.
    QVERIFY(!ControlService(h.service, SERVICE_CONTROL_STOP, &st));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_NOT_ACTIVE));
    QCOMPARE(st.dwCurrentState, DWORD(SERVICE_STOPPED));
    // Any control on a stopped service gets the same error, not only stop.
    QVERIFY(!ControlService(h.service, 130, &st));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_NOT_ACTIVE));
}

void TestServiceManager::controlNotAccepted()
{
    CServiceFixture fx;
    QVERIFY(fx.install());
    QVERIFY(fx.startRunning());
    Handles h;
    h.service = h.open(CServiceFixture::serviceName(), SERVICE_ALL_ACCESS);
    SERVICE_STATUS st {};
    // The running test service does not accept pause or continue, so those give
    // ERROR_INVALID_SERVICE_CONTROL; shutdown is refused with ERROR_INVALID_PARAMETER instead.
    QVERIFY(!ControlService(h.service, SERVICE_CONTROL_PAUSE, &st));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_SERVICE_CONTROL));
    QVERIFY(!ControlService(h.service, SERVICE_CONTROL_CONTINUE, &st));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_SERVICE_CONTROL));
    QVERIFY(!ControlService(h.service, SERVICE_CONTROL_SHUTDOWN, &st));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // The log holds one line, from the start: none of the refused controls reached the service.
    QCOMPARE(fx.hooks().size(), 1);
    QVERIFY(ControlService(h.service, SERVICE_CONTROL_STOP, &st));
    QVERIFY(fx.waitForState(SERVICE_STOPPED));
}

void TestServiceManager::accessChecked()
{
    CServiceFixture fx;
    QVERIFY(fx.install());
    QVERIFY(fx.startRunning());
    Handles h;
    // A handle with query access only: stop, start and delete are each refused with
    // ERROR_ACCESS_DENIED and the service keeps running; the fixture's destructor kills it at the
    // end.
    h.service = h.open(CServiceFixture::serviceName(), SERVICE_QUERY_STATUS);
    SERVICE_STATUS st {};
    QVERIFY(!ControlService(h.service, SERVICE_CONTROL_STOP, &st));
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    QVERIFY(!StartServiceW(h.service, 0, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    QVERIFY(!DeleteService(h.service));
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    QCOMPARE(fx.state(), DWORD(SERVICE_RUNNING));
    // A manager connection without create access cannot create a service either.
    SC_HANDLE connectOnly = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const std::u16string n = w(QStringLiteral("Other"));
    QVERIFY(!CreateServiceW(connectOnly, n.c_str(), n.c_str(), SERVICE_ALL_ACCESS, 0x10, SERVICE_DEMAND_START, 1,
        n.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseServiceHandle(connectOnly);
}

void TestServiceManager::startRunningRefused()
{
    CServiceFixture fx;
    QVERIFY(fx.install());
    Handles h;
    h.service = h.open(CServiceFixture::serviceName(), SERVICE_START | SERVICE_QUERY_STATUS);
    QVERIFY(StartServiceW(h.service, 0, nullptr));
    QVERIFY(fx.waitForState(SERVICE_RUNNING));
    // The second start on a running service is refused, and the single hook line shows no second
    // copy was launched.
    QVERIFY(!StartServiceW(h.service, 0, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_ALREADY_RUNNING));
    QCOMPARE(fx.hooks().size(), 1);
}

void TestServiceManager::disabledService()
{
    CServiceFixture fx;
    Handles h;
    h.service = h.create(CServiceFixture::serviceName(), fx.program(), SERVICE_DISABLED);
    QVERIFY(h.service);
    // Created disabled, yet QtServiceController is expected to report AutoStartup; the start
    // itself is refused with ERROR_SERVICE_DISABLED.
    QCOMPARE(QtServiceController(CServiceFixture::serviceName()).startupType(), QtServiceController::AutoStartup);
    QVERIFY(!StartServiceW(h.service, 0, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_SERVICE_DISABLED));
}

void TestServiceManager::missingExecutable()
{
    CServiceFixture fx;
    Handles h;
    // A registered path that does not exist: the start fails with ERROR_FILE_NOT_FOUND, the status
    // stays SERVICE_STOPPED and the controller does not see it running.
    h.service = h.create(QStringLiteral("Ghost"), fx.env().filePath(QStringLiteral("no such program")));
    QVERIFY(h.service);
    QVERIFY(!StartServiceW(h.service, 0, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    SERVICE_STATUS st {};
    QVERIFY(QueryServiceStatus(h.service, &st));
    QCOMPARE(st.dwCurrentState, DWORD(SERVICE_STOPPED));
    QVERIFY(!QtServiceController(QStringLiteral("Ghost")).isRunning());
}

void TestServiceManager::configBufferTooSmall()
{
    CServiceFixture fx;
    QVERIFY(fx.install());
    Handles h;
    h.service = h.open(CServiceFixture::serviceName(), SERVICE_QUERY_CONFIG);
    DWORD needed = 0;
    // Room for the fixed struct and 8 bytes only, too little for its strings; alignas lets the
    // cast below point at a properly aligned struct.
    alignas(QUERY_SERVICE_CONFIGW) BYTE small[sizeof(QUERY_SERVICE_CONFIGW) + 8];
    QVERIFY(!QueryServiceConfigW(h.service, reinterpret_cast<QUERY_SERVICE_CONFIGW *>(small), sizeof(small), &needed));
    QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The first call reports the size it needs; the second, with exactly that many bytes, succeeds
    // and fills in the strings read below.
    QVERIFY(needed > sizeof(small));
    QByteArray big(int(needed), '\0');
    auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(big.data());
    QVERIFY(QueryServiceConfigW(h.service, config, needed, &needed));
    QCOMPARE(QString::fromUtf16(config->lpBinaryPathName), fx.program());
    QCOMPARE(QString::fromUtf16(config->lpServiceStartName), QStringLiteral("LocalSystem"));
    QCOMPARE(QString::fromUtf16(config->lpDisplayName), CServiceFixture::serviceName());
    QCOMPARE(config->dwServiceType, DWORD(0x110));
}

void TestServiceManager::unreadableDatabaseKept()
{
    CServiceFixture fx;
    const QString db = fx.env().platformRoot() + QStringLiteral("/services.json");
    // Not valid JSON: -i must fail with exit code 255 and leave the file byte for byte as it was.
    QVERIFY(CTestEnvironment::writeFile(db, "{ not json"));
    const auto r = fx.run({QStringLiteral("-i")});
    QCOMPARE(r.exitCode, 255);
    QCOMPARE(CTestEnvironment::readFile(db), QByteArray("{ not json"));
}

void TestServiceManager::concurrentCreates()
{
    CServiceFixture fx;
    // Six threads each create ten services with their own manager handle, named S<thread>-<index>,
    // 60 in all.
    const int threads = 6;
    const int perThread = 10;
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value so each thread keeps its own number; a create that fails is
        // caught only by the open check below.
        workers << QThread::create([t, perThread, &fx] {
            Handles h;
            for (int i = 0; i < perThread; ++i) {
                SC_HANDLE s = h.create(QStringLiteral("S%1-%2").arg(t).arg(i), fx.program());
                if (s)
                    CloseServiceHandle(s);
            }
        });
        workers.last()->start();
    }
    for (QThread *wk : workers) {
        QVERIFY(wk->wait(60000));
        delete wk;
    }
    // Every one of the 60 names must open afterwards: a concurrent create that lost another's
    // entry would show here.
    Handles h;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            SC_HANDLE s = h.open(QStringLiteral("S%1-%2").arg(t).arg(i), SERVICE_QUERY_CONFIG);
            QVERIFY2(s, qPrintable(QStringLiteral("S%1-%2").arg(t).arg(i)));
            CloseServiceHandle(s);
        }
    }
}

void TestServiceManager::eventLogRecord()
{
    CServiceFixture fx;
    const std::u16string source = w(QStringLiteral("Raw Source"));
    const std::u16string remote = w(QStringLiteral("\\\\elsewhere.invalid"));
    // A remote server name is refused; only the local log is written.
    QVERIFY(!RegisterEventSourceW(remote.c_str(), source.c_str()));
    HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
    QVERIFY(h);
    // The second string holds a newline and data a byte above 0x7f, to check both come back
    // unchanged.
    const std::u16string a = w(QStringLiteral("first")), b = w(QStringLiteral("sec\nond"));
    LPCWSTR strings[2] = {a.c_str(), b.c_str()};
    char data[2] = {'\x01', '\xab'};
    QVERIFY(ReportEventW(h, EVENTLOG_WARNING_TYPE, 3, 77, nullptr, 2, 2, strings, data));
    QVERIFY(DeregisterEventSource(h));
    // Deregistering a handle already closed fails with ERROR_INVALID_HANDLE.
    QVERIFY(!DeregisterEventSource(h));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    const auto log = fx.eventLog();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).source, QStringLiteral("Raw Source"));
    QCOMPARE(log.at(0).type, QStringLiteral("warning"));
    QCOMPARE(log.at(0).category, 3);
    QCOMPARE(log.at(0).eventId, 77);
    QCOMPARE(log.at(0).data, QByteArray("\x01\xab", 2));
    QCOMPARE(log.at(0).strings, (QStringList {QStringLiteral("first"), QStringLiteral("sec\nond")}));
}

void TestServiceManager::eventLogKeepsItsMaximum_data()
{
    QTest::addColumn<int>("writers"); // 0: this process alone
    QTest::addColumn<int>("records");
    QTest::newRow("one writer") << 0 << 3000;
    QTest::newRow("four processes at once") << 4 << 1500;
}

// Records far past the maximum: the two files together stay within it, every line is whole, and what
// is kept of a writer's records is its newest, without a gap.
void TestServiceManager::eventLogKeepsItsMaximum()
{
    QFETCH(int, writers);
    QFETCH(int, records);
    CServiceFixture fx;
    // 64 KiB for the log and its previous file together; the variable is set before any record is
    // written, so this process and the writer processes started below all read it, and the guard
    // clears it even when a check fails.
    const qint64 maximum = 64 * 1024;
    qputenv("BRAMIX_EVENTLOG_MAXSIZE", QByteArray::number(maximum));
    const auto unset = qScopeGuard([] { qunsetenv("BRAMIX_EVENTLOG_MAXSIZE"); });
    QStringList names;
    if (writers == 0) {
        names << QStringLiteral("main");
        // In the single-writer row this process writes all records itself.
        QVERIFY(writeNumbered(names.first(), records));
    } else {
        std::vector<std::unique_ptr<QProcess>> procs;
        const auto cleanup = qScopeGuard([&] {
            for (auto &p : procs)
                CTestProcess::finish(*p, 1000);
        });
        for (int i = 0; i < writers; ++i) {
            names << QStringLiteral("w%1").arg(i);
            procs.push_back(std::make_unique<QProcess>());
            // Each writer is this test program started again with the writer variable set, which
            // main hands to runWriter.
            QVERIFY(
                CTestProcess::startSelf(*procs.back(), kWriterVariable, names.last() + ' ' + QString::number(records)));
        }
        for (auto &p : procs) {
            QVERIFY(p->waitForFinished(120000));
            QCOMPARE(p->exitCode(), 0);
        }
    }
    const QString current = fx.env().platformRoot() + QStringLiteral("/eventlog.txt");
    const QString previous = current + QStringLiteral(".1");
    const QByteArray older = CTestEnvironment::readFile(previous);
    // eventlog.txt holds the newest records and eventlog.txt.1 the ones before them.
    const QByteArray newer = CTestEnvironment::readFile(current);
    QVERIFY2(older.size() + newer.size() <= maximum,
        qPrintable(QStringLiteral("%1 + %2 bytes").arg(older.size()).arg(newer.size())));
    QVERIFY(!older.isEmpty()); // the log was full: the previous file is as full as it gets
    // The previous file must hold more than half the maximum less 200 bytes: over 32568 of the
    // 65536 here.
    QVERIFY(older.size() > maximum / 2 - 200);
    QMap<QString, QList<int>> kept;
    for (const QByteArray &file : {older, newer}) {
        // Every file must end on a newline: no record was cut at its end.
        QVERIFY(file.endsWith('\n'));
        for (const QByteArray &line : file.split('\n')) {
            if (line.isEmpty())
                continue;
            // Each record line has seven tab-separated fields: the source in field 1 and the text
            // in field 6, which writeNumbered makes six words long.
            const QList<QByteArray> fields = line.split('\t');
            QCOMPARE(fields.size(), 7);
            QCOMPARE(fields.at(1), QByteArray("Bounded"));
            const QList<QByteArray> words = fields.at(6).split(' ');
            QVERIFY2(words.size() == 6, line.constData());
            kept[QString::fromLatin1(words.at(0))] << words.at(1).toInt();
        }
    }
    // A writer that finished well before the others may have given way whole.
    QVERIFY(!kept.isEmpty());
    for (const QString &name : kept.keys()) {
        // Only names of writers this test started may appear.
        QVERIFY(names.contains(name));
        const QList<int> numbers = kept.value(name);
        // The newest record must be kept (2999 for the single writer of 3000), the oldest dropped,
        // and the numbers in between consecutive.
        QCOMPARE(numbers.last(), records - 1);
        QVERIFY(numbers.first() > 0); // the oldest gave way
        for (int i = 1; i < numbers.size(); ++i)
            QCOMPARE(numbers.at(i), numbers.at(i - 1) + 1);
    }
}

int TestServiceManager::runOnFullDisk(const QString &part, QByteArray *output, QString *why)
{
    // Empty options mean no small file system can be mounted here; why then holds the reason.
    const QStringList options = CTestFullDisk::namespaceOptions(why);
    if (options.isEmpty())
        return -1;
    // The state directory of the stand-ins lies on the small file system; all else outside it.
    const QString root = qEnvironmentVariable("BRAMIX_PLATFORM_ROOT") + QStringLiteral("-full");
    // A sibling of the test's platform root, named with "-full" appended, made here for the helper
    // to use as its platform root.
    if (!QDir().mkpath(root))
        return 0;
    QProcess p;
    // Starts from this process's environment, so variables set by the fixture, such as the hook
    // log path, reach the helper and any service it starts.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRAMIX_PLATFORM_ROOT"), root);
    env.insert(QString::fromLatin1(kFullDiskVariable), part);
    p.setProcessEnvironment(env);
    // The helper's messages go straight to the test's output; its standard output is kept for the
    // RESULT line.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The helper is this test program again; the full-disk variable makes main run runFullDisk
    // instead of the tests.
    CTestFullDisk::start(p, options, root, 256, QCoreApplication::applicationFilePath());
    // A helper that times out or exits non-zero (1 to 4 for a failed step) counts as not having
    // run as it should.
    if (!CTestProcess::finish(p, 60000) || p.exitCode() != 0) {
        qWarning("full-disk helper ended with %d", p.exitCode());
        return 0;
    }
    *output = p.readAllStandardOutput();
    return 1;
}

// A record that the full disk cuts short is taken back whole: the file keeps every line whole, the
// record after the room is made again starts on its own line, and the writer is told why.
void TestServiceManager::eventLogFullDiskLeavesNoPartOfARecord()
{
    CServiceFixture fx;
    const QString out = fx.env().filePath(QStringLiteral("eventlog-copy.txt"));
    QByteArray output;
    QString why;
    const int ran = runOnFullDisk(QStringLiteral("eventlog|") + out, &output, &why);
    if (ran < 0)
        QSKIP(qPrintable(QStringLiteral("no full disk to test on: ") + why));
    QCOMPARE(ran, 1);
    const QMap<QString, QString> r = CTestFullDisk::results(output);
    // More than one record written means at least one went in after the disk was filled and before
    // the first failure.
    QVERIFY2(r.value(QStringLiteral("written")).toInt() > 1, output.constData());
    QCOMPARE(r.value(QStringLiteral("error")).toUInt(), uint(ERROR_DISK_FULL));
    // The longer record after the failure must fail too, not squeeze into what the first left
    // free.
    QCOMPARE(r.value(QStringLiteral("secondfailed")), QStringLiteral("1"));
    const QByteArray log = CTestEnvironment::readFile(out);
    QVERIFY(log.endsWith('\n'));
    QStringList texts;
    for (const QByteArray &line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        QVERIFY2(fields.size() == 7, line.left(200).constData());
        texts << QString::fromLatin1(fields.at(6));
    }
    QStringList expected;
    const int written = r.value(QStringLiteral("written")).toInt();
    for (int i = 0; i < written; ++i)
        expected << numberedText(QStringLiteral("before"), i);
    expected << numberedText(QStringLiteral("after"), 0) << numberedText(QStringLiteral("after"), 1);
    // Only whole records, in order: with written 5, before 0 to before 4, then after 0 and after
    // 1. Neither failed record may appear, not even in part.
    QCOMPARE(texts, expected);
}

// A start whose status the service manager cannot record is refused, and no copy of the service is
// left running where no stop could reach it.
void TestServiceManager::startWithoutRecordedStatusLeavesNoCopy()
{
    CServiceFixture fx;
    // Service processes that detach stay below the test under the subreaper, so any copy the
    // refused start let run can be found and ended.
    CTestSubreaper reaper;
    QVERIFY(reaper.isActive());
    QByteArray output;
    QString why;
    const int ran = runOnFullDisk(QStringLiteral("start|") + fx.program(), &output, &why);
    if (ran < 0)
        QSKIP(qPrintable(QStringLiteral("no full disk to test on: ") + why));
    QCOMPARE(ran, 1);
    const QMap<QString, QString> r = CTestFullDisk::results(output);
    QVERIFY2(r.contains(QStringLiteral("started")), output.constData());
    // Whatever was let run has had time to show itself.
    QTest::qWait(1500);
    // Ends whatever is still below the test and returns its descriptions; this is checked before
    // the start result so a leftover copy is reported even when started is also wrong.
    const QStringList left = reaper.endAll(0);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral("; "))));
    QCOMPARE(r.value(QStringLiteral("started")), QStringLiteral("0"));
    // The hook log path comes from the fixture's environment, which the helper inherits, so a
    // service that got as far as its start hook would show here.
    QVERIFY2(!fx.hooks().join(QLatin1Char('\n')).contains(QStringLiteral("start")), qPrintable(fx.hooks().join(';')));
}

void TestServiceManager::staleTemporariesRemoved_data()
{
    QTest::addColumn<QString>("file"); // below the state directory
    QTest::addColumn<bool>("removed");
    // The three rows to be removed share one suffix and a twelve-character middle part and sit
    // beside the database or a status file; the kept rows differ by suffix, by middle length, or
    // by the file they sit beside.
    QTest::newRow("database's") << QStringLiteral(".services.json.AbCdEf012345.bramix-new") << true;
    QTest::newRow("database's, just made") << QStringLiteral(".services.json.Zz9Yy8Xx7Ww6.bramix-new") << true;
    QTest::newRow("a status file's") << QStringLiteral("services/.0123456789abcdef0123.status.Q1w2E3r4T5y6.bramix-new")
                                     << true;
    QTest::newRow("another name's") << QStringLiteral(".services.json.backup") << false;
    QTest::newRow("not a temporary's shape") << QStringLiteral(".services.json.short.bramix-new") << false;
    QTest::newRow("the class registry's") << QStringLiteral(".classregistry.json.AbCdEf012345.bramix-new") << false;
}

// What writers killed mid-write left beside the service database and the status files goes when
// the service manager is next opened; nothing else is touched.
void TestServiceManager::staleTemporariesRemoved()
{
    QFETCH(QString, file);
    QFETCH(bool, removed);
    CServiceFixture fx;
    QVERIFY(fx.install());
    // mkpath makes the services subdirectory for the status-file row; the content is half-written
    // JSON, as a killed writer would leave.
    const QString path = fx.env().platformRoot() + QLatin1Char('/') + file;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(CTestEnvironment::writeFile(path, "{\"half\": "));
    // The database's bytes before -v, to show the cleanup leaves it untouched.
    const QByteArray database = CTestEnvironment::readFile(fx.env().platformRoot() + "/services.json");
    // -v opens the service manager, which is when the stale temporaries are removed.
    const auto r = fx.run({QStringLiteral("-v")});
    QVERIFY2(r.out.contains("is installed and not running"), r.out.constData());
    QCOMPARE(!QFile::exists(path), removed);
    QCOMPARE(CTestEnvironment::readFile(fx.env().platformRoot() + "/services.json"), database);
}

// A writer that holds the database's lock is at work: its temporary is kept until it is done.
void TestServiceManager::liveWritersTemporaryKept()
{
    CServiceFixture fx;
    QVERIFY(fx.install());
    QProcess writer;
    const auto cleanup = qScopeGuard([&] { CTestProcess::finish(writer, 5000); });
    // The writer is this test program with BXTEST_LOCKEDWRITER set to the platform root; main runs
    // runLockedWriter, which holds the lock, writes its temporary and prints "ready <path>".
    QVERIFY(CTestProcess::startSelf(writer, "BXTEST_LOCKEDWRITER", fx.env().platformRoot()));
    const QByteArray ready = CTestProcess::firstLine(writer);
    QVERIFY2(ready.startsWith("ready "), ready.constData());
    // Skips "ready " to leave the temporary's path.
    const QString temporary = QString::fromLocal8Bit(ready.mid(6).trimmed());
    QVERIFY(QFile::exists(temporary));
    // -v waits for the lock: the writer's temporary stays while it writes.
    QProcess version;
    version.start(fx.program(), {QStringLiteral("-v")});
    QVERIFY(version.waitForStarted());
    // -v is still blocked on the lock after a second, and the live writer's temporary has not been
    // removed.
    QVERIFY(!version.waitForFinished(1000));
    QVERIFY(QFile::exists(temporary));
    // Releases the writer, which renames its temporary over the database and then lets go of the
    // lock, so -v can finish.
    writer.write("go\n");
    QVERIFY(writer.waitForBytesWritten(5000));
    QVERIFY(CTestProcess::finish(version, 30000));
    QVERIFY(version.readAllStandardOutput().contains("is installed"));
    QVERIFY(CTestProcess::finish(writer, 30000));
    QCOMPARE(writer.exitCode(), 0);
    QVERIFY(!QFile::exists(temporary)); // renamed into place by its writer
    QVERIFY(CTestEnvironment::readFile(fx.env().platformRoot() + "/services.json").contains("written by the writer"));
}

// Holds the service database's lock as a writer does, with its temporary made, until told to go on;
// then puts the temporary in place.
int runLockedWriter()
{
    // Exit codes: 2 lock not taken, 3 temporary not written, 4 no line read, 5 rename failed.
    const QString database = qEnvironmentVariable("BXTEST_LOCKEDWRITER") + QStringLiteral("/services.json");
    const QString temporary
        = qEnvironmentVariable("BXTEST_LOCKEDWRITER") + QStringLiteral("/.services.json.LiveWriter01.bramix-new");
    // The lock is held from here until the function returns, so the rename below happens while it
    // is still held.
    CFileGuard guard(database);
    if (!guard.isLocked())
        return 2;
    QByteArray data = CTestEnvironment::readFile(database);
    // Adds a note key in front of the services key so the test can tell the writer's database from
    // the one -i wrote.
    data.replace("\"services\"", "\"note\": \"written by the writer\", \"services\"");
    if (!CTestEnvironment::writeFile(temporary, data))
        return 3;
    printf("ready %s\n", qPrintable(temporary));
    // Standard output is a pipe, so without the flush the line could sit in the buffer while the
    // test waits for it.
    fflush(stdout);
    char line[16];
    // Blocks until the test writes "go".
    if (!fgets(line, sizeof line, stdin))
        return 4;
    // A rename within one directory replaces the database in one step, so no reader sees a
    // half-written file.
    return ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(database).constData()) == 0 ? 0 : 5;
}

int main(int argc, char **argv)
{
    // The helper modes are checked before any application object exists, so a copy started as a
    // helper does its part and exits without running the tests.
    if (qEnvironmentVariableIsSet(kWriterVariable))
        return runWriter();
    if (qEnvironmentVariableIsSet(kFullDiskVariable))
        return runFullDisk();
    if (qEnvironmentVariableIsSet("BXTEST_LOCKEDWRITER"))
        return runLockedWriter();
    QCoreApplication app(argc, argv);
    TestServiceManager tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_servicemanager.moc"
