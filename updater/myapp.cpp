#include "myapp.h"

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
#include <cstdio>
#include <cstring>

namespace {
const char *const clientServiceName = "Bramix Client Service";
const int defaultTickMs = 5000;
} // namespace

MyApp::MyApp(int &argc, char **argv)
    : QCoreApplication(argc, argv)
    , argc(0)
    , m_faultAfterRename(qEnvironmentVariable("BRAMIX_TEST_SWAPLET_FAULT") == QLatin1String("after-rename"))
{ }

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
    if (argc < 2) {
        log << "para not set\n";
        return;
    }
    const QStringList given = m_files.isEmpty() ? QStringList {para} : m_files;
    // The client program goes last: until it is in place, the old client still finds its old files
    // beside it should the job stop half-way.
    const QString client = applicationDirectory() + QStringLiteral("/BramixClient");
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
    QString why;
    if (!putInPlace(files, targets, &why)) {
        // Every old file is where it was: the old client goes on, or the computer would report
        // nothing and take no further update.
        log << "Rename failed\n";
        log << "update not installed: " << why << "; the old client is started again\n";
        removeUpdateFiles(files);
        log.flush();
        startService(log);
        return;
    }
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
    const QString fault = qEnvironmentVariable("BRAMIX_TEST_SWAPLET_FAULT");
    return fault.startsWith(QLatin1String("rename-")) ? fault.mid(7).toInt() : 0;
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
    const int failing = failingRename();
    // Each old file is kept under a second name until all are in place, so a rename that fails
    // half-way puts every file back as it was: the update is installed whole or not at all.
    struct Step
    {
        QByteArray from, to, kept;
    };
    QList<Step> done;
    auto undo = [&done] {
        for (auto it = done.crbegin(); it != done.crend(); ++it) {
            std::rename(it->to.constData(), it->from.constData());
            if (!it->kept.isEmpty())
                std::rename(it->kept.constData(), it->to.constData());
        }
    };
    bool ok = true;
    for (int i = 0; ok && i < files.size(); ++i) {
        Step step {QFile::encodeName(files.at(i)), QFile::encodeName(targets.at(i)), QByteArray()};
        struct stat oldStat;
        if (::stat(step.to.constData(), &oldStat) == 0) {
            // The new file takes the old file's permission bits, so a replaced program stays
            // executable.
            step.kept = step.to + ".swaplet-" + QByteArray::number(QCoreApplication::applicationPid());
            ::unlink(step.kept.constData());
            ok = ::chmod(step.from.constData(), oldStat.st_mode & 07777) == 0
                && ::link(step.to.constData(), step.kept.constData()) == 0;
            if (!ok) {
                *why = QStringLiteral("the old \"%1\" cannot be kept: %2")
                           .arg(targets.at(i), QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
        }
        // rename(2) replaces the old file in one step: there is never a moment without a file there.
        if (i + 1 == failing) {
            errno = EBUSY;
            ok = false;
        } else {
            ok = std::rename(step.from.constData(), step.to.constData()) == 0;
        }
        if (ok) {
            done.append(step);
        } else {
            *why = QStringLiteral("\"%1\" cannot replace \"%2\": %3")
                       .arg(files.at(i), targets.at(i), QString::fromLocal8Bit(std::strerror(errno)));
            if (!step.kept.isEmpty())
                ::unlink(step.kept.constData());
        }
    }
    if (!ok) {
        undo();
        return false;
    }
    for (const Step &step : std::as_const(done)) {
        if (!step.kept.isEmpty())
            ::unlink(step.kept.constData());
    }
    m_placed = true;
    return true;
}

void MyApp::startClient(QTextStream &log)
{
    // Detached: the client must outlive us, since it still has to ask the service manager to start
    // the service after we have ended.
    const QString dir = applicationDirectory();
    QProcess::startDetached(dir + QStringLiteral("/BramixClient"), QStringList {QStringLiteral("-s")}, dir);
    log << "start service Failed,start client as Process \n";
}
