#pragma once

#include <cstdio>
#include <optional>

// The window's answers to --help (-h) and --version (-V), given before any
// window or display is touched, as desktop programs give them. Returns the
// exit status when argv asks for one of them (after printing it to out), and
// nothing otherwise: every other argument is the toolkit's.
std::optional<int> AnswerInfoOption(int argc, char** argv, std::FILE* out);
