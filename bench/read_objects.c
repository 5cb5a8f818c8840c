/*
 * Reads every object of a help file through the library's C interface, in directory order, each
 * whole into a buffer of its own, and prints how long that took: the floor that the Python
 * module's reads (bench/python_read.py) are measured against.
 *
 *   read_objects [--by-name] FILE
 *
 * Prints one line: "SECONDS OBJECTS BYTES", the time from before the open to after the close.
 * With --by-name every object is found by its name first (chmtree_find, then chmtree_entry_at),
 * as chmtree.HelpFile.read(name) does; without, it is read by its index, as read(entry) does.
 * Exits 1 if any object cannot be read.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "chmtree.h"

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    int by_name = 0;
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "--by-name") == 0) {
        by_name = 1;
        arg++;
    }
    if (arg + 1 != argc) {
        fprintf(stderr, "Usage: read_objects [--by-name] FILE\n");
        return 2;
    }
    const double start = now();
    chmtree_file *file = NULL;
    chmtree_status status = chmtree_open_path(argv[arg], NULL, &file);
    if (status != CHMTREE_OK) {
        fprintf(stderr, "read_objects: %s: %s\n", argv[arg], chmtree_status_text(status));
        return 1;
    }
    const size_t count = chmtree_entry_count(file);
    unsigned long long objects = 0, bytes = 0;
    int failed = 0;
    for (size_t i = 0; i < count; i++) {
        chmtree_entry entry;
        if (chmtree_entry_at(file, i, &entry) != CHMTREE_OK) {
            failed = 1;
            break;
        }
        if (entry.flags & CHMTREE_ENTRY_FOLDER) continue;
        size_t index = i;
        if (by_name) {
            if (chmtree_find(file, entry.name, entry.name_length, 0, &index) != CHMTREE_OK ||
                chmtree_entry_at(file, index, &entry) != CHMTREE_OK) {
                failed = 1;
                break;
            }
        }
        const size_t length = (size_t)entry.length;
        void *buffer = malloc(length ? length : 1);
        if (buffer == NULL) {
            failed = 1;
            break;
        }
        status = chmtree_read(file, index, 0, buffer, length);
        free(buffer);
        if (status != CHMTREE_OK) {
            fprintf(stderr, "read_objects: %s: %s\n", entry.name, chmtree_status_text(status));
            failed = 1;
            break;
        }
        objects++;
        bytes += length;
    }
    chmtree_close(file);
    const double seconds = now() - start;
    if (failed) return 1;
    printf("%.6f %llu %llu\n", seconds, objects, bytes);
    return 0;
}
