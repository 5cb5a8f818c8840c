// A container larger than 4 GiB, written as a sparse file: its directory, section 0 and the
// compressed section lie past 3 GiB, and one object lies past 4 GiB. A 32-bit host reaches them
// only through 64-bit file offsets; a position cut to 32 bits, or a file size told through a
// `long`, reads the zeros of the gap, or nothing at all.
#include <cerrno>
#include <cstring>

#include "driver_fixture.h"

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

}  // namespace
