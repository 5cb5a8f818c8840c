/*
 * list: the entries of a help file, one a line, in the order of its directory:
 *
 *     LENGTH  FLAGS  STATUS  NAME
 *
 * LENGTH is the object's length in bytes; FLAGS is five letters, one for each CHMTREE_ENTRY_ bit
 * ('d' folder, 'i' the container's bookkeeping, 's' a help compiler's system file, 'u' a name an
 * extraction passes over, 'c' compressed) or '-'; STATUS is what reading the whole object gives
 * ("ok", or why its bytes cannot be had: "compressed data damaged", ...; "folder" for a folder).
 * Names are printed with control bytes, bytes that are not UTF-8 and the backslash as \xNN, so
 * that a hostile file cannot send escape sequences to a terminal and every name reads back.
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

/* The length of the UTF-8 sequence at s (n bytes left), or 0 where it is not one. */
static size_t utf8_length(const unsigned char *s, size_t n)
{
    size_t length, i;
    if (s[0] < 0x80)
        return 1;
    else if (s[0] >= 0xc2 && s[0] <= 0xdf)
        length = 2;
    else if (s[0] >= 0xe0 && s[0] <= 0xef)
        length = 3;
    else if (s[0] >= 0xf0 && s[0] <= 0xf4)
        length = 4;
    else
        return 0;
    if (length > n)
        return 0;
    for (i = 1; i < length; i++)
        if ((s[i] & 0xc0) != 0x80)
            return 0;
    /* Overlong forms, surrogates and code points past U+10FFFF. */
    if ((s[0] == 0xe0 && s[1] < 0xa0) || (s[0] == 0xed && s[1] > 0x9f) || (s[0] == 0xf0 && s[1] < 0x90) ||
        (s[0] == 0xf4 && s[1] > 0x8f))
        return 0;
    return length;
}

static void print_name(const char *name, size_t length)
{
    const unsigned char *s = (const unsigned char *)name;
    size_t i = 0;
    while (i < length) {
        size_t n = utf8_length(s + i, length - i);
        if (n == 0 || s[i] < 0x20 || s[i] == 0x7f || s[i] == '\\') {
            printf("\\x%02X", s[i]);
            i++;
        } else {
            fwrite(s + i, 1, n, stdout);
            i += n;
        }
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
    unsigned long lost = 0;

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
        fprintf(stderr, "list: %lu of %lu objects cannot be read\n", lost, (unsigned long)count);
        return 1;
    }
    return 0;
}
