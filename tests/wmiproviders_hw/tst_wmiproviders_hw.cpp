// The hardware providers against small fake /proc and /sys trees: exact objects, and no objects
// (never an error) when a source is missing.

#include "ctestenvironment.h"
#include "cwmiprovidertable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {
// A fixture tree: "path" -> content, or "path" -> "@target" for a symbolic link, or "path/" for a
// directory.
typedef QList<QPair<QString, QByteArray>> Tree;

// Writes every fixture entry beneath root through CTestEnvironment::writeTree, so a tree's "/proc"
// and "/sys" paths end up below the temporary directory that each provider is then given as its
// root. A false result makes the calling test stop at its QVERIFY before any provider runs.
bool build(const QString &root, const Tree &tree)
{
    return CTestEnvironment::writeTree(root, tree);
}

// Objects as "name=value" lines, null values as "name=<null>", objects joined by "^".
QString render(const QList<CWmiObject> &objects)
{
    // One text block per object, in the order objects() returns them. An empty list joins to an
    // empty QString, which is exactly what missingSourcesGiveNoObjects compares against.
    QStringList parts;
    for (const CWmiObject &o : objects) {
        QString text;
        // Properties come out in the order properties() gives them, so the expected strings also
        // fix that order. Both an invalid QVariant and a null QString print as "<null>". An empty
        // but non-null string prints as nothing after the "=".
        for (const CWmiObject::Property &p : o.properties())
            text += p.name + QLatin1Char('=')
                + (p.value.isValid() && !(p.value.typeId() == QMetaType::QString && p.value.toString().isNull())
                        ? p.value.toString()
                        : QStringLiteral("<null>"))
                + QLatin1Char('\n');
        parts.append(text);
    }
    // "^" separates objects so that diskNumbersStay can split the text back into one string per
    // object.
    return parts.join(QLatin1Char('^'));
}

// Builds one SMBIOS structure. It starts with a four-byte header: the type, the formatted length
// (the four header bytes plus the fields), and the handle in little-endian order. The formatted
// fields follow, then the string set.
QByteArray smbios(int type, int handle, const QByteArray &fields, const QList<QByteArray> &strings)
{
    QByteArray s;
    s.append(char(type));
    // The length byte counts the header as well. For example, memoryDevice passes 0x24 bytes of
    // fields, so this byte becomes 0x28.
    s.append(char(4 + fields.size()));
    s.append(char(handle & 0xFF));
    s.append(char(handle >> 8));
    s.append(fields);
    // A structure without strings still ends in two NUL bytes. With strings, each one ends in its
    // own NUL and one more NUL closes the set.
    if (strings.isEmpty()) {
        s.append(2, '\0');
    } else {
        for (const QByteArray &str : strings) {
            s.append(str);
            s.append('\0');
        }
        s.append('\0');
    }
    return s;
}

// Offsets are SMBIOS offsets counted from the start of the structure, and the array holds only the
// bytes after the four-byte header. That is why 4 is subtracted. The low byte goes first.
void put16(QByteArray &a, int offset, int v)
{
    a[offset - 4] = char(v & 0xFF);
    a[offset - 3] = char((v >> 8) & 0xFF);
}

// A 32-bit value is stored as two 16-bit halves, the low half at the given offset and the high
// half two bytes later.
void put32(QByteArray &a, int offset, qint64 v)
{
    put16(a, offset, int(v & 0xFFFF));
    put16(a, offset + 2, int((v >> 16) & 0xFFFF));
}

// A memory device (type 17) with the fields laid out at their SMBIOS offsets.
QByteArray memoryDevice(int handle, int sizeWord, qint64 extendedMb, int speed, const QList<QByteArray> &strings)
{
    // The field array covers offsets 0x04 up to 0x27, so the structure's length byte comes to
    // 0x28.
    QByteArray f(0x28 - 4, '\0');
    // These two widths come back unchanged as TotalWidth=72 and DataWidth=64 in the expected
    // memory rows.
    put16(f, 0x08, 72);
    put16(f, 0x0A, 64);
    put16(f, 0x0C, sizeWord);
    f[0x0E - 4] = char(0x09);
    // String fields hold 1-based indexes into the string set, and 0 means "no string". With fewer
    // strings, the later locators and names are left out. DIMM_B1, given one string, therefore
    // gets BankLabel, Manufacturer, SerialNumber and PartNumber all null.
    f[0x10 - 4] = strings.size() > 0 ? 1 : 0; // device locator
    f[0x11 - 4] = strings.size() > 1 ? 2 : 0; // bank locator
    put16(f, 0x15, speed);
    f[0x17 - 4] = strings.size() > 2 ? 3 : 0; // manufacturer
    f[0x18 - 4] = strings.size() > 3 ? 4 : 0; // serial
    f[0x1A - 4] = strings.size() > 4 ? 5 : 0; // part number
    // The extended size is only read when the size word says so. The third module passes 0x7FFF
    // with 65536 and expects Capacity=68719476736, which is 65536 * 1048576.
    put32(f, 0x1C, extendedMb);
    // The configured speed is set apart from the speed so the two fields can be told apart in the
    // output. A speed of 3200 gives 2933 here, which is the ConfiguredClockSpeed expected for
    // DIMM_A1.
    put16(f, 0x20, speed ? speed - 267 : 0);
    return smbios(17, handle, f, strings);
}

// A processor structure (type 4) whose only string is the socket name, placed at index 1. It also
// carries a maximum speed in MHz and a status byte chosen by the populated flag.
QByteArray processorSocket(int handle, const QByteArray &socket, int maxMhz, bool populated)
{
    QByteArray f(0x2A - 4, '\0');
    f[0x04 - 4] = 1;
    put16(f, 0x14, maxMhz);
    // The populated flag picks the status byte. In the processor row the unpopulated "CPU-EMPTY"
    // socket gets no object, and the sockets "CPU1" and "CPU2" go to the two packages in table
    // order.
    f[0x18 - 4] = char(populated ? 0x41 : 0x00);
    return smbios(4, handle, f, {socket});
}

// The type-127 end-of-table structure closes each fake DMI table. It has no fields and an empty
// string set.
QByteArray endOfTable()
{
    return smbios(127, 0xFFFF, QByteArray(), {});
}

// The cpuinfo lines that each logical processor repeats in the two-package row. Only "processor",
// "physical id" and "core id" change from one entry to the next.
const QByteArray kIntelBlock
    = "vendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\nmodel name\t: Intel(R) Xeon(R) "
      "Gold 6130 CPU @ 2.10GHz\nstepping\t: 4\ncpu MHz\t\t: 1000.123\ncpu cores\t: 2\n"
      "flags\t\t: fpu vme lm sse2\n";
