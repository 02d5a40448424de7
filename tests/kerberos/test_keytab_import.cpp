// Keytab installation and removal, and the writer of /etc/nfs/krb5.conf.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <random>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "kerberos_test.h"
#include "vekocore.h"
#include "vekonfs.h"

using ktest::FakeKlist;
using ktest::Key;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Also used as a prefix: the chmod below compares just its length, so the new copy that an import
// makes beside it, named with six more characters, matches too.
const char kKeytab[] = "/etc/nfs/krb5.keytab";
const char kConf[] = "/etc/nfs/krb5.conf";
const char kServiceConf[] = "/etc/nfs/veko_nfs_conf";
const char kSource[] = "/tmp/import.keytab";

// The first key's principal is the one that gets recorded. The last key has another principal, so
// an import that took its name from the end of the listing would be noticed.
const std::vector<Key> kExampleKeys = {
    {2, "nfs/host.example.com@EXAMPLE.COM", "aes256-cts-hmac-sha1-96"},
    {2, "nfs/host.example.com@EXAMPLE.COM", "aes128-cts-hmac-sha1-96"},
    {4, "host/host.example.com@EXAMPLE.COM", "camellia128-cts-cmac"},
};
// The two keys lie in different realms, and the one listed first has the higher number. Taking the
// last key, or the one with the lowest number, would give EXAMPLE.COM where the tests expect
// OTHER.ORG.
const std::vector<Key> kOtherKeys = {
    {9, "nfs/filer.other.org@OTHER.ORG", "aes256-cts-hmac-sha384-192"},
    {1, "nfs/host.example.com@EXAMPLE.COM", "aes256-cts-hmac-sha1-96"},
};

// Byte for byte what the library writes when there is no krb5.conf yet. The realm goes in as
// given, without quoting or checks, so tests can also use it to build files that the library's own
// writer refuses.
std::string confTemplate(const std::string &realm)
{
    return "[libdefaults]\n\tdefault_realm = " + realm +
           "\n\tdns_lookup_realm = true\n\tdns_lookup_kdc = true\n\n[realms]\n";
}

// Formats an error code as the library's log lines do, with at least four upper-case digits: 42
// becomes 0x002A. Even eight digits with the prefix and the terminator need 11 bytes, so nothing
// is cut.
std::string hex(int code)
{
    char text[16];
    snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

// A read-only file mounted at a path: it can be read but neither replaced
// nor written.
class ReadOnlyFile {
public:
    // The comma operators put three steps into the first argument of mount_, in a fixed order: the
    // content goes to the stash, an empty file is made as the mount point, and last comes the
    // command string that is passed on. Both files have to exist before the bind mount. The
    // remount is a step of its own because a bind mount takes the read-only flag from a remount.
    ReadOnlyFile(const std::string &path, const std::string &content)
        : mount_((vtest::writeFile(stash(path), content), vtest::writeFile(path, ""),
                  "mount --bind " + stash(path) + " " + path + " && mount -o remount,bind,ro " + path),
                 path)
    {
    }

private:
    // The name is built from the last path component alone, so /etc/nfs/krb5.conf is kept in
    // /tmp/ro-krb5.conf. Two files of the same name in different directories would share one
    // stash.
    static std::string stash(const std::string &path)
    {
        return "/tmp/ro-" + std::filesystem::path(path).filename().string();
    }
    ktest::Mount mount_;
};

// A cp that notes the mode of the file it copies into and its own
// arguments, then copies.
class WatchedCopy : public ktest::ReplacedProgram {
public:
    // The empty loop leaves the last argument in target, which is the file copied into. Its mode
    // is taken before the real cp runs, so it is the mode the library gave the file and not one
    // that cp set; if there is no such file, the error text of stat lands in cp.mode instead. The
    // exec hands the exit status of the real cp to the library.
    WatchedCopy()
        : ReplacedProgram("/usr/bin/cp", "#!/bin/sh\n"
                                         "for target; do :; done\n"
                                         "stat -c %a \"$target\" > /tmp/cp.mode 2>&1\n"
                                         "printf '%s\\n' \"$@\" > /tmp/cp.args\n"
                                         "exec /usr/bin/cp.real \"$@\"\n")
    {
    }
    static std::string modeSeen() { return vtest::readFile("/tmp/cp.mode"); }
    // One argument to a line, so a test can tell the options, the separator, the source and the
    // target apart.
    static std::string arguments() { return vtest::readFile("/tmp/cp.args"); }
};

// chmod fails for the keytab's files while this is set (in this process,
// the library's calls included).
bool g_failKeytabChmod = false;

} // namespace

// Stands outside the unnamed namespace because it needs external linkage: the dynamic linker then
// finds it ahead of the C library's chmod. Programs that the library starts, such as cp, are
// separate processes and do not pass through here.
extern "C" int chmod(const char *path, mode_t mode)
{
    if (g_failKeytabChmod && strncmp(path, kKeytab, strlen(kKeytab)) == 0) {
        errno = EPERM;
        return -1;
    }
    // RTLD_NEXT finds the next definition after this one, the C library's. Calling chmod by name
    // here would call this function again. The static keeps the address after the first lookup.
    static auto real = reinterpret_cast<int (*)(const char *, mode_t)>(dlsym(RTLD_NEXT, "chmod"));
    return real(path, mode);
}

namespace {

// Run once, right after the rename that installs a keytab (in this process,
// the library's renames included).
std::function<void()> g_afterKeytabInstalled;

// A thread that sets t_noteLockWaits notes, before it waits for an advisory
// lock that another holds, that it does so.
thread_local bool t_noteLockWaits = false;
// Guards g_otherWaits, and also the locals second and secondDone of the test that runs two steps
// at once.
std::mutex g_lockWaitMutex;
// Signalled for two events, that the other thread is about to wait for the lock and that it has
// finished. Waiters therefore check a condition and do not rely on the wake-up alone.
std::condition_variable g_lockWaitChanged;
bool g_otherWaits = false;

} // namespace

// The real rename runs first, so the hook sees the keytab already in its place. The target is
// compared in full, unlike in chmod, since just the step that installs the keytab counts. A failed
// rename leaves the hook armed.
extern "C" int rename(const char *from, const char *to)
{
    static auto real = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
    const int result = real(from, to);
    if (result == 0 && g_afterKeytabInstalled && strcmp(to, kKeytab) == 0) {
        // Taken out of the global before it is called, because the hook starts a second import
        // whose own rename comes through here as well and would otherwise run the hook again.
        const auto hook = std::move(g_afterKeytabInstalled);
        // A moved-from std::function may still hold something, so it is emptied explicitly.
        g_afterKeytabInstalled = nullptr;
        hook();
    }
    return result;
}

