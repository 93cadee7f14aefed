/*
 * Declares, with C linkage and default visibility, the Win32 service-control, service-dispatch and
 * event-log entry points together with the types, access masks, states, control codes and error
 * numbers they use. The typedefs pin Win32 widths on an LP64 ABI, so DWORD and BOOL stay 32 bits
 * and WCHAR 16, and SERVICE_STATUS is the record CServiceRuntime saves field by field and reads
 * back in query.
 */
#pragma once

// The service manager and event-log interface of our stand-in libadvapi32: the functions the service
// host looks up by name, with the call shapes it uses, and the values it passes. Wide strings are
// UTF-16 (char16_t). One ABI only (x86-64 / aarch64 Linux), so no calling-convention marks.

#include <cstdint>

// unsigned long is 64 bits on LP64 Linux, so a fixed 32-bit type keeps each struct field the width
// callers expect.
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
// A 32-bit signed int; the functions return TRUE (1) or FALSE (0).
typedef int32_t BOOL;
typedef DWORD *LPDWORD;
typedef BYTE *LPBYTE;
typedef void *LPVOID;
typedef void *HANDLE;
typedef void *PSID;
// char16_t, because wchar_t is 32 bits on Linux.
typedef char16_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;

// Distinct incomplete structs make each handle kind its own pointer type, so one cannot be passed
// for the other without a cast.
struct SC_HANDLE__;
typedef SC_HANDLE__ *SC_HANDLE;
struct SERVICE_STATUS_HANDLE__;
typedef SERVICE_STATUS_HANDLE__ *SERVICE_STATUS_HANDLE;

// Seven DWORDs, 28 bytes with no padding.
struct SERVICE_STATUS
{
    DWORD dwServiceType;
    // One of the seven SERVICE_* states; query treats any other value as stopped.
    DWORD dwCurrentState;
    // An OR of SERVICE_ACCEPT_* bits.
    DWORD dwControlsAccepted;
    // Set by query to ERROR_PROCESS_ABORTED when the recorded process is gone, and by start to the
    // error of a failed exec.
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    // query zeroes this, dwWaitHint and dwControlsAccepted once the state is stopped.
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
typedef SERVICE_STATUS *LPSERVICE_STATUS;

// Receives the argument count and a vector of UTF-16 strings.
typedef void (*LPSERVICE_MAIN_FUNCTIONW)(DWORD dwNumServicesArgs, LPWSTR *lpServiceArgVectors);
typedef void (*LPHANDLER_FUNCTION)(DWORD dwControl);

struct SERVICE_TABLE_ENTRYW
{
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

struct QUERY_SERVICE_CONFIGW
{
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPWSTR lpBinaryPathName;
    LPWSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPWSTR lpDependencies;
    LPWSTR lpServiceStartName;
    LPWSTR lpDisplayName;
};
typedef QUERY_SERVICE_CONFIGW *LPQUERY_SERVICE_CONFIGW;

struct SERVICE_DESCRIPTIONW
{
    LPWSTR lpDescription;
};

// Results
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
// Like TRUE, defined only where no other header already did, so the two cannot clash.
#define FALSE 0
#endif

// Manager access
#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
// 0xF003F holds the three manager rights above (0x7) in its low 0x3F bits, plus the standard
// rights in 0xF0000.
#define SC_MANAGER_ALL_ACCESS 0xF003F

// Service access
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_PAUSE_CONTINUE 0x0040
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_USER_DEFINED_CONTROL 0x0100
// A standard right, outside the nine service-specific low bits.
#define DELETE 0x00010000
// 0x1FF is the OR of the nine service rights 0x0001..0x0100 above; 0xF0000 adds the standard
// rights, DELETE (0x10000) among them.
#define SERVICE_ALL_ACCESS 0xF01FF

// Service types
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
// A flag combined with one of the two process types, not a type on its own.
#define SERVICE_INTERACTIVE_PROCESS 0x00000100

// Start types
#define SERVICE_BOOT_START 0x00000000
#define SERVICE_SYSTEM_START 0x00000001
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
// Start types are consecutive values, not bits.
#define SERVICE_DISABLED 0x00000004

// Error control
#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001

// States
#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_CONTINUE_PENDING 0x00000005
#define SERVICE_PAUSE_PENDING 0x00000006
// The highest state; query's range check relies on states running 1..7 without gaps.
#define SERVICE_PAUSED 0x00000007

// Controls accepted
#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004

// Control codes
#define SERVICE_CONTROL_STOP 0x00000001
// A separate set from the accept bits though the values overlap: SERVICE_CONTROL_STOP and
// SERVICE_ACCEPT_STOP are both 1.
#define SERVICE_CONTROL_PAUSE 0x00000002
#define SERVICE_CONTROL_CONTINUE 0x00000003
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005

// Configuration levels
#define SERVICE_CONFIG_DESCRIPTION 1

// Event types
#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

// Last-error codes the stand-in reports
#define ERROR_SUCCESS 0
// start returns 2 or 5 after a failed exec, and 8 when a pipe, socket or fork fails.
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_DISK_FULL 112
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_INVALID_LEVEL 124
#define ERROR_INVALID_SERVICE_CONTROL 1052
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053
#define ERROR_SERVICE_NO_THREAD 1054
#define ERROR_SERVICE_ALREADY_RUNNING 1056
#define ERROR_SERVICE_DISABLED 1058
#define ERROR_SERVICE_DOES_NOT_EXIST 1060
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061
#define ERROR_SERVICE_NOT_ACTIVE 1062
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063
#define ERROR_DATABASE_DOES_NOT_EXIST 1065
// What query reports for a process that ended without reporting it.
#define ERROR_PROCESS_ABORTED 1067
#define ERROR_SERVICE_EXISTS 1073
#define ERROR_DUPLICATE_SERVICE_NAME 1078
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072
#define ERROR_SERVICE_DEPENDENCY_DELETED 1075
#define RPC_S_SERVER_UNAVAILABLE 1722
#define ERROR_MR_MID_NOT_FOUND 317

// FormatMessageW: only system messages, without inserts, into the caller's buffer.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

// Default visibility keeps these symbols exported even when the library is otherwise built with
// hidden visibility.
#define BRAMIX_ADVAPI_EXPORT __attribute__((visibility("default")))

extern "C" {

// Service manager
BRAMIX_ADVAPI_EXPORT SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess);
BRAMIX_ADVAPI_EXPORT SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
    DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
    LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies, LPCWSTR lpServiceStartName,
    LPCWSTR lpPassword);
BRAMIX_ADVAPI_EXPORT SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess);
BRAMIX_ADVAPI_EXPORT BOOL DeleteService(SC_HANDLE hService);
BRAMIX_ADVAPI_EXPORT BOOL CloseServiceHandle(SC_HANDLE hSCObject);
BRAMIX_ADVAPI_EXPORT BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR *lpServiceArgVectors);
BRAMIX_ADVAPI_EXPORT BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
BRAMIX_ADVAPI_EXPORT BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
BRAMIX_ADVAPI_EXPORT BOOL QueryServiceConfigW(
    SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig, DWORD cbBufSize, LPDWORD pcbBytesNeeded);
