/*
 * Times the Inquix COM component answering each inventory class query. run reads its arguments,
 * and may write a dpkg database for a given number of packages (makeMachine) and point
 * BRAMIX_WMI_ROOT at it. Unless --registered is given, it sets a temporary BRAMIX_PLATFORM_ROOT
 * and has the library register itself there. It then runs every query once per pass within one COM
 * apartment, each through queryOnce, which makes a new instance. It prints each class's first and
 * best time, the size and object count of its first answer, each pass's total and the peak memory.
 */
#include "cinquixbench.h"

#include "inquix_i.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// A class's key in the inventory and the WQL query sent for it.
struct CClassQuery
{
    const char *key;
    const char *wql;
};

// The inventory class table, in the order the client agent walks it.
const CClassQuery kClasses[] = {
    {"BIOS", "select * from Win32_BIOS"},
    {"BaseBoard", "select * from Win32_BaseBoard"},
    {"CDROMDrive", "select * from Win32_CDROMDrive"},
    {"CPU", "select * from Win32_Processor"},
    {"DesktopMonitor", "select * from Win32_DesktopMonitor"},
    {"DiskDrive", "select * from Win32_DiskDrive"},
    {"MemoryDevice", "select * from Win32_PhysicalMemory"},
    {"NetworkAdapter", "select * from Win32_NetworkAdapter"},
    {"OS", "select * from Win32_OperatingSystem"},
    {"Printer", "select * from Win32_Printer"},
    {"Software", "select * from Win32_Product"},
    {"SoundDevice", "select * from Win32_SoundDevice"},
    {"VideoController", "select * from Win32_VideoController"},
};

} // namespace

// The time covers creating the instance, finding the method, the call and reading the answer. When
// no instance can be made, the result goes back as default-constructed.
CInquixBench::CResult CInquixBench::queryOnce(const QString &wql)
{
    CResult result;
    QElapsedTimer timer;
    timer.start();

    CLSID clsid;
    IDispatch *dispatch = nullptr;
    if (CLSIDFromProgID(u"Inquix.Device.1", &clsid) != S_OK
        || CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
               reinterpret_cast<void **>(&dispatch))
            != S_OK)
        return result;
    // GetIDsOfNames takes a writable name array, hence a string of our own.
    std::u16string name = u"query";
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    // A BSTR with an explicit length, made from the query's UTF-16; VariantClear on arg frees it.
    arg.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(wql.utf16()), UINT(wql.size()));
    // One positional argument and no named ones.
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    VARIANT answer;
    VariantInit(&answer);
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, GetThreadLocale(), &id);
    // The method is called only once its name is found; hr keeps whichever step failed.
    if (SUCCEEDED(hr))
        hr = dispatch->Invoke(id, IID_NULL, GetThreadLocale(), DISPATCH_METHOD, &params, &answer, nullptr, nullptr);
    QString text;
    // An answer that is not a string leaves the text empty.
    if (answer.vt == VT_BSTR && answer.bstrVal)
        text = QString::fromUtf16(answer.bstrVal, SysStringLen(answer.bstrVal));
    VariantClear(&answer);
    VariantClear(&arg);
    dispatch->Release();
    // The clock stops here, so the conversion and counting below are not timed.
    result.ms = timer.nsecsElapsed() / 1e6;

    // Only S_OK counts; any other result, S_FALSE included, marks the query as failed.
    result.ok = hr == S_OK;
    result.bytes = text.toUtf8().size();
    // Objects are the '^' separators plus one: "a^b^c" counts 3, and an empty answer 0.
    result.objects = text.isEmpty() ? 0 : int(text.count(QLatin1Char('^'))) + 1;
    return result;
}

