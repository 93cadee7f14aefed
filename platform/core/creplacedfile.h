#pragma once

#include <QString>

class QFile;

// Reading a file that writers replace whole by a rename (CAtomicFile). Its name always names the old
// or the new version, yet an existence check can report it missing while the rename is made
// (QFile::exists() on an object does, now and then): only the open itself tells that no file is
// there. Every reader of such a file opens it first and takes nothing but "no such file" as missing.
class CReplacedFile
{
public:
    enum Result {
        Opened, // file reads the version the open found, whatever replaces it later
        Missing, // no file has that name
        Failed // any other failure: the file may be there, so it must not be taken as missing
    };

    // Opens path for reading into file, which must not be open; error, when given, receives the
    // open's errno for Missing and Failed.
    static Result open(QFile &file, const QString &path, int *error = nullptr);

    // By one stat: no file has that name, or it is an empty regular file. A stat that fails for
    // another reason is not taken as either; the open that follows tells what is wrong.
    static bool isMissingOrEmpty(const QString &path);
};
