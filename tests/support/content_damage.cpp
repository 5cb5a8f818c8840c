// Damage to a compressed section's Content (content_damage.h).
#include "support/content_damage.h"

// Damage is done on a copy of the Content range, where erasing and inserting can shift bytes
// freely, and the result is then written back over the same range, so bytes outside it never move.
const char* chmt_damage_name(ChmtDamage kind) {
    switch (kind) {
        case CHMT_DAMAGE_REMOVED: return "removed";
        case CHMT_DAMAGE_DUPLICATED: return "duplicated";
        case CHMT_DAMAGE_MOVED: return "moved";
        case CHMT_DAMAGE_OVERWRITTEN: return "overwritten";
        case CHMT_DAMAGE_KINDS: break;
    }
    return "?";
}

void chmt_damage(std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end, ChmtDamage kind, uint64_t at,
                 uint64_t count, uint64_t to, const std::function<uint8_t()>& noise) {
    std::vector<uint8_t> content(bytes.begin() + long(begin), bytes.begin() + long(end));
    const size_t length = content.size();
    switch (kind) {
        case CHMT_DAMAGE_REMOVED:
            content.erase(content.begin() + long(at), content.begin() + long(at + count));
            break;
        case CHMT_DAMAGE_DUPLICATED: {
            // The copy is needed because insert() may not take its source range from the vector it
            // is growing.
            const std::vector<uint8_t> copy(content.begin() + long(at), content.begin() + long(at + count));
            content.insert(content.begin() + long(at + count), copy.begin(), copy.end());
            break;
        }
        case CHMT_DAMAGE_MOVED:
            content.erase(content.begin() + long(at), content.begin() + long(at + count));
            // After the erase, old offset `to` lies at `to - count`, so bytes from `to` on return
            // to their places: ABCDEFGH with at 1, count 2, to 6 becomes ADEF00GH.
            content.insert(content.begin() + long(to - count), size_t(count), uint8_t(0));
            break;
        case CHMT_DAMAGE_OVERWRITTEN:
        case CHMT_DAMAGE_KINDS:
            for (uint64_t i = 0; i < count; ++i) content[at + i] = noise();
            break;
    }
    // Removal left the copy `count` bytes short and duplication `count` too long; the write-back
    // needs exactly the original length.
    content.resize(length, 0);
    std::copy(content.begin(), content.end(), bytes.begin() + long(begin));
}
