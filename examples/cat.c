/*
 * cat: one object of a help file, its bytes exactly as stored, to standard output.
 *
 *     cat [-i] FILE.chm NAME
 *
 * NAME is the object's name as the help file stores it ("/index.html", "/#SYSTEM"); with -i,
 * ASCII letters match in either case, as links inside help files are resolved. The object is read
 * whole before anything is written, so that an object whose bytes cannot be had writes nothing.
 *
 * Exit status: 0 the object was written; 1 there is no object of that name, it is a folder, or
 * its bytes cannot be had (the reason is on standard error); 2 the file cannot be opened, the
 * arguments are wrong, or standard output cannot be written.
 *
 * Build: cc -std=c99 -o cat cat.c $(pkg-config --cflags --libs chmtree)
 */
#include <chmtree.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void print_message(void *context, const char *line)
{
    (void)context;
    fprintf(stderr, "cat: %s", line);
}

/* Reads object `index` whole and writes it to standard output; the exit status. */
static int write_object(chmtree_file *file, size_t index, const char *name)
{
    chmtree_entry entry;
    chmtree_status status;
    unsigned char *buffer;
    size_t length;

    if (chmtree_entry_at(file, index, &entry) != CHMTREE_OK)
        return 1;
    if (entry.flags & CHMTREE_ENTRY_FOLDER) {
        fprintf(stderr, "cat: %s: %s\n", name, chmtree_status_text(CHMTREE_IS_FOLDER));
        return 1;
    }
    if (entry.length > (uint64_t)(size_t)-1) {
        fprintf(stderr, "cat: %s: %s\n", name, chmtree_status_text(CHMTREE_NO_MEMORY));
        return 1;
    }
    length = (size_t)entry.length;
    buffer = malloc(length > 0 ? length : 1);
    if (buffer == NULL) {
        fprintf(stderr, "cat: %s: %s\n", name, chmtree_status_text(CHMTREE_NO_MEMORY));
        return 1;
    }
    status = chmtree_read(file, index, 0, buffer, length);
    if (status != CHMTREE_OK) {
        fprintf(stderr, "cat: %s: %s\n", name, chmtree_status_text(status));
        free(buffer);
        return 1;
    }
    if (fwrite(buffer, 1, length, stdout) != length || fflush(stdout) != 0) {
        fprintf(stderr, "cat: standard output: %s\n", strerror(errno));
        free(buffer);
        return 2;
    }
    free(buffer);
    return 0;
}

int main(int argc, char **argv)
{
    chmtree_options options;
    chmtree_file *file;
    chmtree_status status;
    int ignore_case = 0;
    int first = 1;
    size_t index;
    int result;

    if (argc == 4 && strcmp(argv[1], "-i") == 0) {
        ignore_case = 1;
        first = 2;
    }
    if (argc - first != 2) {
        fprintf(stderr, "Usage: cat [-i] FILE.chm NAME\n");
        return 2;
    }

    chmtree_options_init(&options);
    options.message = print_message;
    status = chmtree_open_path(argv[first], &options, &file);
    if (status != CHMTREE_OK) {
        const char *reason = status == CHMTREE_SYSTEM_ERROR ? strerror(errno) : chmtree_status_text(status);
        fprintf(stderr, "cat: %s: %s\n", argv[first], reason);
        return 2;
    }

    status = chmtree_find(file, argv[first + 1], strlen(argv[first + 1]), ignore_case, &index);
    if (status != CHMTREE_OK) {
        fprintf(stderr, "cat: %s: no object named %s\n", argv[first], argv[first + 1]);
        result = 1;
    } else {
        result = write_object(file, index, argv[first + 1]);
    }
    chmtree_close(file);
    if (fclose(stdout) != 0 && result == 0) {
        fprintf(stderr, "cat: standard output: %s\n", strerror(errno));
        result = 2;
    }
    return result;
}
