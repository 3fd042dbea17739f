// Preloaded into frame_callback_pcd by its end-to-end tests: a file system that
// refuses the export's final name. While the file named by the environment
// variable REFUSE_PCD_NAME_WHILE exists, renaming onto a name whose file part
// starts with "SavePointCloudToPCD_" fails with ENAMETOOLONG, as a file system
// that cannot hold that name answers; every other call goes to the C library.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
    using rename_function = int (*)(const char*, const char*);
    static const auto next = reinterpret_cast<rename_function>(dlsym(RTLD_NEXT, "rename"));
    const char* slash = std::strrchr(to, '/');
    const char* file_part = slash == nullptr ? to : slash + 1;
    const char* switch_file = std::getenv("REFUSE_PCD_NAME_WHILE");
    if (switch_file != nullptr && std::strncmp(file_part, "SavePointCloudToPCD_", 20) == 0 &&
        ::access(switch_file, F_OK) == 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return next(from, to);
}
