#pragma once

#include "cset.h"

#include <QString>

// Lists the new clients that a scan's probes find and fills their inventory files. A probe hands its
// client over once its connection is closed and waits: the clients handed over meanwhile are listed
// in one locked write of list.xml (a list write per answering agent would rewrite a list of thousands
// of clients each time), and the files are filled Workers at a time. Both happen in a few threads
// that live as long as the program, so the memory of parsed lists and fills comes from a few heaps
// that are reused instead of one heap per probe thread: one lists, the others fill, so that a fill
// that waits for a file's lock (the server may hold it) never holds up the listing of the others.
//
// Looking up and listing happen under one in-process lock, so an agent answering two probes at once
// is listed once and none is lost; each file's fill holds that file's lock. Work for which no thread
// can be started (the system has no thread to give) is done by the probes that wait.
//
// A client listed here whose fill fails (no room, a write error, its file's lock not had) is taken out
// of list.xml again, in one locked write with the others meanwhile, so that no client stays listed
// without its file: only while its file is empty, looked at under list.xml's lock; a client listed
// before is never taken out. A fill puts its file in place while holding list.xml's lock, and only
// when its client is listed then: a client taken out meanwhile (deleted in a console, or taken out by
// another writer whose fill failed) stays out and its file stays as it was, and a file that holds an
// inventory is never left unlisted. The locks are taken in one order only: a client file's, then
// list.xml's.
//
// A probe asked to stop (its window closes) gives its client up while it waits, so that closing does
// not wait for the fills of a whole scan nor for a lock another process holds (a client file's or
// list.xml's): a client not listed yet is not listed, and one listed whose fill has not started, or
// waits for its file's lock, is given up and taken out again as above, unless list.xml's lock is held
// elsewhere: then it stays listed with an empty file until a later scan fills it. A fill that writes
// finishes: a file is replaced whole or not at all.
class CNewClientWriter
{
public:
    // Fills at once at most: each reads a whole answer of up to 16 MiB.
    static constexpr int Workers = 2;

    enum Result {
        ListMissing, // list.xml could not be opened or does not parse: nothing listed
        WriteFailed, // list.xml could not be changed: nothing listed
        Known, // listed already (or handed over twice: listed for the first only); a missing or empty
               // inventory file is filled
        Added, // listed now, with its inventory file
        FillFailed, // its inventory file could not be opened or written: taken out of the list again
        Removed, // taken out of the list while its file was filled: left out, its file as it was
        Dropped // given up as its probe was asked to stop: listed as it was before, its file not filled
    };

    // Blocks until the client is listed and its file filled from answer, the identity answer, which
    // must stay valid until then (it is read in another thread, never copied). When the calling thread
    // is asked to stop, it returns once its client is given up (seen within 100 ms; a client it listed
    // is first taken out of the list again), or once a fill that writes for it has ended.
    static Result record(const CSet::NewPC &client, const QString &answer);

    CNewClientWriter() = delete;
};
