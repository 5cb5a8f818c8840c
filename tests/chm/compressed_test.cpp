// The compressed section inside the reader: opened once, read one reset interval at a time where
// its stream starts over at every window, else decoded once into the section's cache, every later
// object a copy out of it; a section that cannot be decoded at all keeps no cache and is tried
// again for the next object (but not one that failed for want of memory), while a damaged stream
// counts as decoded.
#include "reader_fixture.h"

namespace {

class CompressedTest : public ReaderTest {
protected:
    std::string one = std::string(5000, 'x') + "end of one";
    std::string two = "the second object";
    uint32_t c = 0;

    ChmwBuilder container() {
        ChmwBuilder b = chmw_builder();
        chmw_add_file(b, "/plain.txt", "plain");
        c = chmw_add_section(b, "MSCompressed", true);
        chmw_add_file(b, "/one.htm", one, c);
        chmw_add_file(b, "/two.htm", two, c);
        chmw_compress(b, c);
        return b;
    }

    ChmContentSection& section() { return chm->sections->records[c]; }

    // The same container with a ControlData that says the decoder resets every second window
    // only: no fresh decoder may start at a window, and the section is decoded whole.
    ChmwBuilder decoded_whole() {
        ChmwBuilder b = container();
        b.sections[c].reset_interval = 2 * b.sections[c].window_code;
        return b;
    }

    // A retrieval with what it printed on stderr.
    Got retrieve_quiet(const std::string& name, std::string* err) {
        ChmtStderrCapture capture;
        chmt_capture_stderr_begin(&capture, dir.path);
        Got got = retrieve(name);
        *err = chmt_capture_stderr_end(&capture);
        return got;
    }
};

TEST_F(CompressedTest, FirstObjectOpensTheSectionToBeReadByIntervals) {
    ASSERT_NE(open(container()), nullptr);
    ASSERT_EQ(section().intervals, nullptr);
    expect_object("/two.htm", two);
    ASSERT_NE(section().intervals, nullptr);
    EXPECT_EQ(section().cache, nullptr) << "nothing is decoded whole";
    EXPECT_EQ(section().intervals->output_length, one.size() + two.size());
    expect_object("/one.htm", one);
}

TEST_F(CompressedTest, FirstObjectDecodesTheWholeSectionWhereItCannotBeSplit) {
    ASSERT_NE(open(decoded_whole()), nullptr);
    ASSERT_EQ(section().cache, nullptr);
    expect_object("/two.htm", two);
    EXPECT_EQ(section().intervals, nullptr);
    ASSERT_NE(section().cache, nullptr);
    EXPECT_EQ(section().cache_length, one.size() + two.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(section().cache.get()), section().cache_length), one + two);
}

TEST_F(CompressedTest, LaterObjectsAreCopiedFromTheCache) {
    ChmwBuilder b = decoded_whole();
    b.sections[c].compressed_length = uint32_t(b.sections[c].lzx.size());
    b.sections[c].lzx.resize(b.sections[c].lzx.size() + 8, 0);  // the decode prints a warning
    ASSERT_NE(open(b), nullptr);
    std::string err;
    Got got = retrieve_quiet("/one.htm", &err);
    EXPECT_EQ(got.bytes, one);
    EXPECT_NE(err, "");

    // What the second object shows is what the cache holds, and nothing more is printed.
    section().cache[one.size()] = 'T';
    got = retrieve_quiet("/two.htm", &err);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, "The second object");
    EXPECT_EQ(err, "");
    got = retrieve_quiet("/one.htm", &err);
    EXPECT_EQ(got.bytes, one);
    EXPECT_EQ(err, "");
    expect_object("/plain.txt", "plain");
}

TEST_F(CompressedTest, FailedAttemptKeepsNoCacheAndIsMadeAgain) {
    ChmwBuilder b = container();
    b.sections[c].window_code = 3;
    ASSERT_NE(open(b), nullptr);
    for (const char* name : {"/one.htm", "/two.htm", "/one.htm"}) {
        std::string err;
        Got got = retrieve_quiet(name, &err);
        EXPECT_EQ(got.result, -1) << name;
        EXPECT_EQ(got.length, 0u) << name;
        EXPECT_FALSE(got.has_buffer) << name;
        EXPECT_EQ(err, "Window size invalid: 3\n") << name;
        EXPECT_EQ(section().cache, nullptr) << name;
        EXPECT_EQ(section().cache_length, 0u) << name;
    }
    expect_object("/plain.txt", "plain");
}

