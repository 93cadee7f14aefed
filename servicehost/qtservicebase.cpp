/*
 * Implements the service's command-line front and its event-log output. The constructor records
 * the instance, trims and cleans the name, and keeps every argument in a private object. exec()
 * reads the first argument after the program as a command and hands install, uninstall, status,
 * pause, resume and command requests to the private object or its controller. With no argument, or
 * one it does not know, it starts the service through the private object. logMessage() opens an
 * event source named after the service for each record and closes it after the write. A failure to
 * write is told once on standard error.
 */
#include "qtservicebase.h"

#include "qtservicebaseprivate.h"
#include "qtservicesysprivate.h"
#include "serviceapi.h"

#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <string>

// The object instance() returns: set by each construction and cleared by any destruction,
// whichever object set it.
static QtServiceBase *g_serviceInstance = nullptr;

// A record the event log did not take is otherwise lost without a trace. Said once per process: a
// full disk fails every record, and a line for each would only add to the trouble.
static void reportLostRecord(const QString &name)
{
    // exchange() returns the previous value, so only the first caller on any thread sees false and
    // prints; every later caller returns.
    static std::atomic<bool> reported {false};
    if (reported.exchange(true))
        return;
    // Taken before the message is built, so the code shown is that of the failed event-log call.
    const DWORD error = serviceApiLastError();
    fprintf(stderr, "The service %s could not write to the event log (%s); records it cannot write are lost\n",
        name.toLatin1().constData(), qPrintable(serviceApiErrorText(error)));
    fflush(stderr);
}

// The name is cut to 255 characters and its backslashes replaced before the controller is built
// from it.
QtServiceBase::QtServiceBase(int argc, char **argv, const QString &name)
{
    g_serviceInstance = this;

    QString nm(name);
    if (nm.length() > 255) {
        qWarning("QtService: 'name' is longer than 255 characters.");
        nm.truncate(255);
    }
    if (nm.contains(QLatin1Char('\\'))) {
        qWarning("QtService: 'name' contains backslashes '\\'.");
        nm.replace(QLatin1Char('\\'), QChar(0));
    }

    d_ptr = new QtServiceBasePrivate(this, nm);
    d_ptr->serviceFlags = 0;
    d_ptr->sysd = nullptr;
    // argv[0] is kept too, so args.at(0) is the program and args.at(1) is the command exec() looks
    // at.
    for (int i = 0; i < argc; ++i)
        d_ptr->args.append(QString::fromLocal8Bit(argv[i]));
}

QtServiceBase::~QtServiceBase()
{
    delete d_ptr;
    g_serviceInstance = nullptr;
}

QtServiceBase *QtServiceBase::instance()
{
    return g_serviceInstance;
}

QString QtServiceBase::serviceName() const
{
    return d_ptr->controller.serviceName();
}

QString QtServiceBase::serviceDescription() const
{
    return d_ptr->serviceDescription;
}

void QtServiceBase::setServiceDescription(const QString &description)
{
    d_ptr->serviceDescription = description;
}

QtServiceController::StartupType QtServiceBase::startupType() const
{
    return QtServiceController::StartupType(d_ptr->startupType);
}

void QtServiceBase::setStartupType(QtServiceController::StartupType type)
{
    d_ptr->startupType = type;
}

QtServiceBase::ServiceFlags QtServiceBase::serviceFlags() const
{
    return ServiceFlags(d_ptr->serviceFlags);
}

void QtServiceBase::setServiceFlags(ServiceFlags flags)
{
    // Unchanged flags return early, so the running service is not told again.
    if (d_ptr->serviceFlags == int(flags))
        return;
    d_ptr->serviceFlags = int(flags);
    // Before start() has made the system part only the stored value changes; sysInit() reads it
    // later to choose the accepted controls.
    if (d_ptr->sysd)
        d_ptr->sysd->setServiceFlags(flags);
}

void QtServiceBase::logMessage(const QString &message, MessageType type, int id, uint category, const QByteArray &data)
{
    // Without the service API the record is dropped and nothing is reported.
    if (!loadServiceApi())
        return;
    // Error, Warning and Information map to their event types; any other value is written as a
    // success event.
    WORD eventType;
    switch (type) {
    case Error:
        eventType = EVENTLOG_ERROR_TYPE;
        break;
    case Warning:
        eventType = EVENTLOG_WARNING_TYPE;
        break;
    case Information:
        eventType = EVENTLOG_INFORMATION_TYPE;
        break;
    default:
        eventType = EVENTLOG_SUCCESS;
        break;
    }
    // Held in a local string so the pointer passed stays valid for the whole call.
    const std::u16string source = serviceName().toStdU16String();
    HANDLE h = pRegisterEventSource(nullptr, source.c_str());
    if (!h) {
        reportLostRecord(serviceName());
        return;
    }
    const std::u16string text = message.toStdU16String();
    LPCWSTR strings[1] = {text.c_str()};
    // One string per record; empty data passes a null buffer with a size of zero, and category and
    // id are narrowed to WORD and DWORD.
    if (!pReportEvent(h, eventType, WORD(category), DWORD(id), nullptr, 1, DWORD(data.size()), strings,
            data.isEmpty() ? nullptr : const_cast<char *>(data.constData())))
        reportLostRecord(serviceName());
    // Released whether or not the report was taken.
    pDeregisterEventSource(h);
}

