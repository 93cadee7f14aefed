#include "myapp.h"

#include "cfailedupdate.h"
#include "cswapletplan.h"
#include "qtservicecontroller.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include <stdexcept>

#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {
const char *const clientServiceName = "Bramix Client Service";
const int defaultTickMs = 5000;

// BRAMIX_TEST_SWAPLET_FAULT: test seams, separated by ",".
QStringList testFaults()
{
    return qEnvironmentVariable("BRAMIX_TEST_SWAPLET_FAULT").split(QLatin1Char(','), Qt::SkipEmptyParts);
}
} // namespace

MyApp::MyApp(int &argc, char **argv)
    : QCoreApplication(argc, argv)
    , argc(0)
    , m_faultAfterRename(testFaults().contains(QLatin1String("after-rename")))
{
    // Test seam: "kill-<n>" ends the process before its n-th link, rename or unlink, as a crash or a
    // power cut would.
    for (const QString &fault : testFaults()) {
        if (fault.startsWith(QLatin1String("kill-"))) {
            const int n = fault.mid(5).toInt();
            CSwapletPlan::setStepHook([n, count = 0]() mutable {
                if (++count == n)
                    ::kill(::getpid(), SIGKILL);
            });
        }
    }
}

MyApp::~MyApp() { }

void MyApp::setArguments(int argc, const QString &para)
{
    this->argc = argc;
    this->para = para;
}

void MyApp::setUpdateFiles(const QStringList &files)
{
    m_files = files;
}

QString MyApp::applicationDirectory()
{
    const QString path = QCoreApplication::applicationFilePath();
    int cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        cut = path.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? path : path.left(cut);
}

QString MyApp::targetPath(const QString &updateFile)
{
    const int dot = updateFile.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? updateFile : updateFile.left(dot);
}

int MyApp::tickInterval()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("BRAMIX_TEST_SWAPLET_TICK_MS", &ok);
    return ok && ms > 0 ? ms : defaultTickMs;
}

void MyApp::timerEvent(QTimerEvent *)
{
    QFile logFile(applicationDirectory() + QStringLiteral("/updateLog.log"));
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return; // tried again at the next tick
    QTextStream log(&logFile);
    log.setEncoding(QStringConverter::System);
    log << "\n" << QDateTime::currentDateTime().toString(QStringLiteral("MMMM dd yyyy hh:mm:ss")) << " \n";
    try {
        runJob(log);
    } catch (...) {
        log << "Unknow exception\n";
        log.flush();
        logFile.close();
        return; // the whole job runs again at the next tick
    }
    log.flush();
    logFile.close();
    quit();
}

void MyApp::runJob(QTextStream &log)
{
    const QString dir = applicationDirectory();
    // An installation a crash cut short is made whole before anything else is touched.
    QString mended;
    switch (CSwapletPlan::mendLeft(dir, &mended)) {
    case CSwapletPlan::NewSet:
    case CSwapletPlan::OldSet:
        log << "an installation cut short was mended: " << mended << "\n";
        break;
    case CSwapletPlan::Failed:
        log << "an installation cut short cannot be mended: " << mended << "\n";
        break;
    case CSwapletPlan::NoPlan:
    case CSwapletPlan::Running:
        break;
    }
    if (argc < 2) {
        log << "para not set\n";
        return;
    }
    const QStringList given = m_files.isEmpty() ? QStringList {para} : m_files;
    // The client program goes last: until it is in place, the old client still finds its old files
    // beside it should the job stop half-way.
    const QString client = dir + QStringLiteral("/BramixClient");
    QStringList files;
    QStringList last;
    for (const QString &file : given)
        (targetPath(file) == client ? last : files).append(file);
    files += last;
    QStringList targets;
    for (const QString &file : std::as_const(files)) {
        targets.append(targetPath(file));
        log << "update file is:" << targets.last() << "\n";
    }
    log.flush();
    // The set's identity, taken before anything is renamed: a failure is recorded for this set.
    QByteArray set;
    if (!m_placed) {
        QList<CFailedUpdate::File> taken;
        for (int i = 0; i < files.size(); ++i)
            taken.append(CFailedUpdate::fileAt(files.at(i), targets.at(i).mid(targets.at(i).lastIndexOf('/') + 1)));
        set = CFailedUpdate::identity(taken);
    }
    QString why;
    if (!putInPlace(files, targets, &why)) {
        // Every old file is where it was: the old client goes on, or the computer would report
        // nothing and take no further update.
        log << "Rename failed\n";
        log << "update not installed: " << why << "; the old client is started again\n";
        // The agent does not take the same set from the server again before its back-off has passed.
        QString error;
        if (!CFailedUpdate::recordFailure(dir, set, why, &error))
            log << "the failure cannot be recorded: " << error << "\n";
        removeUpdateFiles(files);
        log.flush();
        startService(log);
        return;
    }
    CFailedUpdate::clear(dir);
    if (m_faultAfterRename) {
        m_faultAfterRename = false;
        throw std::runtime_error("injected fault");
    }
    startService(log);
}

