/* The public header as a C program sees it: compiled by the abi.header_c99 test with -std=c99
 * -pedantic -Wall -Wextra -Wstrict-prototypes -Werror, and with the -DEXPECT_ numbers of the
 * version the build takes from the header. */
#include <chmtree.h>
#include <chmtree.h> /* a second time: the guard keeps it to one */

#if CHMTREE_VERSION_MAJOR != EXPECT_MAJOR || CHMTREE_VERSION_MINOR != EXPECT_MINOR || \
    CHMTREE_VERSION_PATCH != EXPECT_PATCH
#error "CHMTREE_VERSION_MAJOR, _MINOR and _PATCH are not the version of CHMTREE_VERSION_STRING"
#endif
#if CHMTREE_VERSION_NUMBER != EXPECT_MAJOR * 10000 + EXPECT_MINOR * 100 + EXPECT_PATCH
#error "CHMTREE_VERSION_NUMBER is not MAJOR * 10000 + MINOR * 100 + PATCH"
#endif

/* Every type is complete where it must be, and usable as C declares it. */
static void on_message(void *context, const char *line)
{
    (void)context;
    (void)line;
}

static void on_event(void *context, const chmtree_event *event)
{
    (void)context;
    (void)event;
}

static size_t read_nothing(void *context, uint64_t offset, void *buffer, size_t length)
{
    (void)context;
    (void)offset;
    (void)buffer;
    (void)length;
    return 0;
}

int header_c_uses(void);
int header_c_uses(void)
{
    chmtree_options options;
    chmtree_entry entry;
    chmtree_info info;
    chmtree_extract_options extract;
    chmtree_extract_result result;
    chmtree_read_function reader = read_nothing;
    chmtree_event_function events = on_event;
    chmtree_status status = CHMTREE_OK;
    chmtree_event_kind kind = CHMTREE_EVENT_MESSAGE;
    chmtree_file *file = 0;
    static const char version[] = CHMTREE_VERSION_STRING;

    options.size = sizeof options;
    options.message = on_message;
    entry.flags = CHMTREE_ENTRY_FOLDER | CHMTREE_ENTRY_INTERNAL | CHMTREE_ENTRY_SYSTEM | CHMTREE_ENTRY_UNSAFE |
                  CHMTREE_ENTRY_COMPRESSED;
    info.size = sizeof info;
    extract.size = sizeof extract;
    extract.event = events;
    extract.stop = 0;
    result.size = sizeof result;
    (void)reader;
    (void)file;
    return (int)status + (int)kind + (int)entry.flags + (int)sizeof version + (int)options.size + (int)info.size +
           (int)extract.size + (int)result.size;
}
