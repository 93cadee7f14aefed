/*
 * Turns each problem kind into its translated heading; a value outside the enum falls through the
 * switch to an empty string.
 */
#include "cscanproblem.h"

QString CScanProblem::text(Kind kind)
{
    switch (kind) {
    case NoRoom:
        return tr("No room to keep its answer");
    case TooSlow:
        return tr("Too slow");
    case Closed:
        return tr("Closed the connection early");
    case NotAnAgent:
        return tr("Not a client agent");
    case ListFailed:
        return tr("The client list could not be opened or written");
    case FileFailed:
        return tr("Its inventory file could not be written");
    }
    return QString();
}
