// A FIFO, a socket or a directory where a fixed file belongs: every call
// that reads the file fails at once (a FIFO would block an open until a
// writer came), releases its locks and leaves no temporary file.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "rule_records.h"
#include "sandbox_test.h"
#include "vekocore.h"
#include "vekonfs.h"

namespace {

enum class Kind { kFifo, kSocket, kDirectory };

// The switch has no default, so a compiler with switch warnings on can point out a Kind added
// later without a name. The "?" after it is reached only by a value outside the enumerators.
const char *name(Kind kind)
{
    switch (kind) {
    case Kind::kFifo:
        return "FIFO";
    case Kind::kSocket:
        return "socket";
    case Kind::kDirectory:
        return "directory";
    }
    return "?";
}

// The ASSERT macros need a void function and return from this one only: after a failure here the
// calling test carries on, with the failure recorded.
void makeSpecial(const std::string &path, Kind kind)
{
    // The name has to be free first: mkfifo, mkdir and bind all fail on a path that already
    // exists.
    vtest::removeFile(path);
    switch (kind) {
    case Kind::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
        break;
    case Kind::kSocket: {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << path;
        close(fd); // the socket file stays
        break;
    }
    case Kind::kDirectory:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        break;
    }
}

// Tells whether a call left the node itself in place, for example instead of renaming a regular
// file over it. lstat is used so that a symbolic link to such a node does not count.
bool stillSpecial(const std::string &path, Kind kind)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    switch (kind) {
    case Kind::kFifo:
        return S_ISFIFO(st.st_mode);
    case Kind::kSocket:
        return S_ISSOCK(st.st_mode);
    case Kind::kDirectory:
        return S_ISDIR(st.st_mode);
    }
    return false;
}

// Whether the lock file beside `file` is free (no call kept its lock).
bool lockFree(const std::string &file)
{
    // Opened without O_CREAT, so that the check does not itself make the lock file it looks for.
    int fd = open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true; // never made
    // An flock lock belongs to the open file description, so this fresh open conflicts with a lock
    // held through any other one, even in the same process. LOCK_NB turns that conflict into an
    // immediate failure, and the close below drops the lock if it was gained.
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// The smart pointer gives up ownership here, so each caller has to pass the rule to
// VEKONFSRuleExtFree.
NFSRuleExt *ruleOf(const std::string &path)
{
    return vtest::makeRuleExt(path, {{"10.0.0.1", 0, NFS_SQUASH_ROOT_1025}}).release();
}

// The names in /etc that begin with "exports" other than the tables and their lock files.
std::vector<std::string> leftOver()
{
    const std::string dir = "/etc", prefix = "exports";
    std::vector<std::string> names;
    std::string listing;
    vtest::run("ls -a " + dir, &listing);
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        // A last line without a newline gives npos, and substr then takes the rest. For
        // "a\nexports" the first turn has end 1 and start 2; the second has end npos, takes
        // "exports" and sets start to 9, the size, which ends the loop.
        std::string entry = listing.substr(start, end - start);
        start = end == std::string::npos ? listing.size() : end + 1;
        // rfind with position 0 can match only at the start, so this is a prefix test: "exports.x"
        // passes and "myexports" does not.
        if (entry.rfind(prefix, 0) == 0 && entry != "exports" && entry != "exports_veko" && entry != "exports_map" &&
            !vtest::isLockFile(entry))
            names.push_back(entry);
    }
    return names;
}

// Runs `call` in a child process that is killed after two seconds; the
// call's result, or "hung". The child's log lines are dropped.
std::string within2s(const std::function<int()> &call, vtest::SyslogCapture *log)
{
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        // Set in the child because a fork does not inherit alarms. The default action of SIGALRM
        // ends the process even while it is blocked in an open.
        alarm(2);
        std::string answer = std::to_string(call());
        if (write(pipeFd[1], answer.data(), answer.size()) < 0)
            _exit(2);
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
        // which could otherwise print the same output twice.
        _exit(0);
    }
    // The parent must give up its own write end, or read would never report end of file after the
    // child is gone.
    close(pipeFd[1]);
    // The child's log lines are taken meanwhile: a full log socket would hold it up.
    std::string answer;
    for (;;) {
        pollfd wait = {pipeFd[0], POLLIN, 0};
        // Zero means that 10 ms passed with nothing to read: the log is drained and the wait
        // starts again. A child that ends or is killed closes its write end, which wakes the poll,
        // and read then returns 0.
        if (poll(&wait, 1, 10) == 0) {
            log->take();
            continue;
        }
        char buffer[64];
        ssize_t n = read(pipeFd[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    log->take();
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal takes precedence over any text already read. SIGALRM is the child's own
    // time limit; another signal, such as one from a crash, is reported by its number.
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "hung" : "killed by signal " + std::to_string(WTERMSIG(status));
    return answer;
}

class NotRegular : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        vtest::writeFile("/usr/veko/etc/shares.conf", "[photo]\npath=/volume1/photo\nreadonly=no\n");
        for (const char *table : {"/etc/exports", "/etc/exports_veko", "/etc/exports_map"})
            vtest::writeFile(table, "/volume1/other 10.9.9.9(rw)\nguid-1 10.9.9.9(rw)\n");
    }
    // The :: is needed because this member hides the free function of the same name.
    std::string within2s(const std::function<int()> &call) { return ::within2s(call, log()); }
};

