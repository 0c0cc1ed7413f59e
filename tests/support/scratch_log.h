// The tool's log pointed at a file of its own for one test, and closed again.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "temp_dir.h"

class ScratchLog {
public:
    ScratchLog() : m_opened(UPDATE_OpenLog(Path().c_str()) == 0) { EXPECT_TRUE(m_opened) << Path(); }
    ~ScratchLog() { UPDATE_CloseLog(); }
    ScratchLog(const ScratchLog &) = delete;
    ScratchLog &operator=(const ScratchLog &) = delete;

    bool Opened() const { return m_opened; }
    std::string Path() const { return m_dir.File("update.log"); }
    // Read as it stands: the log routine flushes every line itself.
    std::string Text() const { return TempDir::Read(Path()); }

private:
    TempDir m_dir;
    bool m_opened;
};
