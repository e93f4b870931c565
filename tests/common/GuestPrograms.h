// Where the assembled guest programs live, and a loader for them.
#pragma once

#include <string>
#include <vector>

// Path of the assembled tests/guest/<name>.asm.
std::string GuestPath(const std::string &name);
// The bytes of an assembled guest program; an empty vector when it is missing.
std::vector<unsigned char> LoadGuestProgram(const std::string &name);
