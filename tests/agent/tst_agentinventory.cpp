// The agent's inventory step over machines made of fixture trees: the real Inquix and WMI stand-in
// read each machine, one console run per machine state, and set.xml must hold a record for exactly
// what changed between two states.

#include "cagentfixture.h"
#include "ctestenvironment.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QSet>
#include <QtTest>

namespace {

typedef QList<QPair<QString, QByteArray>> Tree;
typedef QList<Tree> Machines;
typedef QList<QPair<QByteArray, int>> StoredDisks; // serial, number

// A whole disk where the kernel puts it in sysfs, with the link that names it.
Tree disk(const QByteArray &name, const QByteArray &bus, const QByteArray &serial, bool removable)
{
    const QString dir = QString::fromLatin1("/sys/devices/" + bus + "/block/" + name);
    return Tree {{dir + "/size", "1000215216\n"}, {dir + "/removable", removable ? "1\n" : "0\n"},
        {dir + "/device/model", "Disk " + serial + "\n"}, {dir + "/device/serial", serial + "\n"},
        {QString::fromLatin1("/sys/block/" + name), "@../devices/" + bus + "/block/" + name}};
}

QByteArray package(const QByteArray &name, const QByteArray &arch, const QByteArray &state = "installed")
{
    return "Package: " + name + "\nStatus: install ok " + state + "\nArchitecture: " + arch
        + "\nMulti-Arch: same\nVersion: 1.2-3\nDescription: " + name + " library\n\n";
}

Tree dpkgStatus(const QByteArray &status)
{
    return Tree {{"/var/lib/dpkg/status", package("dpkg", "amd64") + status}};
}

// Each record of set.xml by its identifier: "<class> <type> <key line of its row>", where the key
// line is the row's serial number for a disk and its name otherwise.
QMap<QString, QString> records(const QByteArray &set)
{
    QMap<QString, QString> out;
    QDomDocument doc;
    doc.setContent(set, true);
    for (QDomElement c = doc.documentElement().firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        const QDomElement log = c.firstChildElement("changelog");
        for (QDomElement r = log.firstChildElement("record"); !r.isNull(); r = r.nextSiblingElement("record")) {
            const QStringList lines = r.text().split('\n');
            QString key;
            for (const QString &prefix : {QStringLiteral("SerialNumber="), QStringLiteral("Name=")}) {
                for (const QString &line : lines)
                    if (key.isEmpty() && line.startsWith(prefix))
                        key = line;
            }
            out.insert(r.attribute("ID"), c.tagName() + " " + r.attribute("type") + " " + key);
        }
    }
    return out;
}

// A disk's row as the agent stores it, numbered n; the disk as disk() makes it.
QByteArray diskRow(const QByteArray &serial, int n)
{
    return "Caption=Disk " + serial
        + "\nDescription=Disk drive\nManufacturer=(Standard disk drives)\n"
          "Name=\\\\.\\PHYSICALDRIVE"
        + QByteArray::number(n) + "\nPartitions=0\nSerialNumber=" + serial + "\nSize=512110190592\n";
}

// The records one start made, as records() names them, sorted and joined by "|".
QString madeBetween(const QMap<QString, QString> &before, const QMap<QString, QString> &after)
{
    QStringList made;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()))
            made << it.value();
    made.sort();
    return made.join('|');
}

} // namespace

class TestAgentInventory : public QObject
{
    Q_OBJECT

private slots:
    void recordsWhatChangedOnly_data()
    {
        QTest::addColumn<Machines>("machines"); // one console run each, in order
        QTest::addColumn<QStringList>("expected"); // the records the runs after the first made

        const QByteArray nvmeBus = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
        const QByteArray usbBus = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
        const Tree nvme = disk("nvme0n1", nvmeBus, "S4EWNX0N", false);
        QTest::newRow("USB stick plugged in beside an NVMe disk") << Machines {
            nvme, nvme + disk("sda", usbBus, "0401ABCD", true)} << QStringList {"DiskDrive add SerialNumber=0401ABCD"};

        QTest::newRow("one architecture of a package removed") << Machines {
            dpkgStatus(package("libfoo", "amd64") + package("libfoo", "i386")),
            dpkgStatus(package("libfoo", "amd64"))} << QStringList {"Software remove Name=libfoo i386"};

        QTest::newRow("package awaiting its triggers, then done") << Machines {dpkgStatus(package("libfoo", "amd64")),
            dpkgStatus(package("libfoo", "amd64", "triggers-pending")), dpkgStatus(package("libfoo", "amd64"))}
                                                                  << QStringList();

        QTest::newRow("interrupted run: unpacked, half-configured, then configured")
            << Machines {dpkgStatus(package("libfoo", "amd64")), dpkgStatus(package("libfoo", "amd64", "unpacked")),
                   dpkgStatus(package("libfoo", "amd64", "half-configured")), dpkgStatus(package("libfoo", "amd64"))}
            << QStringList();
    }

