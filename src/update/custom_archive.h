// The entry list of a customisation archive, read before it is unpacked.
#pragma once

// 0 when every entry of the zip archive unpacks inside the directory
// pszTopDir of the unpack directory: each name, the stored one and any that an
// extra field gives, begins with pszTopDir and '/', has no ".." component, no
// control character and no backslash; the entry is a regular file or a
// directory by its attributes and its extra fields, each of them whole, given
// once and of a kind known here; and it is not encrypted (unzip would ask for
// its password). -1, logged, when an entry does not, or when the list cannot
// be read exactly.
int UPDATE_CheckCustomArchive(const char *pszArchive, const char *pszTopDir);
