/*
 * Qt Test cases that build small fake machine trees in temporary directories, point a WMI class
 * provider at that root, and compare every object's properties, line by line, with expected text.
 * writeTree lays the Files map out on disk, and setMtime pins the file times that providers read
 * as install dates. dump and namesSorted turn provider output into comparable text and check WMI's
 * property order. Data-driven rows cover video controllers, monitors, sound cards, printers,
 * packages and the operating system, plus empty sources, EDID parsing and CIM date text. Package
 * rows run inside CRowState so that the native architecture a provider remembers stays within one
 * row, and the time zone is pinned to UTC first because expected dates are local-time text.
 */
#include "ccimdatetime.h"
#include "cedid.h"
#include "ctestenvironment.h"
#include "cwmioperatingsystemprovider.h"
#include "cwmiprovidertable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

// Fixture files: machine path -> content; a content starting with "->" makes a symbolic link to
// the rest of it.
using Files = QMap<QString, QByteArray>;
// Registers the Files map as a metatype so that QTest::addColumn<Files> and QFETCH can carry a
// whole fixture tree in one data row.
Q_DECLARE_METATYPE(Files)

namespace {

// Places each entry under root by plain concatenation, so keys must start with "/". Returns false
// at the first directory, link or write that fails, and leaves whatever was already written on
// disk.
bool writeTree(const QString &root, const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString target = root + it.key();
        // Parent directories are made for each entry, so the QMap's key order never matters:
        // "/a/b/c" works even if nothing under "/a" was written before it.
        if (!QDir().mkpath(QFileInfo(target).path()))
            return false;
        if (it.value().startsWith("->")) {
            // The link text is stored as given, so a relative path resolves from the link's own
            // directory, and nothing checks that it points anywhere.
            if (!QFile::link(QString::fromUtf8(it.value().mid(2)), target))
                return false;
            continue;
        }
        QFile f(target);
        // A short write counts as failure. An empty value still needs a successful open and gives
        // an empty file, which the empty EDID and empty dpkg status rows rely on.
        if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

// Sets only the modification time, which providers read as install dates. The file must already
// exist and be writable.
bool setMtime(const QString &path, const QDateTime &time)
{
    QFile f(path);
    // ReadWrite rather than WriteOnly, so opening does not truncate the fixture content that was
    // just written.
    return f.open(QIODevice::ReadWrite) && f.setFileTime(time, QFileDevice::FileModificationTime);
}

// One line per property: "Name=value", with the value's type for non-texts and "<null>" for WMI
// null; objects are separated by "--".
QStringList dump(const QList<CWmiObject> &objects)
{
    QStringList lines;
    for (const CWmiObject &o : objects) {
        // The separator goes only between objects, so one object gives no "--" and an empty list
        // gives no lines at all.
        if (!lines.isEmpty())
            lines << QStringLiteral("--");
        for (const CWmiObject::Property &p : o.properties()) {
            QString v;
            // Null is tested before the type, so a null of any type prints the same way. An empty
            // but non-null string prints as "Name=" with nothing after it, which the kernel-only
            // row relies on for Description.
            if (p.value.isNull())
                v = QStringLiteral("<null>");
            else if (p.value.typeId() == QMetaType::QString)
                v = p.value.toString();
            else
                v = p.value.toString() + QStringLiteral(" (") + QString::fromLatin1(p.value.typeName())
                    + QLatin1Char(')');
            lines << p.name + QLatin1Char('=') + v;
        }
    }
    return lines;
}

// WMI lists a class's properties in alphabetical order, letter case ignored.
bool namesSorted(const QList<CWmiObject> &objects)
{
    // Each neighbouring pair must compare strictly less, so a repeated name also fails. For
    // example, "Caption" before "CSName" passes because 'a' sorts before 's' once case is ignored.
    for (const CWmiObject &o : objects)
        for (int i = 1; i < o.properties().size(); ++i)
            if (o.properties().at(i - 1).name.compare(o.properties().at(i).name, Qt::CaseInsensitive) >= 0)
                return false;
    return true;
}

QByteArray edidBlock(const QByteArray &name, bool withTiming = true)
{
    // Starts from 128 zero bytes, so every field and descriptor slot not set below stays zero and
    // is still covered by the checksum.
    QByteArray b(128, '\0');
    // The fixed EDID block header; the bad-header row changes its first byte.
    const char header[8] = {0, char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), 0};
    memcpy(b.data(), header, 8);
    // "DEL": D=4, E=5, L=12 -> 0x10AC; product 0xA0C3 little-endian.
    b[8] = char(0x10);
    b[9] = char(0xAC);
    // Bytes 10 and 11 hold the product code low byte first, which is why edid() expects 0xA0C3.
    b[10] = char(0xC3);
    b[11] = char(0xA0);
    b[18] = 1;
    b[19] = 4;
    if (withTiming) {
        // 1920 x 1080 at 148.5 MHz.
        b[54] = char(0x02);
        b[55] = char(0x3A);
        b[56] = char(0x80);
        b[57] = char(0x18);
        b[58] = char(0x71);
        b[59] = char(0x38);
        b[60] = char(0x2D);
        b[61] = char(0x40);
    }
    // Descriptors are 18-byte slots, and 72 is the first one after the timing slot at 54. A name,
    // when given, takes that slot and pushes the serial descriptor one slot on.
    int d = 72;
    if (!name.isEmpty()) {
        // Byte 3 of a descriptor is its tag; 0xFC marks the display name in EDID.
        b[d + 3] = char(0xFC);
        // Names longer than 13 characters are cut to 13. A shorter name ends with a newline and is
        // padded with spaces, so "X" becomes X, a newline and eleven spaces, while a 13-letter
        // name gets no newline.
        QByteArray text = name.left(13);
        if (text.size() < 13)
            text.append('\n');
        while (text.size() < 13)
            text.append(' ');
        memcpy(b.data() + d + 5, text.constData(), 13);
        d += 18;
    }
    // Serial text descriptor, which is not the name.
    b[d + 3] = char(0xFF);
    memcpy(b.data() + d + 5, "ABC123\n      ", 13);
    // Sums bytes 0 to 126 modulo 256 and stores the value that brings the total of all 128 bytes
    // to zero. A partial sum of 0x37 gives 0x100 - 0x37 = 0xC9; a partial sum of 0 gives 0x100,
    // which the char cast turns into 0.
    unsigned char sum = 0;
    for (int i = 0; i < 127; ++i)
        sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(b[i]));
    b[127] = char(static_cast<unsigned char>(0x100 - sum));
    return b;
}

