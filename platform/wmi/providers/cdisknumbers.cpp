#include "cdisknumbers.h"

#include "catomicfile.h"
#include "cfileguard.h"
#include "cplatformstate.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

const char kHeader[] = "bramix-disk-numbers 1";
// Far more than any machine has drives; a number past it in the file is damage.
const int kMaxNumber = 1 << 20;

// Fields are percent-encoded behind a "=", so an empty one and one holding blanks or line ends keep
// their place on the line.
QByteArray field(const QString &text)
{
    return '=' + text.toUtf8().toPercentEncoding();
}

bool unfield(const QByteArray &f, QString &text)
{
    if (!f.startsWith('='))
        return false;
    text = QString::fromUtf8(QByteArray::fromPercentEncoding(f.mid(1)));
    return true;
}

QString key(bool removable, const QString &identity)
{
    return (removable ? QLatin1Char('R') : QLatin1Char('F')) + identity;
}

int lowestFree(const QSet<int> &a, const QSet<int> &b = QSet<int>())
{
    int n = 0;
    while (a.contains(n) || b.contains(n))
        ++n;
    return n;
}

} // namespace

QString CDiskNumbers::defaultStateFile()
{
    return CPlatformState::filePath(QStringLiteral("disknumbers.txt"));
}

CDiskNumbers::Table CDiskNumbers::parse(const QByteArray &text)
{
    Table table;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty())
        return table;
    const QList<QByteArray> head = lines.first().split(' ');
    bool ok = false;
    if (head.size() != 3 || head.at(0) + ' ' + head.at(1) != kHeader)
        return table;
    table.generation = head.at(2).toLongLong(&ok);
    if (!ok || table.generation < 0)
        return table;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        const QList<QByteArray> f = lines.at(i).split(' ');
        Entry e;
        bool numberOk = false;
        bool seenOk = false;
        if (f.size() != 5 || (f.at(0) != "F" && f.at(0) != "R"))
            return Table();
        e.removable = f.at(0) == "R";
        e.number = f.at(1).toInt(&numberOk);
        e.seen = f.at(2).toLongLong(&seenOk);
        if (!numberOk || !seenOk || e.number < 0 || e.number > kMaxNumber || e.seen < 0 || e.seen > table.generation
            || !unfield(f.at(3), e.identity) || !unfield(f.at(4), e.path) || e.identity.isEmpty())
            return Table();
        table.entries.append(e);
    }
    table.valid = true;
    return table;
}

QByteArray CDiskNumbers::serialize(const Table &table)
{
    QByteArray out = QByteArray(kHeader) + ' ' + QByteArray::number(table.generation) + '\n';
    for (const Entry &e : table.entries)
        out += QByteArray(e.removable ? "R " : "F ") + QByteArray::number(e.number) + ' ' + QByteArray::number(e.seen)
            + ' ' + field(e.identity) + ' ' + field(e.path) + '\n';
    return out;
}

