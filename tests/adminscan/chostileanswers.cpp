/*
 * Builds identity answer strings that fill an extended frame. Each starts with the UUID field, the
 * host label and a fixed version, joined by "|". The rest of the frame is then filled with
 * inventory rows, bare "$", "a$" pairs or "^". unitsLeft counts the UTF-16 units still free, so
 * every builder stays within the frame.
 */
#include "chostileanswers.h"

namespace {

// UTF-16 units that fit a frame of frameBytes beside the string's length field.
qsizetype unitsLeft(const QString &text, qint64 frameBytes = CHostileAnswers::MaxFrameBytes)
{
    // The string takes a 4-byte length field and then two bytes per unit. A 16 MiB frame therefore
    // holds 8,388,606 units, less those the text already has.
    return (frameBytes - 4) / 2 - text.size();
}

QString identity(const QString &uuid, const QString &hostLabel)
{
    return QStringLiteral("UUID:") + uuid + QLatin1Char('|') + hostLabel + QStringLiteral("|2.1.20090713-2");
}

} // namespace

QString CHostileAnswers::realRows(const QString &uuid, const QString &hostLabel)
{
    return realRows(uuid, hostLabel, MaxFrameBytes);
}

QString CHostileAnswers::realRows(const QString &uuid, const QString &hostLabel, qint64 frameBytes)
{
    QString text = identity(uuid, hostLabel);
    text.reserve(qsizetype(frameBytes / 2));
    text += QStringLiteral("^CPU:Name=Fake CPU 3.0GHz\nManufacturer=GenuineFake\n^OS:Caption=Fake OS 7\nVersion=7.1\n"
                           "^Software:");
    for (int i = 0;; ++i) {
        const QString row = QStringLiteral("Caption=Fake package number %1 with a long descriptive name\n"
                                           "Vendor=Fake Software Works\nVersion=1.%2.%1\n")
                                .arg(i)
                                .arg(i % 97);
        // The extra unit leaves room for the "$" that goes before each row after the first. The
        // loop ends at the first row that would not fit.
        if (unitsLeft(text, frameBytes) < row.size() + 1)
            break;
        if (i > 0)
            text += QLatin1Char('$');
        text += row;
    }
    return text;
}

QString CHostileAnswers::dollars(const QString &uuid, const QString &hostLabel)
{
    QString text = identity(uuid, hostLabel) + QStringLiteral("^Software:");
    text += QString(unitsLeft(text), QLatin1Char('$'));
    return text;
}

QString CHostileAnswers::letters(const QString &uuid, const QString &hostLabel)
{
    QString text = identity(uuid, hostLabel) + QStringLiteral("^Software:");
    // Each "a$" takes two units, so halving the units left keeps the text within the frame. An odd
    // remainder leaves one unit unused.
    text += QStringLiteral("a$").repeated(unitsLeft(text) / 2);
    return text;
}

QString CHostileAnswers::carets(const QString &uuid, const QString &hostLabel)
{
    QString text = identity(uuid, hostLabel);
    text += QString(unitsLeft(text), QLatin1Char('^'));
    return text;
}
