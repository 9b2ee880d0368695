#pragma once

#include <cstdint>

class AdapterInventory;
class InterfaceTreeSink;

// The first item of the interface tree; picking it lets the user type an address.
inline constexpr const char* kUserDefinedItem = "<user defined -- caveat typor>";

// Fills tree with "<user defined -- caveat typor>" and then, for each adapter of
// a fresh Refresh of inventory, its addresses and configuration (DNS servers
// through RefreshPerAdapter). Each item goes in with its kind: the first one
// as kUserDefined, the "* <address> - Mask: <mask>" lines as kAddressLine,
// all others (adapter titles included, whatever they read) as kOther. Leaves
// the first item at the top of the view. On the inventory's thread.
void BuildInterfaceTree(AdapterInventory& inventory, InterfaceTreeSink& tree);
// The same from the process-wide inventory, created on first use and never
// destroyed.
void BuildInterfaceTree(InterfaceTreeSink& tree);
