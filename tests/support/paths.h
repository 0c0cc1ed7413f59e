// Where the tests find the built executable and the source tree.
#pragma once

#include <string>

std::string TestExePath();
std::string TestSourceDir();
std::string TestBinaryDir();
