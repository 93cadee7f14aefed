/*
 * Queries and controls an installed service by name through the service manager. Each operation
 * opens its own manager and service handles with only the access it needs and closes them on
 * return, so no handle lasts between calls. Failures return false, an empty string or a default,
 * leaving the last error for the caller to read. Installing runs the given program with -i rather
 * than registering directly.
 */
#include "qtservicecontroller.h"

#include "qtservicecontrollerprivate.h"
#include "serviceapi.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <string>
#include <vector>

namespace {

// How long a stop request waits for a service that is still starting: as long as the service
// manager gives a service to report its start.
const int kStartWaitMs = 30000;

// One operation's manager and service handles, closed in reverse order when it ends. Both stay null
// when the service API is not available.
class ServiceHandles
{
public:
    // The service is opened only if the API loads and the manager opens; a null service() covers
    // both failures.
    ServiceHandles(const QString &name, DWORD managerAccess, DWORD serviceAccess)
    {
        if (!loadServiceApi())
            return;
        m_manager = pOpenSCManager(nullptr, nullptr, managerAccess);
        if (m_manager)
            m_service = pOpenService(m_manager, reinterpret_cast<LPCWSTR>(name.utf16()), serviceAccess);
    }
    ~ServiceHandles()
    {
        if (m_service)
            pCloseServiceHandle(m_service);
        if (m_manager)
            pCloseServiceHandle(m_manager);
    }
    // Copying is removed so each handle is closed exactly once.
    ServiceHandles(const ServiceHandles &) = delete;
    ServiceHandles &operator=(const ServiceHandles &) = delete;

    SC_HANDLE service() const { return m_service; }

private:
    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

// The installed binary path and start type; false if the configuration cannot be read.
bool readConfig(const QString &name, QString *binaryPath, DWORD *startType)
{
    ServiceHandles h(name, 0, SERVICE_QUERY_CONFIG);
    if (!h.service())
        return false;
    // A configuration larger than this buffer makes the query fail, and readConfig() returns
    // false.
    alignas(QUERY_SERVICE_CONFIGW) BYTE buffer[8192];
    DWORD needed = 0;
    QUERY_SERVICE_CONFIGW *config = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer);
    if (!pQueryServiceConfig(h.service(), config, sizeof(buffer), &needed))
        return false;
    if (binaryPath)
        *binaryPath = config->lpBinaryPathName ? QString::fromUtf16(config->lpBinaryPathName) : QString();
    if (startType)
        *startType = config->dwStartType;
    return true;
}

// Sends a control that needs only the given access and waits for nothing but its answer.
bool sendControl(const QString &name, DWORD access, DWORD code)
{
    ServiceHandles h(name, SC_MANAGER_CONNECT, access);
    if (!h.service())
        return false;
    SERVICE_STATUS status;
    return pControlService(h.service(), code, &status) != 0;
}

} // namespace

QtServiceController::QtServiceController(const QString &name)
    : d_ptr(new QtServiceControllerPrivate)
{
    d_ptr->serviceName = name;
    d_ptr->q_ptr = this;
}

QtServiceController::~QtServiceController()
{
    delete d_ptr;
}

QString QtServiceController::serviceName() const
{
    return d_ptr->serviceName;
}

bool QtServiceController::isInstalled() const
{
    // Any failure to open the service, including missing access, reads as not installed.
    ServiceHandles h(d_ptr->serviceName, 0, SERVICE_QUERY_CONFIG);
    return h.service() != nullptr;
}

bool QtServiceController::isRunning() const
{
    ServiceHandles h(d_ptr->serviceName, 0, SERVICE_QUERY_STATUS);
    if (!h.service())
        return false;
    SERVICE_STATUS info;
    if (!pQueryServiceStatus(h.service(), &info))
        return false;
    // Every state but stopped counts as running, pending and paused states included.
    return info.dwCurrentState != SERVICE_STOPPED;
}

QString QtServiceController::serviceFilePath() const
{
    QString path;
    return readConfig(d_ptr->serviceName, &path, nullptr) ? path : QString();
}

QString QtServiceController::serviceDescription() const
{
    ServiceHandles h(d_ptr->serviceName, 0, SERVICE_QUERY_CONFIG);
    if (!h.service())
        return QString();
    // A description that does not fit this buffer yields an empty string.
    alignas(SERVICE_DESCRIPTIONW) BYTE buffer[8096];
    DWORD needed = 0;
    if (!pQueryServiceConfig2(h.service(), SERVICE_CONFIG_DESCRIPTION, buffer, sizeof(buffer), &needed))
        return QString();
    const SERVICE_DESCRIPTIONW *desc = reinterpret_cast<const SERVICE_DESCRIPTIONW *>(buffer);
    return desc->lpDescription ? QString::fromUtf16(desc->lpDescription) : QString();
}