void MyApp::startService(QTextStream &log)
{
    QtServiceController controller(QString::fromLatin1(clientServiceName));
    if (controller.start()) {
        log << "start service OK\n";
        return;
    }
    startClient(log);
}

void MyApp::removeUpdateFiles(const QStringList &files)
{
    // Only the files an agent received for this update ("<name>.temp-<pid>-<serial>"): they are of no
    // further use, and nothing else would remove them while the agent runs.
    static const QRegularExpression received(QStringLiteral("\\.temp-[0-9]+-[0-9]+$"));
    for (const QString &file : files) {
        if (received.match(file).hasMatch())
            ::unlink(QFile::encodeName(file).constData());
    }
}

namespace {

// Whether file may go to target: a regular update file whose name has a dot (without one there is no
// target distinct from it), and a target that is missing or a regular file. why says what stands in
// the way.
bool canPlace(const QString &file, const QString &target, QString *why)
{
    const QString fileName = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
    if (!fileName.contains(QLatin1Char('.')) || target.isEmpty()) {
        *why = QStringLiteral("\"%1\" names no file to replace").arg(file);
        return false;
    }
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0) {
        *why = QStringLiteral("\"%1\": %2").arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("\"%1\" is not a regular file").arg(file);
        return false;
    }
    if (::stat(QFile::encodeName(target).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("\"%1\" is not a regular file").arg(target);
        return false;
    }
    return true;
}

// BRAMIX_TEST_SWAPLET_FAULT=rename-<n>: the n-th rename fails as a busy file would (test seam).
int failingRename()
{
    for (const QString &fault : testFaults()) {
        if (fault.startsWith(QLatin1String("rename-")))
            return fault.mid(7).toInt();
    }
    return 0;
}

} // namespace

bool MyApp::putInPlace(const QStringList &files, const QStringList &targets, QString *why)
{
    // A job repeated after an exception finds its files already in place: leave them there.
    if (m_placed)
        return true;
    for (int i = 0; i < files.size(); ++i) {
        if (!canPlace(files.at(i), targets.at(i), why))
            return false;
    }
    // Each old file is kept under a second name until all are in place, and the plan saying so is on
    // disk before anything is touched: a rename that fails half-way, or a crash, leaves a set that is
    // put back whole, here or at the next start.
    CSwapletPlan plan(applicationDirectory());
    for (int i = 0; i < files.size(); ++i) {
        if (!plan.add(files.at(i), targets.at(i), why))
            return false;
    }
    if (!plan.begin(why))
        return false;
    const int failing = failingRename();
    bool ok = true;
    for (int i = 0; ok && i < files.size(); ++i) {
        const CSwapletPlan::Entry &entry = plan.entries().at(i);
        if (!entry.kept.isEmpty()) {
            // The new file takes the old file's permission bits, so a replaced program stays
            // executable.
            struct stat oldStat;
            ok = ::stat(QFile::encodeName(entry.target).constData(), &oldStat) == 0
                && ::chmod(QFile::encodeName(entry.update).constData(), oldStat.st_mode & 07777) == 0 && plan.keep(i);
            if (!ok) {
                *why = QStringLiteral("the old \"%1\" cannot be kept: %2")
                           .arg(entry.target, QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
        }
        if (i + 1 == failing) {
            errno = EBUSY;
            ok = false;
        } else {
            ok = plan.putInPlace(i);
        }
        if (!ok)
            *why = QStringLiteral("\"%1\" cannot replace \"%2\": %3")
                       .arg(entry.update, entry.target, QString::fromLocal8Bit(std::strerror(errno)));
    }
    QString what;
    const CSwapletPlan::Outcome outcome = plan.settle(&what);
    if (ok && outcome == CSwapletPlan::NewSet) {
        m_placed = true;
        return true;
    }
    if (ok)
        *why = what; // every rename was made, yet the set is not the new one
    else if (outcome == CSwapletPlan::Failed)
        *why += QStringLiteral("; ") + what + QStringLiteral(" (tried again at the next start)");
    return false;
}

void MyApp::startClient(QTextStream &log)
{
    // Detached: the client must outlive us, since it still has to ask the service manager to start
    // the service after we have ended.
    const QString dir = applicationDirectory();
    QProcess::startDetached(dir + QStringLiteral("/BramixClient"), QStringList {QStringLiteral("-s")}, dir);
    log << "start service Failed,start client as Process \n";
}
