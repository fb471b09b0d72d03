/*
 * Exercises the streams over memory, over a file and through an adapter, and the copy between two
 * of them, by what a caller sees: return values, the position, size and direction properties, and
 * the bytes left behind. The memory tests compare the block itself, while the file tests prepare a
 * file, work on it through a stream and read it back separately. Position is state shared by
 * reading, writing and seeking, so the order of the calls within a test matters. Refusals are
 * checked as well: they show as false or a short count.
 */
#include "framework/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/framework/test_peers.h"

namespace {

using kiv::seek_begin;
using kiv::seek_current;
using kiv::seek_end;

using tamor_test::read_file;
using tamor_test::write_file;

// Takes the whole block from its start, whatever the position is. The explicit length keeps zero
// bytes in the text, which the check of a zero-filled gap needs.
std::string mem_text(const kiv::mem_stream& m) {
    return std::string(reinterpret_cast<const char*>(m.bytes()), static_cast<size_t>(m.size.get()));
}

TEST(MemStream, SizedOpenCountsTheWholeBlockAsData) {
    kiv::mem_stream m;
    ASSERT_TRUE(m.open_sized(100));
    // The ten bytes overwrite the start of the 100 already counted as data, so the position moves
    // to 10 and the size stays 100.
    EXPECT_EQ(m.write("0123456789", 0, 10), 10);
    EXPECT_EQ(m.size.get(), 100);
    EXPECT_EQ(m.position.get(), 10);
    EXPECT_TRUE(m.readable.get() && m.writable.get() && m.opened.get());
    EXPECT_EQ(m.growth_step.get(), 1024);
}

TEST(MemStream, ReadAllStopsAtNulAndRespectsPosition) {
    kiv::mem_stream m;
    m.open_empty();
    // The count of 5 is given because the literal holds a zero byte at index 2, where a C string
    // would end.
    m.write("ab\0cd", 0, 5);
    m.seek(0, seek_begin);
    EXPECT_EQ(m.read_all(), "ab");
    // Index 3 is just past the zero byte, so the rest is read up to the end of the data.
    m.seek(3, seek_begin);
    EXPECT_EQ(m.read_all(), "cd");
    EXPECT_EQ(m.read_all(), "");  // at the end
}

TEST(MemStream, SeekIsTheOrdinarySeekWithTheEndAtTheDataSize) {
    struct row {
        std::int64_t offset;
        int origin;
        bool ok;
        std::int64_t position;  // after the seek, from position 4
    };
    // Each row starts at position 4 of 10 bytes: 2 from the current position gives 6, and -4 from
    // the end gives 10 - 4 = 6. A target before the start, such as 10 - 11 = -1, or an unknown
    // origin is refused and leaves the position at 4.
    const row rows[] = {
        {3, seek_begin, true, 3},  {2, seek_current, true, 6}, {-4, seek_current, true, 0},
        {0, seek_end, true, 10},   {-4, seek_end, true, 6},    {-1, seek_begin, false, 4},
        {-11, seek_end, false, 4}, {0, 7, false, 4},
    };
    for (const row& r : rows) {
        kiv::mem_stream m;
        ASSERT_TRUE(m.open_sized(10));
        m.position.set(4);
        EXPECT_EQ(m.seek(r.offset, r.origin), r.ok) << r.offset << "," << r.origin;
        EXPECT_EQ(m.position.get(), r.position) << r.offset << "," << r.origin;
    }
    kiv::mem_stream closed;
    EXPECT_FALSE(closed.seek(0, seek_begin));
}

TEST(MemStream, GrowsOverManySmallWritesAndFillsGapsWithZeros) {
    kiv::mem_stream m;
    m.open_empty();
    std::string expected;
    // The pieces add up to 23890 bytes (10 of 2, 90 of 3, 900 of 4 and 4000 of 5), and what was
    // written earlier must survive each growth.
    for (int i = 0; i < 5000; ++i) {
        std::string piece = std::to_string(i) + ",";
        ASSERT_EQ(m.write(piece.data(), 0, static_cast<std::int64_t>(piece.size())),
                  static_cast<std::int64_t>(piece.size()));
        expected += piece;
    }
    EXPECT_EQ(mem_text(m), expected);
    // A seek past the end is allowed. The next write fills the 3 bytes skipped with zeros and puts
    // its own byte after them.
    ASSERT_TRUE(m.seek(3, seek_end));
    m.write("X", 0, 1);
    EXPECT_EQ(mem_text(m), expected + std::string(3, '\0') + "X");
}

TEST(MemStream, FixedBlockIsOverwrittenNeverExtended) {
    unsigned char block[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    kiv::mem_stream m;
    m.open_external(block, 2, 4, false);  // shows "cdef"
    EXPECT_FALSE(m.growable.get());
    m.seek(2, seek_begin);
    // Position 2 of the stream is block[4], so only two bytes fit: the write stores "XY", drops
    // the "Z" and returns 2. Once at the end, a write returns 0.
    EXPECT_EQ(m.write("XYZ", 0, 3), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 6), "abcdXY");
    EXPECT_EQ(m.size.get(), 4);
    EXPECT_EQ(m.write("Q", 0, 1), 0);
}

TEST(MemStream, ReleaseHandsTheBlockOver) {
    kiv::mem_stream a, b;
    a.open_empty();
    a.write("hello", 0, 5);
    std::int64_t n = 0;
    unsigned char* block = a.release(n);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(a.size.get(), 0);
    EXPECT_EQ(a.data, nullptr);
    // The released block and its length go straight to the second stream, which reads from the
    // start without a seek.
    b.take(block, n, n);
    EXPECT_EQ(b.read_all(), "hello");
}

class FsStream : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test shares this member with
    // another.
    tamor_test::temp_dir dir;
};

