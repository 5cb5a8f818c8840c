// Reading the directory: the chunk chain, entry names and their lengths, damaged directories,
// and the lookup by name.
#include <cstring>

#include "reader_fixture.h"

namespace {

using Names = std::vector<std::string>;

// An entry that needs no data: section 0, offset 0, length 0.
ChmwBytes entry(const std::string& name) { return chmw_entry(name, 0, 0, 0); }

// A chunk holding one entry per name, and in its free space (which must never be read) an entry
// that would show up if it were.
ChmwChunk chunk_of(const Names& names, int32_t next) {
    ChmwChunk chunk;
    for (const std::string& name : names) chmw_append(chunk.entries, entry(name));
    // Chunks are linked by number, and -1 ends the chain.
    chunk.next = next;
    chunk.tail = entry("/ghost-in-free-space");
    return chunk;
}

// ---------------------------------------------------------------------------------------------
// The chunk chain
// ---------------------------------------------------------------------------------------------

struct ChainCase {
    const char* what;
    // The most chunks the walk may take, repeats included. It need not match the three chunks the
    // file holds.
    uint32_t chunk_count;        // the directory header's count
    std::vector<int32_t> next;   // next-chunk number of chunk 0, 1, 2
    Names expected;
};

// The walk starts at chunk 0 and ends at a -1 link or after chunk_count chunks, whichever comes
// first. Links {1, 0, -1} with a count of 3 read chunks 0, 1 and 0 again, so the count is what
// ends a loop. Each row needs three links, since the test indexes next by chunk number.
const ChainCase k_chains[] = {
    {"links, not file order", 3, {2, -1, 1}, {"/c0", "/c2", "/c1"}},
    {"file order when linked so", 3, {1, 2, -1}, {"/c0", "/c1", "/c2"}},
    {"the count is reached before the chain ends", 2, {1, 2, -1}, {"/c0", "/c1"}},
    {"a loop re-reads chunks until the count", 3, {1, 0, -1}, {"/c0", "/c1", "/c0"}},
    {"a chunk naming itself", 3, {0, -1, -1}, {"/c0", "/c0", "/c0"}},
    {"-1 in chunk 0 stops whatever the count", 3, {-1, 2, -1}, {"/c0"}},
    {"chunks off the chain are never read", 3, {2, -1, -1}, {"/c0", "/c2"}},
    {"a count of 1 reads chunk 0 alone", 1, {1, 2, -1}, {"/c0"}},
};

TEST_F(ReaderTest, ChunksAreReadAlongTheChain) {
    for (const ChainCase& c : k_chains) {
        std::vector<ChmwChunk> chunks;
        // Each chunk holds one name made from its own number, so the list of names shows which
        // chunks were read and in what order.
        for (int k = 0; k < 3; k++) chunks.push_back(chunk_of({"/c" + std::to_string(k)}, c.next[k]));
        ChmwImage image = image_of(chunks);
        // Set after the image is made, so that the header's count can disagree with the chunks
        // actually present.
        image.chunk_count = c.chunk_count;
        ASSERT_NE(open(image), nullptr) << c.what;
        EXPECT_EQ(names(), c.expected) << c.what;
    }
}

TEST_F(ReaderTest, EntriesOfAChunkKeepTheirOrderAndFillItToTheFreeSpace) {
    // The entries end exactly where the free space begins; the free space holds a whole entry.
    ChmwChunk chunk = chunk_of({"/b", "/a", "/c"}, -1);
    // The chunk is just large enough for its header, the entries and the ghost entry, with no
    // padding between. A reader that overran by even one entry would find well-formed bytes there
    // and list a fourth name.
    const uint32_t size = CHMW_CHUNK_HEADER_SIZE + uint32_t(chunk.entries.size() + chunk.tail.size());
    ASSERT_NE(open(image_of({chunk}, size)), nullptr);
    // The names are out of alphabetical order on purpose: the table keeps the chunk's order and
    // does not sort.
    EXPECT_EQ(names(), (Names{"/b", "/a", "/c"}));
}

TEST_F(ReaderTest, EntryFieldsAreEncodedIntegers) {
    ChmwChunk chunk;
    // Integers hold seven bits a byte, highest first, and a set top bit says another byte follows.
    // So 0x82 0x7F is 2 * 128 + 127 = 383, and 0x81 0x00 is 128. In the five-byte length, 0x8F
    // gives the top four bits and the other bytes 28 more, which fills 32 bits exactly.
    chunk.entries = {
        0x04, '/', 'a', '.', 'h',       // name length 4, name
        0x01,                           // section 1
        0x82, 0x7F,                     // offset 383
        0x8F, 0xFF, 0xFF, 0xFF, 0x7F,   // length 2^32 - 1
        0x02, '/', 'b',                 // name length 2, name
        0x00,                           // section 0
        0x81, 0x00,                     // offset 128
        0x05,                           // length 5
    };
    ASSERT_NE(open(image_of({chunk})), nullptr);
    ASSERT_EQ(chm->entries->count, 2);
    const ChmDirEntry& a = chm->entries->entries[0];
    EXPECT_STREQ(a.name, "/a.h");
    EXPECT_EQ(a.section, 1u);
    EXPECT_EQ(a.offset, 383u);
    EXPECT_EQ(a.length, 0xFFFFFFFFu);
    const ChmDirEntry& b = chm->entries->entries[1];
    EXPECT_STREQ(b.name, "/b");
    EXPECT_EQ(b.section, 0u);
    EXPECT_EQ(b.offset, 128u);
    EXPECT_EQ(b.length, 5u);
}

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

TEST_F(ReaderTest, NamesUpTo255BytesAreKeptWhole) {
    // The lengths sit on both sides of two limits: 127 is the last that fits a one-byte length,
    // and 255 the last that a lookup accepts. Length 0 is an entry with an empty name, which is
    // listed and found like the others.
    for (size_t length : {0, 1, 127, 128, 200, 201, 254, 255}) {
        std::string name = length ? "/" + std::string(length - 1, 'n') : "";
        ChmwChunk chunk = chunk_of({"/before", name, "/after"}, -1);
        ASSERT_NE(open(image_of({chunk}, 4096)), nullptr) << length;
        EXPECT_EQ(names(), (Names{"/before", name, "/after"})) << length;
        const ChmDirEntry& e = chm->entries->entries[1];
        EXPECT_EQ(std::strlen(e.name), length);
        EXPECT_EQ(e.name_length, length);
        // Compares addresses, so the lookup must return the table's own record and not merely one
        // with an equal name.
        EXPECT_EQ(chm_find_entry(name.c_str(), chm->entries.get()), &e) << length;
    }
}

TEST_F(ReaderTest, NameLengthOf128OrMoreTakesTwoBytes) {
    const std::string name = "/" + std::string(200, 'x');  // 201 bytes
    ChmwChunk chunk;
    chunk.entries.reserve(512);
    // 0x81 0x49 is 1 * 128 + 73 = 201.
    chmw_append(chunk.entries, {0x81, 0x49});               // name length 201
    chmw_append(chunk.entries, chmw_bytes(name));           // name
    // Values other than zero show that reading resumes right after the name: a wrong name length
    // would take these fields from the wrong bytes.
    chmw_append(chunk.entries, {0x00, 0x07, 0x09});         // section 0, offset 7, length 9
    chmw_append(chunk.entries, entry("/next"));
    ASSERT_NE(open(image_of({chunk})), nullptr);
    ASSERT_EQ(names(), (Names{name, "/next"}));
    EXPECT_EQ(chm->entries->entries[0].offset, 7u);
    EXPECT_EQ(chm->entries->entries[0].length, 9u);
}

// A name longer than 255 bytes is kept in the table, so that the walk can say it passed it over,
// but no lookup finds it; the entries after it are read as usual.
TEST_F(ReaderTest, NamesLongerThan255BytesAreListedButNeverFound) {
    for (size_t length : {256, 300, 1000}) {
        std::string name = "/" + std::string(length - 1, 'y');
        ChmwChunk chunk = chunk_of({"/before", name, "/after"}, -1);
        // The default chunk of 512 bytes could not hold the 1000-byte name, so a larger one is
        // asked for.
        ASSERT_NE(open(image_of({chunk}, 4096)), nullptr) << length;
        EXPECT_EQ(names(), (Names{"/before", name, "/after"})) << length;
        EXPECT_EQ(chm->entries->entries[1].name_length, length);
        // The full name is looked up, exactly as the table lists it, so it is the length that
        // makes the lookup refuse it.
        EXPECT_EQ(chm_find_entry(name.c_str(), chm->entries.get()), nullptr) << length;
        expect_nothing(name);
        EXPECT_NE(chm_find_entry("/after", chm->entries.get()), nullptr) << length;
    }
}

TEST_F(ReaderTest, SingleByteLengthAbove127IsNoLongerALength) {
    // An old-style single-byte length 201 now starts a two-byte length: 0xC9 0x2F ('/') is 9391,
    // which runs past the chunk, so the entry is not read.
    const std::string name = "/" + std::string(200, 'z');
    ChmwChunk chunk = chunk_of({"/first"}, -1);
    // Once the length is misread, nothing tells where a next entry would begin, so reading of this
    // chunk ends here and only the entry before it is kept.
    chmw_append(chunk.entries, chmw_entry_raw_length(201, name, 0, 0, 0));
    ASSERT_NE(open(image_of({chunk}, 1024)), nullptr);
    EXPECT_EQ(names(), (Names{"/first"}));
}

// ---------------------------------------------------------------------------------------------
// Damaged directories: the entries that could be read whole
// ---------------------------------------------------------------------------------------------

TEST_F(ReaderTest, ChunkCountZeroGivesAnEmptyDirectory) {
    ChmwImage image = image_of({chunk_of({"/a", "/b"}, -1)});
    // The chunk still holds two entries, but a count of zero means that not even chunk 0 is read.
    image.chunk_count = 0;
    ASSERT_NE(open(image), nullptr);
    EXPECT_EQ(chm->entries->count, 0);
}

TEST_F(ReaderTest, ChunkCountFarBeyondTheFileReadsTheChain) {
    ChmwImage image = image_of({chunk_of({"/a", "/b"}, -1)});
    // The count is only an upper bound, and the -1 link ends the walk after one chunk. Taken as a
    // signed number this count would be -1, and the walk would read nothing.
    image.chunk_count = 0xFFFFFFFF;
    ASSERT_NE(open(image), nullptr);
    EXPECT_EQ(names(), (Names{"/a", "/b"}));
}

TEST_F(ReaderTest, FreeSpaceLargerThanTheChunkKeepsTheOtherChunks) {
    // 493 is the first value past the room of 512 - 20 = 492 bytes. The largest value catches
    // unchecked subtraction: in 32 bits, 512 - 0xFFFFFFFF wraps round to 513, which looks like a
    // plausible end for the entries.
    for (uint32_t free_space : {493u, 512u, 0xFFFFFFFFu}) {  // the chunk size is 512: room is 492
        ChmwImage image = image_of({chunk_of({"/a", "/b"}, 1), chunk_of({"/c"}, -1)});
        image.chunks[1].free_space = free_space;
        ASSERT_NE(open(image), nullptr) << free_space;
        Names got = names();
        ASSERT_GE(got.size(), 2u) << free_space;
        EXPECT_EQ(got[0], "/a");
        EXPECT_EQ(got[1], "/b");
        // Whether "/c" survives is left open, since its chunk contradicts itself. What must not
        // appear is a name made of stray bytes, or the ghost entry from the free space.
        for (const std::string& name : got)
            EXPECT_TRUE(name == "/a" || name == "/b" || name == "/c") << free_space << ": " << name;
    }
}

struct CutCase {
    const char* what;
    ChmwBytes last;  // bytes that end the chunk's entry area
};

// The rows cut an entry at each of its fields in turn. 0x32 claims a name of 50 bytes where 3 are
// left, and a final byte of 0x80 or more promises another that is not there. Free space follows
// the entry area within the chunk, so the reader must stop at the area's end, not at the end of
// the chunk or file.
const CutCase k_cut_entries[] = {
    {"name length claims more than is left", {0x32, '/', 'x', 'y'}},
    {"name length runs into the end", {0x81}},
    {"section runs into the end", {0x02, '/', 'x', 0x81}},
    {"offset runs into the end", {0x02, '/', 'x', 0x00, 0x80, 0x80}},
    {"length runs into the end", {0x02, '/', 'x', 0x00, 0x00, 0x81}},
    {"length missing", {0x02, '/', 'x', 0x00, 0x00}},
};

TEST_F(ReaderTest, EntryCutByTheEndOfTheAreaIsLeftOut) {
    for (const CutCase& c : k_cut_entries) {
        ChmwChunk chunk = chunk_of({"/a", "/b"}, -1);
        // The cut entry comes after two whole ones, which must be kept although the chunk ends
        // badly.
        chmw_append(chunk.entries, c.last);
        ASSERT_NE(open(image_of({chunk})), nullptr) << c.what;
        EXPECT_EQ(names(), (Names{"/a", "/b"})) << c.what;
    }
}

TEST_F(ReaderTest, EntryCutInTheLastChunkKeepsTheEarlierChunks) {
    ChmwChunk second = chunk_of({"/c"}, -1);
    chmw_append(second.entries, {0x10, '/', 'x'});  // name length 16, 2 bytes left
    ASSERT_NE(open(image_of({chunk_of({"/a", "/b"}, 1), second})), nullptr);
    EXPECT_EQ(names(), (Names{"/a", "/b", "/c"}));
}

struct TruncateCase {
    const char* what;
    // Counted from the first byte of chunk 1, its 20-byte header included.
    size_t keep_into_chunk1;  // bytes of chunk 1 left in the file
    Names expected;
};

TEST_F(ReaderTest, TruncatedFileKeepsWhatWasReadWhole) {
    ChmwImage image = image_of({chunk_of({"/a", "/b"}, 1), chunk_of({"/c", "/dd", "/e"}, -1)});
    // Where chunk 1 begins in the file: past the directory header and the whole of chunk 0.
    const size_t chunk1 = image.directory_offset + CHMW_DIR_HEADER_SIZE + image.chunk_size;
    // Taken from the writer, so that the cuts fall on entry boundaries. Keeping 20 + entry_c + 2
    // bytes leaves "/dd" with its name length and one byte of its name.
    const size_t entry_c = entry("/c").size(), entry_dd = entry("/dd").size();
    const TruncateCase cases[] = {
        {"chunk 1 missing", 0, {"/a", "/b"}},
        {"chunk header cut", 10, {"/a", "/b"}},
        {"chunk header whole, no entries", 20, {"/a", "/b"}},
        {"second entry cut", 20 + entry_c + 2, {"/a", "/b", "/c"}},
        {"second entry whole", 20 + entry_c + entry_dd, {"/a", "/b", "/c", "/dd"}},
    };
    for (const TruncateCase& c : cases) {
        image.truncate = chunk1 + c.keep_into_chunk1;
        ASSERT_NE(open(image), nullptr) << c.what;
        EXPECT_EQ(names(), c.expected) << c.what;
    }
}

TEST_F(ReaderTest, FileTooShortForTheHeadersOpensEmpty) {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/a.htm", "page");
    ChmwBytes whole = chmw_build(b);
    for (size_t size : {0, 1, 56, 90, 100, 0x78 + 50}) {
        ChmwBytes cut(whole.begin(), whole.begin() + long(size));
        // Headers that cannot be read do not make opening fail: the caller gets a handle whose
        // entry table exists and is empty.
        ASSERT_NE(open(cut), nullptr) << size;
        EXPECT_EQ(chm->entries->count, 0) << size;
        EXPECT_EQ(section_count(), 0) << size;
    }
}

TEST_F(ReaderTest, DirectoryHeaderBeyondTheFileOpensEmpty) {
    ChmwImage image = image_of({chunk_of({"/a"}, -1)});
    ChmwBytes bytes = chmw_render(image);
    // Patched into the finished bytes, since the header must state a place where the file has
    // nothing. The value is 16 below 2^31, so adding a larger size to it would overflow a signed
    // 32-bit sum.
    chmw_put_u32(bytes, 72, 0x7FFFFFF0);  // header section 1: directory header offset
    ASSERT_NE(open(bytes), nullptr);
    EXPECT_EQ(chm->entries->count, 0);
}

TEST_F(ReaderTest, ChunkSizeBelowTheChunkHeaderGivesNoEntries) {
    // At 0, 1 and 19 the header itself does not fit, and an unsigned size - 20 would wrap to a
    // huge room. At 20 it fits exactly and leaves no room for entries.
    for (uint32_t size : {0u, 1u, 19u, 20u}) {
        ChmwImage image = image_of({chunk_of({}, -1)}, size);
        ASSERT_NE(open(image), nullptr) << size;
        EXPECT_EQ(chm->entries->count, 0) << size;
    }
}

// A file that cannot be opened gives a null handle, unlike one that is there but empty or cut
// short, which opens with no entries.
TEST(ReaderOpen, MissingFileGivesNothing) {
    ChmtTempDir dir;
    EXPECT_EQ(chm_openfile((dir / "no-such.chm").c_str()), nullptr);
    EXPECT_EQ(chm_openfile((dir / "no-such-dir/a.chm").c_str()), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Lookup by name
// ---------------------------------------------------------------------------------------------

TEST_F(ReaderTest, FindEntryReturnsTheFirstExactMatch) {
    // The names are neither sorted nor unique, so a lookup may not rely on order. The offsets 1 to
    // 6 number the entries.
    ChmwChunk chunk;
    chmw_append(chunk.entries, chmw_entry("/same", 0, 1, 0));
    chmw_append(chunk.entries, chmw_entry("/Index.htm", 0, 2, 0));
    chmw_append(chunk.entries, chmw_entry("/same", 0, 3, 0));
    chmw_append(chunk.entries, chmw_entry("/ab", 0, 4, 0));
    chmw_append(chunk.entries, chmw_entry("", 0, 5, 0));
    chmw_append(chunk.entries, chmw_entry("/same", 0, 6, 0));
    ASSERT_NE(open(image_of({chunk})), nullptr);
    const ChmDirTable* table = chm->entries.get();
    ASSERT_EQ(table->count, 6);

    EXPECT_EQ(chm_find_entry("/same", table), &table->entries[0]);
    EXPECT_EQ(chm_find_entry("/Index.htm", table), &table->entries[1]);
    EXPECT_EQ(chm_find_entry("/ab", table), &table->entries[3]);
    // An empty name is matched like any other, and is not taken to mean that no name was given.
    EXPECT_EQ(chm_find_entry("", table), &table->entries[4]);

    // Near misses: other letter case, a name that is a prefix of "/ab" or extends it, a missing
    // leading slash and an added trailing one. The match is byte for byte over the whole name.
    const char* misses[] = {"/index.htm", "/INDEX.HTM", "/a", "/abc", "same", "/same/", "/Same"};
    for (const char* name : misses) EXPECT_EQ(chm_find_entry(name, table), nullptr) << name;
}

TEST_F(ReaderTest, FindEntryInAnEmptyDirectory) {
    ChmwImage image = image_of({chunk_of({}, -1)});
    ASSERT_NE(open(image), nullptr);
    EXPECT_EQ(chm->entries->count, 0);
    EXPECT_EQ(chm_find_entry("/a", chm->entries.get()), nullptr);
    // With no entry of that name in the table, the empty name is not found either.
    EXPECT_EQ(chm_find_entry("", chm->entries.get()), nullptr);
}

}  // namespace
