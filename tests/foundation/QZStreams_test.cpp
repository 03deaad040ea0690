/*
 * Fixes the position and size rules of the string, byte and static-buffer streams. One seek table
 * runs over all three; the growing streams are then read, overwritten and resized, and the fixed
 * buffer is filled until it refuses more.
 */
#include "foundation/QZStreams.h"

#include <gtest/gtest.h>

namespace QZStreams_test {
TEST(QZStreams, SeekLandsWithinTheContent) {
    struct Row {
        int64_t start, offset;
        TSeekOrigin origin;
        int64_t expected;
    };
    // Content of 10 bytes.
    const Row rows[] = {
        {0, 0, soEnd, 10},      {0, -4, soEnd, 6},    {0, 10, soEnd, 10},    {0, -20, soEnd, 0},
        {3, 4, soBeginning, 4}, {3, 4, soCurrent, 7}, {3, -5, soCurrent, 0}, {3, 11, soBeginning, 10},
    };
    for (const Row& row : rows) {
        TQZStringStream s(std::string(10, 'x'));
        std::vector<uint8_t> bytes(10);
        TQZByteStream b(bytes);
        TQZStaticBufferStream f(bytes.data(), 10);
        for (TStream* stream :
             {static_cast<TStream*>(&s), static_cast<TStream*>(&b), static_cast<TStream*>(&f)}) {
            // Gives the soCurrent rows a known base: from 3, an offset of -5 would reach -2 and is
            // held at 0.
            stream->Seek(row.start, soBeginning);
            EXPECT_EQ(stream->Seek(row.offset, row.origin), row.expected)
                << row.start << " " << row.offset << " " << int(row.origin);
            EXPECT_EQ(stream->Position(), row.expected);
        }
    }
}

TEST(QZStreams, ReadWriteAndSize) {
    TQZByteStream b;
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // SetPosition may pass the end, unlike Seek. The write then fills the gap with zeros, giving 5
    // + 10 = 15 bytes.
    b.SetPosition(5);
    EXPECT_EQ(b.Write(ten, 10), 10);
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(b.Write(ten, 0), 0);

    uint8_t out[8] = {};
    b.Seek(-3, soEnd);
    EXPECT_EQ(b.Read(out, 8), 3);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(b.Read(out, 8), 0);

    // Shrinking pulls the position back from 15 to 4; growing again leaves it there.
    b.SetSize(4);
    EXPECT_EQ(b.Position(), 4);
    EXPECT_EQ(b.Size(), 4);
    b.SetSize(8);
    EXPECT_EQ(b.Position(), 4);

    // Overwriting inside the content keeps its size; writing across the end grows it.
    TQZStringStream s("abcdef");
    s.Seek(2, soBeginning);
    s.Write("XY", 2);
    EXPECT_EQ(s.DataString(), "abXYef");
    s.Seek(-1, soEnd);
    s.Write("123", 3);
    EXPECT_EQ(s.DataString(), "abXYe123");
    // At the end of the content ReadBuffer throws, where Read would return a short count.
    EXPECT_THROW(s.ReadBuffer(out, 1), EStreamError);

    TQZStringStream copy;
    // A count of 0 copies the whole source, even though its position is at the end.
    EXPECT_EQ(copy.CopyFrom(s, 0), 8);
    EXPECT_EQ(copy.DataString(), "abXYe123");
}

TEST(QZStreams, StaticBufferNeverGrows) {
    uint8_t buffer[8] = {};
    TQZStaticBufferStream f(buffer, 8);
    const uint8_t four[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(f.Write(four, 4), 4);
    EXPECT_EQ(f.Write(four, 4), 4);
    try {
        f.Write(four, 4);
        ADD_FAILURE();
    } catch (const TQZStaticBufferStream::EQZStaticBufferStream& e) {
        EXPECT_EQ(e.Message(), "Static buffer overwrite");
        EXPECT_STREQ(e.ClassName(), "EQZStaticBufferStream");
    }
    // A negative count comes back unchanged instead of throwing.
    EXPECT_EQ(f.Write(four, -1), -1);
    EXPECT_EQ(buffer[4], 0xDE);
    EXPECT_EQ(buffer[7], 0xEF);
    uint8_t out[4];
    EXPECT_EQ(f.Read(out, 4), 0);
    try {
        f.SetSize(4);
        ADD_FAILURE();
    } catch (const TQZStaticBufferStream::EQZStaticBufferStream& e) {
        EXPECT_EQ(e.Message(), "Invalid operation: SetSize");
    }
}

} // namespace QZStreams_test
