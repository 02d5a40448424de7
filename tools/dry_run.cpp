// --dry-run: the private mount namespace in which a writing command runs on
// copies of the directories it writes, and of the kernel control files.
#include "dry_run.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/capability.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "dry_run_report.h"

namespace vekonfs::cli {

namespace {

// Where the copies' layers are made, on a tmpfs that is mounted there only
// while the namespace is set up: the first of these that holds none of the
// directories the command writes.
const char *const kStagingPlaces[] = {"/tmp", "/run", "/mnt", "/dev/shm"};

bool within(const std::string &path, const std::string &dir)
{
    return path == dir || dir == "/" || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                                         path[dir.size()] == '/');
}

// The real directories the files are in, each once: a directory within
// another one of the same file system is copied with it.
std::vector<std::string> directoriesOf(const std::vector<std::string> &files)
{
    std::vector<std::string> dirs;
    for (const std::string &file : files) {
        const size_t slash = file.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
        char real[PATH_MAX];
        // A missing directory stays missing: the command fails there as it would for real.
        if (realpath(dir.c_str(), real))
            dirs.emplace_back(real);
    }
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    std::vector<std::string> kept;
    for (const std::string &dir : dirs) {
        struct stat here, there;
        auto sameFileSystem = [&](const std::string &outer) {
            return stat(dir.c_str(), &here) == 0 && stat(outer.c_str(), &there) == 0 && here.st_dev == there.st_dev;
        };
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const std::string &outer) { return within(dir, outer) && sameFileSystem(outer); }))
            kept.push_back(dir);
    }
    return kept;
}

// A directory to copy, with the mode its copy gets. The copy is this user's
// own (its upper layer is made here), so it gets as the owner's rights the
// rights this user has on the real directory, asked before the namespace:
// it may then change in the copy what it may change for real, no more.
struct Target {
    std::string dir;
    mode_t mode;
};

std::vector<Target> targetsOf(const std::vector<std::string> &files)
{
    std::vector<Target> targets;
    for (const std::string &dir : directoriesOf(files)) {
        struct stat st;
        mode_t own = 0;
        for (const auto &[right, bit] : {std::pair{R_OK, S_IRUSR}, {W_OK, S_IWUSR}, {X_OK, S_IXUSR}})
            own |= access(dir.c_str(), right) == 0 ? bit : 0;
        targets.push_back({dir, stat(dir.c_str(), &st) == 0 ? own | (st.st_mode & 07077) : own});
    }
    return targets;
}