BRAMIX_ADVAPI_EXPORT BOOL QueryServiceConfig2W(
    SC_HANDLE hService, DWORD dwInfoLevel, LPBYTE lpBuffer, DWORD cbBufSize, LPDWORD pcbBytesNeeded);
BRAMIX_ADVAPI_EXPORT BOOL ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo);

// Service process side
BRAMIX_ADVAPI_EXPORT BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *lpServiceStartTable);
BRAMIX_ADVAPI_EXPORT SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(
    LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc);
BRAMIX_ADVAPI_EXPORT BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);

// Event log
BRAMIX_ADVAPI_EXPORT HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BRAMIX_ADVAPI_EXPORT BOOL DeregisterEventSource(HANDLE hEventLog);
BRAMIX_ADVAPI_EXPORT BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
    WORD wNumStrings, DWORD dwDataSize, LPCWSTR *lpStrings, LPVOID lpRawData);

// Per-thread last error of the functions above
BRAMIX_ADVAPI_EXPORT DWORD GetLastError();
BRAMIX_ADVAPI_EXPORT void SetLastError(DWORD dwErrCode);
// The text of a system error code (FORMAT_MESSAGE_FROM_SYSTEM, with or without
// FORMAT_MESSAGE_IGNORE_INSERTS; language and arguments are not used). Returns the characters
// written without the terminating zero, or 0 (ERROR_MR_MID_NOT_FOUND for an unknown code,
// ERROR_INSUFFICIENT_BUFFER when it does not fit).
BRAMIX_ADVAPI_EXPORT DWORD FormatMessageW(DWORD dwFlags, const void *lpSource, DWORD dwMessageId, DWORD dwLanguageId,
    LPWSTR lpBuffer, DWORD nSize, void *Arguments);
}
