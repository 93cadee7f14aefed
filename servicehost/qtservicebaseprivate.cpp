/*
 * Holds the service's private state and runs it either as a plain application or under the service
 * manager. run() builds the application from the stored arguments and starts the service object
 * from its event loop. start() prepares the system status, starts a handler thread and waits for
 * it to report; under the service manager it runs the application until it exits, while from a
 * console it asks the manager to start the installed service instead. install() registers this
 * executable, found through filePath(), with the manager.
 */
#include "qtservicebaseprivate.h"

#include "handlerthread.h"
#include "qtservicecontrollerhandler.h"
#include "qtservicestarter.h"
#include "qtservicesysprivate.h"
#include "serviceapi.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <climits>
#include <unistd.h>
#include <vector>

namespace {

// argc/argv in the local 8-bit encoding that stay valid while the application lives.
class ArgumentVector
{
public:
    // Pointers are taken only once the list of texts has stopped growing; the vector ends with a
    // null entry, as a C argv does, and argc leaves it out.
    explicit ArgumentVector(const QStringList &arguments)
    {
        for (const QString &a : arguments)
            m_texts.append(a.toLocal8Bit());
        for (QByteArray &t : m_texts)
            m_argv.push_back(t.data());
        m_argv.push_back(nullptr);
        argc = int(m_texts.size());
    }
    // The pointers stay valid only while this object lives, so callers keep it alive for the whole
    // application run.
    char **argv() { return m_argv.data(); }
    int argc;

private:
    QByteArrayList m_texts;
    std::vector<char *> m_argv;
};

} // namespace

QtServiceBasePrivate::QtServiceBasePrivate(QtServiceBase *owner, const QString &name)
    : q_ptr(owner)
    , controller(name)
{ }

// sysCleanup() nulls sysd after deleting it, so this delete never frees it twice.
QtServiceBasePrivate::~QtServiceBasePrivate()
{
    delete sysd;
}

QString QtServiceBasePrivate::filePath()
{
    // The kernel's record of our own executable; not limited in length as a fixed buffer would be.
    QByteArray buffer(PATH_MAX, '\0');
    // readlink adds no terminator and returns the byte count; a count equal to the buffer may be
    // cut, so the buffer doubles and it reads again, e.g. 4096 bytes read into 4096 retries with
    // 8192. An error returns an empty string.
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return QString();
        if (n < buffer.size())
            return QFile::decodeName(buffer.left(int(n)));
        buffer.resize(buffer.size() * 2);
    }
}

int QtServiceBasePrivate::run()
{
    ArgumentVector arguments(args);
    q_ptr->createApplication(arguments.argc, arguments.argv());
    // createApplication may leave no application; -1 is then returned, which exec() reports.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return -1;
    QtServiceStarter starter(this);
    // A zero timer fires once the event loop in executeApplication() is running.
    QTimer::singleShot(0, &starter, SLOT(slotStart()));
    const int result = q_ptr->executeApplication();
    // The application is deleted before the argument vector it was given goes out of scope.
    delete app;
    return result;
}

bool QtServiceBasePrivate::sysInit()
{
    // The status starts as stopped, with accepted controls taken from the flags set so far; this
    // always returns true.
    sysd = new QtServiceSysPrivate;
    sysd->serviceStatus = nullptr;
    sysd->status.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    sysd->status.dwCurrentState = SERVICE_STOPPED;
    sysd->status.dwControlsAccepted = QtServiceSysPrivate::acceptedControls(QtServiceBase::ServiceFlags(serviceFlags));
    sysd->status.dwWin32ExitCode = 0;
    sysd->status.dwServiceSpecificExitCode = 0;
    sysd->status.dwCheckPoint = 0;
    sysd->status.dwWaitHint = 0;
    return true;
}

void QtServiceBasePrivate::sysCleanup()
{
    delete sysd;
    sysd = nullptr;
}

