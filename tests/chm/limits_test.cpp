// Claims a hostile container can make, and what they may cost: every size the reader derives
// from the file is computed without overflow and never grows beyond what the file holds; chunk
// chains and huge counts end; large directories and many sections stay linear.
#include <string>
#include <vector>

#include "reader_fixture.h"

namespace {

using Names = std::vector<std::string>;

// The reader's claims are measured by the memory they make the process take (chmt_peak_rss_kb),
// not by time. Tests run in processes of their own (one per test under ctest), so the peak is
// this test's.
constexpr long k_small_growth_kb = 256 * 1024;  // far below the gigabytes the claims below ask for

ChmwChunk chunk_of(const Names& names, int32_t next) {
    ChmwChunk chunk;
    for (const std::string& name : names) chmw_append(chunk.entries, chmw_entry(name, 0, 0, 0));
    chunk.next = next;
    return chunk;
}

// The directory header's and chunk 0's fields, patched into rendered bytes: a chunk size the
// writer could not lay out in a small file.
void patch_directory(ChmwBytes& bytes, const ChmwImage& image, uint32_t chunk_size, uint32_t chunk_count,
                     uint32_t free_space) {
    chmw_put_u32(bytes, image.directory_offset + 16, chunk_size);
    chmw_put_u32(bytes, image.directory_offset + 44, chunk_count);
    chmw_put_u32(bytes, image.directory_offset + CHMW_DIR_HEADER_SIZE + 4, free_space);
}

// ---------------------------------------------------------------------------------------------
// The directory work buffer: chunk size x chunk count
// ---------------------------------------------------------------------------------------------

struct ChunkSizeCase {
    const char* what;
    uint32_t chunk_size;
    uint32_t chunk_count;
    bool exact_area;  // the free-space length leaves exactly the entries; else it is 0
    bool exact_names; // only /a and /b; else they come first and the rest of the file follows
};

const ChunkSizeCase k_chunk_sizes[] = {
    {"chunk size 2^32 - 1, free space leaves the entries", 0xFFFFFFFF, 1, true, true},
    {"chunk size 2^32 - 1, no free space: the area runs to the end of the file", 0xFFFFFFFF, 1, false, false},
    {"chunk size 2^31 - 1, no free space", 0x7FFFFFFF, 0xFFFFFFFF, false, false},
    {"chunk size x count is 2^32 (0 in 32 bits)", 0x80000000, 2, true, true},
    {"chunk size x count wraps to 2^31 + 1", 0x80000001, 0xFFFFFFFF, true, true},
    {"chunk size x count wraps to 20", 0x40000005, 4, true, true},
};

TEST_F(ReaderTest, DirectoryNeverOutgrowsTheFile) {
    for (const ChunkSizeCase& c : k_chunk_sizes) {
        ChmwImage image = image_of({chunk_of({"/a", "/b"}, -1)});
        ChmwBytes bytes = chmw_render(image);
        const uint32_t entries = uint32_t(image.chunks[0].entries.size());
        patch_directory(bytes, image, c.chunk_size, c.chunk_count,
                        c.exact_area ? c.chunk_size - CHMW_CHUNK_HEADER_SIZE - entries : 0);

        const long before = chmt_peak_rss_kb();
        ASSERT_NE(open(bytes), nullptr) << c.what;
        EXPECT_LE(chmt_peak_rss_kb() - before, k_small_growth_kb) << c.what;
        const Names got = names();
        if (c.exact_names) {
            EXPECT_EQ(got, (Names{"/a", "/b"})) << c.what;
        } else {
            ASSERT_GE(got.size(), 2u) << c.what;
            EXPECT_EQ(got[0], "/a") << c.what;
            EXPECT_EQ(got[1], "/b") << c.what;
            // The rest comes from the bytes behind the chunk, so no more than they can hold.
            EXPECT_LE(got.size() * 4, bytes.size()) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Chunk chains against a chunk count of 2^32 - 1
// ---------------------------------------------------------------------------------------------

struct HugeCountCase {
    const char* what;
    std::vector<int32_t> next;  // next-chunk numbers of chunks 0, 1, 2
    Names first;                // the chunks read first, in chain order
    Names loop;                 // then these, over and over, when the chain loops; else nothing
};

const HugeCountCase k_huge_counts[] = {
    {"a chain that ends", {2, -1, 1}, {"/c0", "/c2", "/c1"}, {}},
    {"a loop of two chunks", {1, 0, -1}, {"/c0", "/c1"}, {"/c0", "/c1"}},
    {"a chunk naming itself", {0, -1, -1}, {"/c0"}, {"/c0"}},
    {"a loop back from the last chunk", {1, 2, 1}, {"/c0"}, {"/c1", "/c2"}},
    {"a next chunk far beyond the file", {0x7FFFFFFF, -1, -1}, {"/c0"}, {}},
    {"a next chunk of -2 (2^32 - 2)", {-2, -1, -1}, {"/c0"}, {}},
    // 0x00800001 x 512 is 2^32 + 512: in 32 bits, the offset of chunk 1.
    {"a next chunk whose offset wraps 32 bits to chunk 1", {0x00800001, -1, -1}, {"/c0"}, {}},
};

TEST_F(ReaderTest, ChunkChainsEndWhateverTheChunkCount) {
    for (const HugeCountCase& c : k_huge_counts) {
        std::vector<ChmwChunk> chunks;
        for (int k = 0; k < 3; k++) chunks.push_back(chunk_of({"/c" + std::to_string(k)}, c.next[size_t(k)]));
        ChmwImage image = image_of(chunks);
        image.chunk_count = 0xFFFFFFFF;
        const ChmwBytes bytes = chmw_render(image);
        ASSERT_NE(open(bytes), nullptr) << c.what;
        const Names got = names();
        if (c.loop.empty()) {
            EXPECT_EQ(got, c.first) << c.what;
            continue;
        }
        // A loop re-reads its chunks, but the listing never holds more than the file does.
        ASSERT_GE(got.size(), c.first.size() + c.loop.size()) << c.what;
        EXPECT_LE(got.size() * chmw_entry("/c0", 0, 0, 0).size(), bytes.size()) << c.what;
        for (size_t i = 0; i < got.size(); i++) {
            const std::string& want =
                i < c.first.size() ? c.first[i] : c.loop[(i - c.first.size()) % c.loop.size()];
            ASSERT_EQ(got[i], want) << c.what << " at " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Large directories and many sections
// ---------------------------------------------------------------------------------------------

std::string numbered(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%06d", prefix, i);
    return text;
}

TEST_F(ReaderTest, TwoHundredThousandEntriesAreListedAndDeliveredInOrder) {
    constexpr int k_entries = 200000;
    ChmwBuilder b = chmw_builder();
    b.items.reserve(k_entries);
    b.sections[0].data.reserve(size_t(k_entries) * 6);
    for (int i = 0; i < k_entries; i++) chmw_add_file(b, numbered("/f", i), numbered("", i));
    ASSERT_NE(open(b), nullptr);

    const ChmDirTable& table = *chm->entries;
    ASSERT_EQ(table.count, k_entries + 1);  // the NameList first
    EXPECT_STREQ(table.entries[0].name, "::DataSpace/NameList");
    for (int i = 0; i < k_entries; i++) {
        const std::string name = numbered("/f", i);
        ASSERT_STREQ(table.entries[i + 1].name, name.c_str());
        ASSERT_EQ(chm_find_entry(name.c_str(), &table), &table.entries[i + 1]) << name;
        Got got = retrieve(name);
        ASSERT_EQ(got.bytes, numbered("", i)) << name;
    }
}

TEST_F(ReaderTest, TwoHundredThousandEntriesOfOneName) {
    constexpr int k_entries = 200000;
    ChmwBuilder b = chmw_builder();
    const uint32_t two = chmw_add_section(b, "Two");
    b.sections[two].list_content = false;
    b.items.reserve(k_entries);
    chmw_add_file(b, "/same", "first");
    for (int i = 1; i < k_entries; i++) chmw_add_entry(b, "/same", 0, uint32_t(i), 5);
    // The section offset comes from the last of many entries of the Content name.
    for (uint32_t i = 0; i < k_entries; i++) chmw_add_entry(b, chmw_content_name("Two"), 0, i, 0);
    ASSERT_NE(open(b), nullptr);
    EXPECT_EQ(chm->entries->count, 2 * k_entries + 1);
    expect_object("/same", "first");
    EXPECT_EQ(chm->sections->records[two].section_offset, uint32_t(k_entries - 1));
}

TEST_F(ReaderTest, SixtyFiveThousandSectionsFindTheirContentObjects) {
    constexpr int k_sections = 65535;  // the most a 16-bit count can declare
    std::vector<std::u16string> names;
    ChmwBuilder b = chmw_builder();
    names.push_back(chmw_widen(b.sections[0].name));
    b.items.reserve(k_sections);
    for (int i = 1; i < k_sections; i++) {
        const std::string name = numbered("S", i);
        names.push_back(chmw_widen(name));
        chmw_add_entry(b, chmw_content_name(name), 0, uint32_t(i) * 3, 0);
    }
    b.namelist_bytes = chmw_namelist(names);
    ASSERT_NE(open(b), nullptr);
    ASSERT_EQ(section_count(), k_sections);
    for (int i = 1; i < k_sections; i++) {
        ASSERT_STREQ(chm->sections->records[i].name, numbered("S", i).c_str());
        ASSERT_EQ(chm->sections->records[i].section_offset, uint32_t(i) * 3) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Positions and lengths of objects
// ---------------------------------------------------------------------------------------------

TEST_F(ReaderTest, PositionsAreNeverWrappedInto32Bits) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/a.txt", "real bytes");
    const uint32_t two = chmw_add_section(b, "Two");
    b.sections[two].list_content = false;
    chmw_add_entry(b, chmw_content_name("Two"), 0, 0xFFFFFF00u, 0);  // section 2 "begins" 4 GB - 256 in
    ChmwImage image = chmw_layout(b);
    const uint32_t content = chmw_content_offset(image);
    const uint32_t real = 0;  // where /a.txt lies in section 0
    // Each sum below is the position of /a.txt modulo 2^32.
    chmw_append(image.chunks.back().entries, chmw_entry("/wrap-offset", 0, uint64_t(0x100000000) - content + real, 10));
    chmw_append(image.chunks.back().entries, chmw_entry("/wrap-section", two, 0x100 + real, 10));
    chmw_append(image.chunks.back().entries, chmw_entry("/wrap-length", 0, real + 4, 0xFFFFFFFC));
    ASSERT_NE(open(image), nullptr);
    ASSERT_EQ(section_count(), 2);
    ASSERT_EQ(chm->sections->records[two].section_offset, 0xFFFFFF00u);
    expect_object("/a.txt", "real bytes");
    expect_nothing("/wrap-offset");
    expect_nothing("/wrap-section");
    expect_nothing("/wrap-length");
}

// Directory numbers are read whole, to 64 bits, and measured against the file and the section as
// every position is: an entry of section 0 at offset 2^32 + 200, one of length 2^32 + 7, one at
// offset 2^32 of the compressed section, once taken as 200, 7 and 0, lie beyond the end of the
// file or of its section; a section number of 2^32 + 1 names no section. A number of more than
// 64 bits reads as 2^64 - 1 (a section number as 2^32 - 1): its object is lost for the same
// reasons, and the entries after it are read as they come.
TEST_F(ReaderTest, DirectoryNumbersAreReadWhole) {
    const uint64_t k_2_32 = uint64_t(1) << 32;
    // The encoded integer 2^64, one bit more than 64.
    const ChmwBytes too_long = {0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    const auto entry_with = [&](const std::string& name, const ChmwBytes& section, const ChmwBytes& offset,
                                const ChmwBytes& length) {
        ChmwBytes out = chmw_encint(name.size());
        chmw_append(out, chmw_bytes(name));
        chmw_append(out, section);
        chmw_append(out, offset);
        chmw_append(out, length);
        return out;
    };
    struct Case {
        const char* name;
        ChmwBytes entry;   // as the directory lists it
        uint32_t section;  // as ChmDirEntry keeps them
        uint64_t offset;
        uint64_t length;
        ChmLoss loss;
    };
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/before.txt", std::string(200, '-'));
    chmw_add_file(b, "/a.txt", "real bytes at 200");
    constexpr uint64_t real = 200;  // where /a.txt lies in section 0: each 32-bit wrap below lands there
    const uint32_t packed = chmw_add_section(b, "MSCompressed", true);
    chmw_add_file(b, "/packed.txt", "the first bytes of the compressed section", packed);
    chmw_compress(b, packed);
    const uint32_t far = chmw_add_section(b, "Far");
    b.sections[far].list_content = false;
    chmw_add_entry(b, chmw_content_name("Far"), 0, k_2_32, 0);  // section Far "begins" 2^32 in
    ChmwImage image = chmw_layout(b);
    const Case cases[] = {
        {"/offset-2^32+200", chmw_entry("/offset-2^32+200", 0, k_2_32 + real, 10), 0, k_2_32 + real, 10,
         CHM_LOST_PAST_FILE_END},
        {"/length-2^32+7", chmw_entry("/length-2^32+7", 0, real, k_2_32 + 7), 0, real, k_2_32 + 7,
         CHM_LOST_PAST_FILE_END},
        {"/offset-2^64-1", chmw_entry("/offset-2^64-1", 0, UINT64_MAX, 1), 0, UINT64_MAX, 1, CHM_LOST_PAST_FILE_END},
        {"/section-2^32+1", chmw_entry("/section-2^32+1", k_2_32 + packed, 0, 10), UINT32_MAX, 0, 10,
         CHM_LOST_NO_SECTION},
        {"/packed-at-2^32", chmw_entry("/packed-at-2^32", packed, k_2_32, 10), packed, k_2_32, 10,
         CHM_LOST_PAST_SECTION_END},
        {"/packed-length-2^32+10", chmw_entry("/packed-length-2^32+10", packed, 0, k_2_32 + 10), packed, 0, k_2_32 + 10,
         CHM_LOST_PAST_SECTION_END},
        {"/far", chmw_entry("/far", far, real, 10), far, real, 10, CHM_LOST_PAST_FILE_END},
        {"/offset-too-long", entry_with("/offset-too-long", chmw_encint(0), too_long, chmw_encint(10)), 0, UINT64_MAX,
         10, CHM_LOST_PAST_FILE_END},
        {"/length-too-long", entry_with("/length-too-long", chmw_encint(0), chmw_encint(real), too_long), 0, real,
         UINT64_MAX, CHM_LOST_PAST_FILE_END},
        {"/section-too-long", entry_with("/section-too-long", too_long, chmw_encint(0), chmw_encint(10)), UINT32_MAX, 0,
         10, CHM_LOST_NO_SECTION},
        {"/packed-offset-too-long",
         entry_with("/packed-offset-too-long", chmw_encint(packed), too_long, chmw_encint(1)), packed, UINT64_MAX, 1,
         CHM_LOST_PAST_SECTION_END},
    };
    for (const Case& c : cases) chmw_append(image.chunks.back().entries, c.entry);
    chmw_append(image.chunks.back().entries, chmw_entry("/after", 0, real, 4));
    ASSERT_NE(open(image), nullptr);
    ASSERT_EQ(section_count(), 3);
    EXPECT_EQ(chm->sections->records[far].section_offset, k_2_32);
    for (const Case& c : cases) {
        const ChmDirEntry* entry = chm_find_entry(c.name, chm->entries.get());
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_EQ(entry->section, c.section) << c.name;
        EXPECT_EQ(entry->offset, c.offset) << c.name;
        EXPECT_EQ(entry->length, c.length) << c.name;
        ChmObjectPlace place;
        EXPECT_EQ(chm_locate_object(chm, c.name, &place), c.loss) << c.name;
        expect_nothing(c.name);
    }
    expect_object("/a.txt", "real bytes at 200");
    expect_object("/packed.txt", "the first bytes of the compressed section");
    expect_object("/after", "real");
}

struct CacheCase {
    const char* what;
    uint64_t offset_from_end;  // the entry's offset is the section's length minus this (mod 2^32)
    uint32_t length;
    bool delivered;
};

TEST_F(ReaderTest, CopiesOutOfADecodedSectionStayInsideIt) {
    const std::string data = std::string(3000, 'x') + "0123456789";
    const CacheCase cases[] = {
        {"the last ten bytes", 10, 10, true},
        {"nothing at the very end", 0, 0, true},
        {"one byte past the end", 9, 10, false},
        {"starting at the end", 0, 1, false},
        {"offset 2^32 - 1, 2 bytes: 1 in 32 bits", uint64_t(data.size()) + 1, 2, false},
        {"length 2^32 - 1", uint64_t(data.size()) - 1, 0xFFFFFFFF, false},
        {"both 2^32 - 1", uint64_t(data.size()) + 1, 0xFFFFFFFF, false},
    };
    for (const CacheCase& c : cases) {
        ChmwBuilder b = chmw_builder();
        const uint32_t packed = chmw_add_section(b, "MSCompressed", true);
        chmw_add_file(b, "/all", data, packed);
        chmw_add_entry(b, "/cut", packed, uint32_t(uint64_t(data.size()) - c.offset_from_end), c.length);
        chmw_compress(b, packed);
        ASSERT_NE(open(b), nullptr) << c.what;
        if (c.delivered) {
            expect_object("/cut", data.substr(data.size() - c.offset_from_end, c.length));
        } else {
            expect_nothing("/cut");
        }
        expect_object("/all", data);  // the section itself decoded
    }
}

}  // namespace
