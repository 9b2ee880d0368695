#include "InterfaceTreeText.h"

#include "InterfaceTree.h"
#include "TextTreeSink.h"

std::string InterfaceTreeText(AdapterInventory& inventory) {
    TextTreeSink sink;
    BuildInterfaceTree(inventory, sink);
    return sink.Text();
}
