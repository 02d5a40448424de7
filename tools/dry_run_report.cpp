// --dry-run: the command run with its output kept back, and what it changed
// in the copies, compared with the real files.
#include "dry_run_report.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "owners.h"

namespace vekonfs::cli {

namespace {

const char kDiff[] = "/usr/bin/diff";
const char kNoFile[] = "/dev/null";

// For an entry that is not a regular file, diff holds a one-line note instead of a unified diff;
// either way it is printed as it stands.
struct Change {
    std::string file;
    const char *kind; // created, changed or removed
    std::string diff;
};

// The whole content of an open file, from its start.
bool readAll(int fd, std::string *text)
{
    text->clear();
    // Files written a moment ago have their offset at the end, so the rewind is needed to see any
    // text. A pipe cannot seek and answers ESPIPE, which is let through so that diff's output can
    // be read here too.
    if (lseek(fd, 0, SEEK_SET) < 0 && errno != ESPIPE)
        return false;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        text->append(buffer, static_cast<size_t>(n));
    }
}

// `diff -u` of two open files (-1 for none, shown as /dev/null), with labels;
// false when diff cannot be run or fails.
bool unifiedDiff(int before, int after, const std::string &beforeLabel, const std::string &afterLabel,
                 std::string *out)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    Descriptor from(ends[0]), to(ends[1]);
    Descriptor none(open(kNoFile, O_RDONLY | O_CLOEXEC));
    if (!none)
        return false;
    // A missing side is read from /dev/null, so a created file shows as all added lines and a
    // removed one as all deleted lines.
    const int sources[2] = {before >= 0 ? before : none.get(), after >= 0 ? after : none.get()};
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The two files become descriptors 3 and 4 (moved out of the way first), named through /proc.
        const int first = fcntl(sources[0], F_DUPFD, 10), second = fcntl(sources[1], F_DUPFD, 10);
        // If the second source were itself descriptor 3, copying the first one onto 3 would
        // destroy it; duplicates from 10 up rule that out. Descriptors made by dup2 lack the
        // close-on-exec flag, so 3, 4 and the pipe on 1 survive execl.
        if (first < 0 || second < 0 || dup2(first, 3) < 0 || dup2(second, 4) < 0 || dup2(to.get(), 1) < 0)
            _exit(127);
        execl(kDiff, "diff", "-u", "--label", beforeLabel.c_str(), "--label", afterLabel.c_str(), "/proc/self/fd/3",
              "/proc/self/fd/4", static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit skips the parent's buffered output, which exit
        // would flush a second time, and the parent takes 127 as a failure.
        _exit(127);
    }
    // While the parent holds a write end, the read below would never see the end of the pipe.
    // Reading comes before waitpid because diff blocks once the pipe is full and would then never
    // exit.
    to.reset();
    const bool complete = readAll(from.get(), out);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // diff exits with 0 for equal files and 1 for differing ones; anything higher means trouble.
    return complete && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

bool isLockFile(const std::string &name)
{
    const std::string suffix = ".lock";
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Adds the changes of one copy below `rel` ("" for the directory itself);
// on a failure `why` says what went wrong.
bool collect(const CopiedDirectory &copy, const std::string &rel, std::vector<Change> *changes, std::string *why)
{
    const std::string here = rel.empty() ? copy.dir : copy.dir + "/" + rel;
    *why = "cannot read the copy of " + here;
    // Only the upper layer is walked, so entries the command never touched cost nothing.
    Descriptor dirFd(openat(copy.upper.get(), rel.empty() ? "." : rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, ReleaseWith<closedir>> listing(dirFd ? fdopendir(dirFd.get()) : nullptr);
    if (!listing)
        return false;
    // The directory stream now owns the descriptor and closes it; without the release it would be
    // closed twice.
    dirFd.release();
    std::vector<std::string> names;
    while (const dirent *entry = readdir(listing.get()))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    // readdir gives no fixed order; sorting makes the report the same from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = rel.empty() ? name : rel + "/" + name;
        const std::string shown = copy.dir + "/" + path;
        *why = "cannot compare the copy of " + shown + " with the real file";
        struct stat st;
        if (fstatat(copy.upper.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISDIR(st.st_mode)) {
            // A directory gets no entry of its own; only what is found inside it is reported.
            if (!collect(copy, path, changes, why))
                return false;
            continue;
        }
        // The path is resolved from the descriptor opened before the overlay was mounted, so this
        // reads the real file and not the copy. ENOENT alone means there was none; any other error
        // ends the comparison.
        Descriptor before(openat(copy.real.get(), path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!before && errno != ENOENT)
            return false;
        const bool removed = S_ISCHR(st.st_mode) && st.st_rdev == 0; // the copy's mark of a removed entry
        // O_NONBLOCK keeps the open from waiting for a writer if the entry is a FIFO.
        Descriptor after(removed ? -1 : openat(copy.upper.get(), path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!removed && (!after || !S_ISREG(st.st_mode))) {
            changes->push_back({shown, "changed", "changed: " + shown + " (not a regular file)\n"});
            continue;
        }
        std::string old, now;
        if ((before && !readAll(before.get(), &old)) || (after && !readAll(after.get(), &now)))
            return false;
        // Unchanged (an entry merely rewritten), a removal of nothing, or a new lock file of the writers.
        if ((before && after && old == now) || (!before && removed) || (!before && now.empty() && isLockFile(name)))
            continue;
        // A removal without a real file was skipped above, so a missing real file here means the
        // command created the entry.
        Change change{shown, !before ? "created" : removed ? "removed" : "changed", ""};
        *why = "cannot compare the copy of " + shown + " with the real file: " + kDiff + " cannot be run";
        if (!unifiedDiff(before.get(), after.get(), before ? shown : kNoFile, after ? shown : kNoFile, &change.diff))
            return false;
        changes->push_back(std::move(change));
    }
    return true;
}

} // namespace

int runAndReport(const Context &ctx, const std::list<CopiedDirectory> &copies,
                 const std::list<CaughtControl> &caught, const std::function<int()> &action)
{
    // The command's own report is kept back: the changes are the answer.
    std::cout.flush();
    // Text buffered before the swap belongs on the real output; unflushed, it would land in the
    // memory file and be taken for the action's report.
    fflush(stdout);
    // A memory file needs no writable file system and, unlike a pipe, cannot fill up and block the
    // action while nobody reads.
    Descriptor kept(memfd_create("vekonfs-dry-run", MFD_CLOEXEC));
    Descriptor out(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!kept || !out || dup2(kept.get(), STDOUT_FILENO) < 0)
        return failureErrno("--dry-run cannot keep back the command's output (nothing was run)", errno);
    // A failing status does not end the run: whatever the action changed before it failed is still
    // collected and shown.
    const int status = action();
    std::cout.flush();
    // Both buffers must be emptied while descriptor 1 is still the memory file, or the action's
    // report would come out on the real output.
    fflush(stdout);
    dup2(out.get(), STDOUT_FILENO);
    std::string report;
    readAll(kept.get(), &report);

    std::vector<Change> changes;
    std::string why;
    for (const CopiedDirectory &copy : copies)
        if (!collect(copy, "", &changes, &why))
            return failureErrno("--dry-run " + why, errno);
    Json writes = Json::array();
    for (const CaughtControl &control : caught) {
        std::string text;
        if (!readAll(control.text.get(), &text))
            return failureErrno("--dry-run cannot read what was written to " + control.file, errno);
        if (!text.empty())
            writes.push_back({{"file", control.file}, {"text", text}});
    }

    // Parsing without exceptions yields a discarded value when the action printed no valid JSON;
    // the result is then null.
    if (ctx.json) {
        Json result = Json::parse(report, nullptr, false);
        Json doc = {{"dry-run", true}, {"changes", Json::array()}, {"writes", writes},
                    {"result", result.is_discarded() ? Json() : result}};
        for (const Change &change : changes)
            doc["changes"].push_back({{"file", change.file}, {"change", change.kind}, {"diff", change.diff}});
        if (result.is_object() && result.contains("error"))
            doc["error"] = result["error"];
        printJson(doc);
        return status;
    }
    for (const Change &change : changes)
        std::cout << change.diff;
    for (const Json &write : writes)
        std::cout << "would write \"" << write["text"].get<std::string>() << "\" to "
                  << write["file"].get<std::string>() << "\n";
    const bool nothing = changes.empty() && writes.empty();
    // When the action failed and changed nothing, the closing line is left out, so that a failure
    // does not read as a clean run without changes.
    if (!nothing || status == kDone || status == kNotFound)
        std::cout << (nothing ? "dry run: nothing would change\n" : "dry run: nothing was written\n");
    return status;
}

} // namespace vekonfs::cli