// The excerpt holds decoys. Device lines under vendor 1000 reuse Intel's device and vendor
// numbers, Intel has a device 1000 that is also a vendor number, and there are a two-tab subsystem
// line and a class section ("C 03"). Captions only come out right if device lines are looked up
// under their own vendor and neither indented lines nor class lines are read as vendors.
const QByteArray pciIds = "# pci.ids excerpt\n"
                          "1000  Broadcom / LSI\n"
                          "\t3e92  not the Intel device\n"
                          "\t8086  not a vendor line\n"
                          "\n"
                          "8086  Intel Corporation\n"
                          "\t1000  Intel device that is not a vendor\n"
                          "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
                          "\t\t1028 0869  Vostro 3470\n"
                          "\ta348  Cannon Lake PCH cAVS\n"
                          "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                          "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                          "C 03  Display controller\n"
                          "\t00  VGA compatible controller\n";

// Builds a sysfs tree with three PCI functions: an Intel display device with a DRM card, an Intel
// network device, and an AMD display device with no DRM card. withPciIds adds the pci.ids excerpt
// so that names can come from it.
Files videoTree(bool withPciIds)
{
    Files f;
    const QString intel = QStringLiteral("/sys/bus/pci/devices/0000:00:02.0/");
    f[intel + "vendor"] = "0x8086\n";
    f[intel + "device"] = "0x3e92\n";
    f[intel + "subsystem_vendor"] = "0x1028\n";
    f[intel + "subsystem_device"] = "0x0869\n";
    f[intel + "revision"] = "0x02\n";
    f[intel + "class"] = "0x030000\n";
    f[intel + "driver"] = "->../../../bus/pci/drivers/i915";
    const QString nic = QStringLiteral("/sys/bus/pci/devices/0000:00:1f.6/");
    f[nic + "vendor"] = "0x8086\n";
    f[nic + "device"] = "0x15bc\n";
    // The network function's class 0x02 keeps it out of Win32_VideoController, which is why the
    // expected lists show two controllers from this tree rather than three.
    f[nic + "class"] = "0x020000\n";
    const QString amd = QStringLiteral("/sys/bus/pci/devices/0000:03:00.0/");
    f[amd + "vendor"] = "0x1002\n";
    f[amd + "device"] = "0x73bf\n";
    f[amd + "subsystem_vendor"] = "0x1002\n";
    f[amd + "subsystem_device"] = "0x0e3a\n";
    f[amd + "revision"] = "0xc1\n";
    f[amd + "class"] = "0x030000\n";
    // The expected AdapterRAM for this card is 4294967295, the uint maximum, because this byte
    // count is more than a uint holds.
    f[amd + "mem_info_vram_total"] = "17163091968\n";
    f[amd + "driver"] = "->../../../bus/pci/drivers/amdgpu";
    // The expected rows give the AMD controller DriverVersion 23.10.2 and the Intel one null; only
    // amdgpu has a module version file here.
    f["/sys/module/amdgpu/version"] = "23.10.2\n";
    // Only the Intel function is reachable from a DRM card, so only it gets resolution values. The
    // connected HDMI output supplies 1920x1080 from its first modes line, and the disconnected DP
    // output's 3840x2160 is ignored.
    f["/sys/class/drm/card1/device"] = "->../../../bus/pci/devices/0000:00:02.0";
    f["/sys/class/drm/card1-DP-1/status"] = "disconnected\n";
    f["/sys/class/drm/card1-DP-1/modes"] = "3840x2160\n";
    f["/sys/class/drm/card1-HDMI-A-1/status"] = "connected\n";
    f["/sys/class/drm/card1-HDMI-A-1/modes"] = "1920x1080\n1280x720\n";
    if (withPciIds)
        f["/usr/share/misc/pci.ids"] = pciIds;
    return f;
}

} // namespace

// A Qt Test object whose private slots QTest runs in declaration order. m_env lives for the whole
// run, and rows that need their own state directory add a CRowState on top of it.
class TestWmiProvidersSw : public QObject
{
    Q_OBJECT

private:
    CTestEnvironment m_env; // nothing a provider keeps goes to the user's own state directory

private slots:
    void initTestCase();
    void cimDateTime_data();
    void cimDateTime();
    void edid_data();
    void edid();
    void providers_data();
    void providers();
    void missingSources_data();
    void missingSources();
    void productInstallDates();
    void productsOnDisk_data();
    void productsOnDisk();
    void nativeArchitectureIsRemembered();
    void operatingSystemTimes();
    void liveMachine();
};

void TestWmiProvidersSw::initTestCase()
{
    // Fixture dates are written and read back in local time; fix the zone so the texts are known.
    qputenv("TZ", "UTC");
    // A TZ set with qputenv reaches the C library's local time only after tzset.
    // productInstallDates changes the zone and sets it back to this value.
    tzset();
}

void TestWmiProvidersSw::cimDateTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    const QDate d(2024, 3, 5);
    const QTime t(7, 8, 9);
    // CIM text is yyyymmddHHMMSS, six microsecond digits, then the UTC offset in minutes: 19800 s
    // is 330 minutes, giving "+330", and -18000 s gives "-300".
    QTest::newRow("utc") << QDateTime(d, t, Qt::UTC) << "20240305070809.000000+000";
    QTest::newRow("east, half hour") << QDateTime(d, t, Qt::OffsetFromUTC, 19800) << "20240305070809.000000+330";
    QTest::newRow("west") << QDateTime(d, t, Qt::OffsetFromUTC, -18000) << "20240305070809.000000-300";
}

void TestWmiProvidersSw::cimDateTime()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(CCimDateTime::toText(time), text);
}

void TestWmiProvidersSw::edid_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // Every valid row uses edidBlock's fixed "DEL" id and 0xA0C3 product code, which edid() checks
    // for each valid row.
    const QByteArray good = edidBlock("DELL U2415");
    QTest::newRow("name and timing") << good << true << "DELL U2415" << 1920 << 1080;
    QTest::newRow("128-byte block of a longer EDID")
        << good + QByteArray(128, '\x02') << true << "DELL U2415" << 1920 << 1080;
    QTest::newRow("thirteen-letter name") << edidBlock("ABCDEFGHIJKLM") << true << "ABCDEFGHIJKLM" << 1920 << 1080;
    // With no name descriptor the serial text "ABC123" still sits in a text slot; the expected
    // empty name shows it must not be taken as the name.
    QTest::newRow("no name descriptor") << edidBlock(QByteArray()) << true << "" << 1920 << 1080;
    // Without a timing descriptor the block is still valid but has no preferred size, so width and
    // height are 0.
    QTest::newRow("no timing") << edidBlock("X", false) << true << "X" << 0 << 0;
    QByteArray badSum = good;
    // Byte 100 lies inside the serial descriptor text, so the data is otherwise well formed and
    // only the sum is off by one.
    badSum[100] = char(badSum[100] + 1);
    QTest::newRow("bad checksum") << badSum << false << "" << 0 << 0;
    QByteArray badHeader = good;
    badHeader[0] = 1;
    // Byte 0 went from 0 to 1, and the last byte is lowered by one to balance it. The checksum
    // still holds, so only the header check can reject this block.
    badHeader[127] = char(badHeader[127] - 1);
    QTest::newRow("bad header") << badHeader << false << "" << 0 << 0;
    QTest::newRow("short") << good.left(127) << false << "" << 0 << 0;
    QTest::newRow("empty") << QByteArray() << false << "" << 0 << 0;
}

