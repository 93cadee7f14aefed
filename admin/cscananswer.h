#pragma once

#include "canswerbudget.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringView>

#include <functional>

// The identity answer of one probe, kept as its bytes arrive: the frame's body is one serialised
// string (32-bit big-endian byte count, UTF-16 big-endian units; a count of FFFFFFFF is the null
// string), stored already as host-order UTF-16. Before any unit is read the whole string takes its
// room (keep): its bytes in the answer budget, and for an answer over MemoryBytes its room on disk,
// in an unlinked file in the temporary directory (the program's own directory when there is none).
// A disk without room, or no directory to use, keeps it in memory instead, within the same budget.
// Once complete, text() is the whole answer: for a file, a view of its mapping, without a copy.
//
//   CScanAnswer answer;
//   answer.begin(bodyBytes, lengthBytes);     // the body's size, and its first four bytes
//   answer.keep(deadline, stop);              // waits for room
//   while (answer.status() == CScanAnswer::NeedMore)
//       answer.feed(bytes, n);                // at most bytesWanted() of what follows the count
//   answer.finish();                          // maps a file; then text() until destruction
class CScanAnswer
{
public:
    // Answers up to this size are held in memory, larger ones in a file when there is one.
    static constexpr qint64 MemoryBytes = 64 * 1024;
    // The identity part (up to the first "^") must lie within this many units: no agent's is longer.
    static constexpr qsizetype HeadUnits = 4096;

    enum Status {
        NeedMore,
        Complete, // the string is whole; what follows it in the body is not read
        Invalid, // no string fits the body
        Unkept // no room came for it before the deadline, or there was nowhere to keep it
    };

    // What a file system offers; a test may take features away to see the answers kept without them.
    enum FileFeature {
        UnnamedFiles = 1, // files made without a name (O_TMPFILE)
        ReserveRoom = 2, // room reserved before it is written (fallocate)
        AllFileFeatures = UnnamedFiles | ReserveRoom
    };

    explicit CScanAnswer(CAnswerBudget &budget = CAnswerBudget::scan());
    ~CScanAnswer();
    CScanAnswer(const CScanAnswer &) = delete;
    CScanAnswer &operator=(const CScanAnswer &) = delete;

    // bodyBytes as the frame announces it; lengthBytes, the body's first four bytes, the string's
    // byte count. Complete for the null and the empty string, NeedMore when units are to come.
    Status begin(qint64 bodyBytes, const char *lengthBytes);
    // Takes the string's room, waiting for it in the budget until deadline or until stop() says so.
    // True once it is kept; false with Unkept when it cannot be, false alone when stopped.
    bool keep(const QDeadlineTimer &deadline, const std::function<bool()> &stop = {});
    // The string's units as they come, at most bytesWanted() bytes at a time.
    Status feed(const char *data, qint64 size);
    Status status() const { return m_status; }
    // Bytes of the string still to come.
    qint64 bytesWanted() const;

    // The identity part: the answer up to its first "^", or all of it when it has none; null when it
    // is longer than HeadUnits (valid once complete).
    QStringView identityPart() const;
    // The units of the whole string.
    qsizetype size() const { return m_units; }
    bool isInFile() const { return m_fd >= 0; }

    // Makes text() valid; false, with Unkept, when the file could not be mapped.
    bool finish();
    // The whole answer, valid while this object lives; empty for the null string.
    const QString &text() const { return m_text; }

    static void setFileFeatures(int features);

private:
    bool store(const char16_t *units, qsizetype count);
    bool toMemory();

    CAnswerBudget &m_budget;
    Status m_status = Invalid;
    qint64 m_reserved = 0; // bytes taken from the budget
    qsizetype m_units = 0; // of the string
    qsizetype m_unitsGot = 0;
    qint64 m_bytesStored = 0;
    bool m_haveOdd = false; // the first byte of a unit that the last chunk cut in two
    unsigned char m_odd = 0;
    QString m_head; // the first HeadUnits + 1 units, enough to see where an identity part of HeadUnits ends
    QString m_small; // an answer of at most MemoryBytes
    int m_fd = -1;
    void *m_map = nullptr; // a larger answer in memory, or its file once mapped
    QString m_text;
};
