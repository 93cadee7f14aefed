#include "cwmiproductprovider.h"

#include "catomicfile.h"
#include "ccimdatetime.h"
#include "cplatformstate.h"

#include <QFile>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Stanza
{
    QByteArray package;
    QByteArray status;
    QByteArray architecture;
    QByteArray version;
    QByteArray maintainer;
    QByteArray origin;
    QByteArray multiArch;
    QByteArray summary; // first line of Description
};

bool keyIs(const char *key, size_t length, const char *name)
{
    return strlen(name) == length && qstrnicmp(key, name, uint(length)) == 0;
}

QByteArray trimmed(const char *begin, const char *end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    return QByteArray(begin, int(end - begin));
}

// A package counts as installed while its files are on disk, whatever the wanted state (held packages,
// "hold ok installed", and ones selected for removal but not yet removed are there) and whatever is
// left of its configuration or triggers: an interrupted or still running apt leaves packages
// "unpacked", "half-configured", "triggers-awaited" or "triggers-pending" with every file in place.
// "not-installed", "config-files" and "half-installed" (files gone or partly gone) do not count.
bool isInstalled(const QByteArray &status)
{
    const QList<QByteArray> words = status.simplified().split(' ');
    if (words.size() != 3)
        return false;
    const QByteArray &state = words.at(2);
    return state == "installed" || state == "triggers-pending" || state == "triggers-awaited"
        || state == "half-configured" || state == "unpacked";
}

// "Name <address>" -> "Name"; a bare address stays as it is.
QString vendorOf(const Stanza &s)
{
    QByteArray m = s.maintainer;
    const int lt = m.indexOf('<');
    if (lt > 0)
        m = m.left(lt).trimmed();
    if (m.isEmpty())
        m = s.origin;
    return m.isEmpty() ? QString() : QString::fromUtf8(m);
}

// What dpkg accepts as an architecture name: lower-case letters, digits and "-", "all" and "any" not
// being one of a machine.
bool isArchitectureName(const QByteArray &name)
{
    if (name.isEmpty() || name.size() > 64 || name == "all" || name == "any" || name.startsWith('-'))
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

} // namespace

QByteArray CWmiProductProvider::nativeArchitecture(const QByteArray &dpkgPackageArchitecture) const
{
    // dpkg's list of the architectures it installs for (written once a foreign one is added) starts
    // with its own; else the architecture of the dpkg package itself; else the last one known on this
    // machine, for a database caught between dpkg's stanzas.
    QByteArray native;
    const QByteArray list = readBytes(QStringLiteral("/var/lib/dpkg/arch"));
    for (const QByteArray &line : list.split('\n')) {
        const QByteArray name = line.trimmed();
        if (!name.isEmpty()) {
            native = isArchitectureName(name) ? name : QByteArray();
            break;
        }
    }
    if (native.isEmpty() && isArchitectureName(dpkgPackageArchitecture))
        native = dpkgPackageArchitecture;
    const QString known = CPlatformState::filePath(QStringLiteral("dpkgarch.txt"));
    QFile file(known);
    QByteArray last = file.open(QIODevice::ReadOnly) ? file.read(256).trimmed() : QByteArray();
    file.close();
    if (!isArchitectureName(last))
        last.clear(); // a damaged file tells nothing
    if (native.isEmpty())
        return last;
    if (native != last)
        CAtomicFile::write(known, native + '\n');
    return native;
}

