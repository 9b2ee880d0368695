#include "EscapedTreeSink.h"

#include <string>

#include "TerminalText.h"

namespace quillpost::cli {

EscapedTreeSink::Item EscapedTreeSink::AddItem(Item parent, const char* text) {
    return TextTreeSink::AddItem(parent, Printable(text != nullptr ? text : "").c_str());
}

} // namespace quillpost::cli
