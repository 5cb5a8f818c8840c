// The compressed section of every real container, decoded by the reader's own routines: the one
// pass agrees with the reset table all the way and to the stream's end, so that it is taken whole
// with no fresh decoder started anywhere; and the section is read one reset interval at a time,
// every interval sound and the bytes those of the one pass, forward and backward.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chm/chm.h"
#include "chm/chm_internal.h"
#include "chm/chm_retrieve.h"
#include "lzxc/chm_interval_pair.h"
#include "lzxc/chm_reset_table.h"
#include "lzxc/chm_stream.h"
#include "support/corpus.h"

namespace {

// Copies the control data, reset table and content out of a container, works out the window size
// and interval count from them, and decodes the content in one pass into `one`. That buffer then
// serves as the reference for the second half, which decodes each interval separately and compares
// it at its own offset. The order matters: the one pass must first be shown to cover the whole
// output, or the comparison would prove nothing.
class CorpusStreamTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusStreamTest, SoundStreamIsTakenWholeInOnePass) {
    const std::string& name = GetParam();
    CHMT_SKIP_WITHOUT_CORPUS(name);
    const std::string path = chmt_corpus_file(name, ".chm");
    ChmFile* chm = chm_openfile(path.c_str());
    ASSERT_NE(chm, nullptr) << path;
    // Copies the object into a vector, so its bytes outlive both the temporary buffer and the
    // closed container.
    auto object = [&](const char* object_name, std::vector<uint8_t>* out) {
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> buffer;
        if (chm_retrieve(chm, object_name, &length, &buffer) != 0) return false;
        out->assign(buffer.get(), buffer.get() + length);
        return true;
    };
    std::vector<uint8_t> control, reset, content;
    // The && chain stops at the first missing object. The size checks cover the fixed reads below:
    // 20 bytes for the word at 16, 28 for the word at 24.
    const bool found =
        object("::DataSpace/Storage/MSCompressed/ControlData", &control) && control.size() >= 20 &&
        object("::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable",
               &reset) &&
        reset.size() >= 28 && object("::DataSpace/Storage/MSCompressed/Content", &content);
    chm_closefile(chm);
    if (!found) GTEST_SKIP() << name << " has no compressed section";

    const uint32_t code = chm_get_u32(control.data() + 16);
    // Finds the exponent whose window matches the code: 1 gives 15, 2 gives 16, 64 gives 21. An
    // unmatched code also ends at 21.
    uint32_t bits = 15;
    while (bits < 21 && (1u << (bits - 15)) != code) ++bits;
    const uint32_t output_length = chm_get_u32(reset.data() + 16);
    const uint32_t stream_length = chm_get_u32(reset.data() + 24);
    // The input is bounded by the bytes really held, even if the table declares a longer stream.
    const uint32_t input_length = std::min<uint32_t>(uint32_t(content.size()), stream_length);
    const ChmResetPoints points =
        chm_reset_points(reset.data(), uint32_t(reset.size()), bits, input_length, stream_length, output_length);
    // Rounds up in 64 bits, so the sum cannot wrap: 150000 bytes at 16 bits make 3 intervals.
    const uint32_t intervals = uint32_t((uint64_t(output_length) + (1u << bits) - 1) >> bits);
    EXPECT_TRUE(points.whole) << name << ": the table lists every frame of the stream";
    EXPECT_EQ(points.offsets.size(), intervals) << name;

    std::vector<uint8_t> one(output_length);
    ChmStream s{content.data(), input_length, one.data(), output_length, bits, points.offsets.data(),
                uint32_t(points.offsets.size()), chm_get_u32(control.data() + 12) == code, points.whole, stream_length};
    const ChmStreamResult result = chm_decode_stream(s);
    // Must be fatal, since the next lines index element 0.
    ASSERT_EQ(result.trusted.size(), 1u) << name;
    EXPECT_EQ(result.trusted[0].start, 0u) << name;
    EXPECT_EQ(result.trusted[0].end, output_length) << name;
    EXPECT_EQ(result.most_decodes, 1u) << name << ": a fresh decoder was started";

    ChmIntervals iv;
    ASSERT_TRUE(chm_intervals_layout(chm_get_u32(control.data() + 12) == code, reset.data(), uint32_t(reset.size()),
                                     bits, output_length, stream_length, uint32_t(content.size()), false,
                                     content.data(), &iv))
        << name << ": read one interval at a time";
    iv.input = content.data();
    EXPECT_TRUE(iv.end_listed) << name;
    ChmIntervalDecoder decoder;
    ChmIntervalPair windows;
    // The windows and decoder serve both directions, so the backward pass starts with what the
    // forward pass left.
    const ChmIntervalStore store = chm_interval_pair_store(windows);
    for (const bool backward : {false, true}) {
        for (uint32_t i = 0; i < intervals; ++i) {
            const uint32_t k = backward ? intervals - 1 - i : i;
            // Scoped to one iteration, so each hold ends before the next read.
            ChmHeldInterval held;
            ASSERT_EQ(chm_interval_read(iv, store, decoder, k, &held), CHM_DELIVERED) << name << ", interval " << k;
            const uint8_t* bytes = held->bytes();
            const size_t start = size_t(k) << bits;
            // The last interval may be short: with 150000 bytes at 16 bits, interval 2 compares
            // only 18928.
            const size_t length = std::min<size_t>(size_t(1) << bits, output_length - start);
            ASSERT_TRUE(std::equal(bytes, bytes + length, one.begin() + long(start))) << name << ", interval " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CorpusStream, CorpusStreamTest, ::testing::ValuesIn(chmt_corpus_names()),
                         chmt_corpus_param_name);

}  // namespace