QList<CWmiObject> CWmiProductProvider::objects() const
{
    QFile file(path(QStringLiteral("/var/lib/dpkg/status")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    file.close();

    // The file lists are looked up relative to their directory, which saves a path walk per package.
    const int infoDir = ::open(
        QFile::encodeName(path(QStringLiteral("/var/lib/dpkg/info"))).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QList<CWmiObject> result;
    // Per object its architecture, for naming the foreign ones once the machine's own is known: an
    // index into the few architectures there are.
    QList<QByteArray> architectures;
    QList<quint8> architectureOf;
    architectureOf.reserve(data.size() / 1024);
    QByteArray dpkgArchitecture;

    auto finish = [&](const Stanza &s) {
        // dpkg's own architecture is that of its package, also while it is being upgraded (its stanza
        // then says "half-installed" or "unpacked" and it is not reported, or reported, as below).
        if (s.package == "dpkg" && !s.architecture.isEmpty())
            dpkgArchitecture = s.architecture;
        if (s.package.isEmpty() || !isInstalled(s.status))
            return;
        qsizetype a = architectures.indexOf(s.architecture);
        if (a < 0 && architectures.size() < 255) {
            a = architectures.size();
            architectures.append(s.architecture);
        }
        architectureOf.append(a < 0 ? quint8(255) : quint8(a));
        // dpkg names the file list "<pkg>:<arch>.list" for packages that can be installed for
        // several architectures at once ("Multi-Arch: same"), "<pkg>.list" otherwise.
        QVariant installDate;
        QVariant installDate2;
        struct stat st;
        const QByteArray plain = s.package + ".list";
        const QByteArray qualified = s.package + ':' + s.architecture + ".list";
        const bool same = s.multiArch == "same" && !s.architecture.isEmpty();
        const QByteArray &first = same ? qualified : plain;
        const QByteArray &second = same ? plain : qualified;
        if (infoDir >= 0
            && (::fstatat(infoDir, first.constData(), &st, 0) == 0
                || (!s.architecture.isEmpty() && ::fstatat(infoDir, second.constData(), &st, 0) == 0))) {
            installDate = CCimDateTime::dateFromSecsSinceEpoch(st.st_mtime);
            installDate2 = CCimDateTime::fromSecsSinceEpoch(st.st_mtime);
        }
        const QString name = QString::fromUtf8(s.package);
        const QString summary = QString::fromUtf8(s.summary);
        const QString vendor = vendorOf(s);

        CWmiObject o(className());
        o.set(QStringLiteral("Caption"), summary);
        o.set(QStringLiteral("Description"), summary);
        o.set(QStringLiteral("IdentifyingNumber"),
            s.architecture.isEmpty() ? name : name + QLatin1Char(':') + QString::fromUtf8(s.architecture));
        o.set(QStringLiteral("InstallDate"), installDate);
        o.set(QStringLiteral("InstallDate2"), installDate2);
        o.set(QStringLiteral("InstallState"), 5); // installed
        o.set(QStringLiteral("Name"), name);
        o.set(QStringLiteral("Vendor"), vendor.isEmpty() ? QVariant() : QVariant(vendor));
        o.set(QStringLiteral("Version"), s.version.isEmpty() ? QVariant() : QVariant(QString::fromUtf8(s.version)));
        result.append(o);
    };

    // One pass over the deb822 stanzas: "Key: value" lines, continuation lines start with a blank,
    // stanzas end at an empty line. Field names are case-insensitive.
    Stanza s;
    const char *p = data.constData();
    const char *const end = p + data.size();
    while (p < end) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (!eol)
            eol = end;
        const char *lineEnd = eol;
        if (lineEnd > p && lineEnd[-1] == '\r')
            --lineEnd;
        if (lineEnd == p) {
            finish(s);
            s = Stanza();
        } else if (*p != ' ' && *p != '\t') {
            const char *colon = static_cast<const char *>(memchr(p, ':', size_t(lineEnd - p)));
            if (colon) {
                const size_t keyLength = size_t(colon - p);
                QByteArray *field = nullptr;
                if (keyIs(p, keyLength, "Package"))
                    field = &s.package;
                else if (keyIs(p, keyLength, "Status"))
                    field = &s.status;
                else if (keyIs(p, keyLength, "Architecture"))
                    field = &s.architecture;
                else if (keyIs(p, keyLength, "Version"))
                    field = &s.version;
                else if (keyIs(p, keyLength, "Maintainer"))
                    field = &s.maintainer;
                else if (keyIs(p, keyLength, "Origin"))
                    field = &s.origin;
                else if (keyIs(p, keyLength, "Multi-Arch"))
                    field = &s.multiArch;
                else if (keyIs(p, keyLength, "Description"))
                    field = &s.summary;
                if (field)
                    *field = trimmed(colon + 1, lineEnd);
            }
        }
        p = eol + 1;
    }
    finish(s);
    if (infoDir >= 0)
        ::close(infoDir);

    // A package of a foreign architecture is named as dpkg names it ("libfoo:i386"), so the two
    // instances of a package installed for two architectures are told apart; one of the machine's own
    // architecture (or of "all") keeps its plain name. The machine's architecture is dpkg's own, never
    // the one most packages have: counting would rename every package while foreign ones are the most.
    const QByteArray native = nativeArchitecture(dpkgArchitecture);
    for (qsizetype i = 0; i < result.size(); ++i) {
        const quint8 a = architectureOf.at(i);
        if (a == 255)
            continue; // past the 255 architectures a database can sensibly hold: left unnamed
        const QByteArray &arch = architectures.at(a);
        if (arch.isEmpty() || arch == "all" || native.isEmpty() || arch == native)
            continue; // without a known architecture of its own, no package is taken as foreign
        CWmiObject &o = result[i];
        o.set(QStringLiteral("Name"),
            o.value(QStringLiteral("Name")).toString() + QLatin1Char(':') + QString::fromUtf8(arch));
    }
    return result;
}