bool CDiskNumbers::number(Table &table, const QList<Disk> &disks, QList<int> &numbers)
{
    numbers = QList<int>(disks.size(), -1);
    if (!table.valid) {
        // A new table (the first query, or the file was lost): the disks are numbered in the order the
        // caller lists them, which is how numbers were given before any were remembered, so a machine
        // that did not change keeps the numbers its inventory already holds.
        table = Table();
        table.valid = true;
        table.generation = 1;
        for (qsizetype i = 0; i < disks.size(); ++i) {
            numbers[i] = int(i);
            table.entries.append({disks.at(i).identity, disks.at(i).path, disks.at(i).removable, int(i), 1});
        }
        return true;
    }

    // Each present disk finds its entry: one of its identity and kind that sat at the same place first
    // (disks cloned with one serial number), else the one of that identity seen last.
    QList<Entry> &entries = table.entries;
    QHash<QString, QList<qsizetype>> byIdentity;
    for (qsizetype e = 0; e < entries.size(); ++e)
        byIdentity[key(entries.at(e).removable, entries.at(e).identity)].append(e);
    for (QList<qsizetype> &list : byIdentity)
        std::stable_sort(list.begin(), list.end(),
            [&](qsizetype a, qsizetype b) { return entries.at(a).seen > entries.at(b).seen; });
    QList<qsizetype> entryOf(disks.size(), -1);
    QList<bool> matched(entries.size(), false);
    for (int pass = 0; pass < 2; ++pass) {
        for (qsizetype i = 0; i < disks.size(); ++i) {
            if (entryOf.at(i) >= 0)
                continue;
            const Disk &d = disks.at(i);
            for (qsizetype e : byIdentity.value(key(d.removable, d.identity))) {
                if (!matched.at(e) && (pass == 1 || entries.at(e).path == d.path)) {
                    matched[e] = true;
                    entryOf[i] = e;
                    break;
                }
            }
        }
    }

    bool changed = false;
    const qint64 last = table.generation;
    for (qsizetype e = 0; e < entries.size(); ++e)
        if ((entries.at(e).seen == last) != matched.at(e))
            changed = true; // a disk came back or went

    // Numbers any fixed disk holds in the table: no removable disk takes one of them.
    QSet<int> fixedNumbers;
    for (const Entry &e : std::as_const(entries))
        if (!e.removable)
            fixedNumbers.insert(e.number);

    // Remembered numbers first, fixed disks before removable ones and, where two present disks
    // remember one number (one came while the other was away), the one seen last keeps it.
    QList<qsizetype> known;
    for (qsizetype i = 0; i < disks.size(); ++i)
        if (entryOf.at(i) >= 0)
            known.append(i);
    std::stable_sort(known.begin(), known.end(), [&](qsizetype a, qsizetype b) {
        const Entry &ea = entries.at(entryOf.at(a));
        const Entry &eb = entries.at(entryOf.at(b));
        if (ea.removable != eb.removable)
            return !ea.removable;
        return ea.seen > eb.seen;
    });
    QSet<int> taken;
    for (qsizetype i : std::as_const(known)) {
        const Entry &e = entries.at(entryOf.at(i));
        if (taken.contains(e.number) || (e.removable && fixedNumbers.contains(e.number)))
            continue;
        numbers[i] = e.number;
        taken.insert(e.number);
    }

    // Then the rest, in the caller's order: new fixed disks take the lowest number no present disk
    // holds, new removable ones the lowest that no present disk and no fixed disk ever held.
    for (const bool removable : {false, true}) {
        for (qsizetype i = 0; i < disks.size(); ++i) {
            const Disk &d = disks.at(i);
            if (numbers.at(i) >= 0 || d.removable != removable)
                continue;
            const int n = removable ? lowestFree(taken, fixedNumbers) : lowestFree(taken);
            numbers[i] = n;
            taken.insert(n);
            if (!removable)
                fixedNumbers.insert(n);
            if (entryOf.at(i) >= 0) {
                entries[entryOf.at(i)].number = n;
                entries[entryOf.at(i)].path = d.path;
            } else {
                entryOf[i] = entries.size();
                entries.append({d.identity, d.path, d.removable, n, 0});
                matched.append(true);
            }
            changed = true;
        }
    }
    // A disk found in another place (its place on the buses changed) keeps its number; its entry
    // learns the new place, so a clone that shares its serial is told apart next time.
    for (qsizetype i = 0; i < disks.size(); ++i) {
        Entry &e = entries[entryOf.at(i)];
        if (e.path != disks.at(i).path) {
            e.path = disks.at(i).path;
            changed = true;
        }
    }
    if (!changed)
        return false;

    table.generation = last + 1;
    for (qsizetype i = 0; i < disks.size(); ++i)
        entries[entryOf.at(i)].seen = table.generation;

    // Bounded: past the limit, the disks of that kind gone longest are forgotten.
    for (const bool removable : {false, true}) {
        QList<qsizetype> gone;
        qsizetype count = 0;
        for (qsizetype e = 0; e < entries.size(); ++e) {
            if (entries.at(e).removable != removable)
                continue;
            ++count;
            if (entries.at(e).seen != table.generation)
                gone.append(e);
        }
        if (count <= kMaxEntries)
            continue;
        std::stable_sort(gone.begin(), gone.end(),
            [&](qsizetype a, qsizetype b) { return entries.at(a).seen < entries.at(b).seen; });
        QSet<qsizetype> drop;
        for (qsizetype k = 0; k < gone.size() && count - drop.size() > kMaxEntries; ++k)
            drop.insert(gone.at(k));
        QList<Entry> kept;
        for (qsizetype e = 0; e < entries.size(); ++e)
            if (!drop.contains(e))
                kept.append(entries.at(e));
        entries = kept;
    }
    return true;
}

QList<int> CDiskNumbers::assign(const QList<Disk> &disks, const QString &stateFile)
{
    const QString path = stateFile.isEmpty() ? defaultStateFile() : stateFile;
    // Read, number and write under one lock: two queries at once (two processes, or two threads of
    // one) must not give one new disk two numbers, nor one number to two disks.
    CFileGuard guard(path);
    QFile file(path);
    Table table;
    if (file.open(QIODevice::ReadOnly))
        table = parse(file.readAll());
    file.close();
    QList<int> numbers;
    // Without the lock (a query of a stopping service) the numbers are given but not remembered.
    if (number(table, disks, numbers) && guard.isLocked())
        CAtomicFile::write(path, serialize(table));
    return numbers;
}
