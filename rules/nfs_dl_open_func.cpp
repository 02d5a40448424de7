/* Loading and unloading the export-entry parser, /lib/libexportent.so, under the parser lock. */
#define NFS_UNIT "nfs_dl_open_func"

#include "nfs_dl_open_func.h"

#include <dlfcn.h>
#include <errno.h>

#include <mutex>

#include "log.h"

void *dlHandler = nullptr;

namespace {

using vekonfs::parserMutex;

/* How many successful VEKONFSDlOpenFunc calls of this thread still hold the
   lock; the matching VEKONFSDlCloseFunc releases one. A close without an
   open (after a failed load) releases nothing. */
thread_local unsigned openHolds = 0;

} // namespace

static const char kParserPath[] = "/lib/libexportent.so";

/* Looks up one operation; false (logged) when the parser lacks it. */
static bool lookUp(const char *name, void **address)
{
    *address = dlsym(dlHandler, name);
    const char *error = dlerror();
    if (error) {
        NFS_LOG("dlsym failed. error=(%s)\n", error);
        return false;
    }
    return true;
}

extern "C" int VEKONFSDlOpenFunc(NFSSetExportEntFunc *setFn, NFSGetExportEntFunc *getFn,
                                 NFSEndExportEntFunc *endFn)
{
    if (!setFn || !getFn || !endFn)
        return -1;
    /* Held from here to the matching close when the load succeeds. */
    std::unique_lock<std::recursive_mutex> hold(parserMutex);
    dlHandler = dlopen(kParserPath, RTLD_LAZY);
    if (!dlHandler) {
        const char *error = dlerror(); /* once: a second call answers null */
        NFS_LOG("dlopen failed. error = (%s)\n", NFS_STR(error));
        return -1;
    }
    dlerror();
    void *set = nullptr, *get = nullptr, *end = nullptr;
    if (!lookUp("setexportent", &set) || !lookUp("getexportent", &get) || !lookUp("endexportent", &end)) {
        dlclose(dlHandler);
        dlHandler = nullptr;
        return -1;
    }
    *setFn = reinterpret_cast<NFSSetExportEntFunc>(set);
    *getFn = reinterpret_cast<NFSGetExportEntFunc>(get);
    *endFn = reinterpret_cast<NFSEndExportEntFunc>(end);
    hold.release();
    ++openHolds;
    return 0;
}

extern "C" void VEKONFSDlCloseFunc(void)
{
    std::lock_guard<std::recursive_mutex> guard(parserMutex);
    if (dlHandler) {
        dlclose(dlHandler);
        dlHandler = nullptr;
    }
    if (openHolds > 0) {
        --openHolds;
        parserMutex.unlock(); /* the hold of the matching open; the guard's own follows */
    }
}