void TestWmiProvidersSw::edid()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    // All fields are compared even for invalid input, so a failed parse must report an empty name
    // and zero width and height.
    const CEdid e = CEdid::parse(data);
    QCOMPARE(e.isValid(), valid);
    QCOMPARE(e.monitorName(), name);
    QCOMPARE(e.preferredWidth(), width);
    QCOMPARE(e.preferredHeight(), height);
    if (valid) {
        QCOMPARE(e.manufacturerId(), QStringLiteral("DEL"));
        QCOMPARE(e.productCode(), 0xA0C3u);
    }
}

void TestWmiProvidersSw::providers_data()
{
    // Each row names a WMI class, a fixture tree and the dump() lines expected; providers() writes
    // the tree and compares the output.
    QTest::addColumn<QString>("wmiClass");
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("expected");

    // Captions join the pci.ids vendor and device names. PNPDeviceID puts the subsystem device
    // before the subsystem vendor, so 0x0869 and 0x1028 give SUBSYS_08691028, followed by the
    // revision and the PCI address. 32 bits per pixel gives 2^32 = 4294967296 colors, held as a
    // qulonglong because it does not fit a uint.
    QTest::newRow("video controllers with pci.ids")
        << "Win32_VideoController" << videoTree(true)
        << QStringList {"AdapterCompatibility=Intel Corporation", "AdapterRAM=<null>",
               "Caption=Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", "CurrentBitsPerPixel=32 (uint)",
               "CurrentHorizontalResolution=1920 (uint)", "CurrentNumberOfColors=4294967296 (qulonglong)",
               "CurrentVerticalResolution=1080 (uint)",
               "Description=Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", "DeviceID=VideoController1",
               "DriverVersion=<null>", "Name=Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]",
               "PNPDeviceID=PCI\\VEN_8086&DEV_3E92&SUBSYS_08691028&REV_02\\0000:00:02.0",
               "VideoModeDescription=1920 x 1080 x 4294967296 colors", "--",
               "AdapterCompatibility=Advanced Micro Devices, Inc. [AMD/ATI]", "AdapterRAM=4294967295 (uint)",
               "Caption=Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
               "CurrentBitsPerPixel=<null>", "CurrentHorizontalResolution=<null>", "CurrentNumberOfColors=<null>",
               "CurrentVerticalResolution=<null>",
               "Description=Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
               "DeviceID=VideoController2", "DriverVersion=23.10.2",
               "Name=Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
               "PNPDeviceID=PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1\\0000:03:00.0",
               "VideoModeDescription=<null>"};

    {
        // Without the database the vendor table names the vendor and the device keeps its id.
        Files f = videoTree(false);
        // Vendor 0x1234 and device 0x1111 replace the AMD ids, but the function's other files
        // stay. Its subsystem, revision, VRAM size and driver version are therefore still AMD's in
        // the expected text.
        f["/sys/bus/pci/devices/0000:03:00.0/vendor"] = "0x1234\n";
        f["/sys/bus/pci/devices/0000:03:00.0/device"] = "0x1111\n";
        // A third function with no subsystem or revision files. The expected PNPDeviceID fills
        // those fields with zeros, and its unknown vendor leaves AdapterCompatibility null and
        // names it "Device 5555:0001".
        f["/sys/bus/pci/devices/0000:04:00.0/vendor"] = "0x5555\n";
        f["/sys/bus/pci/devices/0000:04:00.0/device"] = "0x0001\n";
        // Class 0x038000 still counts as a display controller, because its base class is 03.
        f["/sys/bus/pci/devices/0000:04:00.0/class"] = "0x038000\n";
        QTest::newRow("video controllers from the vendor table")
            << "Win32_VideoController" << f
            << QStringList {"AdapterCompatibility=Intel Corporation", "AdapterRAM=<null>",
                   "Caption=Intel Corporation Device 3e92", "CurrentBitsPerPixel=32 (uint)",
                   "CurrentHorizontalResolution=1920 (uint)", "CurrentNumberOfColors=4294967296 (qulonglong)",
                   "CurrentVerticalResolution=1080 (uint)", "Description=Intel Corporation Device 3e92",
                   "DeviceID=VideoController1", "DriverVersion=<null>", "Name=Intel Corporation Device 3e92",
                   "PNPDeviceID=PCI\\VEN_8086&DEV_3E92&SUBSYS_08691028&REV_02\\0000:00:02.0",
                   "VideoModeDescription=1920 x 1080 x 4294967296 colors", "--", "AdapterCompatibility=Technical Corp.",
                   "AdapterRAM=4294967295 (uint)", "Caption=Technical Corp. Device 1111", "CurrentBitsPerPixel=<null>",
                   "CurrentHorizontalResolution=<null>", "CurrentNumberOfColors=<null>",
                   "CurrentVerticalResolution=<null>", "Description=Technical Corp. Device 1111",
                   "DeviceID=VideoController2", "DriverVersion=23.10.2", "Name=Technical Corp. Device 1111",
                   "PNPDeviceID=PCI\\VEN_1234&DEV_1111&SUBSYS_0E3A1002&REV_C1\\0000:03:00.0",
                   "VideoModeDescription=<null>", "--", "AdapterCompatibility=<null>", "AdapterRAM=<null>",
                   "Caption=Device 5555:0001", "CurrentBitsPerPixel=<null>", "CurrentHorizontalResolution=<null>",
                   "CurrentNumberOfColors=<null>", "CurrentVerticalResolution=<null>", "Description=Device 5555:0001",
                   "DeviceID=VideoController3", "DriverVersion=<null>", "Name=Device 5555:0001",
                   "PNPDeviceID=PCI\\VEN_5555&DEV_0001&SUBSYS_00000000&REV_00\\0000:04:00.0",
                   "VideoModeDescription=<null>"};
    }

    {
        // A system-on-chip display card is known only to DRM; its driver names it.
        Files f;
        f["/sys/devices/platform/soc/gpu/modalias"] = "of:Ngpu\n";
        // Caption comes from the last part of the driver link, "vc4-drm". There is no PCI address,
        // so PNPDeviceID stays null.
        f["/sys/devices/platform/soc/gpu/driver"] = "->../../../../bus/platform/drivers/vc4-drm";
        f["/sys/class/drm/card0/device"] = "->../../../devices/platform/soc/gpu";
        f["/sys/class/drm/card0-HDMI-A-1/status"] = "connected\n";
        f["/sys/class/drm/card0-HDMI-A-1/modes"] = "1280x1024\n";
        // card1 has only a dev file and no device link, and the expected list holds a single
        // object, so such a card is not reported.
        f["/sys/class/drm/card1/dev"] = "226:1\n";
        QTest::newRow("display card without PCI")
            << "Win32_VideoController" << f
            << QStringList {"AdapterCompatibility=<null>", "AdapterRAM=<null>", "Caption=vc4-drm",
                   "CurrentBitsPerPixel=32 (uint)", "CurrentHorizontalResolution=1280 (uint)",
                   "CurrentNumberOfColors=4294967296 (qulonglong)", "CurrentVerticalResolution=1024 (uint)",
                   "Description=vc4-drm", "DeviceID=VideoController1", "DriverVersion=<null>", "Name=vc4-drm",
                   "PNPDeviceID=<null>", "VideoModeDescription=1280 x 1024 x 4294967296 colors"};
    }

    {
        // Monitors come from DRM connector directories, and disconnected connectors are skipped
        // whatever their EDID says. The expected order shows card numbers sorting numerically,
        // with card2 before card10.
        Files f;
        f["/sys/class/drm/card0-DP-2/status"] = "connected\n";
        f["/sys/class/drm/card0-DP-2/edid"] = edidBlock("DELL U2415");
        f["/sys/class/drm/card0-DP-1/status"] = "disconnected\n";
        f["/sys/class/drm/card0-DP-1/edid"] = edidBlock("UNPLUGGED");
        f["/sys/class/drm/card0-HDMI-A-1/status"] = "connected\n";
        // An EDID without a name descriptor still gives the manufacturer and size, and the monitor
        // is captioned "Generic PnP Monitor".
        f["/sys/class/drm/card0-HDMI-A-1/edid"] = edidBlock(QByteArray());
        f["/sys/class/drm/card2-VGA-1/status"] = "connected\n";
        // An empty EDID file falls back to "Generic Non-PnP Monitor", with the size taken from the
        // first modes line, 1024x768.
        f["/sys/class/drm/card2-VGA-1/edid"] = "";
        f["/sys/class/drm/card2-VGA-1/modes"] = "1024x768\n800x600\n";
        // A connector with no EDID and no modes is still listed, with a null size.
        f["/sys/class/drm/card10-eDP-1/status"] = "connected\n";
        // A file sitting directly under /sys/class/drm is not a connector, and the four expected
        // objects leave it out.
        f["/sys/class/drm/version"] = "drm 1.1.0 20060810\n";
        // PNPDeviceID is DISPLAY\, then the manufacturer and the product in hex, then the
        // connector name; DEL and 0xA0C3 give DELA0C3.
        QTest::newRow("desktop monitors")
            << "Win32_DesktopMonitor" << f
            << QStringList {"Caption=DELL U2415", "Description=DELL U2415", "DeviceID=DesktopMonitor1",
                   "MonitorManufacturer=DEL", "MonitorType=DELL U2415", "Name=DELL U2415",
                   "PNPDeviceID=DISPLAY\\DELA0C3\\card0-DP-2", "ScreenHeight=1080 (uint)", "ScreenWidth=1920 (uint)",
                   "--", "Caption=Generic PnP Monitor", "Description=Generic PnP Monitor", "DeviceID=DesktopMonitor2",
                   "MonitorManufacturer=DEL", "MonitorType=Generic PnP Monitor", "Name=Generic PnP Monitor",
                   "PNPDeviceID=DISPLAY\\DELA0C3\\card0-HDMI-A-1", "ScreenHeight=1080 (uint)",
                   "ScreenWidth=1920 (uint)", "--", "Caption=Generic Non-PnP Monitor",
                   "Description=Generic Non-PnP Monitor", "DeviceID=DesktopMonitor3", "MonitorManufacturer=<null>",
                   "MonitorType=Generic Non-PnP Monitor", "Name=Generic Non-PnP Monitor", "PNPDeviceID=<null>",
                   "ScreenHeight=768 (uint)", "ScreenWidth=1024 (uint)", "--", "Caption=Generic Non-PnP Monitor",
                   "Description=Generic Non-PnP Monitor", "DeviceID=DesktopMonitor4", "MonitorManufacturer=<null>",
                   "MonitorType=Generic Non-PnP Monitor", "Name=Generic Non-PnP Monitor", "PNPDeviceID=<null>",
                   "ScreenHeight=<null>", "ScreenWidth=<null>"};
    }

    {
        Files f;
        // Each card's first line gives its index, its bracketed id and, after " - ", the name used
        // for Caption, Name and ProductName; the indented second line is not a card.
        f["/proc/asound/cards"] = " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                                  "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
                                  " 1 [Headset        ]: USB-Audio - Logitech USB Headset\n"
                                  "                      Logitech Logitech USB Headset at usb-0000:00:14.0-1, full "
                                  "speed\n"
                                  " 2 [Dummy          ]: Dummy - Dummy\n"
                                  "                      Dummy 1\n";
        f["/proc/asound/card1/id"] = "Headset\n";
        f["/sys/bus/pci/devices/0000:00:1f.3/vendor"] = "0x8086\n";
        f["/sys/bus/pci/devices/0000:00:1f.3/device"] = "0xa348\n";
        f["/sys/bus/pci/devices/0000:00:1f.3/subsystem_vendor"] = "0x1028\n";
        f["/sys/bus/pci/devices/0000:00:1f.3/subsystem_device"] = "0x0869\n";
        f["/sys/bus/pci/devices/0000:00:1f.3/revision"] = "0x10\n";
        // Card 0 links to a PCI function, so its DeviceID is the PCI-style id and its Manufacturer
        // comes from pci.ids.
        f["/sys/class/sound/card0/device"] = "->../../../bus/pci/devices/0000:00:1f.3";
        f["/sys/devices/usb1/1-1/manufacturer"] = "Logitech\n";
        f["/sys/devices/usb1/1-1/1-1:1.0/bInterfaceClass"] = "01\n";
        f["/sys/class/sound/card1/device"] = "->../../../devices/usb1/1-1/1-1:1.0";
        // Card 2 has no sysfs link, so its Manufacturer and PNPDeviceID are null and its DeviceID
        // uses the bracketed id "Dummy".
        f["/usr/share/misc/pci.ids"] = pciIds;
        QTest::newRow("sound devices") << "Win32_SoundDevice" << f
                                       << QStringList {"Caption=HDA Intel PCH", "Description=HDA Intel PCH",
                                              "DeviceID=PCI\\VEN_8086&DEV_A348&SUBSYS_08691028&REV_10\\0000:00:1f.3",
                                              "Manufacturer=Intel Corporation", "Name=HDA Intel PCH",
                                              "PNPDeviceID=PCI\\VEN_8086&DEV_A348&SUBSYS_08691028&REV_10\\0000:00:1f.3",
                                              "ProductName=HDA Intel PCH", "--", "Caption=Logitech USB Headset",
                                              "Description=Logitech USB Headset", "DeviceID=ALSA\\Headset",
                                              "Manufacturer=Logitech", "Name=Logitech USB Headset",
                                              "PNPDeviceID=<null>", "ProductName=Logitech USB Headset", "--",
                                              "Caption=Dummy", "Description=Dummy", "DeviceID=ALSA\\Dummy",
                                              "Manufacturer=<null>", "Name=Dummy", "PNPDeviceID=<null>",
                                              "ProductName=Dummy"};
    }

    {
        Files f;
        // Both <Printer> and <DefaultPrinter> blocks make printers, and only the latter sets
        // Default to true. The block name gives Caption, DeviceID and Name.
        f["/etc/cups/printers.conf"] = "# Printer configuration file for CUPS v2.4.2\n"
                                       "# Written by cupsd\n"
                                       "NextPrinterId 4\n"
                                       "<Printer Home_Inkjet>\n"
                                       "PrinterId 1\n"
                                       "Info Home Inkjet\n"
                                       "MakeModel HP DeskJet 2700 series, hpcups 3.22.10\n"
                                       "DeviceURI hp:/net/DeskJet_2700_series?ip=192.168.1.30\n"
                                       "State Stopped\n"
                                       "Shared No\n"
                                       "</Printer>\n"
                                       "<DefaultPrinter Office>\n"
                                       "PrinterId 2\n"
                                       "Info Büro Laser\n"
                                       "Location Raum 2.01\n"
                                       "MakeModel HP LaserJet 4000 Series Postscript (recommended)\n"
                                       "DeviceURI smb://WORKGROUP/alice:s3cret@printsrv/laser\n"
                                       "State Idle\n"
                                       "Shared Yes\n"
                                       "</DefaultPrinter>\n"
                                       "<Printer Bare>\n"
                                       "</Printer>\n";
        // Description comes from Info, with UTF-8 kept, and DriverName from MakeModel. PortName
        // drops the workgroup and user part of the smb URI. State Stopped maps to 6, Idle to 3,
        // and a block with no State to 2. Shared is null when absent, while Default is false.
        QTest::newRow("printers")
            << "Win32_Printer" << f
            << QStringList {"Caption=Home_Inkjet", "Default=false (bool)", "Description=Home Inkjet",
                   "DeviceID=Home_Inkjet", "DriverName=HP DeskJet 2700 series, hpcups 3.22.10", "Location=<null>",
                   "Name=Home_Inkjet", "PortName=hp:/net/DeskJet_2700_series?ip=192.168.1.30", "PrinterStatus=6 (uint)",
                   "Shared=false (bool)", "--", "Caption=Office", "Default=true (bool)",
                   QStringLiteral("Description=B\u00fcro Laser"), "DeviceID=Office",
                   "DriverName=HP LaserJet 4000 Series Postscript (recommended)", "Location=Raum 2.01", "Name=Office",
                   "PortName=smb://printsrv/laser", "PrinterStatus=3 (uint)", "Shared=true (bool)", "--",
                   "Caption=Bare", "Default=false (bool)", "Description=<null>", "DeviceID=Bare", "DriverName=<null>",
                   "Location=<null>", "Name=Bare", "PortName=<null>", "PrinterStatus=2 (uint)", "Shared=<null>"};
    }

    {
        Files f;
        // Three of the five stanzas are reported. oldtool (config files only) and halfway
        // (half-installed) are left out, while libc6 counts even though its field is spelled
        // "status:" and its wanted state is hold.
        f["/var/lib/dpkg/status"] = "Package: adduser\n"
                                    "Status: install ok installed\n"
                                    "Priority: important\n"
                                    "Architecture: all\n"
                                    "Maintainer: Debian Adduser Developers <adduser@packages.debian.org>\n"
                                    "Version: 3.134\n"
                                    "Description: add and remove users and groups\n"
                                    " This package includes the 'adduser' and 'deluser' commands.\n"
                                    " .\n"
                                    " Description: not a field of its own\n"
                                    "\n"
                                    "Package: oldtool\n"
                                    "Status: deinstall ok config-files\n"
                                    "Architecture: amd64\n"
                                    "Version: 1.0\n"
                                    "Description: removed, configuration kept\n"
                                    "\n"
                                    "Package: libc6\n"
                                    "status: hold ok installed\n"
                                    "Architecture: amd64\n"
                                    "Multi-Arch: same\n"
                                    "Maintainer: GNU Libc Maintainers <debian-glibc@lists.debian.org>\n"
                                    "Version: 2.36-9+deb12u4\n"
                                    "Description: GNU C Library: Shared libraries\n"
                                    " Contains the standard libraries.\n"
                                    "\n"
                                    "Package: halfway\n"
                                    "Status: install reinstreq half-installed\n"
                                    "Version: 0.1\n"
                                    "\n"
                                    "Package: vendortool\n"
                                    "Status: install ok installed\n"
                                    "Origin: Example Vendor\n"
                                    "Architecture: amd64\n"
                                    "Version: 2.0\n"
                                    "Description: a tool from outside the distribution\n";
        // List files set the install dates, because providers() stamps every ".list" with
        // 2024-03-15 10:30 UTC. libc6 uses its name:arch list, and vendortool has no list, so its
        // dates are null.
        f["/var/lib/dpkg/info/adduser.list"] = "/.\n";
        f["/var/lib/dpkg/info/libc6:amd64.list"] = "/.\n";
        f["/var/lib/dpkg/info/oldtool.list"] = "/.\n";
        // Vendor is the Maintainer name without the mail address, or Origin when present, as for
        // vendortool. IdentifyingNumber is name:architecture.
        QTest::newRow("installed packages")
            << "Win32_Product" << f
            << QStringList {"Caption=add and remove users and groups", "Description=add and remove users and groups",
                   "IdentifyingNumber=adduser:all", "InstallDate=20240315", "InstallDate2=20240315103000.000000+000",
                   "InstallState=5 (int)", "Name=adduser", "Vendor=Debian Adduser Developers", "Version=3.134", "--",
                   "Caption=GNU C Library: Shared libraries", "Description=GNU C Library: Shared libraries",
                   "IdentifyingNumber=libc6:amd64", "InstallDate=20240315", "InstallDate2=20240315103000.000000+000",
                   "InstallState=5 (int)", "Name=libc6", "Vendor=GNU Libc Maintainers", "Version=2.36-9+deb12u4", "--",
                   "Caption=a tool from outside the distribution", "Description=a tool from outside the distribution",
                   "IdentifyingNumber=vendortool:amd64", "InstallDate=<null>", "InstallDate2=<null>",
                   "InstallState=5 (int)", "Name=vendortool", "Vendor=Example Vendor", "Version=2.0"};
    }

    {
        Files f;
        // Caption and Name come from PRETTY_NAME, Manufacturer from NAME and Version from
        // VERSION_ID; the comment line is skipped.
        f["/etc/os-release"] = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                               "NAME=\"Debian GNU/Linux\"\n"
                               "VERSION_ID=\"12\"\n"
                               "VERSION=\"12 (bookworm)\"\n"
                               "# a comment\n"
                               "ID=debian\n";
        f["/proc/sys/kernel/ostype"] = "Linux\n";
        f["/proc/sys/kernel/osrelease"] = "6.1.0-18-amd64\n";
        f["/proc/sys/kernel/hostname"] = "ws-042\n";
        f["/proc/sys/kernel/arch"] = "x86_64\n";
        // Free physical memory is MemAvailable, not MemFree. Free virtual memory adds SwapFree:
        // 9873456 + 2000000 = 11873456. Total virtual memory is MemTotal + SwapTotal: 16316412 +
        // 2097148 = 18413560.
        f["/proc/meminfo"] = "MemTotal:       16316412 kB\n"
                             "MemFree:         1034368 kB\n"
                             "MemAvailable:    9873456 kB\n"
                             "SwapTotal:       2097148 kB\n"
                             "SwapFree:        2000000 kB\n";
        // The single-quoted PRETTY_HOSTNAME becomes Description, while CSName is the plain kernel
        // hostname.
        f["/etc/machine-info"] = "PRETTY_HOSTNAME='Front desk'\n";
        QTest::newRow("operating system")
            << "Win32_OperatingSystem" << f
            << QStringList {"BuildNumber=6.1.0-18-amd64", "Caption=Debian GNU/Linux 12 (bookworm)", "CSName=ws-042",
                   "Description=Front desk", "FreePhysicalMemory=9873456 (qulonglong)",
                   "FreeVirtualMemory=11873456 (qulonglong)", "InstallDate=<null>", "LastBootUpTime=<null>",
                   "Manufacturer=Debian GNU/Linux", "Name=Debian GNU/Linux 12 (bookworm)", "OSArchitecture=64-bit",
                   "OSType=36 (uint)", "SerialNumber=<null>", "TotalVirtualMemorySize=18413560 (qulonglong)",
                   "TotalVisibleMemorySize=16316412 (qulonglong)", "Version=12"};
    }

    {
        // Only the kernel is known: the object still names the system.
        Files f;
        f["/proc/sys/kernel/ostype"] = "Linux\n";
        f["/proc/sys/kernel/osrelease"] = "6.1.0-18-amd64\n";
        // armv7l gives "32-bit", where x86_64 gave "64-bit".
        f["/proc/sys/kernel/arch"] = "armv7l\n";
        // The content is not a valid machine id, so SerialNumber stays null. The file's
        // modification time, set in providers(), still becomes InstallDate ("@"). Description is
        // an empty string here rather than null.
        f["/etc/machine-id"] = "not a machine id\n";
        QStringList expected {"BuildNumber=6.1.0-18-amd64", "Caption=Linux 6.1.0-18-amd64", "CSName=<null>",
            "Description=", "FreePhysicalMemory=<null>", "FreeVirtualMemory=<null>", "InstallDate=@",
            "LastBootUpTime=<null>", "Manufacturer=<null>", "Name=Linux 6.1.0-18-amd64", "OSArchitecture=32-bit",
            "OSType=36 (uint)", "SerialNumber=<null>", "TotalVirtualMemorySize=<null>", "TotalVisibleMemorySize=<null>",
            "Version=<null>"};
        QTest::newRow("kernel only") << "Win32_OperatingSystem" << f << expected;
    }
}

