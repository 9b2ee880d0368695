#pragma once

#include <string>

namespace quillpost::secure {

// Where this user's device identity and trust list live:
// $XDG_CONFIG_HOME/quillpost when that is an absolute path, otherwise
// $HOME/.config/quillpost. "" when neither is known. Reads the environment
// only; creates nothing.
std::string ConfigFolder();

// Creates folder (and missing parents) with mode 0700 for what this program
// creates; an existing folder keeps its mode. False with a message in error.
bool MakePrivateFolder(const std::string& folder, std::string& error);

// Checks that an open file is a regular file owned by this user that group
// and others can neither read nor write; what names it in messages is path.
// False with a message in error that says how to mend it.
bool CheckPrivateFile(int fd, const std::string& path, std::string& error);

// Writes content to path atomically: a new file (O_EXCL, mode 0600) beside
// it, synced, then renamed over path. False with a message in error; the
// old content then stays as it was.
bool WritePrivateFile(const std::string& path, const std::string& content, std::string& error);

} // namespace quillpost::secure