// For a thread that asked for it, an exclusive lock is first tried without blocking. If that
// succeeds there is no wait to report and the lock is kept. Otherwise the wait is announced and
// the blocking call made. Other threads and other operations go straight to the real flock.
extern "C" int flock(int fd, int operation)
{
    static auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
    if (t_noteLockWaits && operation == LOCK_EX) {
        if (real(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        // Held just to the end of this block. Were it still held during the blocking call below,
        // the thread that waits for g_otherWaits could not get the mutex back, and the import that
        // owns the file lock would not go on to release it.
        std::lock_guard<std::mutex> hold(g_lockWaitMutex);
        g_otherWaits = true;
        g_lockWaitChanged.notify_all();
    }
    return real(fd, operation);
}

namespace {

class KeytabImport : public vtest::SandboxTest {
protected:
    // Without Kerberos support a listable keytab is refused with ERR_UNSUPPORTED, so the fixture
    // turns support on. Tests of the refusal turn it off themselves.
    void SetUp() override
    {
        vtest::SandboxTest::SetUp();
        ktest::setKerberosSupport(true);
    }

    static std::string recordedPrincipal()
    {
        char value[1024];
        int found = VLIBCFileGetKeyValue(kServiceConf, "kerberos_principal", value, sizeof value, 0);
        return found > 0 ? value : "<absent>";
    }
    // Uses lstat, so a symbolic link is not followed to its target. The mask keeps the set-id and
    // sticky bits, so a stray one would make the comparison with 0700 fail. A missing file gives
    // -1, which equals no mode.
    static int modeOf(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    // The default realm that libkrb5 finds in /etc/nfs/krb5.conf.
    static std::string defaultRealm()
    {
        // The tool runs as a process of its own, so libkrb5 reads the file afresh at each call and
        // nothing is remembered from before an import. Its output ends in a line feed, which is
        // why callers compare with the realm plus "\n". Any failure gives a text that no realm
        // matches.
        std::string out;
        int status = vtest::run("KRB5_CONFIG=/etc/nfs/krb5.conf " KRB5_DEFAULT_REALM_TOOL, &out);
        return status == 0 ? out : "<none: " + out + ">";
    }
    // Names and contents of everything in /etc/nfs but the lock files.
    static std::map<std::string, std::string> nfsFiles()
    {
        // A temporary file left behind shows up here, so comparing two of these maps also proves
        // that a failed step cleaned up after itself. Anything that is not a regular file keeps
        // its name in the map but is not read.
        std::map<std::string, std::string> files;
        for (const auto &entry : std::filesystem::directory_iterator("/etc/nfs"))
            if (!vtest::isLockFile(entry.path().filename().string()))
                files[entry.path().filename().string()] =
                    entry.is_regular_file() ? vtest::readFile(entry.path().string()) : "<not a file>";
        return files;
    }
    // Checks that the keytab, its mode, the recorded principal and the realm all belong to one
    // import. The source must still hold the bytes that were imported, as it is read again here.
    // The checks are EXPECTs, so one mismatch does not hide the others.
    void expectInstalled(const std::string &source, const std::string &principal, const std::string &realm)
    {
        EXPECT_EQ(vtest::readFile(kKeytab), vtest::readFile(source));
        EXPECT_EQ(ktest::klistKeys(kKeytab), ktest::klistKeys(source));
        EXPECT_EQ(modeOf(kKeytab), 0700);
        EXPECT_EQ(recordedPrincipal(), principal);
        EXPECT_EQ(defaultRealm(), realm + "\n");
    }
};

// ---- Import -------------------------------------------------------------

TEST_F(KeytabImport, InstallsKeytabPrincipalAndNewConfiguration)
{
    ktest::makeKeytab(kSource, kExampleKeys);
    // Readable by everyone, so the 0700 found on the installed keytab cannot have been taken over
    // from the source.
    chmod(kSource, 0644);
    EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
    EXPECT_THAT(logged(), IsEmpty());
    expectInstalled(kSource, "nfs/host.example.com@EXAMPLE.COM", "EXAMPLE.COM");
    EXPECT_EQ(vtest::readFile(kConf), confTemplate("EXAMPLE.COM"));
}

TEST_F(KeytabImport, ImportOverAnInstalledKeytabReplacesItAndChangesOnlyTheRealm)
{
    ktest::makeKeytab("/tmp/first.keytab", kExampleKeys);
    ASSERT_EQ(VEKONFSKeytabImport("/tmp/first.keytab"), 0);

    // Holds a setting, a realm and a domain mapping besides the default realm, to show that the
    // import leaves them alone. EXAMPLE.COM occurs once, which the replacement below depends on.
    const std::string site = "# site settings\n"
                             "[libdefaults]\n"
                             "\tdefault_realm = EXAMPLE.COM\n"
                             "\tforwardable = true\n"
                             "\n"
                             "[realms]\n"
                             "\tOTHER.ORG = {\n"
                             "\t\tkdc = kdc.other.org\n"
                             "\t}\n"
                             "\n"
                             "[domain_realm]\n"
                             "\t.other.org = OTHER.ORG\n";
    vtest::writeFile(kConf, site);
    ktest::makeKeytab(kSource, kOtherKeys);
    EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
    EXPECT_THAT(logged(), IsEmpty());
    expectInstalled(kSource, "nfs/filer.other.org@OTHER.ORG", "OTHER.ORG");
    std::string expected = site;
    // 11 is the length of EXAMPLE.COM. Everything before and after it has to come back byte for
    // byte.
    expected.replace(expected.find("EXAMPLE.COM"), 11, "OTHER.ORG");
    EXPECT_EQ(vtest::readFile(kConf), expected);
}

TEST_F(KeytabImport, RealmIsAddedToAConfigurationWithoutOne)
{
    // The [libdefaults] section is there but names no realm, so the import has to add a line and
    // cannot just change one. Where the line goes is left to the ImportIntoConf cases.
    vtest::writeFile(kConf, "[libdefaults]\n\tforwardable = true\n\n[realms]\n");
    ktest::makeKeytab(kSource, kOtherKeys);
    EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
    EXPECT_EQ(defaultRealm(), "OTHER.ORG\n");
    EXPECT_THAT(vtest::readFile(kConf), ::testing::HasSubstr("\tforwardable = true\n"));
}

TEST_F(KeytabImport, NullPathIsRejected)
{
    EXPECT_EQ(VEKONFSKeytabImport(nullptr), -1);
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    EXPECT_THAT(nfsFiles(), IsEmpty());
}

TEST_F(KeytabImport, UnlistableKeytabIsUnusableEvenWithoutSupport)
{
    vtest::writeFile(kSource, "not a keytab");
    // The result is -2 with support off as well, so an unlistable keytab is reported ahead of
    // missing support. Swapping the two checks in the library would give -1 in the first round.
    for (bool support : {false, true}) {
        ktest::setKerberosSupport(support);
        EXPECT_EQ(VEKONFSKeytabImport(kSource), -2) << support;
    }
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_THAT(nfsFiles(), IsEmpty());
}

TEST_F(KeytabImport, UnsupportedApplianceChangesNothing)
{
    vtest::writeFile(kServiceConf, "kerberos_principal=old@OLD.ORG\n");
    ktest::makeKeytab(kSource, kExampleKeys);
    auto before = nfsFiles();
    // Support is refused both when the key says no and when the key is missing altogether.
    for (const char *info : {"supportNFSKerberos=no\n", "supportNFSv4=yes\n"}) {
        vtest::writeFile("/etc.defaults/vekoinfo.conf", info);
        // Cleared in each round, or the ERR_UNSUPPORTED of the round before would satisfy the
        // check.
        vtest::clearError();
        EXPECT_EQ(VEKONFSKeytabImport(kSource), -1) << info;
        EXPECT_EQ(vtest::lastError(), ERR_UNSUPPORTED) << info;
    }
    {
        // The kernel release is a condition of its own. Support is switched on again first,
        // because the loop above left a vekoinfo.conf without the key and the refusal would
        // otherwise prove nothing about the kernel.
        ktest::KernelRelease kernel("3.2.29");
        ktest::setKerberosSupport(true);
        EXPECT_EQ(VEKONFSKeytabImport(kSource), -1);
        EXPECT_EQ(vtest::lastError(), ERR_UNSUPPORTED);
    }
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_EQ(nfsFiles(), before);
}

TEST_F(KeytabImport, KeytabWithoutKeysIsUnusable)
{
    // The content does not matter, since the fake klist answers with a heading and no keys. The
    // listing itself succeeds, so this takes another way to -2 than an unlistable file does, and
    // unlike that one it is logged.
    vtest::writeFile(kSource, "anything");
    FakeKlist klist(ktest::klistHeader(kSource));
    EXPECT_EQ(VEKONFSKeytabImport(kSource), -2);
    EXPECT_THAT(logged(),
                ElementsAre("nfs_keytab_principal_get can not get principal name",
                            "nfs_keytab_import VEKONFSKeytabPrincipalGet error when import kerberos keytab "
                            "[/tmp/import.keytab]"));
    EXPECT_THAT(nfsFiles(), IsEmpty());
}

struct RealmCase {
    const char *name;
    std::string principal;
    std::string realm; // empty: the principal is refused
};

class ImportRealm : public KeytabImport, public ::testing::WithParamInterface<RealmCase> {};

TEST_P(ImportRealm, RealmFollowsTheLastUnescapedAtSign)
{
    const RealmCase &c = GetParam();
    // The content differs from case to case and names the principal, so the last check shows that
    // this very file was installed. The listing comes from the fake klist, which can show
    // principals that would be hard to get into a real keytab.
    vtest::writeFile(kSource, "keys of " + c.principal);
    FakeKlist klist(ktest::klistHeader(kSource) + "   3 " + c.principal + " (aes256-cts-hmac-sha1-96) \n");
    if (c.realm.empty()) {
        EXPECT_EQ(VEKONFSKeytabImport(kSource), -2);
        EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import Failed when get Realm info from import kerberos keytab [" +
                                          c.principal + "]"));
        EXPECT_THAT(nfsFiles(), IsEmpty());
        return;
    }
    EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_EQ(recordedPrincipal(), c.principal);
    EXPECT_EQ(vtest::readFile(kConf), confTemplate(c.realm));
    EXPECT_EQ(vtest::readFile(kKeytab), "keys of " + c.principal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportRealm,
    ::testing::Values(RealmCase{"NoAtSign", "nfs/host.example.com", ""},
                      RealmCase{"AtSignFirst", "@EXAMPLE.COM", ""},
                      RealmCase{"NothingAfterAtSign", "nfs/host@", ""},
                      RealmCase{"TwoAtSigns", "nfs/host@A@B.COM", "B.COM"},
                      RealmCase{"EnterpriseName", "user\\@corp.com@EXAMPLE.COM", "EXAMPLE.COM"},
                      RealmCase{"EscapedSlashInRealm", "nfs/h@EX\\/AMPLE", "EX/AMPLE"},
                      RealmCase{"EscapedAtSignInRealm", "nfs/h@EX\\@AMPLE", "EX@AMPLE"},
                      RealmCase{"EscapedBackslashBeforeAtSign", "nfs/h\\\\@EXAMPLE.COM", "EXAMPLE.COM"},
                      RealmCase{"OnlyAnEscapedAtSign", "nfs/h\\@EXAMPLE.COM", ""},
                      RealmCase{"EscapedTabInRealm", "nfs/h@EX\\tAMPLE", ""},
                      RealmCase{"EscapedZeroInRealm", "nfs/h@EX\\0AMPLE", ""},
                      RealmCase{"LoneBackslashAtTheEnd", "nfs/h@EXAMPLE\\", ""},
                      RealmCase{"LongestRealm", "nfs/h@" + std::string(255, 'R'), std::string(255, 'R')},
                      RealmCase{"RealmTooLong", "nfs/h@" + std::string(256, 'R'), ""},
                      RealmCase{"ControlCharacter", "nfs/h@EXAMPLE\x01.COM", ""},
                      RealmCase{"DeleteCharacter", "nfs/h@EXAMPLE.COM\x7f", ""},
                      RealmCase{"OpeningBrace", "nfs/h@{", ""},
                      RealmCase{"ClosingBrace", "nfs/h@EXAMPLE}", ""},
                      RealmCase{"Quote", "nfs/h@\"EXAMPLE.COM", ""}),
    [](const ::testing::TestParamInfo<RealmCase> &info) { return std::string(info.param.name); });

// A keytab whose realm libkrb5 cannot read, or whose principal holds a blank,
// is not usable: the keytab installed before, its principal and krb5.conf
// stay as they were, and libkrb5 still finds the old realm.
TEST_F(KeytabImport, KeytabWithARealmLibkrb5CannotReadChangesNothing)
{
    // A first import gives the refused ones something to damage: a keytab, a recorded principal
    // and a realm.
    ktest::makeKeytab("/tmp/first.keytab", kExampleKeys);
    ASSERT_EQ(VEKONFSKeytabImport("/tmp/first.keytab"), 0);
    const auto before = nfsFiles();
    for (const char *principal : {"nfs/h@{", "nfs/nas@MY REALM", "nfs/h@}"}) {
        SCOPED_TRACE(principal);
        ktest::makeKeytab(kSource, {{3, principal, "aes256-cts-hmac-sha1-96"}});
        // The keytab is real and lists one key, so the refusal that follows comes from the
        // principal and not from a listing that failed.
        ASSERT_EQ(ktest::klistKeys(kSource).size(), 1u);
        EXPECT_EQ(VEKONFSKeytabImport(kSource), -2);
        EXPECT_THAT(logged(), ElementsAre(std::string("nfs_keytab_import Failed when get Realm info from import "
                                                      "kerberos keytab [") +
                                          principal + "]"));
        EXPECT_EQ(nfsFiles(), before);
        EXPECT_EQ(defaultRealm(), "EXAMPLE.COM\n");
    }
}

// A principal longer than its field is listed cut; the cut text is not the
// keytab's principal, nor what follows its at sign the keytab's realm.
TEST_F(KeytabImport, PrincipalThatMayHaveBeenCutIsUnusable)
{
    // 4 + 400 + 1 + 200 = 605 characters, well beyond the field. The other has 4 + 299 + 1 + 208 =
    // 512.
    const std::string cut = "nfs/" + std::string(400, 'h') + "@" + std::string(200, 'R');
    const std::string longest = "nfs/" + std::string(299, 'h') + "@" + std::string(208, 'R');
    // With 512 equal to the size less 2, the field has 514 bytes: 513 characters and the
    // terminator. A principal of 513 fills it and looks the same as a longer one that was cut, so
    // it is refused; 512 leaves a byte over and is known to be whole. Its realm of 208 is below
    // the limit of 255, so length alone decides here.
    ASSERT_EQ(longest.size(), NFS_PRINCIPAL_SIZE - 2u);
    for (const std::string &principal : {cut, longest + "R"}) {
        FakeKlist klist(ktest::klistHeader(kSource) + "   3 " + principal + " (aes256-cts-hmac-sha1-96)\n");
        vtest::writeFile(kSource, "keys");
        EXPECT_EQ(VEKONFSKeytabImport(kSource), -2);
        // The log shows what fitted in the field. Of the 605 characters that is the first 513,
        // which end in 108 of the 200 letters R.
        EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import Failed when get Realm info from import kerberos keytab [" +
                                          principal.substr(0, NFS_PRINCIPAL_SIZE - 1) + "]"));
        EXPECT_THAT(nfsFiles(), IsEmpty());
    }
    FakeKlist klist(ktest::klistHeader(kSource) + "   3 " + longest + " (aes256-cts-hmac-sha1-96)\n");
    EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
    EXPECT_EQ(recordedPrincipal(), longest);
    EXPECT_EQ(defaultRealm(), std::string(208, 'R') + "\n");
}

TEST_F(KeytabImport, FailedCopyIsReportedAndLeavesNoKeytab)
{
    ktest::makeKeytab(kSource, kExampleKeys);
    // This cp writes nothing and fails. The import has already made the file to copy into by then,
    // so an empty directory afterwards means that it was removed again.
    ktest::ReplacedProgram cp("/usr/bin/cp", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(VEKONFSKeytabImport(kSource), -1);
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import Failed when copy kerberos keytab from [/tmp/import.keytab] "
                                      "to [/etc/nfs/krb5.keytab]"));
    EXPECT_THAT(nfsFiles(), IsEmpty());
}

TEST_F(KeytabImport, ModeThatCannotBeSetIsOnlyLogged)
{
    ktest::makeKeytab(kSource, kExampleKeys);
    // Set just around the import and cleared before the checks, since the flag is global and would
    // reach later chmod calls on the keytab in this process.
    g_failKeytabChmod = true;
    EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
    g_failKeytabChmod = false;
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import chmod fail path=[/etc/nfs/krb5.keytab], "
                                      "errno=Operation not permitted"));
    // The copy was made with that mode in the first place.
    expectInstalled(kSource, "nfs/host.example.com@EXAMPLE.COM", "EXAMPLE.COM");
    EXPECT_EQ(vtest::readFile(kConf), confTemplate("EXAMPLE.COM"));
}