void TestWmiProvidersSw::providers()
{
    QFETCH(QString, wmiClass);
    QFETCH(Files, files);
    QFETCH(QStringList, expected);
    // Each row gets a fresh temporary directory, which is removed when dir goes out of scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeTree(dir.path(), files));
    const QDateTime installed(QDate(2024, 3, 15), QTime(10, 30, 0), Qt::UTC);
    // Only package list files and the machine id get the fixed time; other files keep their write
    // time, which no expected line depends on.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (it.key().endsWith(QLatin1String(".list")) || it.key() == QLatin1String("/etc/machine-id"))
            QVERIFY(setMtime(dir.path() + it.key(), installed));

    // The temporary directory is the root under which the provider reads every path it uses.
    const auto provider = CWmiProviderTable::create(wmiClass, dir.path());
    QVERIFY(provider);
    const QList<CWmiObject> objects = provider->objects();
    for (const CWmiObject &o : objects)
        QCOMPARE(o.className(), wmiClass);
    // Every object must carry the requested class name and alphabetical property names before its
    // text is compared.
    QVERIFY(namesSorted(objects));
    // "@" stands for the fixture's install time in CIM text.
    expected.replaceInStrings(QStringLiteral("@"), QStringLiteral("20240315103000.000000+000"));
    QCOMPARE(dump(objects), expected);
}

