#pragma once

#include <string>

// The window's string table. An id without a string gives the empty text.
std::string LoadStringResource(int id);
