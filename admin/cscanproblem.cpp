#include "cscanproblem.h"

QString CScanProblem::text(Kind kind)
{
    switch (kind) {
    case NoRoom:
        return tr("no room to keep its answer");
    case TooSlow:
        return tr("too slow");
    case Closed:
        return tr("closed the connection");
    case NotAnAgent:
        return tr("not a client agent");
    case ListFailed:
        return tr("the client list could not be opened or written");
    case FileFailed:
        return tr("its inventory file could not be written");
    }
    return QString();
}