void TestWmiProvidersSw::missingSources_data()
{
    QTest::addColumn<QString>("wmiClass");
    QTest::addColumn<Files>("files");
    const Files none;
    // With an empty tree every class must give zero objects, not one object full of nulls.
    for (const char *c : {"Win32_VideoController", "Win32_DesktopMonitor", "Win32_SoundDevice", "Win32_Printer",
             "Win32_Product", "Win32_OperatingSystem"})
        QTest::newRow(c) << c << none;

    Files noCards;
    noCards["/proc/asound/cards"] = "--- no soundcards ---\n";
    QTest::newRow("no sound cards") << "Win32_SoundDevice" << noCards;
    Files emptyConf;
    // A file holding only a comment and a directive, with no printer block.
    emptyConf["/etc/cups/printers.conf"] = "# Printer configuration file for CUPS v2.4.2\nNextPrinterId 1\n";
    QTest::newRow("no printers configured") << "Win32_Printer" << emptyConf;
    Files unclosed;
    // A block that is never closed gives no printer rather than a half-filled one.
    unclosed["/etc/cups/printers.conf"] = "<Printer Half>\nInfo cut off\n";
    QTest::newRow("printer block not closed") << "Win32_Printer" << unclosed;
    Files noDisplay;
    noDisplay["/sys/bus/pci/devices/0000:00:00.0/vendor"] = "0x8086\n";
    noDisplay["/sys/bus/pci/devices/0000:00:00.0/device"] = "0x0d57\n";
    // Class 0x06 is a bridge, not a display device.
    noDisplay["/sys/bus/pci/devices/0000:00:00.0/class"] = "0x060000\n";
    QTest::newRow("no display device") << "Win32_VideoController" << noDisplay;
    Files disconnected;
    disconnected["/sys/class/drm/card0-DP-1/status"] = "disconnected\n";
    // A valid EDID on a disconnected connector still yields no monitor.
    disconnected["/sys/class/drm/card0-DP-1/edid"] = edidBlock("X");
    QTest::newRow("no connected output") << "Win32_DesktopMonitor" << disconnected;
    Files emptyStatus;
    // An empty but existing status file.
    emptyStatus["/var/lib/dpkg/status"] = "";
    QTest::newRow("empty package database") << "Win32_Product" << emptyStatus;
}