// A platform state directory of one test row's own (the disk numbers kept there must not pass from
// one row to the next); the test's own comes back afterwards.
class CRowState
{
public:
    // Puts back the BRAMIX_PLATFORM_ROOT value captured at construction. This runs before m_env is
    // destroyed, so whatever the row's environment did to that variable does not reach the next
    // row.
    ~CRowState() { qputenv("BRAMIX_PLATFORM_ROOT", m_saved); }
    CTestEnvironment &env() { return m_env; }

private:
    // Declared before m_env, so it is read before m_env is constructed. It therefore holds the
    // value from before this row's environment existed.
    QByteArray m_saved = qgetenv("BRAMIX_PLATFORM_ROOT");
    CTestEnvironment m_env;
};
} // namespace

// Tests that make no CRowState, such as missingSourcesGiveNoObjects, run under whatever the m_env
// member below sets up for the whole object.
class TestWmiProvidersHw : public QObject
{
    Q_OBJECT

private:
    CTestEnvironment m_env; // nothing a provider keeps goes to the user's own state directory

private slots:
    void provider_data();
    void provider();
    void missingSourcesGiveNoObjects_data();
    void missingSourcesGiveNoObjects();
    void diskNumbersStay_data();
    void diskNumbersStay();
    void diskNumbersOverTime_data();
    void diskNumbersOverTime();
    void damagedNumberFileStartsAnew_data();
    void damagedNumberFileStartsAnew();
    void concurrentQueriesAgree();
};