// Loads the library and calls its own DllRegisterServer; a library without that symbol counts as
// E_FAIL.
bool CInquixBench::registerPrivately(const QString &library)
{
    void *handle = dlopen(QFile::encodeName(library).constData(), RTLD_NOW);
    if (!handle) {
        std::fprintf(stderr, "bench_inquix: cannot load %s: %s\n", qPrintable(library), dlerror());
        return false;
    }
    typedef HRESULT (*Entry)();
    Entry entry = reinterpret_cast<Entry>(dlsym(handle, "DllRegisterServer"));
    const HRESULT hr = entry ? entry() : E_FAIL;
    if (hr != S_OK) {
        std::fprintf(stderr, "bench_inquix: DllRegisterServer: 0x%08x\n", unsigned(hr));
        return false;
    }
    return true; // the handle stays: the runtime loads the same library by the registered path
}

// An unknown argument, or an option without its value, prints the usage and returns 1. Setup
// failures return 2, a failed first-pass query 3.
int CInquixBench::run(const QStringList &arguments)
{
    int passes = 3;
    int packages = 0;
    QString machine;
    bool registered = false;
    QString library = QCoreApplication::applicationDirPath() + QStringLiteral("/libInquix.so");
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--passes") && i + 1 < arguments.size())
            passes = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--registered"))
            registered = true;
        else if (arguments[i] == QLatin1String("--library") && i + 1 < arguments.size())
            library = arguments[++i];
        else if (arguments[i] == QLatin1String("--packages") && i + 1 < arguments.size())
            packages = std::clamp(arguments[++i].toInt(), 1, 1000000);
        else if (arguments[i] == QLatin1String("--machine") && i + 1 < arguments.size())
            machine = arguments[++i];
        else {
            std::fprintf(stderr,
                "usage: bench_inquix [--passes N] [--registered] [--library PATH] [--packages N [--machine DIR]]\n");
            return 1;
        }
    }

    // A temporary directory is made only when --machine is not given, and is removed when run
    // returns; a given directory is written into and kept.
    std::unique_ptr<QTemporaryDir> machineDir;
    if (packages > 0) {
        if (machine.isEmpty()) {
            machineDir = std::make_unique<QTemporaryDir>();
            if (!machineDir->isValid())
                return 2;
            machine = machineDir->path();
        }
        if (!makeMachine(machine, packages)) {
            std::fprintf(stderr, "bench_inquix: cannot write the machine in %s\n", qPrintable(machine));
            return 2;
        }
        // Set before COM starts, so each query below runs with it set.
        qputenv("BRAMIX_WMI_ROOT", QFile::encodeName(machine));
        std::printf("machine: %s, %d packages\n", qPrintable(machine), packages);
    }

    std::unique_ptr<QTemporaryDir> platformRoot;
    if (!registered) {
        platformRoot = std::make_unique<QTemporaryDir>();
        if (!platformRoot->isValid())
            return 2;
        // Set before the library registers itself, so the registration runs with it set.
        qputenv("BRAMIX_PLATFORM_ROOT", QFile::encodeName(platformRoot->path()));
        if (!registerPrivately(library))
            return 2;
    }
    // Every query runs on this thread between here and CoUninitialize.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 2;

    const int classCount = int(sizeof(kClasses) / sizeof(kClasses[0]));
    // results[pass][i] follows the order of kClasses.
    std::vector<std::vector<CResult>> results(passes);
    std::vector<double> totals(passes, 0);
    for (int pass = 0; pass < passes; ++pass) {
        for (const CClassQuery &c : kClasses) {
            const CResult r = queryOnce(QString::fromLatin1(c.wql));
            results[pass].push_back(r);
            totals[pass] += r.ms;
        }
    }
    CoUninitialize();

    std::printf("%-16s %-36s %10s %10s %10s %8s\n", "class", "query", "first ms", "best ms", "bytes", "objects");
    bool allOk = true;
    qint64 totalBytes = 0;
    // The best time is over all passes; bytes, objects and success come from the first pass only.
    for (int i = 0; i < classCount; ++i) {
        double best = results[0][i].ms;
        for (int pass = 1; pass < passes; ++pass)
            best = std::min(best, results[pass][i].ms);
        const CResult &first = results[0][i];
        allOk = allOk && first.ok;
        totalBytes += first.bytes;
        std::printf("%-16s %-36s %10.2f %10.2f %10lld %8d%s\n", kClasses[i].key, kClasses[i].wql, first.ms, best,
            static_cast<long long>(first.bytes), first.objects, first.ok ? "" : "  FAILED");
    }
    std::printf("%-16s %-36s %10s %10s %10lld\n", "total bytes", "", "", "", static_cast<long long>(totalBytes));
    for (int pass = 0; pass < passes; ++pass)
        std::printf("pass %d: %.2f ms%s\n", pass + 1, totals[pass], pass == 0 ? " (first, loads the libraries)" : "");
    // The best pass is the smallest of the per-pass totals.
    const double best = *std::min_element(totals.begin(), totals.end());
    std::printf("best pass: %.2f ms (goal: under 100 ms)\n", best);
    struct rusage usage;
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MB.
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        std::printf("peak memory: %.1f MB\n", usage.ru_maxrss / 1024.0);
    return allOk ? 0 : 3;
}

