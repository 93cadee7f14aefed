#pragma once

#include "cregistrytree.h"

#include <QString>
#include <QStringList>

#include <functional>

// The class registry, this system's counterpart of HKEY_CLASSES_ROOT: one JSON file,
// "classregistry.json" in the platform state directory (BRAMIX_PLATFORM_ROOT overrides it). A
// missing file is an empty registry. Readers take the file as it is (it is only ever replaced
// whole); every change is a reload-modify-write under the file's lock, replaced atomically, so
// writers in several threads and processes never lose each other's keys.
class CClassRegistry
{
public:
    enum Status { Ok, ReadFailed, WriteFailed, Abandoned };

    // A registration made as one change: while a batch lives in a thread, that thread's changes to
    // the batch's file are made on one copy, loaded once under the file's lock (held meanwhile, so
    // other threads and processes wait), and its reads see that copy; commit() writes it whole. A
    // batch that is not committed leaves the file as it was. One batch per thread at a time.
    class Batch
    {
    public:
        explicit Batch(const QString &filePath);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

        // Ok once locked and loaded; otherwise why the batch cannot be used (it then takes no
        // part in the thread's changes).
        Status status() const { return m_status; }
        QString errorString() const { return m_error; }
        Status commit(QString *error = nullptr);

    private:
        friend class CClassRegistry;
        QString m_filePath;
        void *m_guard; // the file's CFileGuard while active
        CRegistryTree m_tree;
        Status m_status;
        QString m_error;
        bool m_active;
    };

    CClassRegistry(); // the default file, located when the object is made
    explicit CClassRegistry(const QString &filePath);

    static QString defaultFilePath();
    QString filePath() const { return m_filePath; }

    // ReadFailed when the file exists but cannot be read or is not a class registry.
    Status load(CRegistryTree *tree, QString *error = nullptr) const;
    // Runs change on the current content under the lock and writes the result; a change that
    // returns false leaves the file untouched (Abandoned). A registry that cannot be read is
    // never overwritten.
    Status update(const std::function<bool(CRegistryTree &)> &change, QString *error = nullptr);

    bool keyExists(const QString &path) const;
    // The value's data, or a null string when the key or value is missing (name empty: default).
    QString value(const QString &path, const QString &name = QString()) const;
    bool hasValue(const QString &path, const QString &name = QString()) const;
    QStringList subKeys(const QString &path) const;
    QStringList valueNames(const QString &path) const;

    bool createKey(const QString &path);
    bool setValue(const QString &path, const QString &name, const QString &data);
    bool removeKey(const QString &path);
    bool removeValue(const QString &path, const QString &name);

private:
    QString m_filePath;
};