    void recordsWhatChangedOnly()
    {
        QFETCH(Machines, machines);
        QFETCH(QStringList, expected);
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QVERIFY(agent.registerInquix());
        QVERIFY(agent.writeSet(CAgentFixture::setDocument("{1d7c2a5e-0000-4000-8000-000000000039}", "")));

        QMap<QString, QString> first;
        for (int run = 0; run < machines.size(); ++run) {
            // Each state is a machine of its own, so nothing of an earlier one is left over.
            const QString root = agent.env().filePath(QStringLiteral("machine%1").arg(run));
            QVERIFY(CTestEnvironment::writeTree(root, machines.at(run)));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("BRAMIX_WMI_ROOT", root);
            agent.process().setProcessEnvironment(env);
            QVERIFY(agent.startConsole());
            QVERIFY(
                CTestEnvironment::waitFor([&] { return agent.log().count("service binding ok!") == run + 1; }, 60000));
            agent.process().kill();
            QVERIFY(agent.waitForExit());
            if (run == 0)
                first = records(agent.readSet()); // the starting inventory against the empty rows stored
        }

        QStringList made;
        const QMap<QString, QString> all = records(agent.readSet());
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            if (!first.contains(it.key()))
                made << it.value();
        made.sort();
        QCOMPARE(made, expected);
    }

    void firstStartAfterUpdate_data()
    {
        // set.xml as the previous version left it: disks numbered by their place in a sorted list (fixed
        // ones first by serial, the card among them, as its reader is on PCI), no numbers kept anywhere.
        QTest::addColumn<StoredDisks>("stored");
        QTest::addColumn<Machines>("machines"); // one start each
        QTest::addColumn<QStringList>("expected"); // the records of each start

        const QByteArray nvmeBus = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
        const QByteArray sataBus = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
        const QByteArray cardBus = "pci0000:00/0000:00:14.5/mmc_host/mmc0/mmc0:aaaa";
        const Tree nvme = disk("nvme0n1", nvmeBus, "S4EWNX0N", false);
        const Tree sata = disk("sda", sataBus, "WD-WX12", false);
        const Tree card = disk("mmcblk0", cardBus, "0x1234abcd", false);
        QTest::newRow("NVMe, SATA and a card in a PCI reader; the card out, then in")
            << StoredDisks {{"0x1234abcd", 0}, {"S4EWNX0N", 1}, {"WD-WX12", 2}}
            << Machines {nvme + sata + card, nvme + sata + card, nvme + sata, nvme + sata + card}
            << QStringList {
                   "", "", "DiskDrive remove SerialNumber=0x1234abcd", "DiskDrive add SerialNumber=0x1234abcd"};
        QTest::newRow("two fixed disks") << StoredDisks {{"S4EWNX0N", 0}, {"WD-WX12", 1}}
                                         << Machines {nvme + sata, nvme + sata} << QStringList {"", ""};
        // Changed since: the first start numbers as the previous version did, so it records what that
        // version would have (the disk that sorts first moved the other); from then on numbers stay.
        QTest::newRow("a disk with an earlier serial added since the previous version's last start")
            << StoredDisks {{"WD-WX12", 0}} << Machines {nvme + sata, nvme + sata, sata, nvme + sata}
            << QStringList {"DiskDrive add SerialNumber=S4EWNX0N|DiskDrive add SerialNumber=WD-WX12|"
                            "DiskDrive remove SerialNumber=WD-WX12",
                   "", "DiskDrive remove SerialNumber=S4EWNX0N", "DiskDrive add SerialNumber=S4EWNX0N"};
    }

    void firstStartAfterUpdate()
    {
        QFETCH(StoredDisks, stored);
        QFETCH(Machines, machines);
        QFETCH(QStringList, expected);
        CAgentFixture agent;
        QVERIFY(agent.isValid());
        QVERIFY(agent.registerInquix());
        QByteArray rows;
        for (const auto &disk : stored)
            rows += "    <content>" + diskRow(disk.first, disk.second) + "</content>\n";
        QByteArray set = CAgentFixture::setDocument(
            "{1d7c2a5e-0000-4000-8000-000000000048}", "", {{QStringLiteral("DiskDrive"), rows}});
        set.replace("<DiskDrive>\n    <content></content>\n", "<DiskDrive>\n");
        QVERIFY(agent.writeSet(set));

        QStringList made;
        for (int run = 0; run < machines.size(); ++run) {
            const QMap<QString, QString> before = records(agent.readSet());
            const QString root = agent.env().filePath(QStringLiteral("machine%1").arg(run));
            QVERIFY(CTestEnvironment::writeTree(root, machines.at(run)));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("BRAMIX_WMI_ROOT", root);
            agent.process().setProcessEnvironment(env);
            QVERIFY(agent.startConsole());
            QVERIFY(
                CTestEnvironment::waitFor([&] { return agent.log().count("service binding ok!") == run + 1; }, 60000));
            agent.process().kill();
            QVERIFY(agent.waitForExit());
            made << madeBetween(before, records(agent.readSet()));
        }
        QCOMPARE(made, expected);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestAgentInventory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_agentinventory.moc"
