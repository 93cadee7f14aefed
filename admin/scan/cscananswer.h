#pragma once

#include "canswerbudget.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringView>

#include <functional>

class CTempSpace;

// The identity answer of one probe, kept as its bytes arrive: the frame's body is one serialised
// string (32-bit big-endian byte count, UTF-16 big-endian units; a count of FFFFFFFF is the null
// string), stored already as host-order UTF-16. The answer is admitted to the answer budget with the
// whole size its string announces before any of it is read (take() waits for that once); a larger
// answer then goes to an unlinked file beside the store's files, and holds in memory only its probe's
// read step. Once complete, text() is the whole answer: for a file, a view of its mapping, without a
// copy.
//
//   CScanAnswer answer;
//   answer.begin(bodyBytes, lengthBytes);     // the body's size, and its first four bytes
//   answer.join();                            // a holder of the budget from now on
//   while (answer.status() == CScanAnswer::NeedMore) {
//       answer.take(n, deadline, stop);       // room for n bytes that wait in the socket
//       answer.feed(bytes, n);                // those bytes
//   }
//   answer.finish();                          // maps a file; then text() until destruction
class CScanAnswer
{
public:
    // Answers up to this size are held in memory, larger ones in a file.
    static constexpr qint64 MemoryBytes = 64 * 1024;
    // The identity part (up to the first "^") must lie within this many units: no agent's is longer.
    static constexpr qsizetype HeadUnits = 4096;

    enum Status {
        NeedMore,
        Complete, // the string is whole; what follows it in the body is not read
        Invalid, // no string fits the body
        Unkept // there was nowhere to keep what came (no file could be made or written)
    };

    explicit CScanAnswer(CAnswerBudget &budget = CAnswerBudget::scan(), CTempSpace *space = nullptr);
    ~CScanAnswer();
    CScanAnswer(const CScanAnswer &) = delete;
    CScanAnswer &operator=(const CScanAnswer &) = delete;

    // bodyBytes as the frame announces it; lengthBytes, the body's first four bytes, the string's
    // byte count. Complete for the null and the empty string, NeedMore when units are to come.
    Status begin(qint64 bodyBytes, const char *lengthBytes);
    // Joins the budget as a holder of this answer (after begin gave NeedMore); again when it is asked
    // for again (see CAnswerBudget::join).
    void join(bool again = false);
    // Room for bytes more of the string (at most bytesWanted() less what is taken and not yet fed):
    // the first call waits for the answer's admission. Unkept when the bytes can be kept nowhere.
    CAnswerBudget::Wait take(qint64 bytes, const QDeadlineTimer &deadline, const std::function<bool()> &stop = {});
    // The string's units as they come, at most what take() gave room for.
    Status feed(const char *data, qint64 size);
    Status status() const { return m_status; }
    // Bytes of the string still to come.
    qint64 bytesWanted() const;
    // Room taken for bytes not fed yet.
    qint64 bytesTaken() const;

    // The budget's holder of this answer; null before join().
    CAnswerBudget::Holder *holder() const { return m_holder; }
    CAnswerBudget &budget() const { return m_budget; }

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

private:
    bool store(const char16_t *units, qsizetype count);
    void closeFile();

    CAnswerBudget &m_budget;
    CTempSpace &m_space;
    CAnswerBudget::Holder *m_holder = nullptr;
    Status m_status = Invalid;
    qint64 m_taken = 0; // bytes of room taken
    qsizetype m_units = 0; // of the string
    qsizetype m_unitsGot = 0;
    bool m_haveOdd = false; // the first byte of a unit that the last chunk cut in two
    unsigned char m_odd = 0;
    QString m_head; // the first HeadUnits + 1 units, enough to see where an identity part of HeadUnits ends
    QString m_small; // an answer of at most MemoryBytes
    int m_fd = -1;
    void *m_map = nullptr; // the file once mapped
    QString m_text;
};