QtServiceController::StartupType QtServiceController::startupType() const
{
    DWORD startType = 0;
    // An unreadable configuration reads as manual; every start type except demand start reads as
    // automatic.
    if (!readConfig(d_ptr->serviceName, nullptr, &startType))
        return ManualStartup;
    return startType == SERVICE_DEMAND_START ? ManualStartup : AutoStartup;
}

bool QtServiceController::install(const QString &programPath, const QString &account, const QString &password)
{
    // Empty account and password are passed as empty arguments, which exec() treats as the default
    // account; success is exit code 0.
    const QStringList arguments = {QStringLiteral("-i"), account, password};
    return QProcess::execute(programPath, arguments) == 0;
}

bool QtServiceController::uninstall()
{
    // Deleting a running service only marks it; exec() treats that error as done.
    ServiceHandles h(d_ptr->serviceName, SC_MANAGER_ALL_ACCESS, DELETE);
    if (!h.service())
        return false;
    return pDeleteService(h.service()) != 0;
}

bool QtServiceController::start(const QStringList &arguments)
{
    ServiceHandles h(d_ptr->serviceName, SC_MANAGER_CONNECT, SERVICE_START);
    if (!h.service())
        return false;
    // Reserved so the strings do not move after their pointers are taken; no arguments passes a
    // null array.
    std::vector<std::u16string> texts;
    texts.reserve(size_t(arguments.size()));
    for (const QString &a : arguments)
        texts.push_back(a.toStdU16String());
    std::vector<LPCWSTR> argv;
    for (const std::u16string &t : texts)
        argv.push_back(t.c_str());
    return pStartService(h.service(), DWORD(argv.size()), argv.empty() ? nullptr : argv.data()) != 0;
}

bool QtServiceController::start()
{
    return start(QStringList());
}

bool QtServiceController::stop()
{
    ServiceHandles h(d_ptr->serviceName, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!h.service())
        return false;
    SERVICE_STATUS status;
    bool sent = pControlService(h.service(), SERVICE_CONTROL_STOP, &status) != 0;
    if (!sent && serviceApiLastError() == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
        // A service that is still starting takes no stop request until its start has ended: wait
        // for that, as long as the service manager waits for a start, then ask again.
        SERVICE_STATUS now;
        // Only a pending start is waited for; otherwise the original error is set again, since the
        // status query may have replaced it.
        bool starting = pQueryServiceStatus(h.service(), &now) && now.dwCurrentState == SERVICE_START_PENDING;
        if (starting) {
            const QDeadlineTimer deadline(kStartWaitMs);
            while (starting && !deadline.hasExpired()) {
                QThread::msleep(100);
                starting = pQueryServiceStatus(h.service(), &now) && now.dwCurrentState == SERVICE_START_PENDING;
            }
            // Asked once more even if the wait ran out; this answer decides.
            sent = pControlService(h.service(), SERVICE_CONTROL_STOP, &status) != 0;
        } else {
            setServiceApiLastError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        }
    }
    if (!sent) {
        serviceApiWarning("stopping");
        return false;
    }
    bool stopped = status.dwCurrentState == SERVICE_STOPPED;
    bool queried = true;
    // Up to ten polls 200 ms apart, about two seconds; a failed query ends the loop and keeps its
    // own error.
    for (int i = 0; !stopped && queried && i < 10; ++i) {
        QThread::msleep(200);
        queried = pQueryServiceStatus(h.service(), &status) != 0;
        stopped = queried && status.dwCurrentState == SERVICE_STOPPED;
    }
    if (!stopped && queried)
        setServiceApiLastError(ERROR_SERVICE_REQUEST_TIMEOUT); // still stopping when the wait ended
    return stopped;
}

bool QtServiceController::pause()
{
    return sendControl(d_ptr->serviceName, SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_PAUSE);
}

bool QtServiceController::resume()
{
    return sendControl(d_ptr->serviceName, SERVICE_PAUSE_CONTINUE, SERVICE_CONTROL_CONTINUE);
}

bool QtServiceController::sendCommand(int code)
{
    // The unsigned cast turns negative codes into large ones, so only 0 to 127 pass; they go out
    // as 128 to 255, e.g. 5 becomes 133.
    if (uint(code) > 127 || !isRunning())
        return false;
    return sendControl(d_ptr->serviceName, SERVICE_USER_DEFINED_CONTROL, DWORD(128 + code));
}