// Writes root/var/lib/dpkg/status and one .list file in info for each installed package. With
// packages 3: dpkg makes 1, libexample0 amd64 (triggers-pending, since 0 % 40 is 0) makes 2, its
// i386 twin makes 3, and gone0 is added on top.
bool CInquixBench::makeMachine(const QString &root, int packages)
{
    // Every 25th package also has its i386 instance (which counts toward the number), every 40th is
    // awaiting triggers; packages removed with their configuration kept come on top.
    const QString info = root + QStringLiteral("/var/lib/dpkg/info");
    if (!QDir().mkpath(info))
        return false;
    QByteArray status;
    status.reserve(packages * 600);
    status += "Package: dpkg\nStatus: install ok installed\nArchitecture: amd64\nMulti-Arch: foreign\n"
              "Version: 1.21.22\nDescription: Debian package management system\n\n";
    auto add = [&](const QByteArray &name, const QByteArray &arch, const QByteArray &state, bool same) {
        status += "Package: " + name + "\nStatus: install ok " + state
            + "\nPriority: optional\nSection: libs\nInstalled-Size: 1234\n"
              "Maintainer: Example Maintainers <maint@example.org>\nArchitecture: "
            + arch + (same ? "\nMulti-Arch: same" : "") + "\nSource: " + name
            + "-src\nVersion: 2.4.1-3+deb12u1\nDepends: libc6 (>= 2.34), zlib1g (>= 1:1.2.0)\n"
              "Description: example library number "
            + name
            + "\n Long description of the package, which the inventory does not report.\n .\n"
              " A second paragraph.\n\n";
        // Multi-Arch "same" packages get name:arch.list, as libexample0:amd64.list and
        // libexample0:i386.list; the others get name.list.
        QFile list(info + QLatin1Char('/') + QString::fromLatin1(name + (same ? ":" + arch : QByteArray()) + ".list"));
        return list.open(QIODevice::WriteOnly) && list.write("/.\n/usr\n") > 0;
    };
    int made = 1;
    for (int i = 0; made < packages; ++i) {
        const QByteArray name = "libexample" + QByteArray::number(i);
        // A twin is made only when there is room for both, so the count never passes packages:
        // with packages 2, 1 + 1 < 2 fails and libexample0 stays single.
        const bool twin = i % 25 == 0 && made + 1 < packages;
        if (!add(name, "amd64", i % 40 == 0 ? "triggers-pending" : "installed", twin))
            return false;
        ++made;
        if (twin) {
            if (!add(name, "i386", "installed", true))
                return false;
            ++made;
        }
        // These entries count toward neither made nor packages, and get no .list file.
        if (i % 100 == 0)
            status += "Package: gone" + QByteArray::number(i)
                + "\nStatus: deinstall ok config-files\nArchitecture: amd64\nVersion: 1.0\n\n";
    }
    QFile file(root + QStringLiteral("/var/lib/dpkg/status"));
    // Succeeds only when the whole status text is written.
    return file.open(QIODevice::WriteOnly) && file.write(status) == status.size();
}