std::string unescapeMountPoint(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out += static_cast<char>(strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The mount points strictly below a directory, the outermost ones only.
std::vector<std::string> mountsBelow(const std::string &dir)
{
    std::vector<std::string> points;
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::string field;
        size_t at = 0;
        for (int i = 0; i < 5 && at != std::string::npos; ++i) {
            const size_t end = line.find(' ', at);
            field = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? end : end + 1;
        }
        const std::string point = unescapeMountPoint(field);
        if (point != dir && within(point, dir))
            points.push_back(point);
    }
    std::sort(points.begin(), points.end());
    std::vector<std::string> outer;
    for (const std::string &point : points)
        if (outer.empty() || !within(point, outer.back()))
            outer.push_back(point);
    return outer;
}

bool writeText(const char *file, const std::string &text)
{
    std::ofstream out(file);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// The namespace being set up; `step` names what failed.
class Namespace {
public:
    bool enter(std::string *step);
    bool copy(const std::vector<Target> &targets, const std::vector<std::string> &controls, std::string *step);
    std::list<CopiedDirectory> &copies() { return copies_; }
    std::list<CaughtControl> &caught() { return caught_; }

private:
    bool chooseStaging(const std::vector<std::string> &dirs, const std::vector<std::string> &controls);
    bool overlay(const Target &target, size_t n, std::string *step);

    bool ownUsers_ = false;
    std::string staging_;
    std::list<CopiedDirectory> copies_;
    std::list<CaughtControl> caught_;
};

bool Namespace::enter(std::string *step)
{
    // A user without the right to mount gets it in a user namespace of its
    // own, mapped to itself so that files are its own or not as they are.
    ownUsers_ = geteuid() != 0;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    *step = "a private mount namespace";
    if (unshare(CLONE_NEWNS | (ownUsers_ ? CLONE_NEWUSER : 0)) != 0)
        return false;
    if (ownUsers_) {
        *step = "the user namespace's maps";
        if (!writeText("/proc/self/setgroups", "deny") ||
            !writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
            !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
            return false;
    }
    // Private, so that no mount made here reaches the system's namespace;
    // read-only, so that nothing but the copies can be written at all.
    *step = "private mounts";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    *step = "read-only mounts";
    struct mount_attr readOnly = {};
    readOnly.attr_set = MOUNT_ATTR_RDONLY;
    return mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &readOnly, sizeof readOnly) == 0;
}

bool Namespace::chooseStaging(const std::vector<std::string> &dirs, const std::vector<std::string> &controls)
{
    for (const char *place : kStagingPlaces) {
        struct stat st;
        auto related = [place](const std::string &path) { return within(path, place) || within(place, path); };
        if (stat(place, &st) == 0 && S_ISDIR(st.st_mode) && std::none_of(dirs.begin(), dirs.end(), related) &&
            std::none_of(controls.begin(), controls.end(), related)) {
            staging_ = place;
            return true;
        }
    }
    return false;
}

bool Namespace::overlay(const Target &target, size_t n, std::string *step)
{
    const std::string &dir = target.dir;
    *step = "a copy of " + dir;
    if (dir == "/" || dir.find_first_of(",:\\") != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    CopiedDirectory &copy = copies_.emplace_back();
    copy.dir = dir;
    copy.real.reset(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string upper = staging_ + "/upper" + std::to_string(n);
    const std::string work = staging_ + "/work" + std::to_string(n);
    if (!copy.real || mkdir(upper.c_str(), 0700) != 0 || chmod(upper.c_str(), target.mode) != 0 ||
        mkdir(work.c_str(), 0700) != 0)
        return false;
    // The mounts below the directory, which the copy would hide: kept as they are (read-only).
    std::vector<std::pair<std::string, std::unique_ptr<Descriptor>>> below;
    for (const std::string &point : mountsBelow(dir)) {
        below.emplace_back(point, std::make_unique<Descriptor>(open_tree(
                                      AT_FDCWD, point.c_str(), OPEN_TREE_CLONE | AT_RECURSIVE | OPEN_TREE_CLOEXEC)));
        if (!*below.back().second)
            return false;
    }
    std::string options = "lowerdir=" + dir + ",upperdir=" + upper + ",workdir=" + work;
    if (ownUsers_)
        options += ",userxattr";
    if (mount("overlay", dir.c_str(), "overlay", 0, options.c_str()) != 0)
        return false;
    for (const auto &[point, tree] : below)
        if (move_mount(tree->get(), "", AT_FDCWD, point.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
            return false;
    copy.upper.reset(open(upper.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return static_cast<bool>(copy.upper);
}

bool Namespace::copy(const std::vector<Target> &targets, const std::vector<std::string> &controls,
                     std::string *step)
{
    *step = "a place for the copies";
    std::vector<std::string> dirs;
    for (const Target &target : targets)
        dirs.push_back(target.dir);
    if (!chooseStaging(dirs, controls)) {
        errno = EBUSY;
        return false;
    }
    if (mount("vekonfs-dry-run", staging_.c_str(), "tmpfs", 0, "mode=0700") != 0)
        return false;
    for (size_t n = 0; n < targets.size(); ++n)
        if (!overlay(targets[n], n, step))
            return false;
    for (size_t n = 0; n < controls.size(); ++n) {
        *step = "a stand-in for " + controls[n];
        const std::string standIn = staging_ + "/control" + std::to_string(n);
        CaughtControl &caught = caught_.emplace_back();
        caught.file = controls[n];
        caught.text.reset(open(standIn.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!caught.text || mount(standIn.c_str(), controls[n].c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    // The layers stay with the copies; their place is given back.
    *step = "the place of the copies";
    if (umount2(staging_.c_str(), MNT_DETACH) != 0)
        return false;
    // The capabilities of a user namespace would let the user write files
    // it may not write for real; without them it may write what it may.
    *step = "the user's own rights";
    if (ownUsers_) {
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
        return syscall(SYS_capset, &header, none) == 0;
    }
    return true;
}

int dryRun(const Context &ctx, const Writes &writes, const std::function<int()> &action)
{
    // A control file that does not exist or that this user may not write is
    // left alone (asked before the mounts are read-only): the command fails
    // on it as it would for real.
    std::vector<std::string> controls;
    for (const std::string &control : writes.controls)
        if (access(control.c_str(), W_OK) == 0)
            controls.push_back(control);
    const std::vector<Target> targets = targetsOf(writes.files);
    Namespace ns;
    std::string step;
    if (!ns.enter(&step) || !ns.copy(targets, controls, &step)) {
        const int error = errno;
        return failureErrno("--dry-run cannot set up " + step + " (nothing was run)", error);
    }
    return runAndReport(ctx, ns.copies(), ns.caught(), action);
}

} // namespace

void onWrite(CLI::App *command, Context &ctx, std::function<Writes()> writes, std::function<int()> action)
{
    auto dry = std::make_shared<bool>(false);
    command->add_flag("--dry-run", *dry, "Print what would change in each file (a unified diff) and write nothing");
    onRun(command, ctx, [&ctx, dry, writes = std::move(writes), action = std::move(action)] {
        return *dry ? dryRun(ctx, writes(), action) : action();
    });
}

} // namespace vekonfs::cli
