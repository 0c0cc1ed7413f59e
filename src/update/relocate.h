// Self-relocation of the running engine to /tmp/memupdate.
#pragma once

int UPDATE_RelocateSelf(char **argv);