void TestWmiProvidersSw::missingSources()
{
    QFETCH(QString, wmiClass);
    QFETCH(Files, files);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeTree(dir.path(), files));
    const auto provider = CWmiProviderTable::create(wmiClass, dir.path());
    QVERIFY(provider);
    // For each row the provider must exist and return an empty list.
    QCOMPARE(provider->objects().size(), 0);
}

void TestWmiProvidersSw::productInstallDates()
{
    // The file list's time is the package's install time, in local time; the date is its first part.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Files f;
    f["/var/lib/dpkg/status"] = "Package: late\nStatus: install ok installed\nArchitecture: amd64\n"
                                "Version: 1\nDescription: installed late in the evening\n";
    f["/var/lib/dpkg/info/late.list"] = "/.\n";
    QVERIFY(writeTree(dir.path(), f));
    // 23:30:05 UTC on the last day of the year, half an hour before midnight.
    QVERIFY(setMtime(
        dir.path() + "/var/lib/dpkg/info/late.list", QDateTime(QDate(2023, 12, 31), QTime(23, 30, 5), Qt::UTC)));

    // POSIX "CET-1" is one hour east of UTC, so locally the file time reads 00:30:05 on 1 Jan
    // 2024, crossing both a day and a year. The offset shows as +060 minutes and the date part as
    // 20240101.
    qputenv("TZ", "CET-1");
    tzset();
    const QList<CWmiObject> objects = CWmiProviderTable::create(QStringLiteral("Win32_Product"), dir.path())->objects();
    // TZ is put back before any check, because a failing QCOMPARE returns at once and would leave
    // the later tests running in CET.
    qputenv("TZ", "UTC");
    tzset();
    QCOMPARE(objects.size(), 1);
    QCOMPARE(
        objects.at(0).value(QStringLiteral("InstallDate2")).toString(), QStringLiteral("20240101003005.000000+060"));
    QCOMPARE(objects.at(0).value(QStringLiteral("InstallDate")).toString(), QStringLiteral("20240101"));
}

