/*
 * Checks that control characters in item names are written as visible escapes, so a name holding a
 * newline cannot fake a second item.
 */
#include "cli/EscapedTreeSink.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapedTreeSinkTest, KeepsOneItemALineWhateverTheSystemNamedIt) {
    quillpost::cli::EscapedTreeSink sink;
    auto* top =
        sink.AddItem(InterfaceTreeSink::kTopLevel, "eth\x1b]0;owned\x07", TreeItemKind::kOther);
    sink.AddItem(top, "alias\nFAKE 10.0.0.1", TreeItemKind::kOther);
    EXPECT_EQ(sink.Text(), "eth\\x1b]0;owned\\x07\n  alias\\nFAKE 10.0.0.1\n");
}

} // namespace
