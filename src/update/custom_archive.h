// The entry list of a customisation archive, read before it is unpacked.
#pragma once

// 0 when every entry of the zip archive unpacks inside the directory
// pszTopDir of the unpack directory: each name begins with pszTopDir and '/',
// has no ".." component, no control character and no backslash, and the entry is neither a
// symbolic link nor encrypted (unzip would ask for its password). -1, logged,
// when an entry does not, or when the list cannot be read exactly.
int UPDATE_CheckCustomArchive(const char *pszArchive, const char *pszTopDir);
