/*
 * Sets up the files the reliability tests start from, copies and compares the state of the kept
 * ones, and runs test code in forked children. furnish writes a fixed starting set; snapshot reads
 * the kept files into a map by path, difference compares two such maps, and restore writes one
 * back. Child output travels through pipes, and waitChild turns the way a child ended into one
 * number. Three things outlive a call: the flag for the added users, the cache of made keytabs,
 * and the list of pipe ends that keep staying children alive. Setup steps that check for failure
 * throw std::runtime_error.
 */
#include "reliability_test.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace rtest {

const char kExports[] = "/etc/exports";
const char kVeko[] = "/etc/exports_veko";
const char kMap[] = "/etc/exports_map";
const char kIdmapd[] = "/etc/idmapd.conf";
const char kServiceConf[] = "/etc/nfs/veko_nfs_conf";
const char kKrb5Conf[] = "/etc/nfs/krb5.conf";
const char kKeytab[] = "/etc/nfs/krb5.keytab";
const char kSourceKeytab[] = "/tmp/import.keytab";

namespace {

// The length test comes first because size() - 5 would wrap around for a shorter name.
// "exports.lock" has 12 characters, so the comparison starts at 7; a file named just ".lock" does
// not count as a lock.
bool isLock(const std::string &name) { return name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0; }

// The directory decides first: in /etc/nfs a name needs no prefix, elsewhere it does, so
// "exports_map" in /etc is kept and "passwd" is not.
bool kept(const std::string &dir, const std::string &name)
{
    if (isLock(name))
        return false;
    return dir == "/etc/nfs" || name.rfind("exports", 0) == 0 || name.rfind("idmapd", 0) == 0;
}

const char kMark[] = "user.vekonfs.printed";

// Adds entries under their full path, so calls for several directories can fill one map. A
// subdirectory becomes an entry of its own but is not descended into.
void readInto(Files &files, const std::string &dir)
{
    for (const std::string &name : listDirectory(dir)) {
        if (!kept(dir, name))
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        // lstat describes a symbolic link itself, not its target, so a file replaced by a link
        // shows up as a change. A name that vanished since the listing is skipped.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        FileState state;
        // The file type bits stay in beside the permissions: a regular file with 0644 is stored as
        // 0100644. restore needs them for its S_ISREG test, and difference sees a change of type
        // as a change of mode.
        state.mode = static_cast<int>(st.st_mode & 0177777);
        state.content = S_ISREG(st.st_mode) ? vtest::readFile(path) : "<not a file>";
        char mark[4096];
        // A missing attribute, or one longer than the buffer, gives -1 and leaves the mark empty.
        const ssize_t length = S_ISREG(st.st_mode) ? getxattr(path.c_str(), kMark, mark, sizeof mark) : -1;
        if (length > 0)
            state.mark.assign(mark, static_cast<size_t>(length));
        files[path] = state;
    }
}

// Keytabs are made once per program with ktutil and copied where needed.
const std::string &keytabBytes(const std::string &principal)
{
    // The cache holds the bytes, not the path, so a later call does not depend on the file in
    // /tmp. References into a std::map stay valid when more entries are added, so the returned one
    // can be kept.
    static std::map<std::string, std::string> made;
    auto found = made.find(principal);
    if (found != made.end())
        return found->second;
    // The map only grows, so each principal gets its own number: keytab-0, then keytab-1. One
    // principal's keys cannot end up in another's file.
    const std::string path = "/tmp/keytab-" + std::to_string(made.size());
    // The line after each addent answers its password prompt. The keytab gets two keys of version
    // 3, one per encryption type, and wkt writes them out.
    vtest::writeFile("/tmp/ktutil.in", "addent -password -p " + principal +
                                           " -k 3 -e aes256-cts-hmac-sha1-96\nsecret\n"
                                           "addent -password -p " +
                                           principal + " -k 3 -e aes128-cts-hmac-sha1-96\nsecret\nwkt " + path +
                                           "\nquit\n");
    std::string out;
    if (vtest::run("ktutil < /tmp/ktutil.in", &out) != 0 || !vtest::exists(path))
        throw std::runtime_error("ktutil failed: " + out);
    return made[principal] = vtest::readFile(path);
}

const char kOptions[] = "(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";

} // namespace

