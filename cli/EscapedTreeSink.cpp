/*
 * Escapes each item's text, with null taken as empty, before the base class adds it to the tree.
 */
#include "cli/EscapedTreeSink.h"

#include <string>

#include "platform/TerminalText.h"

namespace quillpost::cli {

EscapedTreeSink::Item EscapedTreeSink::AddItem(Item parent, const char* text, TreeItemKind kind) {
    return TextTreeSink::AddItem(parent, Printable(text != nullptr ? text : "").c_str(), kind);
}

} // namespace quillpost::cli
