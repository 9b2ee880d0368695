#pragma once

#include <string>
#include <string_view>

// Text that came from a peer or from the system, made inert for a terminal and
// for line-reading scripts: the result is printable UTF-8 on one line. Control
// characters (C0, DEL and the C1 range, which some terminals obey as escape
// sequences) and every byte of an invalid UTF-8 sequence are written as "\xNN",
// a line feed, carriage return and tab as "\n", "\r", "\t", a backslash as
// "\\", and the bidirectional overrides and isolates (which reorder what the
// reader sees) as "\u202e"-style escapes. Valid printable UTF-8 is kept as is.
std::string Printable(std::string_view text);