// A copy that fails half-way, as on a full disk, leaves the installed keytab,
// its principal and krb5.conf as they were, and no temporary file.
TEST_F(KeytabImport, FailedCopyLeavesTheInstalledKeytab)
{
    ktest::makeKeytab("/tmp/first.keytab", {kExampleKeys[0]});
    ASSERT_EQ(VEKONFSKeytabImport("/tmp/first.keytab"), 0);
    ktest::makeKeytab(kSource, kOtherKeys);
    const auto before = nfsFiles();
    {
        // It writes a part of the keytab, then fails.
        ktest::ReplacedProgram cp("/usr/bin/cp", "#!/bin/sh\nhead -c 20 \"$3\" > \"$4\"\nexit 1\n");
        // cp is called with -f, --, the source and the target, so $3 is the caller's file and $4
        // the new copy. The 20 bytes written there must be gone afterwards, and none of them may
        // reach the installed keytab.
        EXPECT_EQ(VEKONFSKeytabImport(kSource), -1);
    }
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import Failed when copy kerberos keytab from [/tmp/import.keytab] "
                                      "to [/etc/nfs/krb5.keytab]"));
    EXPECT_EQ(nfsFiles(), before);
    EXPECT_EQ(ktest::klistKeys(kKeytab), std::vector<Key>{kExampleKeys[0]});
    EXPECT_EQ(defaultRealm(), "EXAMPLE.COM\n");
}

