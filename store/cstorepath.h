#pragma once

#include <QString>

// Where the store's files live and which client identities may name one of them.
class CStorePath
{
public:
    // The directory of the running program's file: its path cut before the last "/", or before the
    // last "\" when it has no "/"; a path with neither is returned whole.
    static QString appDir();
    // The running program's file, safe to ask from any thread.
    static QString appFilePath();
    static QString dirOf(const QString &path);

    // The longest UUID whose client file the store can write: its lock "<UUID>.xml.lock" within the
    // file system's limit on a name (255 bytes; a safe UUID is plain ASCII). A longer one never had a
    // file written, and the server keys its clients by every UUID up to this length.
    static constexpr int MaxUuidLength = 246;

    // A client's file is named by its UUID. Only texts made of hex digits, "-" and braces, and no
    // longer than MaxUuidLength, may reach the file system, so an identity answer can never name a
    // file outside the application directory.
    static bool isSafeUuid(const QString &uuid);
};
