// Why an object was not delivered: the reasons every layer above the decoder gives, and their
// words in messages.
#pragma once

// The reasons, one per way an object's bytes can be missing. CHM_DELIVERED is no loss.
enum ChmLoss : int {
    CHM_DELIVERED = 0,          // not lost: the object's bytes were handed out
    CHM_LOST_NO_ENTRY,          // no entry bears the name
    CHM_LOST_PAST_FILE_END,     // its bytes lie beyond the end of the file (a file cut short)
    CHM_LOST_PAST_SECTION_END,  // its bytes lie beyond the end of its decoded section
    CHM_LOST_DAMAGED,           // its bytes lie in a stretch of the compressed data that is damaged
    CHM_LOST_CUT_SHORT,         // its bytes lie past where the compressed data ends too soon
    CHM_LOST_UNDECODABLE,       // its compressed section cannot be decoded at all
    CHM_LOST_NO_SECTION,        // its entry names a section the container does not have
    CHM_LOST_NO_MEMORY,         // there was not enough memory for it
    CHM_LOST_OVER_LIMIT,        // an extraction capped the bytes it writes, and the cap is reached
};

// chm_loss_text() returns a few words saying why, for messages: "compressed data damaged", "not
// enough memory", ...
const char* chm_loss_text(ChmLoss loss);
