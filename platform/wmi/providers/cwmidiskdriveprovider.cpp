#include "cwmidiskdriveprovider.h"

#include "cdisknumbers.h"
#include "cwmihardwarehelper.h"

#include <QRegularExpression>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace {
// Whole physical disks by kernel name: SCSI/SATA/USB (sd), virtio (vd), old IDE (hd), Xen (xvd),
// NVMe namespaces and MMC/SD cards. Loop, RAM, zram, device-mapper, md, optical (sr) and floppy
// devices are not disks, and an MMC card's boot and RPMB areas are parts of the card.
bool isPhysicalDisk(const QString &name)
{
    static const QRegularExpression disk(
        QStringLiteral("^(sd[a-z]+|vd[a-z]+|hd[a-z]+|xvd[a-z]+|nvme\\d+n\\d+|mmcblk\\d+)$"));
    return disk.match(name).hasMatch();
}

// The disk's serial number: the attribute virtio and NVMe export, else the SCSI unit serial page;
// empty when the disk tells none.
QString serialNumber(const CWmiProvider &provider, const QString &dir)
{
    for (const char *file : {"/serial", "/device/serial"}) {
        const QString s = CWmiHardwareHelper::attribute(provider, dir + QLatin1String(file));
        if (!s.isEmpty())
            return s;
    }
    const QByteArray page = provider.readBytes(dir + QStringLiteral("/device/vpd_pg80"));
    if (page.size() > 4) {
        const int length = (quint8(page.at(2)) << 8) | quint8(page.at(3));
        const QString s = QString::fromLatin1(page.mid(4, length)).trimmed();
        if (!s.isEmpty())
            return s;
    }
    return QString();
}

QString model(const CWmiProvider &provider, const QString &name, const QString &dir)
{
    QString m = CWmiHardwareHelper::attribute(provider, dir + QStringLiteral("/device/model"));
    if (m.isEmpty() && name.startsWith(QLatin1String("mmcblk")))
        m = CWmiHardwareHelper::attribute(provider, dir + QStringLiteral("/device/name"));
    if (m.isEmpty() && name.startsWith(QLatin1String("vd")))
        m = QStringLiteral("Virtio Block Device");
    if (m.isEmpty() && name.startsWith(QLatin1String("xvd")))
        m = QStringLiteral("Xen Virtual Block Device");
    return m;
}

QString interfaceType(const QString &name, const QString &devicePath)
{
    if (devicePath.contains(QLatin1String("/usb")))
        return QStringLiteral("USB");
    if (name.startsWith(QLatin1String("hd")) || devicePath.contains(QLatin1String("/ata")))
        return QStringLiteral("IDE");
    return QStringLiteral("SCSI");
}

int partitionCount(const CWmiProvider &provider, const QString &name, const QString &dir)
{
    int count = 0;
    for (const QString &entry : CWmiHardwareHelper::entries(provider, dir))
        if (entry.startsWith(name)
            && provider.readText(dir + QLatin1Char('/') + entry + QStringLiteral("/partition")).size() > 0)
            ++count;
    return count;
}
} // namespace