namespace {
// A platform state directory of one test row's own (what a provider remembers must not pass from one
// row to the next); the test's own comes back afterwards.
class CRowState
{
public:
    // Restores the saved value when the row ends; the destructor body runs before m_env is
    // destroyed.
    ~CRowState() { qputenv("BRAMIX_PLATFORM_ROOT", m_saved); }

private:
    // Declared before m_env, so it reads the variable before m_env is constructed.
    QByteArray m_saved = qgetenv("BRAMIX_PLATFORM_ROOT");
    CTestEnvironment m_env;
};

// Builds one status stanza ending in a blank line, so stanzas can be concatenated. Each package is
// Multi-Arch: same and version 1.0, and its description is its own name.
QByteArray stanza(const QByteArray &name, const QByteArray &status, const QByteArray &arch)
{
    return "Package: " + name + "\nStatus: " + status + "\nArchitecture: " + arch
        + "\nMulti-Arch: same\nVersion: 1.0\nDescription: " + name + "\n\n";
}
} // namespace

void TestWmiProvidersSw::productsOnDisk_data()
{
    // The names of the packages reported, in the database's order.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("archFile"); // /var/lib/dpkg/arch, none when null
    QTest::addColumn<QStringList>("names");
    // dpkg's own stanza, with amd64 as its architecture.
    const QByteArray dpkg = stanza("dpkg", "install ok installed", "amd64");
    QByteArray states;
    QStringList kept;
    // The wanted state is always install and ok; only the status word varies from stanza to
    // stanza.
    for (const char *state : {"installed", "triggers-pending", "triggers-awaited", "half-configured", "unpacked",
             "not-installed", "config-files", "half-installed"}) {
        states += stanza(QByteArray("p-") + state, QByteArray("install ok ") + state, "amd64");
        // The states kept are those that neither start with "not" nor equal config-files or
        // half-installed: installed, triggers-pending, triggers-awaited, half-configured and
        // unpacked.
        if (!QByteArray(state).startsWith("not") && QByteArray(state) != "config-files"
            && QByteArray(state) != "half-installed")
            kept << QStringLiteral("p-") + QLatin1String(state);
    }
    // There is no dpkg stanza and no arch file, and every package is amd64, so the names come back
    // bare.
    QTest::newRow("files on disk, whatever the triggers or configuration") << states << QByteArray() << kept;
    // The same package in two architectures gives two objects. Only the foreign one gets ":i386",
    // and "all" is never qualified.
    QTest::newRow("two architectures of one package")
        << dpkg + stanza("libfoo", "install ok installed", "amd64") + stanza("libfoo", "install ok installed", "i386")
            + stanza("tzdata", "install ok installed", "all")
        << QByteArray() << QStringList {"dpkg", "libfoo", "libfoo:i386", "tzdata"};
    // The native architecture is dpkg's own arm64, even though i386 is more common, so both i386
    // packages are foreign.
    QTest::newRow("the machine's architecture is dpkg's, not the most common")
        << stanza("a", "install ok installed", "i386") + stanza("b", "install ok installed", "i386")
            + stanza("dpkg", "install ok installed", "arm64")
        << QByteArray() << QStringList {"a:i386", "b:i386", "dpkg"};
    // dpkg itself is not reported while half-installed, but its stanza's amd64 still sets the
    // native architecture.
    QTest::newRow("dpkg half-installed by its own upgrade, foreign packages the most")
        << stanza("dpkg", "install reinstreq half-installed", "amd64") + stanza("a", "install ok installed", "i386")
            + stanza("b", "install ok installed", "i386") + stanza("c", "install ok installed", "amd64")
        << QByteArray() << QStringList {"a:i386", "b:i386", "c"};
    // The arch file's first line is taken as native, with no dpkg stanza needed.
    QTest::newRow("dpkg's list of architectures starts with its own")
        << stanza("a", "install ok installed", "i386") + stanza("b", "install ok installed", "i386")
            + stanza("c", "install ok installed", "amd64")
        << QByteArray("amd64\ni386\n") << QStringList {"a:i386", "b:i386", "c"};
    // dpkg's stanza says i386 but the file says amd64. The file wins, so dpkg itself is reported
    // as foreign.
    QTest::newRow("the list wins over a dpkg stanza caught in a cross-grade")
        << stanza("dpkg", "install ok unpacked", "i386") + stanza("c", "install ok installed", "amd64")
        << QByteArray("amd64\n") << QStringList {"dpkg:i386", "c"};
    // The arch file's only line is not an architecture name and there is no dpkg stanza, so
    // nothing is foreign and all four names come back bare.
    QTest::newRow("nothing tells dpkg's architecture: none is taken as foreign")
        << stanza("a", "install ok installed", "i386") + stanza("b", "install ok installed", "armhf")
            + stanza("c", "install ok triggers-pending", "armhf") + stanza("d", "install ok installed", "all")
        << QByteArray("Not an architecture\n") << QStringList {"a", "b", "c", "d"};
}

