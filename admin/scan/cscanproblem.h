#pragma once

#include <QCoreApplication>
#include <QString>

// Why a probe that reached something on the agent port could not list it. A scan tells these once,
// at its end, in one summary (never a box per address); a host where nothing answered the connection
// is not one of them.
class CScanProblem
{
    Q_DECLARE_TR_FUNCTIONS(CScanProblem)
public:
    enum Kind {
        NoRoom, // its answer found no room in time, or was given up for one that could use the room
        TooSlow, // it did not send its answer at a pace that could finish, or not at all in time
        Closed, // it closed the connection before its answer was whole
        NotAnAgent, // what it sent is not an identity answer
        ListFailed, // the client list could not be opened, read or written
        FileFailed // its inventory file could not be written: it is not listed
    };

    // The reason in the console's language, as it heads its addresses in the summary.
    static QString text(Kind kind);

    CScanProblem() = delete;
};