// readdir promises no order, hence the sort. A directory that cannot be opened gives an empty
// list, just like an empty one.
std::vector<std::string> listDirectory(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> listWithoutLocks(const std::string &dir)
{
    std::vector<std::string> names = listDirectory(dir);
    names.erase(std::remove_if(names.begin(), names.end(), isLock), names.end());
    return names;
}

Files snapshot()
{
    Files files;
    readInto(files, "/etc");
    readInto(files, "/etc/nfs");
    return files;
}

// Leftovers go first, then each file of the snapshot is written whether or not it changed. The
// snapshot being looped over is a copy in memory, so removing files does not disturb the loop.
void restore(const Files &files)
{
    for (const auto &[path, state] : snapshot())
        if (!files.count(path))
            vtest::removeFile(path);
    for (const auto &[path, state] : files) {
        // Such an entry holds only the placeholder "<not a file>", which must not be written out
        // as content.
        if (!S_ISREG(state.mode))
            throw std::runtime_error("cannot restore " + path);
        vtest::writeFile(path, state.content, state.mode & 07777);
        // Written in place, the file keeps the attributes it had.
        if (state.mark.empty())
            removexattr(path.c_str(), kMark);
        else if (setxattr(path.c_str(), kMark, state.mark.data(), state.mark.size(), 0) != 0)
            throw std::runtime_error("cannot restore the mark of " + path);
    }
}

// Names at most one difference per path: missing, else mode, else content. Modes appear in decimal
// with their type bits, so 0100644 reads 33188. Contents are cut to 300 characters, so two texts
// that differ further on look alike in the message. The second loop finds the paths that only the
// actual side has.
std::string difference(const Files &expected, const Files &actual)
{
    std::string out;
    for (const auto &[path, state] : expected) {
        auto it = actual.find(path);
        if (it == actual.end())
            out += path + " missing; ";
        else if (it->second.mode != state.mode)
            out += path + " mode " + std::to_string(it->second.mode) + " instead of " + std::to_string(state.mode) + "; ";
        else if (it->second.content != state.content)
            out += path + " changed to [" + it->second.content.substr(0, 300) + "] from [" + state.content.substr(0, 300) +
                   "]; ";
    }
    for (const auto &[path, state] : actual)
        if (!expected.count(path))
            out += path + " left behind; ";
    return out;
}

// Each record starts with its newline and does not end with one, so tables can be joined by plain
// concatenation, as furnish does around the lines of share a.
std::string tableOf(const std::vector<std::string> &paths, const std::string &client)
{
    std::string table;
    for (const std::string &path : paths)
        table += "\n" + path + "\t" + client + kOptions;
    return table;
}

void furnish()
{
    // The users are appended, while the files below are written whole, so a second call must not
    // add them again. The flag is set after the write, so a failed open is tried again next time.
    static bool usersAdded = false;
    if (!usersAdded) {
        FILE *passwd = fopen("/etc/passwd", "a");
        if (!passwd)
            throw std::runtime_error("cannot append to /etc/passwd");
        fputs("alice:x:2001:100::/home/alice:/bin/sh\nbob:x:2002:100::/home/bob:/bin/sh\n", passwd);
        fclose(passwd);
        usersAdded = true;
    }
    vtest::writeFile("/etc.defaults/vekoinfo.conf", "supportNFSKerberos=yes\nsupport_ebox=no\n");
    vtest::writeFile("/usr/veko/etc/shares.conf", "[a]\npath=/volume1/a\n[b]\npath=/volume1/b\n"
                                                  "[ro]\npath=/volume1/ro\nreadonly=yes\n"
                                                  "[usb]\npath=/volumeUSB1/usb\n");
    // GUID-USB has to be the same here, in share_right.map and in the map table below, since it
    // ties the share to its disk and to its record.
    vtest::writeFile("/usr/veko/etc/extdev.conf", "[/volumeUSB1]\nguid=GUID-USB\npart=1\n");
    vtest::writeFile("/usr/veko/etc/share_right.map", "[usb]\nguid=GUID-USB\n");

    // Share a has three clients on two lines, with options the parser has to work through.
    const std::string a = "\n/volume1/a\t10.1.0.0/16(rw,sync,no_wdelay,root_squash,insecure_locks,sec=sys:krb5p,"
                          "anonuid=1024,anongid=100)\thost-with-a-long-name.example.com(ro,async,no_wdelay,insecure,"
                          "all_squash,insecure_locks,sec=krb5:krb5i,squash_uids=0-99,squash_uids=500,anonuid=1025,anongid=100)"
                          "\n/volume1/a\t*.example.org(rw,sync,no_wdelay,no_root_squash,crossmnt,insecure_locks,"
                          "sec=sys,anonuid=1025,anongid=100)";
    // Share a stands between b and the other two, so a rewrite of it has neighbours to preserve on
    // both sides. The last two shares have another client in the second table, which makes the two
    // tables distinguishable.
    vtest::writeFile(kExports, tableOf({"/volume1/b"}) + a + tableOf({"/volume1/ro", "/volumeUSB1/usb"}));
    vtest::writeFile(kVeko, tableOf({"/volume1/b"}) + a + tableOf({"/volume1/ro", "/volumeUSB1/usb"}, "10.9.9.9"));
    vtest::writeFile(kMap, tableOf({"GUID-USB", "/volume1/b"}, "192.168.1.0/24"));

    vtest::writeFile(kIdmapd, "[General]\nDomain=example.com\n[Mapping]\nNobody-User=nobody\nNobody-Group=nogroup\n"
                              "[Translation]\nMethod=static,nsswitch\nGSS-Methods=static\n"
                              "[Static]\nnfs/alice@EXAMPLE.COM=alice\nbob@EXAMPLE.COM=bob\nadmin@EXAMPLE.COM=root\n");
    vtest::writeFile(kServiceConf, "udp_read_size=8192\nudp_write_size=16384\nkerberos_principal=nfs/old@OLD.ORG\n"
                                   "nfsv4_enable=yes\nnfs_unix_pri_enable=0\nnfs_custom_port_enable=yes\n"
                                   "statd_port=4000\nnlm_port=4001\n");
    vtest::writeFile(kKrb5Conf, "[libdefaults]\n\tdefault_realm = OLD.ORG\n\tdns_lookup_realm = true\n"
                                "\tdns_lookup_kdc = true\n\n[realms]\n");
    // The installed keytab agrees with the principal and realm OLD.ORG written above; the one to
    // import carries EXAMPLE.COM, so an import has something to change in each place.
    vtest::writeFile(kKeytab, keytabBytes("nfs/old@OLD.ORG"), 0700);
    vtest::writeFile(kSourceKeytab, keytabBytes("nfs/filer.example.com@EXAMPLE.COM"), 0600);
    vtest::writeFile("/proc/fs/nfsd/udppacketsize", "");
    vtest::writeFile("/proc/fs/nfsd/unix_privilege_enable", "");
}

// Appends to the registered shares. Numbering starts at 0 on each call: a count of 2 adds [s0] and
// [s1], and a second call would use the same names.
void addShares(int count, const std::function<std::string(int)> &path)
{
    std::string conf = vtest::readFile("/usr/veko/etc/shares.conf");
    // The text that stands for a missing file must not become part of the configuration.
    if (conf == vtest::kMissingFile)
        conf.clear();
    for (int i = 0; i < count; ++i)
        conf += "[s" + std::to_string(i) + "]\npath=" + path(i) + "\n";
    vtest::writeFile("/usr/veko/etc/shares.conf", conf);
}

// One client per text, each as the test support makes one by default.
static std::vector<vtest::Client> clientsNamed(const std::vector<std::string> &texts)
{
    std::vector<vtest::Client> clients;
    for (const std::string &text : texts)
        clients.push_back({text});
    return clients;
}

RuleExtPtr ruleExt(const std::string &path, const std::vector<std::string> &clients)
{
    return vtest::makeRuleExt(path, clientsNamed(clients));
}

RulePtr rule(const std::string &path, const std::vector<std::string> &clients)
{
    return vtest::makeRule(path, clientsNamed(clients));
}

std::string describe(const NFSRuleExt *rule)
{
    if (!rule)
        return "<none>";
    std::string out = std::string(rule->path) + ":";
    for (const NFSClientRuleExt *c = rule->clients; c; c = c->next) {
        char fields[96];
        snprintf(fields, sizeof fields, "(%d %d %d %d %d %d %d %d %d)", c->writable, c->squash, c->sync, c->insecure,
                 c->crossmnt, c->secSys, c->secKrb5, c->secKrb5i, c->secKrb5p);
        out += std::string(" ") + c->client + fields;
    }
    return out;
}

std::string describe(const NFSRule *rule)
{
    if (!rule)
        return "<none>";
    std::string out = std::string(rule->path) + ":";
    for (const NFSClientRule *c = rule->clients; c; c = c->next) {
        char fields[48];
        snprintf(fields, sizeof fields, "(%d %d %d)", c->writable, c->squash, c->sync);
        out += std::string(" ") + c->client + fields;
    }
    return out;
}

std::string inChild(const std::function<std::string()> &body, const std::function<void()> &meanwhile)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        try {
            text = body();
        } catch (const std::exception &e) {
            text = std::string("exception: ") + e.what();
        } catch (...) {
            text = "exception";
        }
        // write may take only part of the text. A text larger than the pipe blocks here until the
        // parent reads.
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // _exit skips the exit handlers and static destructors inherited from the parent, and does
        // not flush stdio.
        _exit(0);
    }
    // While the parent held this end open, its read would never report the end of the text.
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        pollfd ready = {fds[0], POLLIN, 0};
        // After 5 ms without data the callback gets its turn. A closed pipe also counts as ready,
        // so the read below then returns 0 and ends the loop.
        if (poll(&ready, 1, 5) == 0) {
            if (meanwhile)
                meanwhile();
            continue;
        }
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    // One more call picks up what the child produced after the last timeout.
    if (meanwhile)
        meanwhile();
    close(fds[0]);
    // Waiting comes after the pipe is read to its end; the other way round, a child blocked on a
    // full pipe would never exit. A segmentation fault (signal 11) adds "ended with 139".
    int status = waitChild(pid);
    if (status != 0)
        text += " [the child ended with " + std::to_string(status) + "]";
    return text;
}