// A stream that does not decode is decoded once all the same: the section keeps what decoded
// soundly (here nothing), and every object of it is lost as damaged, without a new attempt.
TEST_F(CompressedTest, CorruptStreamIsDecodedOnceAndLosesItsObjects) {
    ChmwBuilder b = container();
    b.sections[c].lzx.assign(b.sections[c].lzx.size(), 0);
    ASSERT_NE(open(b), nullptr);
    for (const char* name : {"/one.htm", "/two.htm", "/one.htm"}) {
        ChmtStderrCapture capture;
        chmt_capture_stderr_begin(&capture, dir.path);
        uint32_t length = 1;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[1]);
        EXPECT_EQ(chm_retrieve_object(chm, name, &length, &buffer), CHM_LOST_DAMAGED) << name;
        EXPECT_EQ(chmt_capture_stderr_end(&capture), "") << name;
        EXPECT_EQ(length, 0u) << name;
        EXPECT_EQ(buffer, nullptr) << name;
        EXPECT_TRUE(section().decoded) << name;
        EXPECT_TRUE(section().trusted.empty()) << name;
    }
    expect_object("/plain.txt", "plain");
}

// A section that cannot be had for want of memory (here: more than the section limit allows) is
// tried once: each later object of it is lost at once for the same reason, after the same
// message, and the Content is not read again, even where the memory would now be there.
TEST_F(CompressedTest, SectionWithoutRoomIsTriedOnce) {
    for (const bool warned : {false, true}) {
        ChmwBuilder b = decoded_whole();
        std::string warning;
        if (warned) {
            b.sections[c].compressed_length = uint32_t(b.sections[c].lzx.size());
            b.sections[c].lzx.resize(b.sections[c].lzx.size() + 8, 0);
            warning = "Warning: Content Length not same as Compressed Length (without padding) " +
                      std::to_string(b.sections[c].lzx.size()) + " " + std::to_string(*b.sections[c].compressed_length) +
                      " \n";
        }
        ASSERT_NE(open(b), nullptr);
        chm->section_limit = 100;
        for (const char* name : {"/one.htm", "/two.htm", "/one.htm"}) {
            ChmtStderrCapture capture;
            chmt_capture_stderr_begin(&capture, dir.path);
            uint32_t length = 1;
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[1]);
            EXPECT_EQ(chm_retrieve_object(chm, name, &length, &buffer), CHM_LOST_NO_MEMORY) << name;
            EXPECT_EQ(chmt_capture_stderr_end(&capture), warning) << name;
            EXPECT_EQ(length, 0u) << name;
            EXPECT_EQ(buffer, nullptr) << name;
            EXPECT_FALSE(section().decoded) << name;
            EXPECT_EQ(section().cache, nullptr) << name;
            chm->section_limit = UINT32_MAX;  // room now: the section is not tried again all the same
        }
        expect_object("/plain.txt", "plain");
    }
}

TEST_F(CompressedTest, SectionObjectsAreOrdinaryObjectsOfSectionZero) {
    ChmwBuilder b = container();
    ASSERT_NE(open(b), nullptr);
    Got control = retrieve(chmw_control_name("MSCompressed"));
    ASSERT_EQ(control.result, 0);
    ASSERT_EQ(control.length, 28u);
    EXPECT_EQ(control.bytes.substr(4, 4), "LZXC");
    Got content = retrieve(chmw_content_name("MSCompressed"));
    EXPECT_EQ(content.length, b.sections[c].lzx.size());
    EXPECT_EQ(section().cache, nullptr) << "reading them decodes nothing";
}

TEST_F(CompressedTest, ReopenedContainerDecodesAgain) {
    ChmwBuilder b = container();
    ChmwBytes bytes = chmw_build(b);
    for (int round = 0; round < 3; round++) {
        ASSERT_NE(open(bytes), nullptr);
        expect_object("/one.htm", one);
        expect_object("/two.htm", two);
    }
}

}  // namespace