TEST_F(FsStream, ModesSetDirectionsAndKeepOrReplaceTheFile) {
    struct row {
        int mode;
        bool writable;
        const char* after_writing_xy;  // file content after writing "XY" at the start
    };
    const row rows[] = {
        {kiv::fs_stream::write_mode, true, "XY"},
        {kiv::fs_stream::append_mode, true, "abcdXY"},
        {kiv::fs_stream::update_mode, true, "XYcd"},
        {kiv::fs_stream::read_mode, false, "abcd"},
    };
    for (const row& r : rows) {
        // A file for each mode, so that what one row writes can't reach the next.
        std::string path = dir.file("m" + std::to_string(r.mode));
        write_file(path, "abcd");
        kiv::fs_stream s;
        ASSERT_TRUE(s.open(path, r.mode)) << r.mode;
        EXPECT_TRUE(s.readable.get());
        EXPECT_EQ(s.writable.get(), r.writable) << r.mode;
        // Only write mode empties the file on opening; the others find the 4 bytes of "abcd".
        EXPECT_EQ(s.size.get(), r.mode == kiv::fs_stream::write_mode ? 0 : 4) << r.mode;
        EXPECT_EQ(s.write("XY", 0, 2), r.writable ? 2 : 0) << r.mode;
        EXPECT_TRUE(s.close());
        EXPECT_EQ(read_file(path), r.after_writing_xy) << r.mode;
    }
}