TEST_F(KeytabImport, KeytabTooLargeForTheDiskLeavesTheInstalledOne)
{
    // /etc/nfs with three pages free beside the installed keytab, the
    // settings and krb5.conf: less than the new keytab needs.
    ktest::Mount nfs("mount -t tmpfs -o size=128k nfs /etc/nfs", "/etc/nfs");
    // The first import runs on the small file system too, so its three files already take their
    // pages when the rest is filled up.
    ktest::makeKeytab("/tmp/first.keytab", {kExampleKeys[0]});
    ASSERT_EQ(VEKONFSKeytabImport("/tmp/first.keytab"), 0);
    std::vector<Key> many;
    for (int i = 0; i < 400; ++i)
        many.push_back({1, "nfs/host" + std::to_string(i) + ".big.org@BIG.ORG", "aes256-cts-hmac-sha1-96"});
    ktest::makeKeytab(kSource, many);
    // 16384 bytes are four pages, one more than the three that will be free. If the key format
    // ever made the file smaller, this would stop the test before it passed for the wrong reason.
    ASSERT_GT(vtest::readFile(kSource).size(), 16384u);
    // dd has no count and writes until the disk is full, which makes it fail; the semicolon lets
    // truncate run all the same. Cutting 12K off the filler frees exactly three pages.
    vtest::run("dd if=/dev/zero of=/etc/nfs/filler bs=4096; truncate -s -12K /etc/nfs/filler");
    const auto before = nfsFiles();

    EXPECT_EQ(VEKONFSKeytabImport(kSource), -1);
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import Failed when copy kerberos keytab from [/tmp/import.keytab] "
                                      "to [/etc/nfs/krb5.keytab]"));
    EXPECT_EQ(nfsFiles(), before);
    EXPECT_EQ(ktest::klistKeys(kKeytab), std::vector<Key>{kExampleKeys[0]});
    EXPECT_EQ(modeOf(kKeytab), 0700);
    EXPECT_EQ(recordedPrincipal(), kExampleKeys[0].principal);
    EXPECT_EQ(defaultRealm(), "EXAMPLE.COM\n");

    // With the room, the same import goes through.
    vtest::removeFile("/etc/nfs/filler");
    EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
    expectInstalled(kSource, many[0].principal, "BIG.ORG");
}

TEST_F(KeytabImport, PrincipalThatCannotBeStoredKeepsTheOldOne)
{
    // Mounted before the import, which installs the keytab, records the principal and then sets
    // the realm, in that order. Here the second step fails: the new keytab is already in place and
    // stays, while krb5.conf is not touched.
    ReadOnlyFile settings(kServiceConf, "kerberos_principal=old@OLD.ORG\n");
    ktest::makeKeytab(kSource, kExampleKeys);
    EXPECT_EQ(VEKONFSKeytabImport(kSource), -1);
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import VLIBCFileSetKeyValue fail szFile=[/etc/nfs/veko_nfs_conf], "
                                      "szKey=[kerberos_principal], vekoerr=[" +
                                      hex(vtest::lastError()) + "]"));
    EXPECT_NE(vtest::lastError(), 0);
    EXPECT_EQ(vtest::readFile(kKeytab), vtest::readFile(kSource));
    EXPECT_EQ(recordedPrincipal(), "old@OLD.ORG");
    EXPECT_FALSE(vtest::exists(kConf));
}

TEST_F(KeytabImport, RealmThatCannotBeUpdatedKeepsTheOldOne)
{
    // The last of the three steps fails here, so the keytab and its principal are already the new
    // ones and the realm alone is the old one. What was done is not rolled back.
    ReadOnlyFile conf(kConf, confTemplate("OLD.ORG"));
    ktest::makeKeytab(kSource, kExampleKeys);
    EXPECT_EQ(VEKONFSKeytabImport(kSource), -1);
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import VLIBCFileSetSectionValue fail szFile=[/etc/nfs/krb5.conf], "
                                      "szKey=[default_realm], szValue=[EXAMPLE.COM], vekoerr=[" +
                                      hex(vtest::lastError()) + "]"));
    EXPECT_NE(vtest::lastError(), 0);
    EXPECT_EQ(recordedPrincipal(), "nfs/host.example.com@EXAMPLE.COM");
    EXPECT_EQ(vtest::readFile(kConf), confTemplate("OLD.ORG"));
}

TEST_F(KeytabImport, ConfigurationThatCannotBeWrittenIsReported)
{
    // /etc/nfs has room for the keytab and the settings file, a page each, but no more.
    ktest::Mount nfs("mount -t tmpfs -o size=16k nfs /etc/nfs", "/etc/nfs");
    // The file system has four pages and the filler takes two. The keytab and the settings file
    // take one each, so nothing is left for krb5.conf.
    vtest::writeFile("/etc/nfs/filler", std::string(8192, 'f'));
    ktest::makeKeytab(kSource, kExampleKeys);
    EXPECT_EQ(VEKONFSKeytabImport(kSource), -1);
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import VEKONFSCreateKrb5Conf fail szRealm=[EXAMPLE.COM]"));
    EXPECT_EQ(vtest::lastError(), ERR_FILE_WRITE);
    EXPECT_EQ(vtest::readFile(kKeytab), vtest::readFile(kSource));
    EXPECT_EQ(recordedPrincipal(), "nfs/host.example.com@EXAMPLE.COM");
    vtest::removeFile("/etc/nfs/filler");
    // No third name in the list means that the half-written configuration is gone too. The map is
    // sorted by name, so this order is fixed.
    EXPECT_THAT(nfsFiles(), ElementsAre(::testing::Key("krb5.keytab"), ::testing::Key("veko_nfs_conf")));
}

// The keys are never readable by group or others, whatever was there before.
struct TargetCase {
    const char *name;
    int existingMode; // -1: no keytab installed
    mode_t umask;
};

class ImportTarget : public KeytabImport, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ImportTarget, KeytabIsPrivateBeforeTheCopy)
{
    const TargetCase &c = GetParam();
    ktest::makeKeytab(kSource, kExampleKeys);
    // The source is readable by all in each case, so a private copy owes nothing to it.
    chmod(kSource, 0644);
    if (c.existingMode >= 0)
        vtest::writeFile(kKeytab, "old keys", c.existingMode);
    WatchedCopy cp;
    mode_t saved = umask(c.umask);
    int result = VEKONFSKeytabImport(kSource);
    umask(saved);
    EXPECT_EQ(result, 0);
    // A umask of 0277 would turn a plain creation with 0700 into 0500, so seeing 700 in that case
    // shows that the mode does not depend on the umask. With a umask of 0 it shows that no bits
    // are added.
    EXPECT_EQ(WatchedCopy::modeSeen(), "700\n");
    // Into a new file beside the installed keytab, renamed over it afterwards.
    EXPECT_THAT(WatchedCopy::arguments(),
                ::testing::MatchesRegex(std::string("-f\n--\n") + kSource + "\n/etc/nfs/krb5\\.keytab[A-Za-z0-9]{6}\n"));
    expectInstalled(kSource, "nfs/host.example.com@EXAMPLE.COM", "EXAMPLE.COM");
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportTarget,
                         ::testing::Values(TargetCase{"NoKeytab", -1, 022}, TargetCase{"NoKeytabStrictUmask", -1, 0277},
                                           TargetCase{"ReadableKeytab", 0644, 022},
                                           TargetCase{"WorldWritableKeytab", 0666, 0}),
                         [](const ::testing::TestParamInfo<TargetCase> &info) { return std::string(info.param.name); });

