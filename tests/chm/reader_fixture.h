// Fixture for the reader's tests: writes container bytes to a temp file, opens them, and
// closes the container at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_retrieve.h"
#include "support/chm_writer.h"
#include "support/test_env.h"

// A directory of these chunks, in small chunks unless the case needs others.
inline ChmwImage image_of(std::vector<ChmwChunk> chunks, uint32_t chunk_size = 512) {
    ChmwImage image;
    image.chunk_size = chunk_size;
    image.chunks = std::move(chunks);
    return image;
}

class ReaderTest : public ::testing::Test {
protected:
    ChmtTempDir dir;
    ChmFile* chm = nullptr;

    void TearDown() override { close(); }

    void close() {
        if (chm) chm_closefile(chm);
        chm = nullptr;
    }

    // Writes `bytes` to a new file and opens it; the previous container is closed first.
    ChmFile* open(const ChmwBytes& bytes) {
        close();
        std::string path = dir / "case.chm";
        EXPECT_TRUE(chmw_write_file(path, bytes));
        chm = chm_openfile(path.c_str());
        // What the reader says goes to stderr, where the cases that look for it capture it.
        if (chm != nullptr) chm->message = [](void*, const char* line) { std::fputs(line, stderr); };
        return chm;
    }
    ChmFile* open(const ChmwBuilder& b) { return open(chmw_build(b)); }
    ChmFile* open(const ChmwImage& image) { return open(chmw_render(image)); }

    // The names of the directory, in table order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (!chm || !chm->entries) return out;
        for (int32_t i = 0; i < chm->entries->count; i++) out.push_back(chm->entries->entries[i].name);
        return out;
    }

    int32_t section_count() const { return chm && chm->sections ? chm->sections->count : 0; }

    // One retrieval: its result, and the bytes as text.
    struct Got {
        int result;
        uint32_t length;
        bool has_buffer;
        std::string bytes;
    };
    Got retrieve(const std::string& name) {
        uint32_t length = 12345;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[1]);  // must be cleared by the call
        int result = chm_retrieve(chm, name.c_str(), &length, &buffer);
        Got got{result, length, buffer != nullptr, ""};
        if (buffer) got.bytes.assign(reinterpret_cast<const char*>(buffer.get()), length);
        return got;
    }

    // Asserts the failure form: -1, length 0, no buffer.
    void expect_nothing(const std::string& name) {
        Got got = retrieve(name);
        EXPECT_EQ(got.result, -1) << name;
        EXPECT_EQ(got.length, 0u) << name;
        EXPECT_FALSE(got.has_buffer) << name;
    }
    void expect_object(const std::string& name, const std::string& bytes) {
        Got got = retrieve(name);
        EXPECT_EQ(got.result, 0) << name;
        EXPECT_EQ(got.length, bytes.size()) << name;
        EXPECT_EQ(got.bytes, bytes) << name;
    }
};
