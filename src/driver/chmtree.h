// The extraction driver's pieces: the rules for the paths it writes and the writing of
// directories and files below the output directory, which is the current directory during the
// walk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Mode of every directory made (the output directory and each one inside it); files get 0666.
inline constexpr unsigned CHMTREE_DIR_MODE = 0777;
inline constexpr unsigned CHMTREE_FILE_MODE = 0666;

// A relative path that begins with "/" or has a ".." component would lie outside the output
// directory.
bool chmtree_leaves_outdir(std::string_view rel);

// Creates directory `rel` (no trailing "/"), and its missing parents. A failure prints
// "mkdir failed on PATH" and the system error, and ends the process with status 255.
void chmtree_write_directory(const std::string& rel);

// Creates or empties file `rel`, never through a symbolic link at its own name, making missing
// parents, and writes `length` bytes of `bytes` to it. A file that cannot be created prints
// "Couldn't open PATH" and the system error; a write or close that fails prints
// "Couldn't write PATH" and the system error and removes the incomplete file. Both end the
// process with status 255.
void chmtree_write_file(const char* rel, const uint8_t* bytes, uint32_t length);

// Ends the process with status 255 after a fatal condition, printing `line` (when not null)
// and then the system error of `error` with `prefix`.
[[noreturn]] void chmtree_fatal(const std::string* line, const char* prefix, int error);
