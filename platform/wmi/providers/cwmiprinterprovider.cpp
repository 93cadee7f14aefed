#include "cwmiprinterprovider.h"

#include <QHash>

namespace {

struct Printer
{
    QString name;
    bool isDefault = false;
    QHash<QString, QString> values;
};

// WMI's PrinterStatus codes for CUPS' queue states.
QVariant printerStatus(const QString &state)
{
    if (state.compare(QLatin1String("Idle"), Qt::CaseInsensitive) == 0)
        return 3u;
    if (state.compare(QLatin1String("Processing"), Qt::CaseInsensitive) == 0)
        return 4u;
    if (state.compare(QLatin1String("Stopped"), Qt::CaseInsensitive) == 0)
        return 6u;
    return 2u; // unknown
}

QVariant cupsBool(const QHash<QString, QString> &values, const QString &key)
{
    if (!values.contains(key))
        return QVariant();
    const QString v = values.value(key).toLower();
    return v == QLatin1String("yes") || v == QLatin1String("on") || v == QLatin1String("true");
}

// A device URI may carry a user name and password ("ipp://user:secret@host/queue", and for SMB
// also after a workgroup: "smb://GROUP/user:secret@host/queue"); the inventory travels in clear
// text, so everything up to the last "@" before the query part is dropped.
QString withoutUserInfo(const QString &uri)
{
    const qsizetype scheme = uri.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return uri;
    const qsizetype authority = scheme + 3;
    qsizetype end = uri.indexOf(QLatin1Char('?'), authority);
    if (end < 0)
        end = uri.size();
    const qsizetype at = end > authority ? uri.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    if (at < authority)
        return uri;
    return uri.left(authority) + uri.mid(at + 1);
}

QVariant optional(const QHash<QString, QString> &values, const QString &key)
{
    return values.contains(key) ? QVariant(values.value(key)) : QVariant();
}

} // namespace

QList<CWmiObject> CWmiPrinterProvider::objects() const
{
    const QString text = readText(QStringLiteral("/etc/cups/printers.conf"));
    if (text.isEmpty())
        return {};

    QList<Printer> printers;
    Printer current;
    bool inPrinter = false;
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('<')) && line.endsWith(QLatin1Char('>'))) {
            const QString inner = line.mid(1, line.size() - 2).trimmed();
            const QString tag = inner.section(QLatin1Char(' '), 0, 0);
            if (tag == QLatin1String("Printer") || tag == QLatin1String("DefaultPrinter")) {
                current = Printer();
                current.name = inner.section(QLatin1Char(' '), 1).trimmed();
                current.isDefault = tag == QLatin1String("DefaultPrinter");
                inPrinter = !current.name.isEmpty();
            } else if (inPrinter && (tag == QLatin1String("/Printer") || tag == QLatin1String("/DefaultPrinter"))) {
                printers.append(current);
                inPrinter = false;
            }
            continue;
        }
        if (!inPrinter)
            continue;
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        const QString key = space < 0 ? line : line.left(space);
        const QString value = space < 0 ? QString(QLatin1String("")) : line.mid(space + 1).trimmed();
        if (!current.values.contains(key))
            current.values.insert(key, value);
    }

    QList<CWmiObject> result;
    for (const Printer &p : printers) {
        CWmiObject o(className());
        o.set(QStringLiteral("Caption"), p.name);
        o.set(QStringLiteral("Default"), p.isDefault);
        o.set(QStringLiteral("Description"), optional(p.values, QStringLiteral("Info")));
        o.set(QStringLiteral("DeviceID"), p.name);
        o.set(QStringLiteral("DriverName"), optional(p.values, QStringLiteral("MakeModel")));
        o.set(QStringLiteral("Location"), optional(p.values, QStringLiteral("Location")));
        o.set(QStringLiteral("Name"), p.name);
        o.set(QStringLiteral("PortName"),
            p.values.contains(QStringLiteral("DeviceURI"))
                ? QVariant(withoutUserInfo(p.values.value(QStringLiteral("DeviceURI"))))
                : QVariant());
        o.set(QStringLiteral("PrinterStatus"), printerStatus(p.values.value(QStringLiteral("State"))));
        o.set(QStringLiteral("Shared"), cupsBool(p.values, QStringLiteral("Shared")));
        result.append(o);
    }
    return result;
}
