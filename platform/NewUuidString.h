#pragma once

#include <string>

// A fresh random UUID as 36 lower-case characters, or "<UUID generation failure>".
// Safe to call from any number of threads at once.
std::string NewUuidString();