TEST_F(KeytabImport, KeytabPlaceThatIsNoFileIsRefused)
{
    ktest::makeKeytab(kSource, kExampleKeys);
    vtest::writeFile("/tmp/elsewhere", "someone's file", 0644);
    // Each case makes something other than a regular file where the keytab belongs. The import
    // must stop there, before it records a principal or writes krb5.conf.
    struct {
        std::function<void()> make;
        const char *error;
    } cases[] = {
        {[] { std::filesystem::create_symlink("/tmp/elsewhere", kKeytab); }, "Too many levels of symbolic links"},
        {[] { std::filesystem::create_directory(kKeytab); }, "Is a directory"},
    };
    for (const auto &c : cases) {
        // Clears away what the round before made; with the symbolic link still there, the
        // directory could not be created.
        vtest::removeFile(kKeytab);
        c.make();
        EXPECT_EQ(VEKONFSKeytabImport(kSource), -1);
        EXPECT_THAT(logged(), ElementsAre(std::string("nfs_keytab_import Failed to prepare /etc/nfs/krb5.keytab with "
                                                      "mode 0700, errno=") +
                                          c.error));
        EXPECT_EQ(recordedPrincipal(), "<absent>");
        EXPECT_FALSE(vtest::exists(kConf));
    }
    // The link's target keeps both its content and its mode, so the import did not write or change
    // the mode through the link.
    EXPECT_EQ(vtest::readFile("/tmp/elsewhere"), "someone's file");
    EXPECT_EQ(modeOf("/tmp/elsewhere"), 0644);
}

TEST_F(KeytabImport, PathBeginningWithDashIsAFile)
{
    ktest::makeKeytab("/tmp/-r.keytab", kOtherKeys);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // An absolute path begins with a slash, so the dash can come first only in a relative one.
    // Hence the change of directory, which is undone before anything is checked.
    ASSERT_EQ(chdir("/tmp"), 0);
    int result = VEKONFSKeytabImport("-r.keytab");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(result, 0);
    EXPECT_THAT(logged(), IsEmpty());
    expectInstalled("/tmp/-r.keytab", "nfs/filer.other.org@OTHER.ORG", "OTHER.ORG");
}

// ---- One checked step ----------------------------------------------------

// The file is copied once, and only that copy is listed and installed: an
// owner who rewrites the file after the listings (here klist itself does,
// right after each run) changes nothing of what gets installed.
TEST_F(KeytabImport, InstalledKeytabIsTheCopyThatWasListed)
{
    ktest::makeKeytab(kSource, kExampleKeys);
    ktest::makeKeytab("/tmp/other.keytab", kOtherKeys);
    // Read before the import, because the klist below overwrites the source while the import runs.
    const std::string listed = vtest::readFile(kSource);
    {
        // The real klist runs first and its status is saved, so the cp after it cannot change what
        // the library sees. The arguments are appended, as klist may run more than once. From the
        // first run on, the caller's file holds kOtherKeys.
        ktest::ReplacedProgram klist("/usr/bin/klist", "#!/bin/sh\n/usr/bin/klist.real \"$@\"\nstatus=$?\n"
                                                       "printf '%s\\n' \"$@\" >> /tmp/klist.args\n"
                                                       "cp /tmp/other.keytab /tmp/import.keytab\nexit $status\n");
        EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
    }
    EXPECT_THAT(logged(), IsEmpty());
    // Compared with the saved bytes. expectInstalled would read the source again, which by now is
    // another keytab. The block above has ended, so klistKeys no longer goes through the replaced
    // klist.
    EXPECT_EQ(vtest::readFile(kKeytab), listed);
    EXPECT_EQ(ktest::klistKeys(kKeytab), kExampleKeys);
    EXPECT_EQ(recordedPrincipal(), kExampleKeys[0].principal);
    EXPECT_EQ(defaultRealm(), "EXAMPLE.COM\n");
    // klist never saw the caller's file, only the new one beside the keytab.
    EXPECT_THAT(vtest::readFile("/tmp/klist.args"), ::testing::Not(::testing::HasSubstr(kSource)));
    EXPECT_THAT(vtest::readFile("/tmp/klist.args"),
                ::testing::ContainsRegex("FILE:/etc/nfs/krb5\\.keytab[A-Za-z0-9]{6}\n"));
}

// klist prints a principal's control bytes as they are, all but four; the
// settings file cannot hold them. Refused before anything is installed.
TEST_F(KeytabImport, PrincipalWithAControlByteChangesNothing)
{
    ktest::makeKeytab("/tmp/first.keytab", kExampleKeys);
    ASSERT_EQ(VEKONFSKeytabImport("/tmp/first.keytab"), 0);
    const auto before = nfsFiles();
    // ktutil reads its input with line editing: ^V makes the next byte plain text.
    ktest::makeKeytab(kSource, {{3, "nfs/h\x16\x01st@OTHER.ORG", "aes256-cts-hmac-sha1-96"}});
    // Makes sure that the byte 1 reached the keytab and that ^V did not. The realm is a good one,
    // so the refusal concerns the principal alone. In the literal the hex escape ends at the s,
    // which is no hex digit.
    ASSERT_EQ(ktest::klistKeys(kSource).at(0).principal, "nfs/h\x01st@OTHER.ORG");
    EXPECT_EQ(VEKONFSKeytabImport(kSource), -2);
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import Failed to record the principal of kerberos keytab "
                                      "[/tmp/import.keytab]: it holds a control character"));
    EXPECT_EQ(nfsFiles(), before);
    EXPECT_EQ(defaultRealm(), "EXAMPLE.COM\n");
}

