// Delivering one object by name: where its bytes lie (stored in the file, inside a section
// decoded whole, or in a section read one reset interval at a time), and reading them from there.
#pragma once

#include <cstdint>
#include <memory>

#include "chm/chm.h"
#include "chm/chm_object_place.h"

// chm_retrieve_object() delivers the object named `name`:
// - CHM_DELIVERED with `length` bytes in a new `buffer`;
// - else the reason it cannot be, with `length` 0 and no buffer (the outputs are cleared before
//   anything else).
// It is for the container's own small objects, held whole in memory: one of 4 GiB or more is
// CHM_LOST_NO_MEMORY. The first object wanted from a compressed section decodes the section, and
// what it finds wrong with the section goes to the handle's message sink (chm_note), once.
ChmLoss chm_retrieve_object(ChmFile* chm, const char* name, uint32_t* length, std::unique_ptr<uint8_t[]>* buffer);

// Finds where the object named `name` lies, as chm_retrieve_object would deliver it, without
// copying or reading its bytes: CHM_DELIVERED with `place` filled, or the reason it cannot be
// delivered. Whenever the name is found, place->length is the length its entry gives. Decodes a
// compressed section the first time one of its objects is wanted.
ChmLoss chm_locate_object(ChmFile* chm, const char* name, ChmObjectPlace* place);

// Where bytes [from, from + length) of the object of `entry` lie (they lie inside its length), as
// chm_locate_object finds a whole object; place->length is `length` whenever the section is known.
ChmLoss chm_locate_part_of(ChmFile* chm, const ChmDirEntry& entry, uint64_t from, uint64_t length,
                           ChmObjectPlace* place);

// Reads the bytes of a stored object found by chm_locate_object into `buffer` (room for
// place.length bytes). Safe on several threads at once. CHM_LOST_PAST_FILE_END when the file
// holds fewer bytes.
ChmLoss chm_read_place(ChmFile* chm, const ChmObjectPlace& place, uint8_t* buffer);

// chm_retrieve_object with the reason folded into 0 (delivered) or -1.
int chm_retrieve(ChmFile* chm, const char* name, uint32_t* length, std::unique_ptr<uint8_t[]>* buffer);
