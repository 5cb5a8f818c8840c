// A container opened from a path, a descriptor, memory or a source of the caller's gives the same
// directory and the same objects; a descriptor the caller keeps stays open after the container is
// closed, and one handed over does not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_retrieve.h"
#include "support/chm_writer.h"
#include "support/test_env.h"

namespace {

ChmwBytes sample() {
    ChmwBuilder b = chmw_builder();
    chmw_add_file(b, "/stored.htm", "stored bytes");
    const uint32_t lzx = chmw_add_section(b, "MSCompressed", true);
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "<p>line " + std::to_string(i) + "</p>\n";
    chmw_add_file(b, "/packed.htm", text, lzx);
    chmw_add_file(b, "/last.htm", "the end", lzx);
    chmw_compress(b, lzx, 15);
    return chmw_build(b);
}

// Every entry's outcome and bytes, in table order.
std::vector<std::string> objects(ChmFile* chm) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < chm->entries->count; ++i) {
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> buffer;
        const ChmLoss loss = chm_retrieve_object(chm, chm->entries->entries[i].name, &length, &buffer);
        out.push_back(std::string(chm->entries->entries[i].name) + " " + chm_loss_text(loss) + " " +
                      std::string(reinterpret_cast<const char*>(buffer.get()), length));
    }
    return out;
}

struct Counted {
    const ChmwBytes* bytes;
    int closed = 0;
};
size_t counted_read(void* context, uint64_t offset, uint8_t* buffer, size_t length) {
    const ChmwBytes& bytes = *static_cast<Counted*>(context)->bytes;
    if (offset >= bytes.size()) return 0;
    const size_t got = std::min<uint64_t>(length, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, got);
    return got;
}
void counted_close(void* context) { ++static_cast<Counted*>(context)->closed; }

TEST(Sources, EveryOpenerGivesTheSameObjects) {
    ChmtTempDir dir;
    const ChmwBytes bytes = sample();
    const std::string path = dir / "c.chm";
    ASSERT_TRUE(chmw_write_file(path, bytes));

    ChmFile* from_path = chm_openfile(path.c_str());
    ASSERT_NE(from_path, nullptr);
    const std::vector<std::string> want = objects(from_path);
    chm_closefile(from_path);
    ASSERT_EQ(want.size(), 3u + 4u);  // the three files and the container's own objects

    const int kept = open(path.c_str(), O_RDONLY);
    ASSERT_GE(kept, 0);
    ChmFile* from_kept = chm_open_descriptor(kept, false);
    ASSERT_NE(from_kept, nullptr);
    EXPECT_EQ(objects(from_kept), want);
    chm_closefile(from_kept);
    EXPECT_EQ(fcntl(kept, F_GETFD), 0) << "a descriptor the caller keeps stays open";
    ChmFile* from_given = chm_open_descriptor(kept, true);
    ASSERT_NE(from_given, nullptr);
    EXPECT_EQ(objects(from_given), want);
    chm_closefile(from_given);
    EXPECT_EQ(fcntl(kept, F_GETFD), -1) << "a descriptor handed over is closed with the container";

    ChmFile* from_memory = chm_open_memory(bytes.data(), bytes.size());
    ASSERT_NE(from_memory, nullptr);
    EXPECT_EQ(objects(from_memory), want);
    chm_closefile(from_memory);

    Counted counted{&bytes};
    ChmSource source;
    source.read = counted_read;
    source.close = counted_close;
    source.context = &counted;
    source.size = bytes.size();
    ChmFile* from_source = chm_open_source(source);
    ASSERT_NE(from_source, nullptr);
    EXPECT_EQ(objects(from_source), want);
    chm_closefile(from_source);
    EXPECT_EQ(counted.closed, 1);

    // A directory is not a container; a missing file says so.
    EXPECT_EQ(chm_openfile(dir.path.c_str()), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(chm_openfile((dir / "missing.chm").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
