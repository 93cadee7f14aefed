#pragma once

// The threads of the toolkit's painting. Its painting hands parts of large fills, lines and smooth
// scalings to the global thread pool and waits for them. The pool counts a thread as busy from the
// moment it asks the system for it, and one the system refuses (no memory or address space left for
// its stack, as when hundreds of probes run) is never counted back: its part never runs and the
// painting waits for ever, a pool full of such threads takes no more work, and the application
// waits for the pool as it ends.
//
// So the pool gets its threads here, before the first window paints, and never has to ask for one
// while painting: each is asked for only right after a thread of our own could be started, all are
// kept for the program's life, and the pool is then held to the threads it has. What could not be
// had is tried again later; until then the painting asks for threads itself. A thread refused in the
// moment between our check and the pool's request (another took the last one) still counts as
// busy: the pool is then left room for new threads, and the program ends without waiting for it.
class CPaintThreads
{
public:
    // With the first window, before it paints. Never waits for a thread.
    static void keep();

    // The status the program ends with should it end without waiting for the pool; main sets the
    // one it returns. A program that sets none ends as failed then.
    static void setExitStatus(int status);

    CPaintThreads() = delete;
};
