/*
 * Pins the wire form of the 264-byte file record: its defaults, its encoding and decoding, and
 * sizes beyond 32 bits. The name field starts at byte 4 and the low half of the size at byte 260;
 * the high half borrows name bytes 252 to 255, so whether a large size fits depends on the name's
 * length. Expected bytes come from rawpeer::Record rather than from Encode, so that matching
 * mistakes in Encode and Decode cannot hide each other.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/FileRecord.h"
#include "tests/support/RawPeer.h"

namespace {

using vell::FileRecord;

TEST(FileRecord, StartsAsTheUnknownRecord) {
    FileRecord r;
    EXPECT_EQ(r.tag, 4);
    EXPECT_EQ(r.record_size, 264);
    EXPECT_STREQ(r.name, "<unknown>");
    // The string comparison above stops at the first zero, so the rest of the field, bytes 9 to
    // 255, is checked one by one.
    for (std::size_t i = std::strlen("<unknown>"); i < FileRecord::kNameSize; ++i)
        ASSERT_EQ(r.name[i], '\0') << i;
    EXPECT_EQ(r.size, 0);
}

TEST(FileRecord, EncodesLittleEndianWithTheNameZeroPadded) {
    FileRecord r;
    r.SetName("report.pdf");
    // Four different bytes, so a wrong order shows: 04 03 02 01 is expected from byte 260 on.
    r.size = 0x01020304;
    uint8_t out[FileRecord::kWireSize];
    // A byte that Encode failed to write would keep 0xAA and break the comparison.
    std::memset(out, 0xAA, sizeof out);
    r.Encode(out);
    const std::string expected = rawpeer::Record("report.pdf", 0x01020304);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), expected);
}

TEST(FileRecord, ANegativeSizeTravelsAsItsBitPattern) {
    FileRecord r;
    r.SetName("x");
    r.size = -2;
    uint8_t out[FileRecord::kWireSize];
    r.Encode(out);
    // As 32 bits, -2 is 0xFFFFFFFE, and its lowest byte goes first.
    EXPECT_EQ(out[260], 0xFE);
    EXPECT_EQ(out[261], 0xFF);
    EXPECT_EQ(out[262], 0xFF);
    EXPECT_EQ(out[263], 0xFF);
    FileRecord back;
    back.Decode(out);
    EXPECT_EQ(back.size, -2);
}

TEST(FileRecord, SetNameCutsTo255CharactersAndZeroesTheRest) {
    FileRecord r;
    r.SetName(std::string(300, 'n').c_str());
    EXPECT_EQ(std::strlen(r.name), 255u);
    EXPECT_EQ(r.name[255], '\0');
    // Reuses the record that held 255 characters: without clearing, the old n's would remain
    // behind the new terminator.
    r.SetName("ab");
    for (std::size_t i = 2; i < FileRecord::kNameSize; ++i)
        ASSERT_EQ(r.name[i], '\0') << "stale byte at " << i;
}

TEST(FileRecord, DecodeTakesEveryFieldAndForcesTheLastNameByteToZero) {
    // 256 characters fill the name field and leave no terminator, so Decode has to give up the
    // last one. The tag and record size differ from the defaults, which shows that they are read
    // from the wire.
    std::string wire = rawpeer::Record(std::string(256, 'q'), 0x7F000010, 0x1234, 0x5678);
    FileRecord r;
    r.Decode(reinterpret_cast<const uint8_t*>(wire.data()));
    EXPECT_EQ(r.tag, 0x1234);
    EXPECT_EQ(r.record_size, 0x5678);
    EXPECT_EQ(std::string(r.name), std::string(255, 'q'));
    EXPECT_EQ(r.size, 0x7F000010);
}

TEST(FileRecord, StateAndCodeNames) {
    EXPECT_STREQ(vell::ThreadStateName(vell::UNDEFINED), "UNDEFINED");
    EXPECT_STREQ(vell::ThreadStateName(vell::CONNECTING_TO_DESTINATION),
                 "CONNECTING_TO_DESTINATION");
    EXPECT_STREQ(vell::ThreadStateName(vell::VERIFYING_PERMISSIONS), "VERIFYING_PERMISSIONS");
    EXPECT_STREQ(vell::ThreadStateName(vell::COMPLETED), "COMPLETED");
    // Numbers such as 13 and -1 still yield a printable name.
    EXPECT_STREQ(vell::ThreadStateName(13), "UNDEFINED");
    EXPECT_STREQ(vell::ThreadStateName(-1), "UNDEFINED");
    EXPECT_STREQ(vell::CompletionCodeName(vell::OPEN_FILE_FAILED), "OPEN_FILE_FAILED");
    EXPECT_STREQ(vell::CompletionCodeName(vell::INCOMPLETE), "INCOMPLETE");
    EXPECT_STREQ(vell::CompletionCodeName(vell::OUT_OF_MEMORY), "OUT_OF_MEMORY");
}

// The size's high 32 bits ride in the name field's last four bytes, behind the
// name's terminator, and only when they are not zero.
struct SizeCase {
    const char* label;
    // Up to 251 characters leave room: the terminator then sits at index 251 at the latest, just
    // ahead of the high bytes.
    std::size_t name_length;
    int64_t size;
    bool fits;
};

class FileRecordSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FileRecordSize, TravelsWholeWhereTheNameLeavesRoomAndIsRefusedWhereNot) {
    const SizeCase c = GetParam();
    const std::string name(c.name_length, 'n');
    FileRecord r;
    r.SetName(name.c_str());
    ASSERT_EQ(r.SetFullSize(c.size), c.fits);
    if (!c.fits) {
        // The record is fresh, so an unchanged size is still 0.
        EXPECT_EQ(r.FullSize(), 0) << "a refused size must change nothing";
        return;
    }
    uint8_t out[FileRecord::kWireSize];
    std::memset(out, 0xAA, sizeof out);
    r.Encode(out);
    // For 5 TiB this is 0x500 and the low half is 0; for 4 GiB and 64 KiB it is 1, with 0x10000
    // below.
    const auto high = static_cast<uint32_t>(static_cast<uint64_t>(c.size) >> 32);
    // Built by hand: the plain record, then the high bits where they belong.
    std::string expected = rawpeer::Record(name, static_cast<uint32_t>(c.size));
    // Skipped when the high half is zero, as writing zeros here would wipe the end of a
    // 255-character name. With 0x500, the 05 lands at byte 257.
    for (int i = 0; i < 4 && high != 0; ++i)
        expected[4 + 252 + i] = static_cast<char>(high >> (8 * i));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), expected);

    FileRecord back;
    back.Decode(out);
    EXPECT_EQ(back.FullSize(), c.size);
    EXPECT_EQ(std::string(back.name), name);
    // Decode must move the high bytes out of the name field and leave zeros behind.
    for (std::size_t i = c.name_length; i < FileRecord::kNameSize; ++i)
        ASSERT_EQ(back.name[i], '\0') << "the high bits leaked into the name at " << i;
}

// The first size is the largest without high bits, and must come back as 4294967295, not -1.
// Lengths 251 and 252 stand on either side of the limit, and 255 is fine with a small size because
// nothing has to be borrowed.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FileRecordSize,
    ::testing::Values(SizeCase{"UnderFourGiBIsThePlainRecord", 7, 0xFFFFFFFFLL, true},
                      SizeCase{"FourGiBAndSixtyFourKiB", 7, (1LL << 32) + (64 << 10), true},
                      SizeCase{"FiveTiBBehindTheLongestNameThatLeavesRoom", 251, 5LL << 40, true},
                      SizeCase{"FourGiBBehindANameOf252", 252, 1LL << 32, false},
                      SizeCase{"UnderFourGiBBehindANameOf255", 255, 0x12345678, true}),
    [](const auto& info) { return std::string(info.param.label); });

// A name long enough to reach into those bytes is all name: an older sender's
// 254-byte name must not be read as a size.
TEST(FileRecord, ANameReachingIntoTheHighBytesIsReadAsNameOnly) {
    // The z's cover bytes 252 and 253, which taken as high bits would turn 42 into a huge size.
    const std::string name(254, 'z');
    const std::string wire = rawpeer::Record(name, 42);
    FileRecord r;
    r.Decode(reinterpret_cast<const uint8_t*>(wire.data()));
    EXPECT_EQ(std::string(r.name), name);
    EXPECT_EQ(r.FullSize(), 42);
}

} // namespace
