/*
 * Checks how a growing text buffer sizes its block, keeps its terminator and owns its memory.
 * Capacity counts the terminator, and the expected numbers follow from that. A buffer without a
 * block has null data and capacity 0, yet its text reads as empty.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/ByteBuffer.h"

namespace {

TEST(ByteBuffer, FirstAssignmentSizesTheBlockToTheTextAndItsTerminator) {
    ByteBuffer b;
    b.Assign("download");
    EXPECT_EQ(b.Capacity(), 9u);
    EXPECT_STREQ(b.Text(), "download");
}

TEST(ByteBuffer, AssignOfLengthZeroLeavesTheEmptyText) {
    ByteBuffer b;
    b.Assign("ignored", 0);
    // Length zero still allocates: one byte for the terminator, unlike a buffer that was never
    // assigned.
    ASSERT_NE(b.Data(), nullptr);
    EXPECT_EQ(b.Capacity(), 1u);
    EXPECT_STREQ(b.Text(), "");
}

TEST(ByteBuffer, AssignNeverShrinksTheBlock) {
    ByteBuffer b;
    const std::string big(99, 'x');
    b.Assign(big.c_str());
    ASSERT_EQ(b.Capacity(), 100u);
    const std::string forty(39, 'y');
    // Needs 40 bytes, so the block of 100 is kept and reused.
    b.Assign(forty.c_str());
    EXPECT_EQ(b.Capacity(), 100u);
    EXPECT_EQ(std::string(b.Text()), forty);
}

TEST(ByteBuffer, AppendGrowsByTheTextWithoutASecondTerminator) {
    ByteBuffer b;
    b.Assign("/downloads"); // capacity 11
    ASSERT_EQ(b.Capacity(), 11u);
    b.Append("/");
    EXPECT_EQ(b.Capacity(), 12u);
    EXPECT_STREQ(b.Text(), "/downloads/");

    ByteBuffer nine;
    nine.Assign("123456789"); // capacity 10
    // This length includes the terminator. The old terminator is overwritten, so 9 characters and
    // 2 bytes make 11, not 12.
    nine.Append("/", 2);
    EXPECT_EQ(nine.Capacity(), 11u);
    EXPECT_STREQ(nine.Text(), "123456789/");
}

TEST(ByteBuffer, AppendToAnEmptyBufferHoldsJustTheText) {
    ByteBuffer b;
    b.Append("name");
    EXPECT_EQ(b.Capacity(), 5u);
    EXPECT_STREQ(b.Text(), "name");
}

TEST(ByteBuffer, DeleteTwiceAndOnAnEmptyBufferDoesNothing) {
    ByteBuffer empty;
    EXPECT_NO_THROW(empty.Delete());
    ByteBuffer b("text");
    EXPECT_NO_THROW(b.Delete());
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Capacity(), 0u);
    EXPECT_NO_THROW(b.Delete());
    EXPECT_STREQ(b.Text(), "");
}

TEST(ByteBuffer, CopiesAreDeepAndIndependent) {
    ByteBuffer original("folder/");
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is tested.
    ByteBuffer copy(original);
    ASSERT_NE(copy.Data(), original.Data());
    EXPECT_STREQ(copy.Text(), "folder/");
    EXPECT_EQ(copy.Capacity(), original.Capacity());
    // Writing through the copy would show in the original if they shared a block.
    copy.Data()[0] = 'F';
    EXPECT_STREQ(original.Text(), "folder/");

    ByteBuffer assigned("something longer than the original");
    assigned = original;
    EXPECT_STREQ(assigned.Text(), "folder/");
    EXPECT_NE(assigned.Data(), original.Data());

    ByteBuffer empty;
    assigned = empty;
    EXPECT_EQ(assigned.Data(), nullptr);
    EXPECT_EQ(assigned.Capacity(), 0u);

    ByteBuffer self("same");
    ByteBuffer& alias = self;
    // Assigning through a reference avoids a compiler warning. Freeing the old block before
    // copying would lose the text here.
    self = alias;
    EXPECT_STREQ(self.Text(), "same");
}

} // namespace
