#pragma once

#include <QString>
#include <QStringList>

// What the console's details show of one client's inventory file: the same lines as
// CPcConfig::getSummary and CPcConfig::getContents after CPcConfig::openReadOnly, read by the store's
// scanner as the file streams past. Only what is shown is taken: a class's rows skip the change logs,
// a summary takes of each change record its attributes, never the row it carries; and nothing of the
// file is kept after the call, so a client with years of history costs a click what it shows. Files
// the scanner leaves alone are read by CPcConfig. Never creates a file.
class CDetailsReader
{
public:
    static void summary(const QString &uuid, QStringList &contents, QStringList &changes);
    // -1 when the file has no element for cls, else 0.
    static int contents(const QString &uuid, const QString &cls, QStringList &rows);
};
