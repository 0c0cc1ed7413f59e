/*
 * Hands tests the paths that macros fix at build time.
 */
#include "paths.h"

std::string TestExePath() { return UPDATE_EXE_PATH; }
std::string TestSourceDir() { return PROJECT_SOURCE_DIR_PATH; }
std::string TestBinaryDir() { return PROJECT_BINARY_DIR_PATH; }
