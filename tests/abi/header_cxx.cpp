// The public header in a C++ program, built with -std=c++11 -pedantic -Werror and linked with the
// library as the build's programs are (the shared one, or the static one where programs are
// static): the functions have C linkage (a missing extern "C" would leave the mangled names
// undefined), and the library at run time is the version the header states.
#include <chmtree.h>
#include <chmtree.h>

#include <cstdio>
#include <cstring>
#include <type_traits>

static_assert(std::is_same<decltype(&chmtree_version), const char *(*)(void)>::value,
              "chmtree_version takes nothing and gives a string");
static_assert(std::is_same<decltype(&chmtree_read),
                           chmtree_status (*)(chmtree_file *, size_t, uint64_t, void *, size_t)>::value,
              "chmtree_read's parameters are as documented");
static_assert(CHMTREE_OK == 0, "CHMTREE_OK is 0, so that a status reads as a truth value");

int main()
{
    int faults = 0;
    if (std::strcmp(chmtree_version(), CHMTREE_VERSION_STRING) != 0) {
        std::fprintf(stderr, "chmtree_version() is \"%s\", the header says \"%s\"\n", chmtree_version(),
                     CHMTREE_VERSION_STRING);
        ++faults;
    }
    if (chmtree_version_number() != CHMTREE_VERSION_NUMBER) {
        std::fprintf(stderr, "chmtree_version_number() is %d, the header says %d\n", chmtree_version_number(),
                     CHMTREE_VERSION_NUMBER);
        ++faults;
    }
    chmtree_options options;
    std::memset(&options, 0xff, sizeof options);
    chmtree_options_init(&options);
    if (options.size != sizeof options) {
        std::fprintf(stderr, "chmtree_options_init sets size %zu, not %zu\n", options.size, sizeof options);
        ++faults;
    }
    chmtree_file *file = nullptr;
    if (chmtree_open_path(nullptr, nullptr, &file) != CHMTREE_INVALID_ARGUMENT || file != nullptr) {
        std::fprintf(stderr, "chmtree_open_path(NULL, ...) is not CHMTREE_INVALID_ARGUMENT with no handle\n");
        ++faults;
    }
    chmtree_close(nullptr);
    return faults == 0 ? 0 : 1;
}
