#pragma once

#include <string>

class AdapterInventory;

// The interface tree built from a fresh Refresh of inventory, as text: one
// item a line, two spaces of indent per level, every line ending in a line
// feed. The first line is "<user defined -- caveat typor>". On the
// inventory's thread.
std::string InterfaceTreeText(AdapterInventory& inventory);
