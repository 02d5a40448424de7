// Running programs by path, without a shell or a PATH search. The programs
// are started with posix_spawn, which does only exec-safe work in the child.
// Their standard input is /dev/null; VLIBCExec discards their output,
// VLIBCPopen hands their standard output to the caller and discards their
// error output.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "descriptor.h"
#include "vekocore.h"

#define NFS_UNIT "exec"
#include "log.h"

extern char **environ;

namespace {

// The program path followed by the arguments up to the first null.
struct Argv {
    const char *args[6] = {};

    Argv(const char *program, const char *a1, const char *a2, const char *a3, const char *a4)
    {
        const char *given[] = {a1, a2, a3, a4};
        int n = 0;
        args[n++] = program;
        for (const char *a : given) {
            if (!a)
                break;
            args[n++] = a;
        }
    }
    char *const *get() const { return const_cast<char *const *>(args); }
};

class SpawnSetup {
public:
    SpawnSetup()
    {
        okActions_ = posix_spawn_file_actions_init(&actions_) == 0;
        okAttr_ = posix_spawnattr_init(&attr_) == 0;
        if (okAttr_) {
            // The child starts with no blocked signals and default handling,
            // whatever the calling program set up for itself.
            sigset_t none, all;
            sigemptyset(&none);
            sigfillset(&all);
            sigdelset(&all, SIGKILL);
            sigdelset(&all, SIGSTOP);
            okSignals_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
                         posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
                         posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
        }
    }
    ~SpawnSetup()
    {
        if (okActions_)
            posix_spawn_file_actions_destroy(&actions_);
        if (okAttr_)
            posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    bool ok() const { return okActions_ && okAttr_ && okSignals_ && okRedirects_; }
    void devNull(int fd, int flags)
    {
        okRedirects_ = okRedirects_ && okActions_ &&
                       posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0) == 0;
    }
    void dup(int from, int to)
    {
        okRedirects_ = okRedirects_ && okActions_ && posix_spawn_file_actions_adddup2(&actions_, from, to) == 0;
    }
    // Starts the program; the child's pid, or -1 with errno set.
    pid_t spawn(const char *program, const Argv &argv)
    {
        pid_t pid = -1;
        int rc = posix_spawn(&pid, program, &actions_, &attr_, argv.get(), environ);
        if (rc != 0) {
            errno = rc;
            return -1;
        }
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool okActions_ = false;
    bool okAttr_ = false;
    bool okSignals_ = false;
    bool okRedirects_ = true;
};

// Waits for the child; its wait status, or -1.
int waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// The children behind the streams that VLIBCPopen handed out.
struct Child {
    FILE *stream;
    pid_t pid;
    Child *next;
};
Child *gChildren = nullptr;
pthread_mutex_t gChildrenLock = PTHREAD_MUTEX_INITIALIZER;

} // namespace

extern "C" {

int VLIBCExec(const char *program, const char *a1, const char *a2, const char *a3, const char *a4)
{
    if (!program || !*program) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    SpawnSetup setup;
    setup.devNull(STDIN_FILENO, O_RDONLY);
    setup.devNull(STDOUT_FILENO, O_WRONLY);
    setup.devNull(STDERR_FILENO, O_WRONLY);
    if (!setup.ok()) {
        NFS_ERR(ERR_NO_MEMORY);
        return -1;
    }
    pid_t pid = setup.spawn(program, Argv(program, a1, a2, a3, a4));
    int status = pid < 0 ? -1 : waitFor(pid);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        NFS_ERR(ERR_EXEC_FAILED);
        return -1;
    }
    return 0;
}

FILE *VLIBCPopen(const char *program, const char *mode, const char *a1, const char *a2, const char *a3)
{
    if (!program || !*program || !mode || strcmp(mode, "r") != 0) {
        NFS_ERR(ERR_PARAM_INVALID);
        errno = EINVAL;
        return nullptr;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        NFS_ERR(ERR_EXEC_FAILED);
        return nullptr;
    }
    vekonfs::Descriptor readEnd(ends[0]), writeEnd(ends[1]);
    auto *child = static_cast<Child *>(malloc(sizeof(Child)));
    if (!child) {
        NFS_ERR(ERR_NO_MEMORY);
        return nullptr;
    }
    SpawnSetup setup;
    // The pipe first: its end may itself sit on fd 0 or 2 when the caller closed those.
    setup.dup(writeEnd.get(), STDOUT_FILENO);
    setup.devNull(STDIN_FILENO, O_RDONLY);
    setup.devNull(STDERR_FILENO, O_WRONLY);
    if (!setup.ok()) {
        free(child);
        NFS_ERR(ERR_NO_MEMORY);
        return nullptr;
    }
    pid_t pid = setup.spawn(program, Argv(program, a1, a2, a3, nullptr));
    if (pid < 0) {
        free(child);
        NFS_ERR(ERR_EXEC_FAILED);
        return nullptr;
    }
    writeEnd.reset();
    FILE *stream = fdopen(readEnd.get(), "r");
    if (!stream) {
        readEnd.reset(); // the child's writes now fail and it ends
        waitFor(pid);
        free(child);
        NFS_ERR(ERR_NO_MEMORY);
        return nullptr;
    }
    readEnd.release();
    *child = Child{stream, pid, nullptr};
    pthread_mutex_lock(&gChildrenLock);
    child->next = gChildren;
    gChildren = child;
    pthread_mutex_unlock(&gChildrenLock);
    return stream;
}

int VLIBCPclose(FILE *stream)
{
    Child *found = nullptr;
    pthread_mutex_lock(&gChildrenLock);
    for (Child **link = &gChildren; *link; link = &(*link)->next) {
        if ((*link)->stream == stream) {
            found = *link;
            *link = found->next;
            break;
        }
    }
    pthread_mutex_unlock(&gChildrenLock);
    if (!found) {
        NFS_ERR(ERR_PARAM_INVALID);
        errno = EINVAL;
        return -1;
    }
    fclose(stream);
    int status = waitFor(found->pid);
    free(found);
    return status;
}

} // extern "C"
