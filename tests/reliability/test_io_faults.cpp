// Every operation that rewrites a file, against every kind of file system
// fault: a full file system, a read-only one, a directory this process may
// not write, a directory where the file should be, and a file whose reading
// fails with an I/O error. Each gives its failure result and message, leaves
// the files as they were (or as the operation documents for a later step),
// and leaves no temporary file behind.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "reliability_test.h"
#include "vekocore.h"

using namespace rtest;
using ::testing::MatchesRegex;

namespace {

enum class Fault { kFull, kReadOnly, kUnwritableDirectory, kDirectoryInPlace, kIoError };

const char *faultName(Fault f)
{
    switch (f) {
    case Fault::kFull:
        return "full file system";
    case Fault::kReadOnly:
        return "read-only file system";
    case Fault::kUnwritableDirectory:
        return "directory not writable";
    case Fault::kDirectoryInPlace:
        return "directory in place of the file";
    case Fault::kIoError:
        return "file that cannot be read";
    }
    return "?";
}

// A literal for a regular expression.
std::string rx(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (strchr(".^$|()[]{}*+?\\", c))
            out += '\\';
        out += c;
    }
    return out;
}
const std::string kSix = "[A-Za-z0-9]{6}";

std::string hex(int code)
{
    char text[16];
    snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

struct Operation {
    const char *name;
    const char *file; // the file it rewrites; a fault of the directory is one of the file's directory
    std::function<int()> call;
    int failure;
    // The log lines of a fault, as regular expressions.
    std::function<std::vector<std::string>(Fault)> lines;
    // The files a failure may have changed by an earlier step, for a fault.
    std::function<std::vector<std::string>(Fault)> earlier = [](Fault) { return std::vector<std::string>{}; };
    // The error code that a failure without a log line leaves; 0: not checked.
    std::function<int(Fault)> error = [](Fault) { return 0; };
    // A fault that the operation gets past, with the files it then changes.
    std::function<bool(Fault)> succeeds = [](Fault) { return false; };
};

// The lines of a table rewrite: the temporary file cannot be made or
// written, or the table cannot be read.
std::vector<std::string> tableLines(const std::string &table, Fault f)
{
    const std::string unit = "nfs_internal_lib ";
    switch (f) {
    case Fault::kFull:
        return {unit + "failed to write " + rx(table) + kSix + ", errno=" + rx(strerror(ENOSPC))};
    case Fault::kReadOnly:
        return {unit + "failed to open " + rx(table) + kSix + ", errno=" + rx(strerror(EROFS))};
    case Fault::kUnwritableDirectory:
        return {unit + "failed to open " + rx(table) + kSix + ", errno=" + rx(strerror(EACCES))};
    case Fault::kDirectoryInPlace:
        return {unit + "failed to read " + rx(table) + ", errno=" + rx(strerror(EISDIR))};
    case Fault::kIoError:
        return {unit + "failed to read " + rx(table) + ", errno=" + rx(strerror(EIO))};
    }
    return {};
}

// The platform's code for a fault of a settings-file change.
int settingsError(Fault f)
{
    switch (f) {
    case Fault::kFull:
        return ERR_FILE_WRITE;
    case Fault::kIoError:
        return 0x0A00; // ERR_FILE_READ
    default:
        return ERR_FILE_OPEN;
    }
}

std::string setKeyLine(const std::string &unit, const std::string &key, Fault f)
{
    return unit + " VLIBCFileSetKeyValue fail szFile=\\[/etc/nfs/veko_nfs_conf\\], szKey=\\[" + rx(key) +
           "\\], vekoerr=\\[" + hex(settingsError(f)) + "\\]";
}

// The lines of a keytab import: the directory's faults stop it at the copy
// of the keytab, a fault of the file itself at the step that changes it.
std::vector<std::string> importLines(Fault f, const std::string &fileLine)
{
    switch (f) {
    case Fault::kFull:
        // The copy goes into a new file beside the installed keytab, which
        // finds no room; the installed one stays.
        return {"nfs_keytab_import Failed when copy kerberos keytab from \\[/tmp/import\\.keytab\\] to "
                "\\[/etc/nfs/krb5\\.keytab\\]"};
    case Fault::kReadOnly:
    case Fault::kUnwritableDirectory:
        return {"nfs_keytab_import Failed to prepare /etc/nfs/krb5\\.keytab with mode 0700, errno=" +
                rx(strerror(f == Fault::kReadOnly ? EROFS : EACCES))};
    default:
        return {fileLine};
    }
}

// What an import keeps of its earlier steps: the new keytab when a later
// file fails.
std::vector<std::string> importEarlier(Fault f, const std::vector<std::string> &before)
{
    if (f == Fault::kFull || f == Fault::kReadOnly || f == Fault::kUnwritableDirectory)
        return {};
    return before;
}

const std::vector<Operation> &operations()
{
    static const std::vector<Operation> all = {
        {"/etc/exports", kExports,
         [] { return VEKONFSRuleExtSet(kExports, "/volume1/a", ruleExt("/volume1/a", {"10.7.0.0/16"}).get()); }, -1,
         [](Fault f) { return tableLines(kExports, f); }},
        {"/etc/exports_veko", kVeko, [] { return VEKONFSRuleRemove(kVeko, "/volume1/b"); }, -1,
         [](Fault f) { return tableLines(kVeko, f); }},
        {"/etc/exports_map", kMap,
         [] { return VEKONFSRuleExtSet(kMap, "GUID-USB", ruleExt("/volumeUSB1/usb", {"10.7.0.0/16"}).get()); }, -1,
         [](Fault f) { return tableLines(kMap, f); }},
        {"/etc/idmapd.conf", kIdmapd,
         [] {
             NFSIDMap map = {const_cast<char *>("new.example.com"), const_cast<char *>("nobody"),
                             const_cast<char *>("nogroup"), const_cast<char *>("nsswitch"),
                             const_cast<char *>("static"), nullptr};
             return VEKONFSIDMapSet(kIdmapd, &map);
         },
         -1,
         [](Fault f) -> std::vector<std::string> {
             const std::string unit = "nfs_id_map_set ", temp = rx(kIdmapd) + kSix;
             switch (f) {
             case Fault::kFull:
                 return {unit + "failed to write " + temp + ", errno=" + rx(strerror(ENOSPC))};
             case Fault::kReadOnly:
                 return {unit + "failed to open " + temp + ", errno=" + rx(strerror(EROFS))};
             case Fault::kUnwritableDirectory:
                 return {unit + "failed to open " + temp + ", errno=" + rx(strerror(EACCES))};
             case Fault::kDirectoryInPlace:
                 return {unit + "failed to rename " + temp + " to " + rx(kIdmapd) + ", errno=" + rx(strerror(EISDIR))};
             case Fault::kIoError: // the file is a mount point: it is not read, and cannot be replaced
                 return {unit + "failed to rename " + temp + " to " + rx(kIdmapd) + ", errno=" + rx(strerror(EBUSY))};
             }
             return {};
         }},
        {"/etc/nfs/veko_nfs_conf by VEKONFSConfSet", kServiceConf,
         [] {
             NFSConf conf = {};
             conf.udpReadSize = 4096;
             conf.udpWriteSize = 4096;
             return VEKONFSConfSet(&conf);
         },
         -1, [](Fault f) { return std::vector<std::string>{setKeyLine("nfs_veko_conf_set", "udp_write_size", f)}; }},
        {"/etc/nfs/veko_nfs_conf by the keytab import", kServiceConf,
         [] { return VEKONFSKeytabImport(kSourceKeytab); }, -1,
         [](Fault f) {
             return importLines(f, setKeyLine("nfs_keytab_import", "kerberos_principal", f));
         },
         [](Fault f) { return importEarlier(f, {kKeytab}); }},
        {"/etc/nfs/krb5.conf by the keytab import", kKrb5Conf, [] { return VEKONFSKeytabImport(kSourceKeytab); }, -1,
         [](Fault f) {
             return importLines(f, "nfs_keytab_import VLIBCFileSetSectionValue fail szFile=\\[/etc/nfs/krb5\\.conf\\], "
                                   "szKey=\\[default_realm\\], szValue=\\[EXAMPLE\\.COM\\], vekoerr=\\[" +
                                       hex(settingsError(f)) + "\\]");
         },
         [](Fault f) { return importEarlier(f, {kKeytab, kServiceConf}); }},
        {"/etc/nfs/veko_nfs_conf by the keytab removal", kServiceConf, [] { return VEKONFSKeytabRemove(); }, -1,
         [](Fault f) -> std::vector<std::string> {
             if (f == Fault::kReadOnly || f == Fault::kUnwritableDirectory)
                 return {"nfs_keytab_remove Failed to remove /etc/nfs/krb5\\.keytab, errno=" +
                         rx(strerror(f == Fault::kReadOnly ? EROFS : EACCES))};
             return {"nfs_keytab_remove VLIBCFileRemoveKey fail szFile=\\[/etc/nfs/veko_nfs_conf\\], "
                     "szKey=\\[kerberos_principal\\], vekoerr=\\[" +
                     hex(settingsError(f)) + "\\]"};
         },
         // The keytab is deleted before the principal is removed.
         [](Fault f) {
             if (f == Fault::kFull)
                 return std::vector<std::string>{kKeytab, kServiceConf};
             return f == Fault::kReadOnly || f == Fault::kUnwritableDirectory ? std::vector<std::string>{}
                                                                             : std::vector<std::string>{kKeytab};
         },
         [](Fault) { return 0; },
         // Deleting the keytab makes the room that the settings file's rewrite needs.
         [](Fault f) { return f == Fault::kFull; }},
        {"/etc/nfs/krb5.conf by VEKONFSCreateKrb5Conf", kKrb5Conf, [] { return VEKONFSCreateKrb5Conf("NEW.ORG"); },
         -1, [](Fault) { return std::vector<std::string>{}; }, [](Fault) { return std::vector<std::string>{}; },
         // No log line: a temporary file that cannot be made, or written and renamed.
         [](Fault f) {
             return f == Fault::kReadOnly || f == Fault::kUnwritableDirectory ? ERR_FILE_OPEN : ERR_FILE_WRITE;
         }},
    };
    return all;
}

std::string directoryOf(const std::string &file) { return std::filesystem::path(file).parent_path().string(); }

// A fault laid over the appliance until the end of the scope.
class Faulted {
public:
    Faulted(Fault fault, const std::string &file) : dir_(directoryOf(file)), file_(file)
    {
        switch (fault) {
        case Fault::kFull:
            fillUp();
            break;
        case Fault::kReadOnly:
            sh("mount --bind " + dir_ + " " + dir_ + " && mount -o remount,bind,ro " + dir_);
            mounted_ = dir_;
            break;
        case Fault::kUnwritableDirectory:
            break; // the call runs as another user
        case Fault::kDirectoryInPlace:
            vtest::removeFile(file_);
            vtest::writeFile(file_ + "/kept", "kept\n");
            break;
        case Fault::kIoError:
            // Reading /proc/PID/mem at offset 0 fails with EIO.
            sh("mount --bind /proc/" + std::to_string(getpid()) + "/mem " + file_);
            mounted_ = file_;
            break;
        }
    }
    ~Faulted()
    {
        if (!mounted_.empty())
            umount2(mounted_.c_str(), MNT_DETACH);
    }
    Faulted(const Faulted &) = delete;
    Faulted &operator=(const Faulted &) = delete;

private:
    static void sh(const std::string &command)
    {
        std::string out;
        if (vtest::run(command, &out) != 0)
            throw std::runtime_error(command + ": " + out);
    }
    // A tmpfs just large enough for the directory's files, over the
    // directory, holding them and a filler that takes the rest.
    void fillUp()
    {
        const std::string stash = "/tmp/stash" + std::to_string(getpid());
        std::string used;
        sh("rm -rf " + stash + " && cp -a " + dir_ + " " + stash);
        vtest::run("du -sk " + stash + " | cut -f1", &used);
        sh("mount -t tmpfs -o size=" + std::to_string(std::stol(used) + 256) + "k full " + dir_ + " && cp -a " +
           stash + "/. " + dir_ + " && rm -rf " + stash);
        mounted_ = dir_;
        FILE *filler = fopen((dir_ + "/zz-filler").c_str(), "w");
        setvbuf(filler, nullptr, _IONBF, 0);
        const std::string block(4096, 'x');
        while (fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        while (fputc('x', filler) != EOF) {
        }
        fclose(filler);
    }

    std::string dir_, file_, mounted_;
};

struct Case {
    size_t operation;
    Fault fault;
};

class IoFaults : public vtest::SandboxTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        furnish();
        // Readable for the user that the unwritable-directory case runs as.
        chmod(kSourceKeytab, 0644);
    }
};