QList<CWmiObject> CWmiDiskDriveProvider::objects() const
{
    // A disk's number must not move when another disk comes or goes, nor when kernel names follow
    // another probe order after a reboot: the numbers are remembered per disk (CDiskNumbers), by serial
    // number, or by the place on the buses for a disk without one. What can be pulled out is numbered
    // apart from the fixed disks and never takes a number one of them had: removable media, disks on
    // USB, and every MMC/SD card, which the kernel reports as not removable when its reader sits on PCI
    // (an eMMC chip is counted with them; on a machine where it is the only disk that changes nothing).
    struct Disk
    {
        QString name;
        QString dir;
        QString devicePath;
        bool removable = false;
        bool detachable = false;
        QString serial;
    };
    QList<Disk> disks;
    for (const QString &name : CWmiHardwareHelper::entries(*this, QStringLiteral("/sys/block"))) {
        if (!isPhysicalDisk(name))
            continue;
        Disk d;
        d.name = name;
        d.dir = QStringLiteral("/sys/block/") + name;
        // NVMe multipath keeps hidden per-controller nodes beside the namespace.
        if (CWmiHardwareHelper::attribute(*this, d.dir + QStringLiteral("/hidden")) == QLatin1String("1"))
            continue;
        d.removable = CWmiHardwareHelper::attribute(*this, d.dir + QStringLiteral("/removable")) == QLatin1String("1");
        d.devicePath = CWmiHardwareHelper::resolvedPath(*this, d.dir);
        d.detachable = d.removable || interfaceType(name, d.devicePath) == QLatin1String("USB");
        d.serial = serialNumber(*this, d.dir);
        disks.append(d);
    }
    // The order a new table numbers the disks in: fixed ones (as far as removable flag and bus tell)
    // first, then by serial, then by place. Numbers were once these positions, so a machine whose
    // inventory holds them keeps them when its first table is made.
    std::stable_sort(disks.begin(), disks.end(), [](const Disk &a, const Disk &b) {
        if (a.detachable != b.detachable)
            return !a.detachable;
        if (a.serial.isEmpty() != b.serial.isEmpty())
            return !a.serial.isEmpty();
        if (a.serial != b.serial)
            return a.serial < b.serial;
        // Without a serial (or with the same one), the place on the buses, then the kernel name.
        if (a.devicePath != b.devicePath)
            return CWmiHardwareHelper::naturalLess(a.devicePath, b.devicePath);
        return CWmiHardwareHelper::naturalLess(a.name, b.name);
    });
    QList<CDiskNumbers::Disk> identities;
    for (const Disk &d : std::as_const(disks)) {
        CDiskNumbers::Disk id;
        if (!d.serial.isEmpty())
            id.identity = QStringLiteral("serial:") + d.serial;
        else if (!d.devicePath.isEmpty())
            id.identity = QStringLiteral("path:") + d.devicePath;
        else
            id.identity = QStringLiteral("name:") + d.name; // a link that leads nowhere the root holds
        id.path = d.devicePath;
        id.removable = d.detachable || d.name.startsWith(QLatin1String("mmcblk"));
        identities.append(id);
    }
    const QList<int> numbers = identities.isEmpty() ? QList<int>() : CDiskNumbers::assign(identities);
    QList<qsizetype> byNumber;
    for (qsizetype i = 0; i < disks.size(); ++i)
        byNumber.append(i);
    std::sort(
        byNumber.begin(), byNumber.end(), [&](qsizetype a, qsizetype b) { return numbers.at(a) < numbers.at(b); });

    QList<CWmiObject> result;
    for (const qsizetype i : std::as_const(byNumber)) {
        const Disk &d = disks.at(i);
        const int index = numbers.at(i);
        const QString &name = d.name;
        const QString &dir = d.dir;
        bool sizeOk = false;
        const qint64 sectors = CWmiHardwareHelper::number(*this, dir + QStringLiteral("/size"), &sizeOk);
        // sysfs counts 512-byte sectors whatever the disk's own sector size; no media means no size.
        const QVariant size = sizeOk && sectors > 0 ? QVariant(quint64(sectors) * 512u) : QVariant();
        bool sectorOk = false;
        const qint64 sectorBytes
            = CWmiHardwareHelper::number(*this, dir + QStringLiteral("/queue/logical_block_size"), &sectorOk);
        const QString m = model(*this, name, dir);
        const QString firmware = CWmiHardwareHelper::attribute(*this, dir + QStringLiteral("/device/rev"));
        const QString deviceId = QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(index);
        CWmiHardwareHelper::PropertyList props {
            {QStringLiteral("BytesPerSector"), sectorOk && sectorBytes > 0 ? QVariant(int(sectorBytes)) : QVariant()},
            {QStringLiteral("Caption"), m.isEmpty() ? QVariant() : QVariant(m)},
            {QStringLiteral("Description"), QStringLiteral("Disk drive")},
            {QStringLiteral("DeviceID"), deviceId},
            {QStringLiteral("FirmwareRevision"), firmware.isEmpty() ? QVariant() : QVariant(firmware)},
            {QStringLiteral("Index"), index},
            {QStringLiteral("InterfaceType"), interfaceType(name, d.devicePath)},
            {QStringLiteral("Manufacturer"), QStringLiteral("(Standard disk drives)")},
            {QStringLiteral("MediaLoaded"), size.isValid()},
            {QStringLiteral("MediaType"),
                d.removable ? QStringLiteral("Removable Media") : QStringLiteral("Fixed hard disk media")},
            {QStringLiteral("Model"), m.isEmpty() ? QVariant() : QVariant(m)},
            {QStringLiteral("Name"), deviceId},
            {QStringLiteral("Partitions"), partitionCount(*this, name, dir)},
            {QStringLiteral("SerialNumber"), d.serial.isEmpty() ? QVariant() : QVariant(d.serial)},
            {QStringLiteral("Size"), size},
            {QStringLiteral("Status"), QStringLiteral("OK")},
        };
        result.append(CWmiHardwareHelper::sortedObject(className(), props));
    }
    return result;
}
