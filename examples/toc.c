/*
 * toc: the table of contents of a help file as an indented tree, each item with the entry it
 * leads to.
 *
 *     toc FILE.chm
 *
 * One line an item, indented two blanks a level: its name, then the name of the entry its link
 * leads to, or what the link is when it is not an entry of the help file ("missing", "another
 * help file", "outside"). Names are UTF-8, whatever charset the help file was written in.
 *
 * Exit status: 0 the tree was printed; 1 the help file has no contents file, or it cannot be
 * read (the reason is on standard error); 2 the file cannot be opened or the arguments are wrong.
 *
 * Build: cc -std=c99 -o toc toc.c $(pkg-config --cflags --libs chmtree)
 */
#include <chmtree.h>

#include <stdio.h>

int main(int argc, char **argv)
{
    chmtree_file *file;
    chmtree_sitemap *toc;
    chmtree_status status;
    size_t index, i, d;

    if (argc != 2) {
        fprintf(stderr, "Usage: toc FILE.chm\n");
        return 2;
    }
    status = chmtree_open_path(argv[1], NULL, &file);
    if (status != CHMTREE_OK) {
        fprintf(stderr, "toc: %s: %s\n", argv[1], chmtree_status_text(status));
        return 2;
    }
    status = chmtree_find_sitemap(file, CHMTREE_SITEMAP_CONTENTS, &index, NULL);
    if (status == CHMTREE_OK)
        status = chmtree_sitemap_open(file, index, &toc);
    if (status != CHMTREE_OK) {
        fprintf(stderr, "toc: %s: no contents: %s\n", argv[1], chmtree_status_text(status));
        chmtree_close(file);
        return 1;
    }
    for (i = 0; i < chmtree_sitemap_count(toc); i++) {
        chmtree_sitemap_item item;
        chmtree_link link;
        chmtree_entry entry;
        const char *target = "";

        chmtree_sitemap_item_init(&item);
        chmtree_link_init(&link);
        chmtree_sitemap_item_at(toc, i, &item);
        if (*item.local != '\0' && chmtree_resolve(file, item.local, "/", &link, NULL, 0) == CHMTREE_OK) {
            if (link.kind == CHMTREE_LINK_ENTRY && chmtree_entry_at(file, link.index, &entry) == CHMTREE_OK)
                target = entry.name;
            else
                target = link.kind == CHMTREE_LINK_MISSING      ? "missing"
                         : link.kind == CHMTREE_LINK_OTHER_FILE ? "another help file"
                                                                : "outside";
        }
        for (d = 0; d < item.depth; d++)
            fputs("  ", stdout);
        printf("%s%s%s\n", item.name, *target != '\0' ? "  " : "", target);
    }
    chmtree_sitemap_close(toc);
    chmtree_close(file);
    return 0;
}
