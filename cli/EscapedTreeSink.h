#pragma once

#include "inventory/TextTreeSink.h"

namespace quillpost::cli {

// The interface tree as text for a terminal: adapter names, descriptions and
// the other texts come from the system and are escaped item by item (see
// Printable), so that the tree keeps one item a line. One thread.
class EscapedTreeSink : public TextTreeSink {
public:
    Item AddItem(Item parent, const char* text, TreeItemKind kind) override;
};

} // namespace quillpost::cli