TEST_F(NotRegular, ExportTablesFailAtOnce)
{
    for (const char *table : {"/etc/exports", "/etc/exports_veko", "/etc/exports_map"}) {
        // The map table is looked up by GUID, the other two by share path.
        const std::string key = strcmp(table, "/etc/exports_map") == 0 ? "guid-1" : "/volume1/photo";
        for (Kind kind : {Kind::kFifo, Kind::kSocket, Kind::kDirectory}) {
            SCOPED_TRACE(std::string(table) + " as a " + name(kind));
            makeSpecial(table, kind);

            EXPECT_EQ(within2s([&] {
                          NFSRuleExt *rule = nullptr;
                          errno = 0;
                          int found = VEKONFSRuleExtGet(table, key.c_str(), &rule);
                          // Folds three conditions into one number: -1 only if the call gave -1,
                          // left the rule null and set errno. Otherwise the answer shows the
                          // result, so 0 becomes "100" and a -1 without errno becomes "99".
                          return found == -1 && !rule && errno != 0 ? -1 : 100 + found;
                      }),
                      "-1");
            EXPECT_EQ(within2s([&] {
                          NFSRuleExt *rule = ruleOf("/volume1/photo");
                          int rc = VEKONFSRuleExtSet(table, key.c_str(), rule);
                          VEKONFSRuleExtFree(rule);
                          return rc;
                      }),
                      "-1");
            // The other tables are regular files in this round, so one unreadable table is enough
            // to make the whole call fail.
            if (strcmp(table, "/etc/exports_map") != 0) {
                EXPECT_EQ(within2s([&] {
                              NFSRuleExt *rule = ruleOf("/volume1/photo");
                              int rc = VEKONFSRuleExtSetAll("/volume1/photo", rule);
                              VEKONFSRuleExtFree(rule);
                              return rc;
                          }),
                          "-1");
            }
            if (strcmp(table, "/etc/exports_veko") == 0) {
                EXPECT_EQ(within2s([&] { return VEKONFSRuleChangePath(table, "/volume1/other", "/volume1/new"); }),
                          "-1");
            }
            if (strcmp(table, "/etc/exports_map") == 0) {
                NFSShareMapKey guidKey = {"", "/volume1/photo", "guid-1"};
                EXPECT_EQ(within2s([&] {
                              NFSRuleExt *rule = nullptr;
                              return VEKONFSRuleGetByGUID(&guidKey, &rule);
                          }),
                          "-1");
            }
            EXPECT_TRUE(stillSpecial(table, kind));
            EXPECT_TRUE(lockFree(table));
            EXPECT_EQ(leftOver(), std::vector<std::string>{}) << "temporary files";
            // The node may be a directory, hence rm -rf. The regular table is then put back, so
            // that the next table's rounds find just one special file.
            vtest::run(std::string("rm -rf ") + table);
            vtest::writeFile(table, "/volume1/other 10.9.9.9(rw)\nguid-1 10.9.9.9(rw)\n");
        }
    }
}

// The settings files, the platform's data files and the kernel's control
// files: nothing waits on a FIFO, and a change fails.
TEST_F(NotRegular, SettingsAndControlFilesNeverBlock)
{
    vtest::writeFile("/proc/fs/nfsd/udppacketsize", "8192 8192");
    vtest::writeFile("/proc/fs/nfsd/unix_privilege_enable", "0");
    struct Case {
        std::string file;
        std::function<int()> call;
        bool fails; // -1 expected; otherwise any answer that comes at once
    };
    const std::vector<Case> cases = {
        {"/etc/nfs/veko_nfs_conf", [] { NFSConf c = {}; return VEKONFSConfGet(&c); }, false},
        {"/etc/nfs/veko_nfs_conf",
         [] {
             NFSConf c = {};
             c.udpReadSize = c.udpWriteSize = 8192;
             return VEKONFSConfSet(&c);
         },
         true},
        {"/etc/idmapd.conf",
         [] {
             // The pointer is freed and not looked at: this case asks only that the call comes
             // back.
             NFSIDMap *map = VEKONFSIDMapGet();
             VEKONFSIDMapFree(map);
             return 0;
         },
         false},
        {"/etc.defaults/vekoinfo.conf", [] { return VEKONFSSupportKerberos(); }, false},
        {"/usr/veko/etc/shares.conf",
         [] {
             NFSRuleExt *rule = ruleOf("/volume1/photo");
             int rc = VEKONFSRuleExtSetAll("/volume1/photo", rule);
             VEKONFSRuleExtFree(rule);
             return rc;
         },
         true},
        {"/proc/fs/nfsd/udppacketsize", [] { return VEKONFSUDPPrefSizeSet(8192, 8192); }, true},
        {"/proc/fs/nfsd/unix_privilege_enable", [] { return VEKONFSUNIXPriEnableSet(1); }, true},
    };
    for (const Case &c : cases) {
        for (Kind kind : {Kind::kFifo, Kind::kSocket, Kind::kDirectory}) {
            SCOPED_TRACE(c.file + " as a " + name(kind));
            makeSpecial(c.file, kind);
            std::string answer = within2s(c.call);
            EXPECT_NE(answer, "hung");
            // Without this check a crash would go unnoticed in the cases that accept any answer.
            EXPECT_EQ(answer.rfind("killed", 0), std::string::npos) << answer;
            if (c.fails) {
                EXPECT_EQ(answer, "-1");
            }
            EXPECT_TRUE(stillSpecial(c.file, kind));
            // Nothing is put back here, as makeSpecial creates the node anew for each round.
            vtest::run("rm -rf " + c.file);
        }
    }
}

} // namespace