// Returns without waiting, so the caller has to pass the id to waitChild. An exception in the body
// gives status 1, and only the low eight bits of a result survive: 256 arrives as 0.
pid_t startChild(const std::function<int()> &body)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        int status = 1;
        try {
            status = body();
        } catch (...) {
        }
        _exit(status);
    }
    return pid;
}

// An interrupted wait is repeated; another error, such as a child already waited for, gives -1. A
// child killed by signal 9 gives 137, the same as one that exits with 137.
int waitChild(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

namespace {

// The write ends that keep the staying children alive; no other child may keep a copy.
std::vector<int> stayingEnds;

} // namespace

// Uses two pipes: one brings the report back, the other is never written to and only tells the
// child, by closing, that it may end. The constructor returns once the report line is complete or
// the child is gone, so the body has finished by then.
StayingChild::StayingChild(const std::function<std::string()> &body)
{
    int report[2], stay[2];
    if (pipe(report) != 0)
        throw std::runtime_error("pipe");
    if (pipe(stay) != 0)
        throw std::runtime_error("pipe");
    fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        close(report[0]);
        close(stay[1]);
        // A copy kept here would hold an earlier child's pipe open, and releasing that child would
        // wait for as long as this one lives.
        for (int end : stayingEnds)
            close(end);
        std::string text;
        try {
            text = body();
        } catch (...) {
            text = "exception";
        }
        // The newline marks the end of the report, so a body's text is cut at its first newline.
        text += '\n';
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(report[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(report[1]);
        char byte;
        // Blocks until the parent closes its end, which also happens when the parent dies.
        for (ssize_t n; (n = read(stay[0], &byte, 1)) != 0;)
            if (n < 0 && errno != EINTR)
                break;
        _exit(0);
    }
    close(report[1]);
    close(stay[0]);
    toChild_ = stay[1];
    stayingEnds.push_back(toChild_);
    // An interrupted read leaves c at its previous value, which is not a newline, so the loop
    // tries again.
    for (char c = 0; c != '\n';) {
        const ssize_t n = read(report[0], &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
        if (n > 0 && c != '\n')
            report_ += c;
    }
    close(report[0]);
}

StayingChild::~StayingChild() { release(); }

// Closing must come before waiting, since the child ends on the closed pipe. Resetting pid_ makes
// a further call, including the destructor's, return -1 and do nothing.
int StayingChild::release()
{
    if (pid_ < 0)
        return -1;
    // The number leaves the list before it is closed: the system may reuse it, and a later child
    // would then close an unrelated descriptor.
    stayingEnds.erase(std::find(stayingEnds.begin(), stayingEnds.end(), toChild_));
    close(toChild_);
    const int status = waitChild(pid_);
    pid_ = -1;
    return status;
}

// On success the descriptor stays open on purpose, because closing it would drop the lock; the
// lock lasts until the process ends. flock waits here if another holder has it.
std::string holdLockOf(const std::string &file)
{
    const int fd = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::string("open: ") + strerror(errno);
    if (flock(fd, LOCK_EX) != 0)
        return std::string("flock: ") + strerror(errno);
    return "locked";
}

// flock locks belong to the opened file, so a fresh open conflicts even with a lock held by this
// same process. Closing gives back a lock just taken. A lock file that cannot be opened counts as
// not free.
bool lockIsFree(const std::string &file)
{
    const int fd = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

bool waitsForALock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    // The spaces around the number keep process 12 from matching a line about 123.
    const std::string id = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(id) != std::string::npos)
            return true;
    return false;
}

} // namespace rtest