TEST_F(FsStream, ReadThenWriteInUpdateModeLandsWhereTheReadStopped) {
    std::string path = dir.file("u");
    write_file(path, "0123456789");
    kiv::fs_stream s;
    ASSERT_TRUE(s.open(path, kiv::fs_stream::update_mode));
    char buf[4];
    EXPECT_EQ(s.read(buf, 0, 4), 4);
    // No seek stands between the read and the write: the read stops at 4, "ab" replaces "45", and
    // the next read goes on from 6.
    EXPECT_EQ(s.write("ab", 0, 2), 2);
    EXPECT_EQ(s.position.get(), 6);
    EXPECT_EQ(s.read(buf, 0, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "67");
    s.close();
    EXPECT_EQ(read_file(path), "0123ab6789");
}

TEST_F(FsStream, SeekFromEndAndMissingFile) {
    std::string path = dir.file("s");
    write_file(path, "0123456789");
    kiv::fs_stream s;
    ASSERT_TRUE(s.open(path, kiv::fs_stream::read_mode));
    ASSERT_TRUE(s.seek(0, seek_end));
    EXPECT_EQ(s.position.get(), 10);
    ASSERT_TRUE(s.seek(-3, seek_current));
    EXPECT_EQ(s.read_all(), "789");

    kiv::fs_stream missing;
    int opened = 0, closed = 0;
    struct counter {
        int* n;
        void hit() { ++*n; }
    } o{&opened}, c{&closed};
    missing.opened_event.add(kiv::funct<counter>(&o, &counter::hit));
    missing.closed_event.add(kiv::funct<counter>(&c, &counter::hit));
    // The handlers are added before the open because a failed open still raises both events, once
    // each, and leaves the stream closed.
    EXPECT_FALSE(missing.open(dir.file("nope/none"), kiv::fs_stream::read_mode));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(missing.opened.get() || missing.readable.get());
    EXPECT_FALSE(missing.seek(0, seek_begin));
    char b;
    EXPECT_EQ(missing.read(&b, 0, 1), 0);
}

TEST_F(FsStream, SizesPast2GiBAreTrue) {
    // A sparse file: the size is real, the disk holds one byte.
    const std::int64_t three_gib = 3LL << 30;
    // The size used here is 3221225472, above the signed 32-bit maximum of 2147483647, so a size
    // or position cut to 32 bits would fail the checks.
    std::string path = dir.file("movie.mov");
    {
        kiv::fs_stream s;
        ASSERT_TRUE(s.open(path, kiv::fs_stream::write_mode));
        // One byte written at the last offset makes the size exactly three_gib.
        ASSERT_TRUE(s.seek(three_gib - 1, seek_begin));
        ASSERT_EQ(s.write("z", 0, 1), 1);
        EXPECT_EQ(s.size.get(), three_gib);
        ASSERT_TRUE(s.close());
    }
    kiv::fs_stream r;
    ASSERT_TRUE(r.open(path, kiv::fs_stream::read_mode));
    EXPECT_EQ(r.size.get(), three_gib);
    // Starting one byte before the end keeps read_all from reading through the gap.
    ASSERT_TRUE(r.seek(-1, seek_end));
    EXPECT_EQ(r.position.get(), three_gib - 1);
    EXPECT_EQ(r.read_all(), "z");
}

TEST_F(FsStream, AdapterFollowsAndOwnsTheAttachedStream) {
    std::string path = dir.file("photo.jpg");
    write_file(path, "JPEGDATA");
    // Allocated with new because the adapter takes it over on attach; a delete here would be a
    // second one.
    auto* file = new kiv::fs_stream;
    ASSERT_TRUE(file->open(path, kiv::fs_stream::read_mode));
    kiv::bd_stream bd;
    bd.attach(file);
    EXPECT_TRUE(bd.readable.get());
    EXPECT_FALSE(bd.writable.get());
    EXPECT_EQ(bd.size.get(), 8);
    EXPECT_EQ(bd.name.get(), path);
    char buf[4];
    EXPECT_EQ(bd.read(buf, 0, 4), 4);
    EXPECT_EQ(bd.position.get(), 4);  // followed the file's position
    EXPECT_TRUE(bd.seek(0, seek_begin));
    EXPECT_EQ(bd.read_all(), "JPEGDATA");
    EXPECT_TRUE(bd.close());
    EXPECT_FALSE(bd.opened.get());
    // The file stream is deleted with the adapter; the leak checker sees it otherwise.
}

TEST_F(FsStream, CopyStreamCopiesEverythingOrFails) {
    std::string src_path = dir.file("src");
    std::string bytes;
    // Keeps the low byte of i * 7, which runs through all 256 values, zero included, so a copy
    // that stopped at a zero byte would be noticed.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
    write_file(src_path, bytes);

    // A chunk of 7 leaves a last piece of 6 bytes (142 * 7 = 994), while 1000 takes the source in
    // one piece.
    for (std::int64_t chunk : {std::int64_t{7}, std::int64_t{1000}, kiv::copy_chunk_bytes}) {
        kiv::fs_stream src;
        ASSERT_TRUE(src.open(src_path, kiv::fs_stream::read_mode));
        src.seek(0, seek_end);  // rewound by the copy
        kiv::mem_stream target;
        target.open_empty();
        EXPECT_TRUE(kiv::copy_stream(target, src, chunk)) << chunk;
        EXPECT_EQ(mem_text(target), bytes) << chunk;
    }

    kiv::fs_stream src;
    ASSERT_TRUE(src.open(src_path, kiv::fs_stream::read_mode));
    kiv::fs_stream read_only;
    write_file(dir.file("ro"), "x");
    ASSERT_TRUE(read_only.open(dir.file("ro"), kiv::fs_stream::read_mode));
    EXPECT_FALSE(kiv::copy_stream(read_only, src));

    unsigned char small[10];
    kiv::mem_stream fixed;
    fixed.open_external(small, 0, 10, false);
    // Chunks of 4 fill the 10 bytes as 4, 4 and 2, and that short count must fail the copy.
    EXPECT_FALSE(kiv::copy_stream(fixed, src, 4));  // the third write comes up short

    kiv::mem_stream empty, target;
    empty.open_empty();
    target.open_empty();
    // A source with no data counts as a failure, not as a copy of nothing.
    EXPECT_FALSE(kiv::copy_stream(target, empty));
}

TEST(CopyStream, FailsWhenTheSourceEndsBeforeItsSize) {
    // A source whose size promises more than it gives (a file that shrank while open).
    struct short_source : kiv::stream {
        short_source() {
            readable.set(true);
            size.set(10);
        }
        // Ignores the origin and takes the offset as counted from the start, so it suits only
        // seeks from the beginning.
        bool seek(std::int64_t offset, int) override { return position.set(offset), true; }
        std::int64_t read(void* buffer, std::int64_t offset, std::int64_t count) override {
            // Gives 4 bytes in all, however many are asked for: with chunks of 3 the reads return
            // 3, then 1, then 0, against a size of 10.
            std::int64_t n = std::min<std::int64_t>(count, 4 - position.get());
            // Past the fourth byte n would be zero or negative, and a negative one would turn into
            // a huge length for memset.
            if (n <= 0) return 0;
            std::memset(static_cast<char*>(buffer) + offset, 'a', static_cast<size_t>(n));
            position.set(position.get() + n);
            return n;
        }
    } src;
    kiv::mem_stream target;
    target.open_empty();
    EXPECT_FALSE(kiv::copy_stream(target, src, 3));
}

}  // namespace