void TestWmiProvidersSw::productsOnDisk()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, archFile);
    QFETCH(QStringList, names);
    // Created before the provider, so each row starts with no remembered architecture; otherwise
    // an earlier row's amd64 could qualify names in the last row.
    CRowState state;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Files files {{"/var/lib/dpkg/status", status}};
    // A null archFile means no file is written, while an empty but non-null one would still be
    // written.
    if (!archFile.isNull())
        files["/var/lib/dpkg/arch"] = archFile;
    QVERIFY(writeTree(dir.path(), files));
    QStringList reported;
    // Names are collected in output order and compared as a list, so the order is checked too.
    for (const CWmiObject &o : CWmiProviderTable::create(QStringLiteral("Win32_Product"), dir.path())->objects())
        reported << o.value(QStringLiteral("Name")).toString();
    QCOMPARE(reported, names);
}

void TestWmiProvidersSw::nativeArchitectureIsRemembered()
{
    // Once known, the machine's architecture holds while nothing tells it (dpkg's stanza gone in the
    // middle of its own replacement).
    CRowState state;
    const QByteArray foreign = stanza("a", "install ok installed", "i386") + stanza("b", "install ok installed", "i386")
        + stanza("c", "install ok installed", "amd64");
    // Both runs share the one CRowState, so what the first provider learns is visible to the
    // second, unlike separate rows of productsOnDisk.
    QStringList reported[2];
    for (int i = 0; i < 2; ++i) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeTree(dir.path(),
            Files {{"/var/lib/dpkg/status",
                (i == 0 ? stanza("dpkg", "install ok installed", "amd64") : QByteArray()) + foreign}}));
        for (const CWmiObject &o : CWmiProviderTable::create(QStringLiteral("Win32_Product"), dir.path())->objects())
            reported[i] << o.value(QStringLiteral("Name")).toString();
    }
    QCOMPARE(reported[0], (QStringList {"dpkg", "a:i386", "b:i386", "c"}));
    // Without the remembered amd64, the second run would match the last productsOnDisk row and
    // report a, b and c bare.
    QCOMPARE(reported[1], (QStringList {"a:i386", "b:i386", "c"}));
}

void TestWmiProvidersSw::operatingSystemTimes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Files f;
    // Escaped quotes inside a double-quoted value come back unescaped, and VENDOR_NAME supplies
    // Manufacturer here.
    f["/etc/os-release"] = "PRETTY_NAME=\"Example \\\"Quoted\\\" OS\"\nVENDOR_NAME=\"Example Corp\"\n";
    // The first field is the number of seconds since boot.
    f["/proc/uptime"] = "3725.42 12000.00\n";
    f["/etc/machine-id"] = "3d1219c7c4c5404aaa1f6d2a48adfda4\n";
    QVERIFY(writeTree(dir.path(), f));
    QVERIFY(setMtime(dir.path() + "/etc/machine-id", QDateTime(QDate(2022, 6, 1), QTime(8, 0, 0), Qt::UTC)));

    CWmiOperatingSystemProvider provider(dir.path());
    // setNow fixes the clock used for the boot time: 12:00:00 less 3725 whole seconds (1 h 2 min 5
    // s) is 10:57:55, the expected LastBootUpTime.
    provider.setNow(QDateTime(QDate(2024, 3, 15), QTime(12, 0, 0), Qt::UTC));
    const QList<CWmiObject> objects = provider.objects();
    QCOMPARE(objects.size(), 1);
    const CWmiObject &o = objects.at(0);
    QCOMPARE(o.value(QStringLiteral("Caption")).toString(), QStringLiteral("Example \"Quoted\" OS"));
    QCOMPARE(o.value(QStringLiteral("Manufacturer")).toString(), QStringLiteral("Example Corp"));
    QCOMPARE(o.value(QStringLiteral("LastBootUpTime")).toString(), QStringLiteral("20240315105755.000000+000"));
    QCOMPARE(o.value(QStringLiteral("InstallDate")).toString(), QStringLiteral("20220601080000.000000+000"));

    // A stable id derived from the machine id, never the machine id itself.
    const QString serial = o.value(QStringLiteral("SerialNumber")).toString();
    // The shape of an upper-case version-4 UUID: the third group starts with 4, and the fourth
    // starts with 8, 9, A or B.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                 .match(serial)
                 .hasMatch(),
        qPrintable(serial));
    // Dashes are removed before the search, so the machine id cannot hide split across groups.
    QVERIFY(!QString(serial).remove(QLatin1Char('-')).contains(QStringLiteral("3D1219C7C4C5404AAA1F6D2A48ADFDA4")));
    // A second provider on the same root must give the same serial, so the value repeats rather
    // than being drawn anew for each provider.
    QCOMPARE(CWmiOperatingSystemProvider(dir.path()).objects().at(0).value(QStringLiteral("SerialNumber")).toString(),
        o.value(QStringLiteral("SerialNumber")).toString());
}

void TestWmiProvidersSw::liveMachine()
{
    // Shape only: this machine's values are not known to the test.
    for (const QString &c : {QStringLiteral("Win32_VideoController"), QStringLiteral("Win32_DesktopMonitor"),
             QStringLiteral("Win32_SoundDevice"), QStringLiteral("Win32_Printer"),
             QStringLiteral("Win32_OperatingSystem")}) {
        // The root "/" makes the provider read the real machine.
        const QList<CWmiObject> objects = CWmiProviderTable::create(c, QStringLiteral("/"))->objects();
        QVERIFY(namesSorted(objects));
        for (const CWmiObject &o : objects)
            QVERIFY2(!o.value(QStringLiteral("Caption")).toString().isEmpty(), qPrintable(c));
    }

    // The time is only logged, never checked.
    QElapsedTimer timer;
    timer.start();
    const QList<CWmiObject> products
        = CWmiProviderTable::create(QStringLiteral("Win32_Product"), QStringLiteral("/"))->objects();
    qInfo("Win32_Product: %lld objects in %lld ms", qint64(products.size()), timer.elapsed());
    // At least one package and at least one dated package are required, so this part expects a
    // dpkg-based machine.
    QVERIFY(!products.isEmpty());
    bool anyDate = false;
    for (const CWmiObject &o : products) {
        QVERIFY(!o.value(QStringLiteral("Name")).toString().isEmpty());
        QVERIFY(o.has(QStringLiteral("Caption")));
        const QVariant date = o.value(QStringLiteral("InstallDate2"));
        if (!date.isNull()) {
            anyDate = true;
            // InstallDate2 must be CIM text: 14 digits, zero microseconds, and a signed
            // three-digit minute offset.
            QVERIFY2(
                QRegularExpression(QStringLiteral("^\\d{14}\\.000000[+-]\\d{3}$")).match(date.toString()).hasMatch(),
                qPrintable(date.toString()));
        }
    }
    QVERIFY(anyDate);

    const QList<CWmiObject> os
        = CWmiProviderTable::create(QStringLiteral("Win32_OperatingSystem"), QStringLiteral("/"))->objects();
    // There must be exactly one OS object, and its memory size must have been read.
    QCOMPARE(os.size(), 1);
    QVERIFY(!os.at(0).value(QStringLiteral("TotalVisibleMemorySize")).isNull());
}

QTEST_MAIN(TestWmiProvidersSw)
#include "tst_wmiproviders_sw.moc"
