// Whether a help file is whole: what a file cut short (a partial download) has lost, told from
// what its headers and directory claim against the bytes the file really holds.
#pragma once

#include <cstdint>

struct ChmFile;

// CHMTREE_CUT_ bits (chmtree.h): CHMTREE_CUT_DIRECTORY where the listing chunks the directory
// header counts reach past the end of the file; CHMTREE_CUT_SECTIONS where an object stored in
// the file (an object of an uncompressed section, or the compressed data itself) reaches past it.
uint32_t doc_cut_short(const ChmFile* chm);