bool QtServiceBasePrivate::start()
{
    sysInit();
    if (!loadServiceApi())
        return false;

    HandlerThread *thread = new HandlerThread;
    thread->start(QThread::InheritPriority);
    // Waits up to 20 seconds for the handler thread to report; success and console are read only
    // after that.
    if (!sysd->startSemaphore.tryAcquire(1, 20000))
        return false; // the dispatcher thread is left running

    if (thread->success) {
        ArgumentVector arguments(sysd->serviceArgs);
        q_ptr->createApplication(arguments.argc, arguments.argv());
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return false;
        sysd->controllerHandler = new QtServiceControllerHandler(sysd);
        // Released only once the application and the controller handler exist.
        sysd->startSemaphore2.release();

        // The application's exit code becomes the service's exit code, reported with the stopped
        // state.
        sysd->status.dwWin32ExitCode = DWORD(q_ptr->executeApplication());
        sysd->setStatus(SERVICE_STOPPED);

        // Waits at most one second; the thread is deleted only if it has finished.
        if (thread->isRunning())
            thread->wait(1000);
        delete sysd->controllerHandler;
        sysd->controllerHandler = nullptr;
        if (thread->isFinished())
            delete thread;
        delete app;
        sysCleanup();
        return true;
    }
    // Not started by the service manager: the installed service is asked to start, with the
    // arguments after the program name.
    if (thread->console) {
        thread->wait();
        delete thread;
        return controller.start(args.mid(1));
    }
    // The dispatcher failed and its thread is ending: do not leave it behind.
    if (thread->wait(2000))
        delete thread;
    return false;
}

bool QtServiceBasePrivate::install(const QString &account, const QString &password)
{
    if (!loadServiceApi())
        return false;
    SC_HANDLE manager = pOpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return false;

    QString acc = account;
    const WCHAR *accountArg = nullptr;
    const WCHAR *passwordArg = nullptr;
    if (!acc.isEmpty()) {
        // A bare account gets a local prefix, e.g. "svc" becomes ".\svc"; any account ending in
        // "\LocalSystem" registers with no account, and a password is passed only with an account.
        if (!acc.contains(QLatin1Char('\\')))
            acc.prepend(QStringLiteral(".\\"));
        if (!acc.endsWith(QStringLiteral("\\LocalSystem")))
            accountArg = reinterpret_cast<const WCHAR *>(acc.utf16());
    }
    if (!password.isEmpty() && accountArg)
        passwordArg = reinterpret_cast<const WCHAR *>(password.utf16());

    // The interactive flag is set only when no account is given.
    DWORD serviceType = SERVICE_WIN32_OWN_PROCESS;
    if (!accountArg)
        serviceType |= SERVICE_INTERACTIVE_PROCESS;
    // Any startup type other than AutoStartup registers a demand start.
    const DWORD startType
        = startupType == QtServiceController::AutoStartup ? DWORD(SERVICE_AUTO_START) : DWORD(SERVICE_DEMAND_START);

    const QString name = controller.serviceName();
    const QString program = filePath();
    bool result = false;
    SC_HANDLE service = pCreateService(manager, reinterpret_cast<LPCWSTR>(name.utf16()),
        reinterpret_cast<LPCWSTR>(name.utf16()), SERVICE_ALL_ACCESS, serviceType, startType, SERVICE_ERROR_NORMAL,
        reinterpret_cast<LPCWSTR>(program.utf16()), nullptr, nullptr, nullptr, accountArg, passwordArg);
    if (service) {
        result = true;
        // A failed description change does not change the result.
        if (!serviceDescription.isEmpty()) {
            SERVICE_DESCRIPTIONW description;
            description.lpDescription = const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(serviceDescription.utf16()));
            pChangeServiceConfig2(service, SERVICE_CONFIG_DESCRIPTION, &description);
        }
        pCloseServiceHandle(service);
    }
    // Why the creation was refused is the caller's to read, not the close's.
    const DWORD error = serviceApiLastError();
    pCloseServiceHandle(manager);
    if (!result)
        setServiceApiLastError(error);
    return result;
}