void TestWmiProvidersHw::provider_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<QString>("expected");

    QByteArray cpuinfo;
    // Four logical processors, two per package. Because "core id" is the processor number modulo
    // 2, each package shows cores 0 and 1. The expected objects count two logical processors each.
    const QList<QPair<int, int>> logical {{0, 0}, {1, 0}, {2, 1}, {3, 1}}; // processor, package
    for (const auto &l : logical)
        cpuinfo += "processor\t: " + QByteArray::number(l.first) + "\n" + kIntelBlock + "physical id\t: "
            + QByteArray::number(l.second) + "\ncore id\t\t: " + QByteArray::number(l.first % 2) + "\n\n";
    // CPU0 reads its clocks from cpufreq in kHz: 2099999 rounds to CurrentClockSpeed=2100, and
    // 3700000 gives MaxClockSpeed=3700. CPU1 has no cpufreq files, so it takes 1000 from "cpu MHz"
    // 1000.123 and 3900 from its firmware socket.
    QTest::newRow("processor: two packages, cpufreq and firmware sockets")
        << QStringLiteral("Win32_Processor")
        << Tree {{"/proc/cpuinfo", cpuinfo}, {"/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3700000\n"},
               {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "2099999\n"},
               {"/sys/firmware/dmi/tables/DMI",
                   processorSocket(0x40, "CPU1", 4000, true) + processorSocket(0x41, "CPU-EMPTY", 0, false)
                       + processorSocket(0x42, "CPU2", 3900, true) + endOfTable()}}
        << QStringLiteral(
               "AddressWidth=64\nCaption=Intel64 Family 6 Model 85 Stepping 4\nCurrentClockSpeed=2100\nDataWidth=64\n"
               "Description=Intel64 Family 6 Model 85 Stepping 4\nDeviceID=CPU0\nManufacturer=GenuineIntel\n"
               "MaxClockSpeed=3700\nName=Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz\nNumberOfCores=2\n"
               "NumberOfLogicalProcessors=2\nProcessorType=3\nRole=CPU\nSocketDesignation=CPU1\nStatus=OK\n"
               "^AddressWidth=64\nCaption=Intel64 Family 6 Model 85 Stepping 4\nCurrentClockSpeed=1000\nDataWidth=64\n"
               "Description=Intel64 Family 6 Model 85 Stepping 4\nDeviceID=CPU1\nManufacturer=GenuineIntel\n"
               "MaxClockSpeed=3900\nName=Intel(R) Xeon(R) Gold 6130 CPU @ 2.10GHz\nNumberOfCores=2\n"
               "NumberOfLogicalProcessors=2\nProcessorType=3\nRole=CPU\nSocketDesignation=CPU2\nStatus=OK\n");

    // The entries have no "physical id", so both logical processors land in one package, giving
    // NumberOfLogicalProcessors=2. There is no "cpu cores" line, so NumberOfCores=1. Both clocks
    // come from "cpu MHz" 2096.007, cut to 2096. With no DMI table, SocketDesignation is null.
    QTest::newRow("processor: one package without ids, clock from cpuinfo")
        << QStringLiteral("Win32_Processor")
        << Tree {{"/proc/cpuinfo",
               "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 26\nmodel\t\t: 2\nmodel name\t: AMD EPYC\n"
               "stepping\t: 1\ncpu MHz\t\t: 2096.007\nflags\t\t: fpu lm\n\nprocessor\t: 1\nvendor_id\t: AuthenticAMD\n"
               "model name\t: AMD EPYC\n\n"}}
        << QStringLiteral("AddressWidth=64\nCaption=AMD64 Family 26 Model 2 Stepping 1\nCurrentClockSpeed=2096\n"
                          "DataWidth=64\nDescription=AMD64 Family 26 Model 2 Stepping 1\nDeviceID=CPU0\n"
                          "Manufacturer=AuthenticAMD\nMaxClockSpeed=2096\nName=AMD EPYC\nNumberOfCores=1\n"
                          "NumberOfLogicalProcessors=2\nProcessorType=3\nRole=CPU\nSocketDesignation=<null>\n"
                          "Status=OK\n");

    // Trailing newlines are stripped from each DMI value. board_serial is absent, so SerialNumber
    // is null rather than empty.
    QTest::newRow("base board") << QStringLiteral("Win32_BaseBoard")
                                << Tree {{"/sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n"},
                                       {"/sys/class/dmi/id/board_name", "PRIME B450M-A\n"},
                                       {"/sys/class/dmi/id/board_version", "Rev X.0x\n"}}
                                << QStringLiteral(
                                       "Caption=Base Board\nDescription=Base Board\nHostingBoard=true\n"
                                       "Manufacturer=ASUSTeK COMPUTER INC.\nName=Base Board\nProduct=PRIME B450M-A\n"
                                       "SerialNumber=<null>\nStatus=OK\nTag=Base Board\nVersion=Rev X.0x\n");

    // The mm/dd/yyyy date 02/23/2023 comes out as the datetime 20230223000000.000000+000.
    // bios_release "5.17" splits into major 5 and minor 17. SerialNumber is taken from
    // product_serial.
    QTest::newRow("bios") << QStringLiteral("Win32_BIOS")
                          << Tree {{"/sys/class/dmi/id/bios_vendor", "American Megatrends Inc.\n"},
                                 {"/sys/class/dmi/id/bios_version", "4602\n"},
                                 {"/sys/class/dmi/id/bios_date", "02/23/2023\n"},
                                 {"/sys/class/dmi/id/bios_release", "5.17\n"},
                                 {"/sys/class/dmi/id/product_serial", "SYS-123\n"}}
                          << QStringLiteral(
                                 "Caption=4602\nDescription=4602\nManufacturer=American Megatrends Inc.\nName=4602\n"
                                 "PrimaryBIOS=true\nReleaseDate=20230223000000.000000+000\nSerialNumber=SYS-123\n"
                                 "SMBIOSBIOSVersion=4602\nSoftwareElementID=4602\nStatus=OK\nSystemBiosMajorVersion=5\n"
                                 "SystemBiosMinorVersion=17\nVersion=4602\n");

    // A four-byte header followed by the serial text. The provider is expected to skip the header
    // and report SerialNumber=WD-12345.
    QByteArray vpd("\x00\x80\x00\x08", 4);
    vpd += "WD-12345";
    // Each Size is sectors * 512. For example, 1953525168 * 512 = 1000204886016 for sda, and sdb's
    // size of 0 gives Size=<null> with MediaLoaded=false. Fixed disks come first, ordered by
    // serial ("1386…" < "S4EW…" < "WD-1…"), and the removable reader comes last. The entries for
    // nvme0c0n1 (hidden), loop, zram, dm, md, ram, sr and mmcblk0boot0 produce no object.
    QTest::newRow("disk drives: physical disks only, fixed ones first, by serial number")
        << QStringLiteral("Win32_DiskDrive")
        << Tree {{"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/size", "1953525168\n"},
               {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/removable", "0\n"},
               {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/queue/logical_block_size", "512\n"},
               {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/device/model", "WDC WD10EZEX-08W\n"},
               {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/device/rev", "1A01\n"},
               {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/device/vpd_pg80", vpd},
               {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/sda1/partition", "1\n"},
               {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/sda2/partition", "2\n"},
               {"/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/queue/", ""},
               {"/sys/block/sda", "@../devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda"},
               {"/sys/devices/pci0000:00/usb1/1-1/block/sdb/size", "0\n"},
               {"/sys/devices/pci0000:00/usb1/1-1/block/sdb/removable", "1\n"},
               {"/sys/devices/pci0000:00/usb1/1-1/block/sdb/device/model", "Card Reader\n"},
               {"/sys/block/sdb", "@../devices/pci0000:00/usb1/1-1/block/sdb"},
               {"/sys/block/nvme0n1/size", "1000215216\n"}, {"/sys/block/nvme0n1/device/model", "Samsung SSD 970\n"},
               {"/sys/block/nvme0n1/device/serial", "S4EWNX0N\n"}, {"/sys/block/nvme0n1/nvme0n1p1/partition", "1\n"},
               {"/sys/block/nvme0c0n1/size", "1000215216\n"}, {"/sys/block/nvme0c0n1/hidden", "1\n"},
               {"/sys/block/vda/size", "536870912\n"}, {"/sys/block/vda/serial", "1386631548627764\n"},
               {"/sys/block/loop0/size", "100\n"}, {"/sys/block/zram0/size", "100\n"},
               {"/sys/block/dm-0/size", "100\n"}, {"/sys/block/md0/size", "100\n"}, {"/sys/block/ram0/size", "100\n"},
               {"/sys/block/sr0/size", "100\n"}, {"/sys/block/mmcblk0boot0/size", "100\n"}}
        << QStringLiteral("BytesPerSector=<null>\nCaption=Virtio Block Device\nDescription=Disk drive\n"
                          "DeviceID=\\\\.\\PHYSICALDRIVE0\nFirmwareRevision=<null>\nIndex=0\nInterfaceType=SCSI\n"
                          "Manufacturer=(Standard disk drives)\nMediaLoaded=true\nMediaType=Fixed hard disk media\n"
                          "Model=Virtio Block Device\nName=\\\\.\\PHYSICALDRIVE0\nPartitions=0\n"
                          "SerialNumber=1386631548627764\nSize=274877906944\nStatus=OK\n"
                          "^BytesPerSector=<null>\nCaption=Samsung SSD 970\nDescription=Disk drive\n"
                          "DeviceID=\\\\.\\PHYSICALDRIVE1\nFirmwareRevision=<null>\nIndex=1\nInterfaceType=SCSI\n"
                          "Manufacturer=(Standard disk drives)\nMediaLoaded=true\nMediaType=Fixed hard disk media\n"
                          "Model=Samsung SSD 970\nName=\\\\.\\PHYSICALDRIVE1\nPartitions=1\nSerialNumber=S4EWNX0N\n"
                          "Size=512110190592\nStatus=OK\n"
                          "^BytesPerSector=512\nCaption=WDC WD10EZEX-08W\nDescription=Disk drive\n"
                          "DeviceID=\\\\.\\PHYSICALDRIVE2\nFirmwareRevision=1A01\nIndex=2\nInterfaceType=IDE\n"
                          "Manufacturer=(Standard disk drives)\nMediaLoaded=true\nMediaType=Fixed hard disk media\n"
                          "Model=WDC WD10EZEX-08W\nName=\\\\.\\PHYSICALDRIVE2\nPartitions=2\nSerialNumber=WD-12345\n"
                          "Size=1000204886016\nStatus=OK\n"
                          "^BytesPerSector=<null>\nCaption=Card Reader\nDescription=Disk drive\n"
                          "DeviceID=\\\\.\\PHYSICALDRIVE3\nFirmwareRevision=<null>\nIndex=3\nInterfaceType=USB\n"
                          "Manufacturer=(Standard disk drives)\nMediaLoaded=false\nMediaType=Removable Media\n"
                          "Model=Card Reader\nName=\\\\.\\PHYSICALDRIVE3\nPartitions=0\nSerialNumber=<null>\n"
                          "Size=<null>\nStatus=OK\n");

    // Caption joins the vendor with the model after the model's trailing blank is trimmed. Size
    // 2097152 * 512 = 1073741824. sr1, with size 0 and no device files, still yields an object,
    // marked not loaded with null names. sda is not an optical drive and is left out.
    QTest::newRow("optical drives")
        << QStringLiteral("Win32_CDROMDrive")
        << Tree {{"/sys/block/sr0/size", "2097152\n"}, {"/sys/block/sr0/device/vendor", "HL-DT-ST\n"},
               {"/sys/block/sr0/device/model", "DVDRAM GH24NSB0 \n"}, {"/sys/block/sr0/device/rev", "LN01\n"},
               {"/sys/block/sr1/size", "0\n"}, {"/sys/block/sda/size", "100\n"}}
        << QStringLiteral("Caption=HL-DT-ST DVDRAM GH24NSB0\nDescription=CD-ROM Drive\nDeviceID=sr0\nDrive=/dev/sr0\n"
                          "Manufacturer=(Standard CD-ROM drives)\nMediaLoaded=true\nMediaType=CD-ROM\n"
                          "Name=HL-DT-ST DVDRAM GH24NSB0\nRevision=LN01\nSize=1073741824\nStatus=OK\n"
                          "^Caption=<null>\nDescription=CD-ROM Drive\nDeviceID=sr1\nDrive=/dev/sr1\n"
                          "Manufacturer=(Standard CD-ROM drives)\nMediaLoaded=false\nMediaType=CD-ROM\nName=<null>\n"
                          "Revision=<null>\nSize=<null>\nStatus=OK\n");

    // Only interfaces with a device link count, so lo and docker0 are dropped. eth0 reports 1000
    // Mb/s as Speed=1000000000, takes ServiceName from its driver link's target name, and is up
    // with carrier, giving status 2. wlan0's link points at a USB interface directory; its Name
    // and Manufacturer come from the parent device's product and manufacturer files. Speed -1
    // gives null, and "down" gives status 0.
    QTest::newRow("network adapters: hardware only, PCI and USB vendors")
        << QStringLiteral("Win32_NetworkAdapter")
        << Tree {{"/sys/devices/pci0000:00/0000:00:19.0/vendor", "0x8086\n"},
               {"/sys/devices/pci0000:00/0000:00:19.0/device", "0x15b8\n"}, {"/sys/bus/pci/drivers/e1000e/", ""},
               {"/sys/devices/pci0000:00/0000:00:19.0/driver", "@../../../bus/pci/drivers/e1000e"},
               {"/sys/class/net/eth0/device", "@../../../devices/pci0000:00/0000:00:19.0"},
               {"/sys/class/net/eth0/ifindex", "2\n"}, {"/sys/class/net/eth0/address", "3c:7c:3f:1a:2b:0c\n"},
               {"/sys/class/net/eth0/type", "1\n"}, {"/sys/class/net/eth0/speed", "1000\n"},
               {"/sys/class/net/eth0/operstate", "up\n"}, {"/sys/class/net/eth0/carrier", "1\n"},
               {"/sys/devices/pci0000:00/usb1/1-2/idVendor", "0bda\n"},
               {"/sys/devices/pci0000:00/usb1/1-2/manufacturer", "Realtek\n"},
               {"/sys/devices/pci0000:00/usb1/1-2/product", "802.11n NIC\n"},
               {"/sys/devices/pci0000:00/usb1/1-2/1-2:1.0/", ""},
               {"/sys/class/net/wlan0/device", "@../../../devices/pci0000:00/usb1/1-2/1-2:1.0"},
               {"/sys/class/net/wlan0/ifindex", "3\n"}, {"/sys/class/net/wlan0/address", "00:e0:4c:81:92:a3\n"},
               {"/sys/class/net/wlan0/type", "1\n"}, {"/sys/class/net/wlan0/speed", "-1\n"},
               {"/sys/class/net/wlan0/operstate", "down\n"}, {"/sys/class/net/lo/ifindex", "1\n"},
               {"/sys/class/net/docker0/ifindex", "4\n"}}
        << QStringLiteral("AdapterType=Ethernet 802.3\nAdapterTypeId=0\nCaption=[00000002] eth0\nDescription=eth0\n"
                          "DeviceID=2\nIndex=2\nInterfaceIndex=2\nMACAddress=3C:7C:3F:1A:2B:0C\n"
                          "Manufacturer=Intel Corporation\nName=eth0\nNetConnectionID=eth0\nNetConnectionStatus=2\n"
                          "NetEnabled=true\nPhysicalAdapter=true\nProductName=eth0\nServiceName=e1000e\n"
                          "Speed=1000000000\n"
                          "^AdapterType=Ethernet 802.3\nAdapterTypeId=0\nCaption=[00000003] 802.11n NIC\n"
                          "Description=802.11n NIC\nDeviceID=3\nIndex=3\nInterfaceIndex=3\n"
                          "MACAddress=00:E0:4C:81:92:A3\nManufacturer=Realtek\nName=802.11n NIC\n"
                          "NetConnectionID=wlan0\nNetConnectionStatus=0\nNetEnabled=false\nPhysicalAdapter=true\n"
                          "ProductName=802.11n NIC\nServiceName=<null>\nSpeed=<null>\n");

    // pci.ids gives the vendor name from an unindented line and the device name from the
    // tab-indented line under it. The device name becomes Name, Description and ProductName.
    // ifindex 12 shows as "[00000012]" in Caption. operstate "up" with carrier 0 gives
    // NetConnectionStatus=7.
    QTest::newRow("network adapter: product name from pci.ids")
        << QStringLiteral("Win32_NetworkAdapter")
        << Tree {{"/usr/share/misc/pci.ids",
                     "# comment\n10ec  Realtek Semiconductor Co., Ltd.\n\t8168  RTL8111/8168 PCI Express Gigabit "
                     "Ethernet controller\n"},
               {"/sys/devices/pci0000:00/0000:03:00.0/vendor", "0x10ec\n"},
               {"/sys/devices/pci0000:00/0000:03:00.0/device", "0x8168\n"},
               {"/sys/class/net/enp3s0/device", "@../../../devices/pci0000:00/0000:03:00.0"},
               {"/sys/class/net/enp3s0/ifindex", "12\n"}, {"/sys/class/net/enp3s0/type", "1\n"},
               {"/sys/class/net/enp3s0/operstate", "up\n"}, {"/sys/class/net/enp3s0/carrier", "0\n"}}
        << QStringLiteral("AdapterType=Ethernet 802.3\nAdapterTypeId=0\n"
                          "Caption=[00000012] RTL8111/8168 PCI Express Gigabit Ethernet controller\n"
                          "Description=RTL8111/8168 PCI Express Gigabit Ethernet controller\nDeviceID=12\nIndex=12\n"
                          "InterfaceIndex=12\nMACAddress=<null>\nManufacturer=Realtek Semiconductor Co., Ltd.\n"
                          "Name=RTL8111/8168 PCI Express Gigabit Ethernet controller\nNetConnectionID=enp3s0\n"
                          "NetConnectionStatus=7\nNetEnabled=true\nPhysicalAdapter=true\n"
                          "ProductName=RTL8111/8168 PCI Express Gigabit Ethernet controller\nServiceName=<null>\n"
                          "Speed=<null>\n");

    // The size word 0 in DIMM_A2 marks an empty slot that yields no object. The Tag numbers 0 and
    // 1 therefore count the kept modules only. 8192 MB gives Capacity=8589934592, and trailing
    // blanks are trimmed from the part number.
    QTest::newRow("physical memory: firmware modules, empty slot skipped")
        << QStringLiteral("Win32_PhysicalMemory")
        << Tree {{"/sys/firmware/dmi/tables/DMI",
                     processorSocket(0x40, "CPU1", 0, true)
                         + memoryDevice(
                             0x50, 8192, 0, 3200, {"DIMM_A1", "BANK 0", "Samsung", "12345678", "M378A1K43CB2-CTD   "})
                         + memoryDevice(0x51, 0, 0, 0, {"DIMM_A2", "BANK 1"})
                         + memoryDevice(0x52, 0x7FFF, 65536, 0, {"DIMM_B1"}) + endOfTable()},
               {"/proc/meminfo", "MemTotal:       16318480 kB\n"}}
        << QStringLiteral("BankLabel=BANK 0\nCapacity=8589934592\nCaption=Physical Memory\nConfiguredClockSpeed=2933\n"
                          "DataWidth=64\nDescription=Physical Memory\nDeviceLocator=DIMM_A1\nManufacturer=Samsung\n"
                          "Name=Physical Memory\nPartNumber=M378A1K43CB2-CTD\nSerialNumber=12345678\nSpeed=3200\n"
                          "Tag=Physical Memory 0\nTotalWidth=72\n"
                          "^BankLabel=<null>\nCapacity=68719476736\nCaption=Physical Memory\n"
                          "ConfiguredClockSpeed=<null>\nDataWidth=64\nDescription=Physical Memory\n"
                          "DeviceLocator=DIMM_B1\nManufacturer=<null>\nName=Physical Memory\nPartNumber=<null>\n"
                          "SerialNumber=<null>\nSpeed=<null>\nTag=Physical Memory 1\nTotalWidth=72\n");

    // block_size_bytes is read as hexadecimal: 0x8000000 = 134217728. Blocks 0, 1 and 10 are
    // online, and block 2 is not, so the Capacity is 3 * 134217728 = 402653184. This needs no
    // consecutive block numbers, and the result is one object that does not use MemTotal.
    QTest::newRow("physical memory: online memory blocks")
        << QStringLiteral("Win32_PhysicalMemory")
        << Tree {{"/sys/devices/system/memory/block_size_bytes", "8000000\n"},
               {"/sys/devices/system/memory/memory0/online", "1\n"},
               {"/sys/devices/system/memory/memory1/online", "1\n"},
               {"/sys/devices/system/memory/memory2/online", "0\n"},
               {"/sys/devices/system/memory/memory10/online", "1\n"},
               {"/proc/meminfo", "MemTotal:       16318480 kB\n"}}
        << QStringLiteral("Capacity=402653184\nCaption=Physical Memory\nDescription=Physical Memory\n"
                          "Name=Physical Memory\nTag=Physical Memory 0\n");

    // The DMI file is too short to hold a whole structure, so the provider falls back to MemTotal.
    // It finds that line even when it is not the first: 16318480 kB * 1024 = 16710123520.
    QTest::newRow("physical memory: MemTotal when nothing else is readable")
        << QStringLiteral("Win32_PhysicalMemory")
        << Tree {{"/sys/firmware/dmi/tables/DMI", QByteArray("\x11\x28\x00", 3)},
               {"/proc/meminfo", "MemFree:         1000 kB\nMemTotal:       16318480 kB\nSwapTotal: 0 kB\n"}}
        << QStringLiteral("Capacity=16710123520\nCaption=Physical Memory\nDescription=Physical Memory\n"
                          "Name=Physical Memory\nTag=Physical Memory 0\n");
}

void TestWmiProvidersHw::provider()
{
    QFETCH(QString, className);
    QFETCH(Tree, tree);
    QFETCH(QString, expected);
    // A fresh CRowState for each row, so disk numbers the provider keeps from one row cannot
    // change the Index values expected in another.
    CRowState state;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(build(dir.path(), tree));
    // The provider is created over the temporary tree rather than the real "/", so it reads only
    // the fixture files.
    const std::unique_ptr<CWmiProvider> p = CWmiProviderTable::create(className, dir.path());
    QVERIFY(p);
    QCOMPARE(render(p->objects()), expected);
}

void TestWmiProvidersHw::missingSourcesGiveNoObjects_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<Tree>("tree");
    // The directories exist but are empty, so each provider finds its sources missing rather than
    // its root.
    const Tree empty {{"/proc/", ""}, {"/sys/", ""}};
    for (const char *c : {"Win32_Processor", "Win32_BaseBoard", "Win32_BIOS", "Win32_DiskDrive", "Win32_CDROMDrive",
             "Win32_NetworkAdapter", "Win32_PhysicalMemory"})
        QTest::newRow(c) << QString::fromLatin1(c) << empty;
    // A cpuinfo file that exists but is empty must give no processors, just like a missing one.
    QTest::newRow("empty cpuinfo") << QStringLiteral("Win32_Processor") << Tree {{"/proc/cpuinfo", ""}};
    // The DMI directory is present, but only a BIOS file is in it, so the base board has nothing
    // to read.
    QTest::newRow("dmi directory without board files")
        << QStringLiteral("Win32_BaseBoard") << Tree {{"/sys/class/dmi/id/bios_vendor", "x\n"}};
    QTest::newRow("network: loopback and virtual links only") << QStringLiteral(
        "Win32_NetworkAdapter") << Tree {{"/sys/class/net/lo/ifindex", "1\n"}, {"/sys/class/net/veth1/ifindex", "9\n"}};
    // Numbers that cannot be parsed count as missing. Here neither the block size nor MemTotal
    // yields a memory object.
    QTest::newRow("memory: unreadable numbers")
        << QStringLiteral("Win32_PhysicalMemory")
        << Tree {{"/sys/devices/system/memory/block_size_bytes", "zz\n"}, {"/proc/meminfo", "MemTotal: lots\n"}};
}

void TestWmiProvidersHw::missingSourcesGiveNoObjects()
{
    QFETCH(QString, className);
    QFETCH(Tree, tree);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(build(dir.path(), tree));
    const std::unique_ptr<CWmiProvider> p = CWmiProviderTable::create(className, dir.path());
    QVERIFY(p);
    // Only an empty list passes. An error or a single empty object would not render as an empty
    // QString.
    QCOMPARE(render(p->objects()), QString());
}

namespace {
// A whole disk in sysfs, where the kernel puts it: name, bus path below /sys/devices, serial (none
// when empty), removable flag.
Tree disk(const QString &name, const QString &bus, const QByteArray &serial, bool removable)
{
    // The real device directory lies below /sys/devices on the bus path. /sys/block/<name> is then
    // made a relative link to it, as the kernel does, so the provider has to follow the link to
    // learn the bus.
    const QString dir = QStringLiteral("/sys/devices/") + bus + QStringLiteral("/block/") + name;
    Tree t {{dir + QStringLiteral("/size"), "1000215216\n"},
        {dir + QStringLiteral("/removable"), removable ? "1\n" : "0\n"},
        {dir + QStringLiteral("/device/model"), "Example Disk\n"},
        {QStringLiteral("/sys/block/") + name, "@../devices/" + bus.toLatin1() + "/block/" + name.toLatin1()}};
    // An empty serial writes no serial file at all, which is the "-" case in numbersOf.
    if (!serial.isEmpty())
        t.append({dir + QStringLiteral("/device/serial"), serial + "\n"});
    return t;
}
} // namespace

void TestWmiProvidersHw::diskNumbersStay_data()
{
    // A disk present before and after keeps its row, number included.
    QTest::addColumn<Tree>("before");
    QTest::addColumn<Tree>("after");
    // The same NVMe disk is used before and after in the first two rows.
    const QString nvmeBus = QStringLiteral("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0");
    const Tree nvme = disk(QStringLiteral("nvme0n1"), nvmeBus, "S4EWNX0N", false);
    // The second query adds a removable USB disk with a serial that sorts first. The NVMe disk
    // must keep its whole row, including Index and DeviceID.
    QTest::newRow("USB stick plugged in beside an NVMe disk") << nvme
                                                              << nvme
            + disk(QStringLiteral("sda"),
                QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0"), "0401ABCD", true);
    // The USB disk's removable flag is 0, and its serial "000000000001" sorts before the NVMe
    // serial. Even so, the disk already numbered keeps its number.
    QTest::newRow("USB disk that calls itself fixed, serial sorting first") << nvme
                                                                            << nvme
            + disk(QStringLiteral("sda"),
                QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0"), "000000000001",
                false);
    // The same serials sit on the same ATA buses, but the kernel names are exchanged. The rendered
    // rows hold no kernel name, so a match by serial yields identical rows.
    QTest::newRow("kernel names swapped from one boot to the next")
        << disk(QStringLiteral("sda"), QStringLiteral("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0"),
               "WD-AAAA", false)
            + disk(QStringLiteral("sdb"), QStringLiteral("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0"),
                "WD-BBBB", false)
        << disk(QStringLiteral("sdb"), QStringLiteral("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0"),
               "WD-AAAA", false)
            + disk(QStringLiteral("sda"), QStringLiteral("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0"),
                "WD-BBBB", false);
    // Neither disk has a serial. The virtio disk must keep its row when a serial-less removable
    // card appears beside it.
    QTest::newRow("card in a reader without serial, beside a virtio disk without one")
        << disk(QStringLiteral("vdb"), QStringLiteral("pci0000:00/0000:00:05.0/virtio2"), QByteArray(), false)
        << disk(QStringLiteral("vdb"), QStringLiteral("pci0000:00/0000:00:05.0/virtio2"), QByteArray(), false)
            + disk(QStringLiteral("mmcblk0"), QStringLiteral("pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:0001"),
                QByteArray(), true);
}

void TestWmiProvidersHw::diskNumbersStay()
{
    QFETCH(Tree, before);
    QFETCH(Tree, after);
    // Both queries share one CRowState, so the numbers kept by the first query are there for the
    // second.
    CRowState state;
    QStringList rows[2];
    // Each query gets its own temporary tree, so the numbers can carry over only through the kept
    // state and not through the files.
    for (int i = 0; i < 2; ++i) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(build(dir.path(), i == 0 ? before : after));
        // Splitting on "^" yields one string per disk, with every property and Index included.
        rows[i] = render(CWmiProviderTable::create(QStringLiteral("Win32_DiskDrive"), dir.path())->objects())
                      .split(QLatin1Char('^'));
    }
    // Every row from the first query must reappear verbatim in the second. New disks may add rows,
    // but no old disk may change any property.
    for (const QString &row : rows[0])
        QVERIFY2(rows[1].contains(row), qPrintable(row + QStringLiteral("\nnot among\n") + rows[1].join("--\n")));
}

namespace {
const QString kNvmeBus = QStringLiteral("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0");
const QString kNvme2Bus = QStringLiteral("pci0000:00/0000:00:1d.4/0000:3e:00.0/nvme/nvme1");
const QString kSataBus = QStringLiteral("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0");
const QString kSata2Bus = QStringLiteral("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0");
const QString kCardBus = QStringLiteral("pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:aaaa");
const QString kUsbBus = QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0");

// "serial=number" of every disk of a machine, by number ("-" for a disk without a serial).
QString numbersOf(const QList<CWmiObject> &objects)
{
    QStringList out;
    for (const CWmiObject &o : objects) {
        // A disk with no SerialNumber value prints as "-". Each pair is serial=Index, in the order
        // the provider lists the objects.
        const QVariant serial = o.value(QStringLiteral("SerialNumber"));
        out << (serial.isValid() ? serial.toString() : QStringLiteral("-")) + QLatin1Char('=')
                + o.value(QStringLiteral("Index")).toString();
    }
    return out.join(QLatin1Char(' '));
}

QString numbersOfMachine(const Tree &machine)
{
    QTemporaryDir dir;
    // A failed fixture returns a marker text instead of stopping the test. The caller's QCOMPARE
    // then shows the mismatch in context.
    if (!dir.isValid() || !build(dir.path(), machine))
        return QStringLiteral("<no fixture>");
    // A fresh tree for each call, so only the caller's platform state links one call to the next.
    return numbersOf(CWmiProviderTable::create(QStringLiteral("Win32_DiskDrive"), dir.path())->objects());
}
} // namespace

void TestWmiProvidersHw::diskNumbersOverTime_data()
{
    // One machine over several starts, its platform state kept: each state's numbers by serial.
    QTest::addColumn<QList<Tree>>("machines");
    QTest::addColumn<QStringList>("numbers");
    const Tree nvme = disk(QStringLiteral("nvme0n1"), kNvmeBus, "S4EWNX0N", false);
    const Tree sata = disk(QStringLiteral("sda"), kSataBus, "WD-WX12", false);
    // A card in a PCI reader: the kernel says it is not removable, and its serial sorts first.
    const Tree card = disk(QStringLiteral("mmcblk0"), kCardBus, "0x1234abcd", false);
    const Tree stick = disk(QStringLiteral("sdb"), kUsbBus, "0401ABCD", true);

    // The card is new at the second start, so it takes the next free number, 2, and not 0, even
    // though its serial sorts first. The fixed disks keep 0 and 1 whether it is in or out.
    QTest::newRow("card in a PCI reader beside NVMe and SATA, in, out and in again")
        << QList<Tree> {nvme + sata, nvme + sata + card, nvme + sata, nvme + sata + card}
        << QStringList {"S4EWNX0N=0 WD-WX12=1", "S4EWNX0N=0 WD-WX12=1 0x1234abcd=2", "S4EWNX0N=0 WD-WX12=1",
               "S4EWNX0N=0 WD-WX12=1 0x1234abcd=2"};
    // At the first start all three disks are new and are numbered in serial order, so the card
    // gets 0. When it is absent, the fixed disks keep 1 and 2 rather than moving down.
    QTest::newRow("card in when numbers were first kept: numbered as before, fixed disks stay when it goes")
        << QList<Tree> {nvme + sata + card, nvme + sata, nvme + sata + card}
        << QStringList {
               "0x1234abcd=0 S4EWNX0N=1 WD-WX12=2", "S4EWNX0N=1 WD-WX12=2", "0x1234abcd=0 S4EWNX0N=1 WD-WX12=2"};
    // The card gets 0 at the first start. Once it is out, the new SATA disk takes 0. When the card
    // comes back, that number is taken, so it gets 2.
    QTest::newRow("a fixed disk takes the number of a card that is out; the card then takes another")
        << QList<Tree> {nvme + card, nvme, nvme + sata, nvme + sata + card}
        << QStringList {
               "0x1234abcd=0 S4EWNX0N=1", "S4EWNX0N=1", "WD-WX12=0 S4EWNX0N=1", "WD-WX12=0 S4EWNX0N=1 0x1234abcd=2"};
    // The SATA disk's number 1 stays reserved while it is away. The card arriving meanwhile gets
    // 2, and the SATA disk gets 1 again on return.
    QTest::newRow("a card never takes the number of a fixed disk that is away")
        << QList<Tree> {nvme + sata, nvme, nvme + card, nvme + sata + card}
        << QStringList {
               "S4EWNX0N=0 WD-WX12=1", "S4EWNX0N=0", "S4EWNX0N=0 0x1234abcd=2", "S4EWNX0N=0 WD-WX12=1 0x1234abcd=2"};
    // The stick keeps 1 throughout. At the third start the NVMe disk is gone and no number shifts:
    // the SATA disk keeps 2.
    QTest::newRow("USB stick between fixed disks that come and go")
        << QList<Tree> {nvme + stick, nvme + stick + sata, sata + stick}
        << QStringList {"S4EWNX0N=0 0401ABCD=1", "S4EWNX0N=0 0401ABCD=1 WD-WX12=2", "0401ABCD=1 WD-WX12=2"};
    // "A0000001" sorts before "S4EWNX0N", but the new disk still gets 1 while the old one keeps 0.
    QTest::newRow("second NVMe disk added with an earlier serial")
        << QList<Tree> {nvme, nvme + disk(QStringLiteral("nvme1n1"), kNvme2Bus, "A0000001", false)}
        << QStringList {"S4EWNX0N=0", "S4EWNX0N=0 A0000001=1"};
    // Upper case sorts before lower case, so at the first start WD-BBBB=0 and wd-aaaa=1. After the
    // case change, WD-AAAA still shows 1 and WD-BBBB keeps 0.
    QTest::newRow("serial changes case between boots: its neighbour stays")
        << QList<Tree> {disk(QStringLiteral("sda"), kSataBus, "wd-aaaa", false)
                   + disk(QStringLiteral("sdb"), kSata2Bus, "WD-BBBB", false),
               disk(QStringLiteral("sda"), kSataBus, "WD-AAAA", false)
                   + disk(QStringLiteral("sdb"), kSata2Bus, "WD-BBBB", false)}
        << QStringList {"WD-BBBB=0 wd-aaaa=1", "WD-BBBB=0 WD-AAAA=1"};
    // Blanks and a tab around the serial are trimmed, so the disk is found as the same one and
    // keeps 0.
    QTest::newRow("serial with blanks around it: trimmed, the same disk") << QList<Tree> {nvme,
        disk(QStringLiteral("nvme0n1"), kNvmeBus, "  S4EWNX0N \t", false)} << QStringList {"S4EWNX0N=0", "S4EWNX0N=0"};
    // WD-NEW arrives while the SATA disk is away and takes 1. When the SATA disk returns it gets
    // 2, and WD-NEW keeps 1. Number 1 goes back only once WD-NEW has not been seen, which gives
    // the last expected "WD-WX12=2".
    QTest::newRow("a disk that returns gets its number back; one that came meanwhile keeps its own")
        << QList<Tree> {nvme + sata, nvme, nvme + disk(QStringLiteral("sdb"), kSata2Bus, "WD-NEW", false),
               nvme + sata + disk(QStringLiteral("sdb"), kSata2Bus, "WD-NEW", false), nvme + sata}
        << QStringList {"S4EWNX0N=0 WD-WX12=1", "S4EWNX0N=0", "S4EWNX0N=0 WD-NEW=1", "S4EWNX0N=0 WD-NEW=1 WD-WX12=2",
               "S4EWNX0N=0 WD-WX12=2"};
    const Tree cloneA = disk(QStringLiteral("sda"), kSataBus, "CLONE", false);
    const Tree cloneB = disk(QStringLiteral("sdb"), kSata2Bus, "CLONE", false);
    // Both clones carry the serial "CLONE" but sit on different buses, and they get 0 and 1. The
    // serial-less virtio disk gets 2. When cloneA is gone, cloneB keeps 1, and cloneA gets 0 back
    // at the third start.
    QTest::newRow("cloned disks with one serial, serial-less virtio disks") << QList<Tree> {cloneA + cloneB
            + disk(QStringLiteral("vda"), QStringLiteral("pci0000:00/0000:00:05.0/virtio2"), QByteArray(), false),
        cloneB + disk(QStringLiteral("vda"), QStringLiteral("pci0000:00/0000:00:05.0/virtio2"), QByteArray(), false),
        cloneA + cloneB} << QStringList {"CLONE=0 CLONE=1 -=2", "CLONE=1 -=2", "CLONE=0 CLONE=1"};
}

void TestWmiProvidersHw::diskNumbersOverTime()
{
    QFETCH(QList<Tree>, machines);
    QFETCH(QStringList, numbers);
    // One CRowState spans every start in the row, so all of them share one number file.
    CRowState state;
    QStringList seen;
    // Each start gets its own fixture tree. The machines are queried in list order, so each result
    // depends on every earlier one.
    for (const Tree &machine : std::as_const(machines))
        seen << numbersOfMachine(machine);
    QCOMPARE(seen, numbers);
}

void TestWmiProvidersHw::damagedNumberFileStartsAnew_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut short") << QByteArray("bramix-disk-numbers 1 3\nF 0 3 =serial%3AS4EW");
    QTest::newRow("number out of range") << QByteArray("bramix-disk-numbers 1 3\nF -4 3 =serial%3AS4EWNX0N =x\n");
    QTest::newRow("not ours") << QByteArray("\x00\xff\x10garbage\n\n");
}

void TestWmiProvidersHw::damagedNumberFileStartsAnew()
{
    // A damaged file is read as none: the disks are numbered afresh, as at the first query, and the
    // file is made sound again.
    QFETCH(QByteArray, content);
    CRowState state;
    const Tree machine = disk(QStringLiteral("nvme0n1"), kNvmeBus, "S4EWNX0N", false)
        + disk(QStringLiteral("sda"), kSataBus, "WD-WX12", false);
    // The number file is placed in the row's own platform directory, so whatever damaged content a
    // row writes is gone when the row ends.
    const QString file = state.env().platformRoot() + QStringLiteral("/disknumbers.txt");
    // The damaged content is written before the first query, so that query is the one that has to
    // cope with it.
    QVERIFY(CTestEnvironment::writeFile(file, content));
    // With the file unusable, the two disks are numbered as new, in serial order: S4EWNX0N=0,
    // WD-WX12=1.
    QCOMPARE(numbersOfMachine(machine), QStringLiteral("S4EWNX0N=0 WD-WX12=1"));
    // The second query passes only if the first query wrote a file that can be read back. Then
    // WD-WX12 keeps 1 even with the NVMe disk absent, rather than being numbered anew as 0.
    QCOMPARE(numbersOfMachine(disk(QStringLiteral("sda"), kSataBus, "WD-WX12", false)), QStringLiteral("WD-WX12=1"));
}

void TestWmiProvidersHw::concurrentQueriesAgree()
{
    // Queries at once, each from its own process as two Inquix users would, over one machine whose
    // disks are all new to the table: every one must give the same numbers, all different.
    CRowState state;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList serials;
    Tree machine;
    // Six SATA disks sda to sdf on ata1 to ata6, with serials from SER7 down to SER2.
    for (int i = 0; i < 6; ++i) {
        // Counting down makes the first kernel name carry the serial that sorts last, so neither
        // name order nor serial order alone gives the file's numbers.
        const QByteArray serial = "SER" + QByteArray::number(7 - i);
        machine += disk(QStringLiteral("sd%1").arg(QChar('a' + i)),
            QStringLiteral("pci0000:00/0000:00:17.0/ata%1/host0/target0:0:0/0:0:0:0").arg(i + 1), serial, false);
    }
    QVERIFY(build(dir.path(), machine));
    // Start from a table that numbers half of them otherwise than a new table would, so that a query
    // reading a file cut short (and starting anew) would tell other numbers.
    QVERIFY(CTestEnvironment::writeFile(state.env().platformRoot() + QStringLiteral("/disknumbers.txt"),
        "bramix-disk-numbers 1 2\nF 0 2 =serial%3ASER7 =p\nF 1 2 =serial%3ASER6 =q\nF 2 2 =serial%3ASER5 =r\n"
        "F 3 1 =serial%3AGONE =s\n"));
    // The file holds SER7=0, SER6=1 and SER5=2, plus an entry for the absent disk GONE at 3. The
    // expected answer still gives 3 to SER2, and the remaining serials take 4 and 5 in serial
    // order.
    QList<QProcess *> runs;
    // Eight children run this same executable at the same time, all started before any is waited
    // on, so their queries overlap on one number file.
    for (int i = 0; i < 8; ++i) {
        QProcess *p = new QProcess(this);
        // The children get a copy of this process's environment as it is now, so a platform root
        // set for this test also reaches them.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // BRAMIX_DISK_NUMBERS_ROOT tells main to act as a child, and tells it which fixture tree
        // to query.
        env.insert(QStringLiteral("BRAMIX_DISK_NUMBERS_ROOT"), dir.path());
        p->setProcessEnvironment(env);
        // No arguments are passed, so the child makes its one query and never runs QTest.
        p->start(QCoreApplication::applicationFilePath(), {});
        runs << p;
    }
    QStringList answers;
    for (QProcess *p : std::as_const(runs)) {
        // Every child gets its own time limit. A child still running when its limit ends is
        // killed.
        const bool finished = p->waitForFinished(CTestEnvironment::workMs(30000));
        if (!finished)
            p->kill();
        // The second wait lets a killed child end before it is deleted, and it comes before
        // QVERIFY so a hung child is stopped even when the test then fails.
        p->waitForFinished();
        QVERIFY(finished);
        answers << QString::fromUtf8(p->readAllStandardOutput()).trimmed();
        delete p;
    }
    // Every child must print the same text, and that text must equal the numbering kept in the
    // file.
    const QString first = answers.first();
    for (const QString &a : std::as_const(answers))
        QCOMPARE(a, first);
    // The answers come from the file: SER7=0, SER6=1 and SER5=2 are kept. SER2, SER3 and SER4 take
    // the next numbers, 3, 4 and 5, in serial order, even though the file had given 3 to GONE.
    QCOMPARE(first, QStringLiteral("SER7=0 SER6=1 SER5=2 SER2=3 SER3=4 SER4=5"));
}

int main(int argc, char **argv)
{
    // The child of concurrentQueriesAgree: one query, its numbers on stdout.
    const QByteArray root = qgetenv("BRAMIX_DISK_NUMBERS_ROOT");
    // Only a child started by concurrentQueriesAgree has this variable set. A normal run of the
    // test falls through to QTest.
    if (!root.isEmpty()) {
        QCoreApplication app(argc, argv);
        const std::unique_ptr<CWmiProvider> p
            = CWmiProviderTable::create(QStringLiteral("Win32_DiskDrive"), QFile::decodeName(root));
        // Each child writes one line, which the parent trims before comparing.
        printf("%s\n", qPrintable(numbersOf(p->objects())));
        return 0;
    }
    // Without the variable, this is an ordinary test run over all the slots of TestWmiProvidersHw.
    QCoreApplication app(argc, argv);
    TestWmiProvidersHw test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_wmiproviders_hw.moc"