void QtServiceBase::stop() { }

void QtServiceBase::pause() { }

void QtServiceBase::resume() { }

void QtServiceBase::processCommand(int /*code*/) { }

// Returns 0 for every handled command except failures, -1 when an install or uninstall fails or -e
// returns -1, and -4 when the start fails.
int QtServiceBase::exec()
{
    const QStringList &args = d_ptr->args;
    const QByteArray name = serviceName().toLatin1();
    if (args.size() > 1) {
        const QString a = args.at(1);
        if (a == QLatin1String("-i") || a == QLatin1String("-install")) {
            // An entry that is there may be one marked for deletion: its service still runs and
            // the entry goes when it stops, so taking it for installed would leave nothing
            // installed. The refused creation tells the two apart, and touches nothing.
            const bool installed = d_ptr->controller.isInstalled();
            // A missing account or password stays empty; install() then registers the service
            // under the default account as an interactive process.
            const QString account = args.size() > 2 ? args.at(2) : QString();
            const QString password = args.size() > 3 ? args.at(3) : QString();
            if (!d_ptr->install(account, password)) {
                // Checked before the installed test, because an entry marked for deletion still
                // opens as installed but cannot be used.
                if (serviceApiLastError() == ERROR_SERVICE_MARKED_FOR_DELETE) {
                    fprintf(stderr,
                        "The service %s is being removed: it is installed again only once it has stopped "
                        "(stop it with -t, then install it)\n",
                        name.constData());
                    return -1;
                }
                // Another -i may have installed it meanwhile: then it is as asked.
                if (installed || d_ptr->controller.isInstalled()) {
                    fprintf(stderr, "The service %s is already installed\n", name.constData());
                    return 0;
                }
                // Not installed before, not installed now, and not marked: a plain failure.
                fprintf(stderr, "The service %s could not be installed\n", name.constData());
                return -1;
            }
            printf("The service %s has been installed under: %s\n", name.constData(),
                QtServiceBasePrivate::filePath().toLatin1().constData());
            return 0;
        } else if (a == QLatin1String("-u") || a == QLatin1String("-uninstall")) {
            // A service that is not installed is reported, yet the exit code is still 0.
            if (d_ptr->controller.isInstalled()) {
                // Another -u may have uninstalled it meanwhile (or marked it, if it runs): then it
                // is as asked.
                if (!d_ptr->controller.uninstall() && serviceApiLastError() != ERROR_SERVICE_MARKED_FOR_DELETE
                    && d_ptr->controller.isInstalled()) {
                    fprintf(stderr, "The service %s could not be uninstalled\n", name.constData());
                    return -1;
                }
                printf("The service %s has been uninstalled.\n", name.constData());
            } else {
                fprintf(stderr, "The service %s is not installed\n", name.constData());
            }
            return 0;
        } else if (a == QLatin1String("-v") || a == QLatin1String("-version")) {
            // Prints the program path as it was given on the command line.
            printf("The service\n\t%s\n\t%s\n\n", name.constData(), args.at(0).toLatin1().constData());
            printf("is %s", d_ptr->controller.isInstalled() ? "installed" : "not installed");
            printf(" and %s\n\n", d_ptr->controller.isRunning() ? "running" : "not running");
            return 0;
        } else if (a == QLatin1String("-e") || a == QLatin1String("-exec")) {
            // The -e argument is dropped so the application sees only its own arguments after the
            // program name.
            d_ptr->args.removeAt(1);
            const int ec = d_ptr->run();
            if (ec == -1)
                qErrnoWarning("The service could not be executed.");
            return ec;
        } else if (a == QLatin1String("-t") || a == QLatin1String("-terminate")) {
            // A failed stop is warned about but still ends with 0.
            if (!d_ptr->controller.stop())
                serviceApiWarning("The service could not be stopped.");
            return 0;
        } else if (a == QLatin1String("-p") || a == QLatin1String("-pause")) {
            d_ptr->controller.pause();
            return 0;
        } else if (a == QLatin1String("-r") || a == QLatin1String("-resume")) {
            d_ptr->controller.resume();
            return 0;
        } else if (a == QLatin1String("-c") || a == QLatin1String("-command")) {
            // A missing or non-numeric code becomes 0; the controller rejects codes above 127 and
            // a stopped service, and its answer is ignored.
            int code = 0;
            if (args.size() > 2)
                code = args.at(2).toInt();
            d_ptr->controller.sendCommand(code);
            return 0;
        } else if (a == QLatin1String("-h") || a == QLatin1String("-help")) {
            printf("\n%s -[i|u|e|s|v|h]\n"
                   "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account and "
                   "password\n"
                   "\t-u(ninstall)\t: Uninstall the service.\n"
                   "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
                   "\t-t(erminate)\t: Stop the service.\n"
                   "\t-c(ommand) num\t: Send command code num to the service.\n"
                   "\t-v(ersion)\t: Print version and status information.\n"
                   "\t-h(elp)   \t: Show this help\n"
                   "\tNo arguments\t: Start the service.\n",
                args.at(0).toLatin1().constData());
            return 0;
        }
    }
    // Reached with no argument or an unknown one.
    if (!d_ptr->start()) {
        fprintf(stderr, "The service %s could not start\n", name.constData());
        return -4;
    }
    return 0;
}