TEST_P(IoFaults, FailureKeepsTheFiles)
{
    const Operation &op = operations()[GetParam().operation];
    const Fault fault = GetParam().fault;
    SCOPED_TRACE(std::string(op.name) + ", " + faultName(fault));
    const std::string dir = directoryOf(op.file);
    Files before, after;
    std::vector<std::string> listingBefore, listingAfter;
    int result = 0, error = 0;
    {
        Faulted faulted(fault, op.file);
        before = snapshot();
        listingBefore = listWithoutLocks(dir);
        vtest::clearError();
        if (fault == Fault::kUnwritableDirectory) {
            const std::string text = inChild([&] {
                if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                    return std::string("cannot become nobody");
                int r = op.call();
                return std::to_string(r) + " " + std::to_string(vtest::lastError());
            });
            ASSERT_EQ(sscanf(text.c_str(), "%d %d", &result, &error), 2) << text;
        } else {
            result = op.call();
            error = vtest::lastError();
        }
        after = snapshot();
        listingAfter = listWithoutLocks(dir);
    }
    const bool succeeds = op.succeeds(fault);
    EXPECT_EQ(result, succeeds ? 0 : op.failure);
    std::vector<::testing::Matcher<std::string>> matchers;
    for (const std::string &line : succeeds ? std::vector<std::string>{} : op.lines(fault))
        matchers.push_back(MatchesRegex(line));
    EXPECT_THAT(logged(), ::testing::ElementsAreArray(matchers));
    if (int code = op.error(fault)) {
        EXPECT_EQ(error, code);
    }

    // Only what an earlier step of the operation documents may have changed.
    for (const std::string &path : op.earlier(fault)) {
        before.erase(path);
        after.erase(path);
    }
    EXPECT_EQ(difference(before, after), "");
    for (std::string &name : listingBefore)
        name = dir + "/" + name;
    for (std::string &name : listingAfter)
        name = dir + "/" + name;
    for (const std::string &path : op.earlier(fault))
        for (auto *listing : {&listingBefore, &listingAfter})
            listing->erase(std::remove(listing->begin(), listing->end(), path), listing->end());
    EXPECT_EQ(listingAfter, listingBefore) << "a temporary file is left";
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (size_t op = 0; op < operations().size(); ++op)
        for (Fault f : {Fault::kFull, Fault::kReadOnly, Fault::kUnwritableDirectory, Fault::kDirectoryInPlace,
                        Fault::kIoError})
            cases.push_back({op, f});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Reliability, IoFaults, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name = std::string(operations()[info.param.operation].name) + "_" +
                                                faultName(info.param.fault);
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
