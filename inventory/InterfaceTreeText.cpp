/*
 * Renders the interface tree as a string by building it into a local text sink.
 */
#include "inventory/InterfaceTreeText.h"

#include "inventory/InterfaceTree.h"
#include "inventory/TextTreeSink.h"

std::string InterfaceTreeText(AdapterInventory& inventory) {
    TextTreeSink sink;
    BuildInterfaceTree(inventory, sink);
    return sink.Text();
}
