/*
 * list: the entries of a help file, one a line, in the order of its directory:
 *
 *     LENGTH  FLAGS  STATUS  NAME
 *
 * LENGTH is the object's length in bytes; FLAGS is five letters, one for each CHMTREE_ENTRY_ bit
 * ('d' folder, 'i' the container's bookkeeping, 's' a help compiler's system file, 'u' a name an
 * extraction passes over, 'c' compressed) or '-'; STATUS is what reading the whole object gives
 * ("ok", or why its bytes cannot be had: "compressed data damaged", ...; "folder" for a folder).
 * Names are shown as the chmtree command shows them (chmtree_printable): control bytes and bytes
 * that are not UTF-8 as \xNN, so that a hostile file cannot send escape sequences to a terminal.
 *
 *     list FILE.chm
 *
 * Exit status: 0 every object reads whole, 1 one or more cannot be had, 2 the file cannot be
 * opened, no file was named, or standard output cannot be written.
 *
 * Build: cc -std=c99 -o list list.c $(pkg-config --cflags --libs chmtree)
 */
#include <chmtree.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The reader's own words on the file ("Warning: Content Length not same as ..."). */
static void print_message(void *context, const char *line)
{
    (void)context;
    fprintf(stderr, "list: %s", line);
}

/* A name as the chmtree command shows it: control bytes and bytes that are not UTF-8 as \xNN. */
static void print_name(const char *name, size_t length)
{
    char shown[256];
    size_t needed = chmtree_printable(name, length, shown, sizeof shown);
    if (needed < sizeof shown) {
        fputs(shown, stdout);
    } else {
        char *longer = malloc(needed + 1);
        if (longer == NULL) {
            fputs(shown, stdout); /* cut short, but still safe to show */
            return;
        }
        chmtree_printable(name, length, longer, needed + 1);
        fputs(longer, stdout);
        free(longer);
    }
}

/* What reading the whole object of entry `index` gives. */
static chmtree_status read_whole(chmtree_file *file, size_t index, const chmtree_entry *entry)
{
    chmtree_status status;
    unsigned char *buffer;
    if (entry->length > (uint64_t)(size_t)-1)
        return CHMTREE_NO_MEMORY;
    buffer = malloc(entry->length > 0 ? (size_t)entry->length : 1);
    if (buffer == NULL)
        return CHMTREE_NO_MEMORY;
    status = chmtree_read(file, index, 0, buffer, (size_t)entry->length);
    free(buffer);
    return status;
}

int main(int argc, char **argv)
{
    static const char letters[] = "disuc";
    chmtree_options options;
    chmtree_file *file;
    chmtree_status status;
    size_t count, index;
    unsigned long objects = 0, lost = 0;

    if (argc != 2) {
        fprintf(stderr, "Usage: list FILE.chm\n");
        return 2;
    }
    chmtree_options_init(&options);
    options.message = print_message;
    status = chmtree_open_path(argv[1], &options, &file);
    if (status != CHMTREE_OK) {
        const char *reason = status == CHMTREE_SYSTEM_ERROR ? strerror(errno) : chmtree_status_text(status);
        fprintf(stderr, "list: %s: %s\n", argv[1], reason);
        return 2;
    }

    count = chmtree_entry_count(file);
    for (index = 0; index < count; index++) {
        chmtree_entry entry;
        unsigned bit;
        if (chmtree_entry_at(file, index, &entry) != CHMTREE_OK)
            break;
        printf("%10llu  ", (unsigned long long)entry.length);
        for (bit = 0; bit < 5; bit++)
            putchar((entry.flags & (1u << bit)) ? letters[bit] : '-');
        if (entry.flags & CHMTREE_ENTRY_FOLDER) {
            printf("  %s  ", "folder");
        } else {
            objects++;
            status = read_whole(file, index, &entry);
            if (status != CHMTREE_OK)
                lost++;
            printf("  %s  ", status == CHMTREE_OK ? "ok" : chmtree_status_text(status));
        }
        print_name(entry.name, entry.name_length);
        putchar('\n');
    }
    chmtree_close(file);

    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "list: standard output: %s\n", strerror(errno));
        return 2;
    }
    if (lost > 0) {
        fprintf(stderr, "list: %lu of %lu objects cannot be read\n", lost, objects);
        return 1;
    }
    return 0;
}
