// Records that can grow (chmtree.h): the caller's record taken in, or the library's given out, as
// far as both sides know its fields, whatever version of the header the caller was built with.
#pragma once

#include <cstddef>
#include <cstring>

// chmtree_take_record() copies a record the caller gives into `out` (which holds the defaults):
// the fields both the caller and the library know of, and no byte past them, from a caller older
// or newer alike. It returns false for a size below `least`, the record's fields as the version
// that brought it has them: a later version only adds fields at the end, so a smaller size is no
// record of any version.
template <typename Record>
bool chmtree_take_record(const Record& given, size_t least, Record* out) {
    if (given.size < least) return false;
    std::memcpy(out, &given, given.size < sizeof *out ? given.size : sizeof *out);
    out->size = sizeof *out;
    return true;
}

// A record the library fills, into the caller's (whose size was checked against the least):
// the fields both know of, and `size` says how far that is.
template <typename Record>
void chmtree_give_record(const Record& made, Record* given) {
    const size_t known = given->size < sizeof made ? given->size : sizeof made;
    std::memcpy(given, &made, known);
    given->size = known;  // the caller's own, where it is older than the library
}
