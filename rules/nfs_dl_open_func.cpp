/* Loading and unloading the export-entry parser, /lib/libexportent.so, under the parser lock. */
#define NFS_UNIT "nfs_dl_open_func"

#include "nfs_dl_open_func.h"

#include <dlfcn.h>
#include <unistd.h>

#include "log.h"
#include "no_cancel.h"
#include "table_journal.h"

void *dlHandler = nullptr;

namespace {

using vekonfs::kParserPath;

/* The end operation of the loaded parser, for a pass that its thread left open. */
NFSEndExportEntFunc loadedEnd = nullptr;

/* Looks up one operation; false (logged) when the parser lacks it. */
bool lookUp(const char *name, void **address)
{
    *address = dlsym(dlHandler, name);
    const char *error = dlerror();
    if (error) {
        NFS_LOG("dlsym failed. error=(%s)\n", error);
        return false;
    }
    return true;
}

/* Unloads the parser if it is loaded; the caller holds the parser lock. */
void unload()
{
    if (dlHandler) {
        dlclose(dlHandler);
        dlHandler = nullptr;
    }
    loadedEnd = nullptr;
}

} // namespace

namespace vekonfs {

int loadParser(PassKind kind, NFSSetExportEntFunc *setFn, NFSGetExportEntFunc *getFn, NFSEndExportEntFunc *endFn)
{
    /* A change of several tables that died half-way is finished or undone
       first, before the parser lock: recovery may wait for other processes'
       file locks, and no reader may wait behind that. */
    settleTables(0);
    /* Held from here to the matching unload when the load succeeds. */
    takeParser(kind);
    dlHandler = dlopen(kParserPath, RTLD_LAZY);
    if (!dlHandler) {
        const char *error = dlerror(); /* once: a second call answers null */
        NFS_LOG("dlopen failed. error = (%s)\n", NFS_STR(error));
        giveParser(kind);
        return -1;
    }
    dlerror();
    void *set = nullptr, *get = nullptr, *end = nullptr;
    if (!lookUp("setexportent", &set) || !lookUp("getexportent", &get) || !lookUp("endexportent", &end)) {
        unload();
        giveParser(kind);
        return -1;
    }
    *setFn = reinterpret_cast<NFSSetExportEntFunc>(set);
    *getFn = reinterpret_cast<NFSGetExportEntFunc>(get);
    *endFn = loadedEnd = reinterpret_cast<NFSEndExportEntFunc>(end);
    return 0;
}

void unloadParser(PassKind kind)
{
    if (holdsParser(kind)) {
        unload();
        giveParser(kind);
        return;
    }
    /* A close without its open (after a failed load) finds nothing to unload. */
    pid_t holder = 0;
    if (kind == PassKind::kCaller && parserHeldElsewhere(&holder)) {
        /* Closing another thread's pass would pull the parser from under it. */
        NFS_LOG("VEKONFSDlCloseFunc called by thread %d, but the parser pass is thread %d's: not closed", gettid(),
                holder);
    }
}

void abandonParserPass(pid_t thread)
{
    NoCancel noCancel; /* the thread is ending: nothing may end this first */
    NFS_LOG("thread %d ended without VEKONFSDlCloseFunc: its parser pass is abandoned", thread);
    if (dlHandler && loadedEnd)
        loadedEnd();
    unload();
}

void dropInheritedParserPass()
{
    /* The other thread's pass does not go on here; the next load starts afresh. */
    dlHandler = nullptr;
    loadedEnd = nullptr;
}

} // namespace vekonfs

extern "C" int VEKONFSDlOpenFunc(NFSSetExportEntFunc *setFn, NFSGetExportEntFunc *getFn,
                                 NFSEndExportEntFunc *endFn)
{
    vekonfs::NoCancel noCancel;
    if (!setFn || !getFn || !endFn)
        return -1;
    return vekonfs::loadParser(vekonfs::PassKind::kCaller, setFn, getFn, endFn);
}

extern "C" void VEKONFSDlCloseFunc(void)
{
    vekonfs::NoCancel noCancel;
    vekonfs::unloadParser(vekonfs::PassKind::kCaller);
}
