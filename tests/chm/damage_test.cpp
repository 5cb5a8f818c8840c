// Damaged containers of every shape the writer can cut: each truncation and each byte forced to
// 0x00, 0x7F or 0xFF at every position. Whatever the damage, opening returns, every listed
// object is delivered whole or not at all, and no buffer is read outside (the sanitizer build
// turns any stray read into a failure).
#include <cstring>

#include "reader_fixture.h"

namespace {

ChmwBytes small_container() {
    ChmwBuilder b = chmw_builder();
    b.chunk_size = 256;
    chmw_add_dir(b, "/");
    chmw_add_file(b, "/index.htm", "<html>index</html>");
    chmw_add_dir(b, "/sub/");
    chmw_add_file(b, "/sub/" + std::string(150, 'n') + ".htm", "long name");
    uint32_t two = chmw_add_section(b, "Two");
    chmw_add_file(b, "/two.txt", "second section", two);
    uint32_t c = chmw_add_section(b, "MSCompressed", true);
    chmw_add_file(b, "/packed.htm", std::string(3000, 'p') + "packed", c);
    chmw_add_file(b, "/packed2.htm", "more", c);
    chmw_compress(b, c);
    return chmw_build(b);
}

class DamageTest : public ReaderTest {
protected:
    // Retrieves every entry of the open container and checks each result's form.
    void read_everything(const std::string& what) {
        ASSERT_NE(chm, nullptr) << what;
        ASSERT_NE(chm->entries, nullptr) << what;
        for (int32_t i = 0; i < chm->entries->count; i++) {
            const ChmDirEntry& e = chm->entries->entries[i];
            ASSERT_LE(std::strlen(e.name), e.name_length) << what;
            Got got = retrieve(e.name);
            if (got.result == 0) {
                EXPECT_EQ(got.length, chm_find_entry(e.name, chm->entries.get())->length) << what << " " << e.name;
            } else {
                EXPECT_EQ(got.result, -1) << what;
                EXPECT_EQ(got.length, 0u) << what;
                EXPECT_FALSE(got.has_buffer) << what;
            }
        }
        if (!chm->sections) return;
        for (int32_t i = 0; i < chm->sections->count; i++)
            ASSERT_LT(strnlen(chm->sections->records[i].name, CHM_NAME_SIZE), size_t(CHM_NAME_SIZE)) << what;
    }
};

TEST_F(DamageTest, EveryTruncation) {
    const ChmwBytes whole = small_container();
    ChmtStderrCapture capture;  // damaged compressed sections print their messages
    chmt_capture_stderr_begin(&capture, dir.path);
    for (size_t size = 0; size <= whole.size(); size++) {
        open(ChmwBytes(whole.begin(), whole.begin() + long(size)));
        read_everything("cut to " + std::to_string(size));
        if (HasFatalFailure()) break;
    }
    chmt_capture_stderr_end(&capture);
}

TEST_F(DamageTest, EveryByteOverwritten) {
    const ChmwBytes whole = small_container();
    ChmtStderrCapture capture;
    chmt_capture_stderr_begin(&capture, dir.path);
    for (size_t at = 0; at < whole.size(); at++) {
        for (uint8_t value : {0x00, 0x7F, 0xFF}) {
            if (whole[at] == value) continue;
            ChmwBytes bytes = whole;
            bytes[at] = value;
            open(bytes);
            read_everything("byte " + std::to_string(at) + " = " + std::to_string(value));
            if (HasFatalFailure()) break;
        }
        if (HasFatalFailure()) break;
    }
    chmt_capture_stderr_end(&capture);
}

}  // namespace
