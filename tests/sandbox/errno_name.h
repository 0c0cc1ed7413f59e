// Names of the error numbers that the flash simulator and the MTD probe
// print, so both transcripts spell them alike.
#pragma once

#include <cerrno>
#include <cstdio>

inline const char *SandboxErrnoName(int err)
{
    switch (err) {
    case 0: return "0";
    case EINVAL: return "EINVAL";
    case EIO: return "EIO";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case ENOTTY: return "ENOTTY";
    case ENOSPC: return "ENOSPC";
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case EROFS: return "EROFS";
    case EFAULT: return "EFAULT";
    case EBADF: return "EBADF";
    case EPERM: return "EPERM";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case EEXIST: return "EEXIST";
    case EBUSY: return "EBUSY";
    case ENODEV: return "ENODEV";
    case ENXIO: return "ENXIO";
    default: {
        // Kernel-internal codes such as ENOTSUPP (524) reach user space too.
        static thread_local char text[16];
        snprintf(text, sizeof text, "E%d", err);
        return text;
    }
    }
}
