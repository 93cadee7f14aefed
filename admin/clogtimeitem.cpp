/*
 * Turns log times of the form "MMMM dd yyyy hh:mm:ss" into integer keys that order as the times
 * do, and turns keys back into that text; it also gives table items that sort by those keys. A
 * hand-written parser takes the exact form, and anything else goes to QDateTime's parser. Texts
 * that neither parser reads get NoTime and sort among themselves by text.
 */
#include "clogtimeitem.h"

#include <QDateTime>

#include <cstdio>

namespace {

const char *const kMonths[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September",
    "October", "November", "December"};

qint64 keyOf(int year, int month, int day, int hour, int minute, int second)
{
    // A mixed radix with room to spare (13 for months, 32 for days), so a larger field outweighs
    // all smaller ones and keys compare as the times do; timeText() undoes it with the same
    // radices.
    return ((((qint64(year) * 13 + month) * 32 + day) * 24 + hour) * 60 + minute) * 60 + second;
}

// The form the store writes, read without the date parser (the change log holds millions of them).
template<class Char> qint64 fastKey(const Char *p, qsizetype n)
{
    int month = 0;
    qsizetype at = 0;
    // Finds the month name that begins the text and is followed by a blank; at becomes the index
    // of the day's first digit.
    for (int m = 0; m < 12 && !month; ++m) {
        const qsizetype len = qsizetype(qstrlen(kMonths[m]));
        if (n > len && p[len] == Char(' ')) {
            bool same = true;
            for (qsizetype i = 0; i < len && same; ++i)
                same = p[i] == Char(kMonths[m][i]);
            if (same) {
                month = m + 1;
                at = len + 1;
            }
        }
    }
    // "dd yyyy hh:mm:ss" after the month and its blank.
    if (!month || n - at != 16)
        return CLogTimeItem::NoTime;
    // Each '0' marks a digit, and every other character must match exactly. Each separator stores
    // the number before it, and the last number, the seconds, stays in v.
    static const char shape[] = "00 0000 00:00:00";
    int values[5] = {};
    int v = 0;
    int field = 0;
    for (qsizetype i = 0; i < 16; ++i) {
        const Char c = p[at + i];
        if (shape[i] == '0') {
            if (c < Char('0') || c > Char('9'))
                return CLogTimeItem::NoTime;
            v = v * 10 + int(c - Char('0'));
        } else {
            if (c != Char(shape[i]))
                return CLogTimeItem::NoTime;
            if (field < 5)
                values[field++] = v;
            v = 0;
        }
    }
    const int day = values[0], year = values[1], hour = values[2], minute = values[3], second = v;
    // Rejects out-of-range values, such as day 31 in a 30-day month or hour 24.
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return CLogTimeItem::NoTime;
    return keyOf(year, month, day, hour, minute, second);
}

qint64 slowKey(const QString &text)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("MMMM dd yyyy hh:mm:ss"));
    if (!t.isValid())
        return CLogTimeItem::NoTime;
    return keyOf(
        t.date().year(), t.date().month(), t.date().day(), t.time().hour(), t.time().minute(), t.time().second());
}

} // namespace

qint64 CLogTimeItem::key(QStringView text)
{
    const qint64 k = fastKey(text.utf16(), text.size());
    return k != NoTime ? k : slowKey(text.toString());
}

qint64 CLogTimeItem::key(QByteArrayView utf8)
{
    const qint64 k = fastKey(reinterpret_cast<const uchar *>(utf8.data()), utf8.size());
    return k != NoTime ? k : slowKey(QString::fromUtf8(utf8));
}

QByteArray CLogTimeItem::timeText(qint64 key)
{
    // Takes the fields back off in the reverse order of keyOf()'s radices.
    const int second = int(key % 60);
    key /= 60;
    const int minute = int(key % 60);
    key /= 60;
    const int hour = int(key % 24);
    key /= 24;
    const int day = int(key % 32);
    key /= 32;
    const int month = int(key % 13);
    const int year = int(key / 13);
    char out[48];
    const int n = std::snprintf(out, sizeof out, "%s %02d %04d %02d:%02d:%02d", kMonths[month > 0 ? month - 1 : 0], day,
        year, hour, minute, second);
    return QByteArray(out, n);
}

CLogTimeItem::CLogTimeItem(const QString &text)
    : QStandardItem(text)
    , m_key(key(QStringView(text)))
{ }

bool CLogTimeItem::operator<(const QStandardItem &other) const
{
    const auto *time = dynamic_cast<const CLogTimeItem *>(&other);
    if (!time)
        return QStandardItem::operator<(other);
    if (m_key != time->m_key)
        return m_key < time->m_key;
    // Equal real times are not less than each other; two texts that are no time order by their
    // text.
    return m_key == NoTime && text() < time->text();
}
