// A container larger than 4 GiB, written as a sparse file: its directory, section 0 and the
// compressed section lie past 3 GiB, and one object lies past 4 GiB. A 32-bit host reaches them
// only through 64-bit file offsets; a position cut to 32 bits, or a file size told through a
// `long`, reads the zeros of the gap, or nothing at all.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "chmtree.h"
#include "support/driver_fixture.h"

namespace {

constexpr uint64_t k_gib = uint64_t(1) << 30;

TEST_F(DriverTest, ContainerLargerThanFourGigabytesExtracts) {
    const uint64_t gap = 3 * k_gib;                       // unwritten bytes before the directory
    const uint32_t far_offset = uint32_t(3 * k_gib / 2);  // section Far's Content, within section 0

    std::string packed_text;
    for (int i = 0; i < 2000; i++) packed_text += "<p>line " + std::to_string(i) + " of the packed page</p>\n";
    const std::string near_text = "section 0, past 3 GiB";
    const std::string far_text = "section Far, past 4 GiB";

    ChmwBuilder b = chmw_builder();
    chmw_add_dir(b, "/a/");
    chmw_add_file(b, "/a/near.htm", near_text);
    const uint32_t packed = chmw_add_section(b, "MSCompressed", true);
    chmw_add_file(b, "/packed.htm", packed_text, packed);
    chmw_compress(b, packed);
    const uint32_t far = chmw_add_section(b, "Far");
    b.sections[far].list_content = false;  // listed by hand, far beyond what the builder lays out
    chmw_add_entry(b, chmw_content_name("Far"), 0, far_offset, far_text.size());
    chmw_add_entry(b, "/far.txt", far, 0, far_text.size());

    // Everything from the directory on moves `gap` bytes further into the file.
    const ChmwBytes bytes = chmw_build(b);
    const uint64_t content_offset =
        uint64_t(bytes[88]) | uint64_t(bytes[89]) << 8 | uint64_t(bytes[90]) << 16 | uint64_t(bytes[91]) << 24;
    ChmwBytes head(bytes.begin(), bytes.begin() + CHMW_DIR_OFFSET);
    chmw_put_u64(head, 72, CHMW_DIR_OFFSET + gap);  // header section 1: the directory
    chmw_put_u64(head, 88, content_offset + gap);   // content section 0
    const std::vector<ChmwPiece> pieces = {
        {0, head},
        {CHMW_DIR_OFFSET + gap, ChmwBytes(bytes.begin() + CHMW_DIR_OFFSET, bytes.end())},
        {content_offset + gap + far_offset, chmw_bytes(far_text)},
    };
    ASSERT_GT(pieces.back().at, 4 * k_gib);
    if (!chmw_write_pieces(at("c.chm"), pieces)) {
        if (errno == EFBIG) GTEST_SKIP() << "this file system holds no file larger than 4 GiB";
        FAIL() << "cannot write the sparse container: " << std::strerror(errno);
    }

    ChmtRun run = run_args({"chmtree", "c.chm", "out"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    expect_out({"a/", "a/near.htm=" + near_text, "packed.htm=" + packed_text, "far.txt=" + far_text});
}

// Directory numbers above 32 bits, where the file holds what they point at: an object at offset
// 2^32 + 200 of section 0 (once read from offset 200, where other bytes lie), and a stored object
// of 2^32 + 7 bytes, which the command writes whole (a piece at a time) and the library reads
// anywhere, past 4 GiB too, and lists at its whole length. The command's test writes 4 GiB.
TEST_F(DriverTest, DirectoryNumbersAboveThirtyTwoBitsReachTheirBytes) {
    const uint64_t k_2_32 = uint64_t(1) << 32;
    const std::string low = "low bytes at offset 200";
    const std::string high = "high bytes at offset 2^32 + 200";
    const std::string tail = "the last 15 b.";  // huge.bin's bytes from 2^32 - 8 on, with the NUL: 15

    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/pad", std::string(200, '-'));
    chmw_add_file(b, "/low.txt", low);
    ChmwImage image = chmw_layout(b);
    chmw_append(image.chunks.back().entries, chmw_entry("/high.txt", 0, k_2_32 + 200, high.size()));
    chmw_append(image.chunks.back().entries, chmw_entry("/huge.bin", 0, 0, k_2_32 + 7));
    const uint64_t content = chmw_content_offset(image);
    const ChmwBytes head = chmw_render(image);
    const ChmwBytes tail_bytes(tail.c_str(), tail.c_str() + tail.size() + 1);
    ASSERT_EQ(tail_bytes.size(), 15u);
    const std::vector<ChmwPiece> pieces = {
        {0, head}, {content + k_2_32 - 8, tail_bytes}, {content + k_2_32 + 200, chmw_bytes(high)}};
    if (!chmw_write_pieces(at("c.chm"), pieces)) {
        if (errno == EFBIG) GTEST_SKIP() << "this file system holds no file larger than 4 GiB";
        FAIL() << "cannot write the sparse container: " << std::strerror(errno);
    }
    // What huge.bin holds at `offset`: section 0 as laid out, the gap's zeros, the tail.
    const auto huge_byte = [&](uint64_t offset) -> uint8_t {
        if (offset < image.content.size()) return image.content[offset];
        if (offset >= k_2_32 - 8) return tail_bytes[offset - (k_2_32 - 8)];
        return 0;
    };

    // The library: the entry's whole length, and ranges of the object anywhere in it.
    chmtree_file* file = nullptr;
    ASSERT_EQ(chmtree_open_path(at("c.chm").c_str(), nullptr, &file), CHMTREE_OK);
    size_t index = 0;
    ASSERT_EQ(chmtree_find(file, "/huge.bin", 9, 0, &index), CHMTREE_OK);
    chmtree_entry entry{};
    ASSERT_EQ(chmtree_entry_at(file, index, &entry), CHMTREE_OK);
    EXPECT_EQ(entry.length, k_2_32 + 7);
    for (const uint64_t from : {uint64_t(0), uint64_t(150), k_2_32 / 2, k_2_32 - 10, k_2_32}) {
        std::vector<uint8_t> got(7, 0xEE), want(7);
        for (size_t i = 0; i < 7; ++i) want[i] = huge_byte(from + i);
        EXPECT_EQ(chmtree_read(file, index, from, got.data(), got.size()), CHMTREE_OK) << from;
        EXPECT_EQ(got, want) << from;
    }
    uint8_t byte = 0;
    EXPECT_EQ(chmtree_read(file, index, k_2_32 + 7, &byte, 1), CHMTREE_INVALID_ARGUMENT);
    ASSERT_EQ(chmtree_find(file, "/high.txt", 9, 0, &index), CHMTREE_OK);
    std::string got(high.size(), '\0');
    EXPECT_EQ(chmtree_read(file, index, 0, got.data(), got.size()), CHMTREE_OK);
    EXPECT_EQ(got, high);
    chmtree_close(file);

    // The command, where the file system has room for a file of 4 GiB.
    struct statvfs room {};
    if (statvfs(work.c_str(), &room) != 0 || uint64_t(room.f_bavail) * room.f_frsize < 2 * k_2_32) {
        GTEST_SKIP() << "no room for the 4 GiB the command writes";
    }
    ChmtRun run = run_args({"chmtree", "c.chm", "out"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const int fd = ::open(at("out/huge.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st {};
    EXPECT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), k_2_32 + 7);
    for (const uint64_t from : {uint64_t(0), uint64_t(1) << 20, k_2_32 / 2 + 3, k_2_32 - 12}) {
        std::vector<uint8_t> got_bytes(19, 0xEE), want(19);
        for (size_t i = 0; i < want.size(); ++i) want[i] = huge_byte(from + i);
        EXPECT_EQ(pread(fd, got_bytes.data(), got_bytes.size(), off_t(from)), ssize_t(got_bytes.size())) << from;
        EXPECT_EQ(got_bytes, want) << from;
    }
    ::close(fd);
    ::unlink(at("out/huge.bin").c_str());  // the rest of the tree is small
    expect_out({"pad=" + std::string(200, '-'), "low.txt=" + low, "high.txt=" + high});
}

}  // namespace
