/*
 * Binds the service manager, event-log and error functions at run time by resolving them by name
 * from "advapi32". It tries the copy in the program's own directory first, then the loader's
 * default search. loadServiceApi fills the process-wide pointer table once and returns early after
 * OpenSCManagerW is bound, so it must run before any pointer is used. The error helpers go through
 * the resolved GetLastError, SetLastError and FormatMessageW. When those are not bound, they fall
 * back to 0, to doing nothing, or to "error <code>".
 */
#include "serviceapi.h"

#include "qtservicebaseprivate.h"

#include <QLibrary>

// An entry whose name does not resolve stays null. The return value of loadServiceApi covers only
// pOpenSCManager, so a caller of any other entry has to test that entry itself.
PRegisterServiceCtrlHandlerW pRegisterServiceCtrlHandler = nullptr;
PSetServiceStatus pSetServiceStatus = nullptr;
PChangeServiceConfig2W pChangeServiceConfig2 = nullptr;
PCloseServiceHandle pCloseServiceHandle = nullptr;
PCreateServiceW pCreateService = nullptr;
POpenSCManagerW pOpenSCManager = nullptr;
PDeleteService pDeleteService = nullptr;
POpenServiceW pOpenService = nullptr;
PQueryServiceStatus pQueryServiceStatus = nullptr;
PStartServiceCtrlDispatcherW pStartServiceCtrlDispatcher = nullptr;
PStartServiceW pStartService = nullptr;
PControlService pControlService = nullptr;
PDeregisterEventSource pDeregisterEventSource = nullptr;
PReportEventW pReportEvent = nullptr;
PRegisterEventSourceW pRegisterEventSource = nullptr;
PQueryServiceConfigW pQueryServiceConfig = nullptr;
PQueryServiceConfig2W pQueryServiceConfig2 = nullptr;

// These three are private to this file and are used only by the error helpers below.
static PGetLastError pGetLastError = nullptr;
typedef void (*PSetLastError)(DWORD);
static PSetLastError pSetLastError = nullptr;
typedef DWORD (*PFormatMessageW)(DWORD, const void *, DWORD, DWORD, LPWSTR, DWORD, void *);
static PFormatMessageW pFormatMessage = nullptr;

bool loadServiceApi()
{
    // Only a call that bound OpenSCManagerW ends the loading for good. After a failed call the
    // pointer is still null, so the next call tries the load again.
    if (pOpenSCManager)
        return true;

    // The library ships next to the programs; the loader's search path is only the fallback, so an
    // installed directory works as it lies.
    QLibrary library;
    const QString program = QtServiceBasePrivate::filePath();
    // The program's directory is everything up to and including the last '/'. For example,
    // "C:/app/host.exe" gives slash 6 and the name "C:/app/advapi32".
    const int slash = program.lastIndexOf(QLatin1Char('/'));
    bool loaded = false;
    // A path with no '/' skips the local copy, and only the search-path load is tried.
    if (slash >= 0) {
        library.setFileName(program.left(slash + 1) + QStringLiteral("advapi32"));
        loaded = library.load();
    }
    if (!loaded) {
        library.setFileName(QStringLiteral("advapi32"));
        // This result is not checked. If this load fails too, resolve yields null for every name
        // and the function returns false.
        library.load();
    }

    // QLibrary's destructor does not unload the library, so the resolved pointers stay valid after
    // the local object is gone.
    pRegisterServiceCtrlHandler = (PRegisterServiceCtrlHandlerW)library.resolve("RegisterServiceCtrlHandlerW");
    pSetServiceStatus = (PSetServiceStatus)library.resolve("SetServiceStatus");
    pChangeServiceConfig2 = (PChangeServiceConfig2W)library.resolve("ChangeServiceConfig2W");
    pCloseServiceHandle = (PCloseServiceHandle)library.resolve("CloseServiceHandle");
    pCreateService = (PCreateServiceW)library.resolve("CreateServiceW");
    pOpenSCManager = (POpenSCManagerW)library.resolve("OpenSCManagerW");
    pDeleteService = (PDeleteService)library.resolve("DeleteService");
    pOpenService = (POpenServiceW)library.resolve("OpenServiceW");
    pQueryServiceStatus = (PQueryServiceStatus)library.resolve("QueryServiceStatus");
    pStartServiceCtrlDispatcher = (PStartServiceCtrlDispatcherW)library.resolve("StartServiceCtrlDispatcherW");
    pStartService = (PStartServiceW)library.resolve("StartServiceW");
    pControlService = (PControlService)library.resolve("ControlService");
    pDeregisterEventSource = (PDeregisterEventSource)library.resolve("DeregisterEventSource");
    pReportEvent = (PReportEventW)library.resolve("ReportEventW");
    pRegisterEventSource = (PRegisterEventSourceW)library.resolve("RegisterEventSourceW");
    pQueryServiceConfig = (PQueryServiceConfigW)library.resolve("QueryServiceConfigW");
    pQueryServiceConfig2 = (PQueryServiceConfig2W)library.resolve("QueryServiceConfig2W");
    pGetLastError = (PGetLastError)library.resolve("GetLastError");
    pSetLastError = (PSetLastError)library.resolve("SetLastError");
    pFormatMessage = (PFormatMessageW)library.resolve("FormatMessageW");

    return pOpenSCManager != nullptr;
}

DWORD serviceApiLastError()
{
    return pGetLastError ? pGetLastError() : 0;
}

void setServiceApiLastError(DWORD code)
{
    if (pSetLastError)
        pSetLastError(code);
}

QString serviceApiErrorText(DWORD code)
{
    WCHAR buffer[512];
    // FormatMessageW returns the number of wide characters it stored, without the terminating NUL.
    // The buffer holds 512 of them.
    const DWORD n = pFormatMessage ? pFormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                        code, 0, buffer, DWORD(sizeof(buffer) / sizeof(buffer[0])), nullptr)
                                   : 0;
    // n is 0 in two cases: when FormatMessageW is not bound, and when the system has no text for
    // the code. Both give "error <code>".
    if (n == 0)
        return QStringLiteral("error %1").arg(code);
    // trimmed() drops surrounding whitespace, such as a line break at the end of the system's
    // text.
    return QString::fromUtf16(buffer, qsizetype(n)).trimmed();
}

void serviceApiWarning(const char *text)
{
    // The last error is read first, as the argument. Nothing in this function runs before that
    // read that could overwrite it.
    qWarning("%s (%s)", text, qPrintable(serviceApiErrorText(serviceApiLastError())));
}
