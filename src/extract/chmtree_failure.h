// A step of writing the tree that failed, as a record: the step, the system error and the path,
// from which the fatal message is made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>


// The step that failed, which decides the two lines of the fatal message.
enum ChmtreeStep : uint8_t {
    CHMTREE_STEP_NONE,    // nothing failed
    CHMTREE_STEP_MKDIR,   // "mkdir failed on PATH", then "mkdir: REASON"
    CHMTREE_STEP_OPEN,    // "Couldn't open PATH", then "fopen: REASON"
    CHMTREE_STEP_WRITE,   // "Couldn't write PATH", then "fwrite: REASON"
    CHMTREE_STEP_CLOSE,   // "Couldn't write PATH", then "fclose: REASON"
    CHMTREE_STEP_REMOVE,  // "Couldn't remove PATH", then "remove: REASON": something that several
                          // threads wrote beyond a fatal condition could not be taken away
    CHMTREE_STEP_STOPPED, // the caller's stop flag was set: no message
};

struct ChmtreeFailure {
    ChmtreeStep step = CHMTREE_STEP_NONE;
    int error = 0;     // the system error
    std::string path;  // the path below the output directory that the message names
    const char* reason = nullptr;  // the second line's words in place of the system's for `error`
    explicit operator bool() const { return step != CHMTREE_STEP_NONE; }
};

// The reason given for something at a file's name that is not a regular file (a FIFO, a socket,
// a device): the run never opens such a thing to write to it.
inline constexpr const char* CHMTREE_NOT_REGULAR = "Not a regular file";

// The failure of a walk that the stop flag ended.
inline ChmtreeFailure chmtree_stop_failure() { return ChmtreeFailure{CHMTREE_STEP_STOPPED, 0, std::string()}; }

// The fatal message of a failure, both lines, every path through chm_printable; "" for none (and
// for a stop).
std::string chmtree_failure_text(const ChmtreeFailure& failure);

// chmtree_failed() returns the failure of `step` with the system error `error` at `path`.
inline ChmtreeFailure chmtree_failed(ChmtreeStep step, int error, std::string_view path) {
    return ChmtreeFailure{step, error, std::string(path)};
}
