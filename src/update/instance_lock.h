// One update at a time: an exclusive advisory lock on a fixed file, held for
// the life of the process and handed down only to the runs it starts itself
// (its relocated image, its second stage).
#pragma once

constexpr const char *UPDATE_LOCK_PATH = "/tmp/update.lock";

// Holds the lock on pszPath for the rest of the process, never inherited by
// the other programs it starts. A run that inherited its first stage's lock
// (or its own, across self-relocation) keeps that one; any other locks the file
// afresh. 0 when held; -1 when another update holds it or it cannot be taken.
int UPDATE_LockInstance(const char *pszPath);

// A descriptor of the held lock that the program started next inherits, for
// the caller to close once that program runs or has ended; -1 when no lock is held.
int UPDATE_ShareInstanceLock();