// What klist displays escaped comes back unescaped in the realm, as libkrb5
// reads it; the principal is recorded as klist displays it.
TEST_F(KeytabImport, RealmOfAnEscapedDisplayIsTheKeytabsOwn)
{
    // The second round imports over the first, so its realm goes into an existing krb5.conf, while
    // the first round's goes into a new one.
    struct {
        const char *principal, *displayed, *realm;
    } cases[] = {
        {"user\\@corp.com@EXAMPLE.COM", "user\\@corp.com@EXAMPLE.COM", "EXAMPLE.COM"},
        {"nfs/h@EX\\/AMPLE", "nfs/h@EX\\/AMPLE", "EX/AMPLE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.principal);
        ktest::makeKeytab(kSource, {{3, c.principal, "aes256-cts-hmac-sha1-96"}});
        ASSERT_EQ(ktest::klistKeys(kSource).at(0).principal, c.displayed);
        EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
        EXPECT_THAT(logged(), IsEmpty());
        expectInstalled(kSource, c.displayed, c.realm);
    }
}

// A relative path with a colon names one file to klist and to cp alike.
TEST_F(KeytabImport, PathWithAColonInstallsThatFile)
{
    ktest::makeKeytab("/tmp/nas:nfs.keytab", kOtherKeys);
    ktest::makeKeytab("/tmp/y", kExampleKeys);
    // If FILE: were taken as a keytab type, klist would list the valid keytab /tmp/y and the
    // import would succeed. The file really called FILE:y is plain text, so -2 shows that the
    // whole name was used.
    vtest::writeFile("/tmp/FILE:y", "not a keytab\n");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/tmp"), 0);
    const int installed = VEKONFSKeytabImport("nas:nfs.keytab");
    // Taken between the two imports, to show that the refused one changed nothing.
    const auto after = nfsFiles();
    const int text = VEKONFSKeytabImport("FILE:y");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(installed, 0);
    EXPECT_EQ(text, -2);
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_EQ(nfsFiles(), after);
    expectInstalled("/tmp/nas:nfs.keytab", kOtherKeys[0].principal, "OTHER.ORG");
}

// The interleaving that mixed two imports: a second import, or a removal,
// runs right after the first has installed its keytab and before it records
// the principal and the realm. It waits for the first to end, and the files
// are then all those of the last step.
TEST_F(KeytabImport, StepBetweenAnotherImportsRenamesWaitsForIt)
{
    ktest::makeKeytab("/tmp/first.keytab", kExampleKeys);
    ktest::makeKeytab(kSource, kOtherKeys);
    struct {
        const char *name;
        std::function<int()> step;
        bool installed; // the second step leaves a keytab
    } cases[] = {
        {"import", [] { return VEKONFSKeytabImport(kSource); }, true},
        {"removal", [] { return VEKONFSKeytabRemove(); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No result that these tests expect is -9, so it would show that the second step did not
        // run.
        int second = -9;
        bool secondDone = false;
        g_otherWaits = false;
        // Runs inside the first import, in its rename, while that import holds the lock. It starts
        // the second step and returns once that step is waiting, so the rest of the first import
        // takes place with a rival at the door.
        g_afterKeytabInstalled = [&] {
            std::thread other([&] {
                // The flag is per thread, so the first import's own locking is not mistaken for
                // the second step's wait.
                t_noteLockWaits = true;
                // Called without the mutex: flock takes it to announce the wait, and a std::mutex
                // must not be locked twice by one thread.
                const int result = c.step();
                std::lock_guard<std::mutex> hold(g_lockWaitMutex);
                second = result;
                secondDone = true;
                g_lockWaitChanged.notify_all();
            });
            // Joining here would deadlock, since the thread waits for a lock that is not released
            // until this hook has returned.
            other.detach();
            std::unique_lock<std::mutex> hold(g_lockWaitMutex);
            // The second condition covers a library that does not wait: the step then just
            // finishes, the hook returns, and the test fails at the check of g_otherWaits where it
            // would otherwise hang.
            g_lockWaitChanged.wait(hold, [&] { return g_otherWaits || secondDone; });
        };
        EXPECT_EQ(VEKONFSKeytabImport("/tmp/first.keytab"), 0);
        {
            // The detached thread uses locals of this loop by reference, so the round must not end
            // before it has reported. After this wait second can be read as well.
            std::unique_lock<std::mutex> hold(g_lockWaitMutex);
            g_lockWaitChanged.wait(hold, [&] { return secondDone; });
        }
        EXPECT_TRUE(g_otherWaits);
        EXPECT_EQ(second, 0);
        EXPECT_THAT(logged(), IsEmpty());
        if (c.installed) {
            expectInstalled(kSource, kOtherKeys[0].principal, "OTHER.ORG");
        } else {
            EXPECT_FALSE(vtest::exists(kKeytab));
            EXPECT_EQ(recordedPrincipal(), "<absent>");
        }
    }
}

// Imports and removals at once, in threads and in processes, end with the
// keytab, principal and realm of one and the same import (or with none
// installed after a removal).
TEST_F(KeytabImport, ConcurrentImportsLeaveOneConsistentKeytab)
{
    // Each keytab has its own principal and realm, so a mixture of two imports cannot look like
    // any one of them.
    const std::vector<std::vector<Key>> keytabs = {
        {{2, "nfs/a.example.com@EXAMPLE.COM", "aes256-cts-hmac-sha1-96"}},
        {{5, "nfs/b.other.org@OTHER.ORG", "aes128-cts-hmac-sha1-96"}},
        {{7, "nfs/c.third.net@THIRD.NET", "aes256-cts-hmac-sha1-96"},
         {7, "nfs/c.third.net@THIRD.NET", "aes128-cts-hmac-sha1-96"}},
    };
    const std::vector<std::string> realms = {"EXAMPLE.COM", "OTHER.ORG", "THIRD.NET"};
    std::vector<std::string> paths;
    for (size_t i = 0; i < keytabs.size(); ++i) {
        paths.push_back("/tmp/concurrent" + std::to_string(i) + ".keytab");
        ktest::makeKeytab(paths.back(), keytabs[i]);
    }
    // Counts failures and returns them, because it also runs in child processes, where a failed
    // check would not reach the parent. The count is at most 5, for four imports and one removal,
    // and so fits an exit status.
    auto worker = [&](size_t i) {
        int failures = 0;
        for (int round = 0; round < 4; ++round) {
            failures += VEKONFSKeytabImport(paths[i].c_str()) != 0;
            if (i == 0 && round == 1)
                failures += VEKONFSKeytabRemove() != 0;
        }
        return failures;
    };
    auto expectOneImport = [&](const char *how) {
        SCOPED_TRACE(how);
        EXPECT_THAT(logged(), IsEmpty());
        if (!vtest::exists(kKeytab)) {
            EXPECT_EQ(recordedPrincipal(), "<absent>");
            return;
        }
        const std::string installed = vtest::readFile(kKeytab);
        size_t which = 0;
        // Finds the keytab that won by its content. If none matches, which ends equal to the
        // number of paths and the assertion below leaves the lambda before it is used as an index.
        while (which < paths.size() && vtest::readFile(paths[which]) != installed)
            ++which;
        ASSERT_LT(which, paths.size()) << "the installed keytab is none of the imported ones";
        EXPECT_EQ(recordedPrincipal(), keytabs[which][0].principal);
        EXPECT_EQ(defaultRealm(), realms[which] + "\n");
        EXPECT_EQ(modeOf(kKeytab), 0700);
    };

    for (int pass = 0; pass < 3; ++pass) {
        // Each thread writes its own element and the vector is not resized meanwhile, so no lock
        // is needed. The values are read after the joins.
        std::vector<int> failures(paths.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < paths.size(); ++i)
            threads.emplace_back([&, i] { failures[i] = worker(i); });
        for (auto &t : threads)
            t.join();
        EXPECT_THAT(failures, ::testing::Each(0));
        expectOneImport("threads");
    }

    for (int pass = 0; pass < 3; ++pass) {
        std::vector<pid_t> children;
        for (size_t i = 0; i < paths.size(); ++i) {
            // The threads of the passes above have all been joined, so the child does not inherit
            // a lock held by a thread that no longer exists in it.
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
                _exit(worker(i));
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = -1;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // A child that was killed by a signal counts as a failure too, not just one with a
            // non-zero count.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        expectOneImport("processes");
    }
}

// An existing krb5.conf gets the realm where libkrb5 reads it, every other
// byte kept; a file where it would not is refused with everything unchanged.
struct ConfCase {
    const char *name;
    std::string before;
    std::string after; // empty: refused, with this log line's reason
    std::string reason = "";
};

class ImportIntoConf : public KeytabImport, public ::testing::WithParamInterface<ConfCase> {};

TEST_P(ImportIntoConf, RealmIsWhereLibkrb5ReadsIt)
{
    const ConfCase &c = GetParam();
    ktest::makeKeytab("/tmp/first.keytab", kExampleKeys);
    ASSERT_EQ(VEKONFSKeytabImport("/tmp/first.keytab"), 0);
    // Replaces the file that the first import wrote, while its keytab and principal stay. A
    // refused case must therefore leave all three unchanged.
    vtest::writeFile(kConf, c.before);
    ktest::makeKeytab(kSource, kOtherKeys);
    if (c.after.empty()) {
        const auto before = nfsFiles();
        EXPECT_EQ(VEKONFSKeytabImport(kSource), -1);
        EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import Cannot set default_realm of /etc/nfs/krb5.conf so that "
                                          "Kerberos reads it: " +
                                          c.reason));
        EXPECT_EQ(nfsFiles(), before);
        return;
    }
    // Makes sure that the case does not already read as the new realm, or the check after the
    // import would prove nothing.
    EXPECT_NE(defaultRealm(), "OTHER.ORG\n");
    EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_EQ(vtest::readFile(kConf), c.after);
    expectInstalled(kSource, kOtherKeys[0].principal, "OTHER.ORG");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportIntoConf,
    ::testing::Values(
        ConfCase{"FirstOfTwoRelations", "[libdefaults]\n\tdefault_realm = A.ORG\n\tdefault_realm = B.ORG\n",
                 "[libdefaults]\n\tdefault_realm = OTHER.ORG\n\tdefault_realm = B.ORG\n"},
        ConfCase{"SectionTwice",
                 "[libdefaults]\n\tforwardable = true\n[realms]\n[libdefaults]\n\tdefault_realm = A.ORG\n"
                 "[libdefaults]\n\tdefault_realm = B.ORG\n",
                 "[libdefaults]\n\tforwardable = true\n[realms]\n[libdefaults]\n\tdefault_realm = OTHER.ORG\n"
                 "[libdefaults]\n\tdefault_realm = B.ORG\n"},
        ConfCase{"GroupIsNoRelation", "[libdefaults]\n\tdefault_realm = {\n\t\tx = A.ORG\n\t}\n",
                 "[libdefaults]\n\tdefault_realm = OTHER.ORG\n\tdefault_realm = {\n\t\tx = A.ORG\n\t}\n"},
        ConfCase{"GroupOpenedOnTheNextLine", "[libdefaults]\n\tdefault_realm =\n\t{\n\t}\n\tdefault_realm = A.ORG\n",
                 "[libdefaults]\n\tdefault_realm =\n\t{\n\t}\n\tdefault_realm = OTHER.ORG\n"},
        ConfCase{"BlanksInTheHeading", "[ libdefaults ]\n\tdefault_realm = A.ORG\n",
                 "[ libdefaults ]\n\tdefault_realm = A.ORG\n[libdefaults]\n\tdefault_realm = OTHER.ORG\n"},
        ConfCase{"QuotedValue", "[libdefaults]\n default_realm=\"A.ORG\" \n",
                 "[libdefaults]\n default_realm=OTHER.ORG\n"},
        ConfCase{"FinalMarks", "[libdefaults]*\n\tdefault_realm* = A.ORG\n",
                 "[libdefaults]*\n\tdefault_realm* = OTHER.ORG\n"},
        ConfCase{"IndentedHeadingBeforeTheFirstSection", "  [libdefaults]\n\tdefault_realm = A.ORG\n",
                 "  [libdefaults]\n\tdefault_realm = A.ORG\n[libdefaults]\n\tdefault_realm = OTHER.ORG\n"},
        ConfCase{"CommentsAndCarriageReturns", "# x\r\n[libdefaults]\r\n ; y\r\n\tdefault_realm = A.ORG\r\n",
                 "# x\r\n[libdefaults]\r\n ; y\r\n\tdefault_realm = OTHER.ORG\r\n"},
        ConfCase{"HeadingWithACarriageReturn", "[libdefaults]\r\n\tforwardable = true\r\n",
                 "[libdefaults]\r\n\tdefault_realm = OTHER.ORG\n\tforwardable = true\r\n"},
        ConfCase{"HeadingAtTheEndWithoutALineFeed", "[realms]\n[libdefaults]",
                 "[realms]\n[libdefaults]\n\tdefault_realm = OTHER.ORG\n"},
        ConfCase{"EmptyFile", "", "[libdefaults]\n\tdefault_realm = OTHER.ORG\n"},
        ConfCase{"IncludeFirst", "include /etc/krb5.conf\n[libdefaults]\n\tdefault_realm = A.ORG\n", "",
                 "an include directive (line 1)"},
        ConfCase{"IncludeAfter", "[libdefaults]\n\tdefault_realm = A.ORG\ninclude /etc/krb5.conf\n", "",
                 "an include directive (line 3)"},
        ConfCase{"LineLibkrb5Rejects", "[libdefaults]\n\tdefault_realm = A.ORG\n\tforwardable\n", "",
                 "a line that is neither a heading nor a relation (line 3)"},
        ConfCase{"GroupLeftOpen", "[realms]\n\tA.ORG = {\n", "", "a group left open at the end (line 0)"},
        ConfCase{"LongLine", "[libdefaults]\n#" + std::string(2046, 'x') + "\n\tdefault_realm = A.ORG\n", "",
                 "a line longer than libkrb5 reads at once (line 2)"},
        ConfCase{"Module", "module /usr/lib/x.so:y\n[libdefaults]\n", "", "a module directive (line 1)"}),
    [](const ::testing::TestParamInfo<ConfCase> &info) { return std::string(info.param.name); });

// Generated krb5.conf files, each read by libkrb5 before and after an
// import: an import that succeeds leaves a file in which libkrb5 reads the
// new realm; a refused one leaves every file as it was, and is refused only
// for a file libkrb5 cannot read, or one with an include or module
// directive, or with a group left open at the end.
TEST_F(KeytabImport, GeneratedConfigurationsAgreeWithLibkrb5)
{
    // Mixes good lines with near misses, such as headings with blanks, marks or text after them,
    // stray braces and quoted values, so that a parser which differs from libkrb5 in some detail
    // gives itself away.
    static const char *const kLines[] = {
        "[libdefaults]", "[ libdefaults ]", "[libdefaults]*", "  [libdefaults]", "[libdefaults ] ", "[realms]",
        "[domain_realm]", "[libdefaults] x", "\tdefault_realm = A.ORG", "default_realm=\"B.ORG\" x",
        "\tdefault_realm* = C.ORG", "\tdefault_realm\t=\tD.ORG  ", "\tdefault_realm =", "\tdefault_realm = {",
        "\tdefault_realm", "\tdefault realm = E.ORG", "{", "\t{", "\t}", "}", "}*", "\tforwardable = true",
        "\tA.ORG = {", "\t\tkdc = kdc.a.org", "# comment", "; comment", "  # indented", "", "  ", "=x",
        "include /etc/nfs/none.conf", "module x:y", "garbage"};
    ktest::makeKeytab("/tmp/first.keytab", kExampleKeys);
    ktest::makeKeytab(kSource, kOtherKeys);
    auto libkrb5 = [](std::string *realm) {
        return vtest::run("KRB5_CONFIG=/etc/nfs/krb5.conf " KRB5_DEFAULT_REALM_TOOL, realm);
    };
    // The fixed seed makes each run build the same 200 files, so a failure can be repeated; the
    // trace prints the file concerned.
    std::mt19937 random(2027);
    for (int n = 0; n < 200; ++n) {
        std::string conf;
        // From none to seven lines. One file in four has carriage returns throughout, and one
        // non-empty file in four loses its last byte, which leaves a bare carriage return at the
        // end in the first kind.
        const int lines = static_cast<int>(random() % 8);
        const char *end = random() % 4 ? "\n" : "\r\n";
        for (int i = 0; i < lines; ++i)
            conf += kLines[random() % (sizeof kLines / sizeof *kLines)] + std::string(end);
        if (!conf.empty() && random() % 4 == 0)
            conf.pop_back();
        SCOPED_TRACE(::testing::PrintToString(conf));
        // Every round starts without a keytab and with empty settings, so nothing from the
        // previous round counts as installed.
        vtest::removeFile(kKeytab);
        vtest::writeFile(kServiceConf, "");
        vtest::writeFile(kConf, conf);
        // The tool exits with 2 when libkrb5 cannot set up its context, as with a file it cannot
        // parse, and with 3 when the file is readable but gives no realm. Just the 2 excuses a
        // refusal below.
        const int readable = libkrb5(nullptr);
        const auto before = nfsFiles();
        const int result = VEKONFSKeytabImport(kSource);
        const std::vector<std::string> log = logged();
        if (result == 0) {
            EXPECT_THAT(log, IsEmpty());
            std::string newRealm;
            EXPECT_EQ(libkrb5(&newRealm), 0);
            EXPECT_EQ(newRealm, "OTHER.ORG\n");
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(nfsFiles(), before);
        ASSERT_EQ(log.size(), 1u);
        // A search of the whole text is enough, since among the lines above these two words occur
        // in the directives alone.
        const bool directive = conf.find("include") != std::string::npos || conf.find("module") != std::string::npos;
        if (readable != 2 && !directive) {
            EXPECT_THAT(log[0], ::testing::HasSubstr("a group left open at the end"));
        }
    }
}

// ---- Signals ---------------------------------------------------------------

TEST_F(KeytabImport, TimerSignalsDoNotFailAnImport)
{
    // 200 keys make for a long listing, which gives the signals time to arrive while it is being
    // read.
    std::vector<Key> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({1, "nfs/host" + std::to_string(i) + ".big.org@BIG.ORG", "aes256-cts-hmac-sha1-96"});
    ktest::makeKeytab(kSource, many);
    vtest::writeFile("/tmp/garbage.keytab", "not a keytab\n");
    std::vector<int> results, garbage;
    {
        ktest::SignalStorm storm;
        for (int round = 0; round < 3; ++round) {
            results.push_back(VEKONFSKeytabImport(kSource));
            garbage.push_back(VEKONFSKeytabImport("/tmp/garbage.keytab"));
        }
    }
    // Without this the test could pass with no signal having interrupted anything.
    EXPECT_GT(ktest::SignalStorm::received, 0);
    EXPECT_THAT(results, ::testing::Each(0));
    // The garbage file must still give -2 and not -1: an interrupted call must not be confused
    // with a keytab that cannot be listed.
    EXPECT_THAT(garbage, ::testing::Each(-2));
    EXPECT_THAT(logged(), IsEmpty());
    expectInstalled(kSource, many[0].principal, "BIG.ORG");
}

// Whether cp copied and klist listed is their exit status, which a caller
// ignoring SIGCHLD never gets: the import refuses and says why.
TEST_F(KeytabImport, IgnoredChildSignalRefusesTheImportClearly)
{
    ktest::makeKeytab("/tmp/first.keytab", kExampleKeys);
    ASSERT_EQ(VEKONFSKeytabImport("/tmp/first.keytab"), 0);
    ktest::makeKeytab(kSource, kOtherKeys);
    const auto before = nfsFiles();
    // Both ways of the helper are tried; the library must recognise each of them.
    for (bool noWait : {false, true}) {
        // Declared outside the block so that the signal's handling is back to normal before the
        // result, the log and the files are checked.
        int result;
        {
            ktest::ChildSignalIgnored ignored(noWait);
            result = VEKONFSKeytabImport(kSource);
        }
        EXPECT_EQ(result, -1) << noWait;
        EXPECT_THAT(logged(), ElementsAre("nfs_keytab_import Cannot import kerberos keytab [/tmp/import.keytab]: "
                                          "SIGCHLD is ignored, so the exit status of /bin/cp and /usr/bin/klist "
                                          "is lost"));
        EXPECT_EQ(nfsFiles(), before);
    }
    // The same file goes through once the signal is no longer ignored, so nothing else stood in
    // the way.
    EXPECT_EQ(VEKONFSKeytabImport(kSource), 0);
}

// ---- krb5.conf writer ---------------------------------------------------

TEST_F(KeytabImport, CreateWritesTheTemplate)
{
    // libkrb5 gives each back as its default realm, unchanged.
    for (const char *realm : {"EXAMPLE.COM", "A@B.COM", "X\\", "*", "#R", ";R", "\xc3\x89.ORG"}) {
        EXPECT_EQ(VEKONFSCreateKrb5Conf(realm), 0) << realm;
        EXPECT_EQ(vtest::readFile(kConf), confTemplate(realm));
        EXPECT_EQ(defaultRealm(), std::string(realm) + "\n");
    }
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_THAT(nfsFiles(), ElementsAre(::testing::Key("krb5.conf")));
}

TEST_F(KeytabImport, CreateRefusesRealmsThatWouldAddLines)
{
    vtest::writeFile(kConf, confTemplate("OLD.ORG"));
    // The second entry would bring in a section and a kdc of its own. The others hold blanks,
    // control bytes, braces or quotes, or are empty or null.
    const char *realms[] = {nullptr,
                            "EXAMPLE.COM\n[realms]\n\tEXAMPLE.COM = {\n\t\tkdc = evil.example.net\n\t}",
                            "EXAMPLE.COM\r",
                            "EXAMPLE COM",
                            "EXAMPLE\tCOM",
                            "\x1b",
                            "EXAMPLE.COM\x7f",
                            "",
                            "{",
                            "}",
                            "\"EXAMPLE.COM",
                            "EXAMPLE.COM\"",
                            "'EXAMPLE.COM'"};
    for (const char *realm : realms) {
        // Cleared in each round, so ERR_PARAM_INVALID has to come from this very call.
        vtest::clearError();
        EXPECT_EQ(VEKONFSCreateKrb5Conf(realm), -1) << (realm ? realm : "(null)");
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    }
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_THAT(nfsFiles(), ElementsAre(::testing::Pair("krb5.conf", confTemplate("OLD.ORG"))));
}

// What libkrb5 makes of the template with these realms: no configuration
// at all, or another default realm than the one written.
TEST_F(KeytabImport, RefusedRealmsAreThoseLibkrb5ReadsOtherwise)
{
    // Written directly, past the library's writer, which refuses these realms.
    vtest::writeFile(kConf, confTemplate("{"));
    EXPECT_EQ(defaultRealm(), "<none: >") << "the configuration cannot be read";
    vtest::writeFile(kConf, confTemplate("\"EXAMPLE.COM"));
    EXPECT_EQ(defaultRealm(), "EXAMPLE.COM\n");
    // What libkrb5 falls back to is left open; it is enough that it is not the empty realm.
    vtest::writeFile(kConf, confTemplate(""));
    EXPECT_NE(defaultRealm(), "\n");
    vtest::writeFile(kConf, confTemplate("EXAMPLE COM "));
    EXPECT_EQ(defaultRealm(), "EXAMPLE COM\n");
}

TEST_F(KeytabImport, CreateWithoutAPlaceForTheFileFailsToOpen)
{
    // Nothing can be created here, so the failure is ERR_FILE_OPEN. On a full disk the file can be
    // made but not filled, which gives ERR_FILE_WRITE.
    ktest::Mount nfs("mount -t tmpfs -o ro nfs /etc/nfs", "/etc/nfs");
    EXPECT_EQ(VEKONFSCreateKrb5Conf("EXAMPLE.COM"), -1);
    EXPECT_EQ(vtest::lastError(), ERR_FILE_OPEN);
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(KeytabImport, CreateOnAFullDiskKeepsThePreviousFile)
{
    ktest::Mount nfs("mount -t tmpfs -o size=8k nfs /etc/nfs", "/etc/nfs");
    vtest::writeFile(kConf, confTemplate("OLD.ORG"));
    // The old krb5.conf takes one of the two pages. 64 blocks are far more than the other one
    // holds, so the disk is full for certain.
    vtest::run("dd if=/dev/zero of=/etc/nfs/filler bs=4096 count=64");
    EXPECT_EQ(VEKONFSCreateKrb5Conf("EXAMPLE.COM"), -1);
    EXPECT_EQ(vtest::lastError(), ERR_FILE_WRITE);
    // The writer reports through its result and the error code alone; it is the import that logs
    // its failure.
    EXPECT_THAT(logged(), IsEmpty());
    vtest::removeFile("/etc/nfs/filler");
    EXPECT_THAT(nfsFiles(), ElementsAre(::testing::Pair("krb5.conf", confTemplate("OLD.ORG"))));
}

// ---- Removal ------------------------------------------------------------

TEST_F(KeytabImport, RemoveDeletesKeytabAndPrincipalButNotTheConfiguration)
{
    ktest::makeKeytab(kSource, kExampleKeys);
    ASSERT_EQ(VEKONFSKeytabImport(kSource), 0);
    EXPECT_EQ(VEKONFSKeytabRemove(), 0);
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_FALSE(vtest::exists(kKeytab));
    EXPECT_EQ(recordedPrincipal(), "<absent>");
    // The configuration outlives the keytab, so the next import finds a krb5.conf to update and
    // does not start from the template.
    EXPECT_EQ(vtest::readFile(kConf), confTemplate("EXAMPLE.COM"));
}

TEST_F(KeytabImport, RemoveWithoutKeytabLeavesThePrincipal)
{
    // With no keytab to delete the call succeeds and stops there, even though a principal is on
    // record.
    vtest::writeFile(kServiceConf, "kerberos_principal=old@OLD.ORG\n");
    EXPECT_EQ(VEKONFSKeytabRemove(), 0);
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_EQ(recordedPrincipal(), "old@OLD.ORG");
}

TEST_F(KeytabImport, KeytabThatCannotBeDeletedStaysInstalled)
{
    vtest::writeFile(kServiceConf, "kerberos_principal=old@OLD.ORG\n");
    vtest::writeFile(kKeytab, "");
    vtest::writeFile("/tmp/installed.keytab", "old keys");
    // A file that is a mount point cannot be unlinked, even by root, and gives EBUSY. The empty
    // file made above serves as the mount point.
    ktest::Mount keytab("mount --bind /tmp/installed.keytab /etc/nfs/krb5.keytab", kKeytab);
    EXPECT_EQ(VEKONFSKeytabRemove(), -1);
    EXPECT_THAT(logged(),
                ElementsAre("nfs_keytab_remove Failed to remove /etc/nfs/krb5.keytab, errno=Device or resource busy"));
    EXPECT_EQ(vtest::readFile(kKeytab), "old keys");
    // The keytab is deleted first and the principal after it, so when the deletion fails the two
    // still belong together.
    EXPECT_EQ(recordedPrincipal(), "old@OLD.ORG");
}

TEST_F(KeytabImport, PrincipalThatCannotBeRemovedIsReported)
{
    ReadOnlyFile settings(kServiceConf, "kerberos_principal=old@OLD.ORG\n");
    vtest::writeFile(kKeytab, "old keys", 0700);
    EXPECT_EQ(VEKONFSKeytabRemove(), -1);
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_remove VLIBCFileRemoveKey fail szFile=[/etc/nfs/veko_nfs_conf], "
                                      "szKey=[kerberos_principal], vekoerr=[" +
                                      hex(vtest::lastError()) + "]"));
    EXPECT_NE(vtest::lastError(), 0);
    // The keytab is already gone when the settings turn out to be read-only. The result is -1, and
    // the old principal stays on record without a keytab.
    EXPECT_FALSE(vtest::exists(kKeytab));
    EXPECT_EQ(recordedPrincipal(), "old@OLD.ORG");
}

} // namespace
