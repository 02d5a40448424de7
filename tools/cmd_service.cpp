// vekonfs service and vekonfs kernel: the NFS service settings file and the
// switches of the running kernel NFS server.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>

#include "dry_run.h"
#include "tool.h"
#include "vekonfs.h"

namespace vekonfs::cli {

namespace {

// The running server's control files that the kernel switches write.
const char kUdpSizesControl[] = "/proc/fs/nfsd/udppacketsize";
// Used here only to declare what a command writes; the switching itself goes through
// VEKONFSUNIXPriEnableSet.
const char kUnixPrivilegeControl[] = "/proc/fs/nfsd/unix_privilege_enable";

// A setting of the service record, as `service set` names it.
struct Setting {
    // Also the member name in JSON output and the row label in the text table, so renaming a key
    // changes all three.
    const char *key;
    // A pointer to member lets the same loops read, print, set and compare every setting without
    // naming its field.
    int NFSConf::*member;
    // Chooses parseSwitch over parseNumber for input, and a boolean or yes/no over a number for
    // output.
    bool isSwitch;
    long low, high; // the range of a number
};

// A new int setting needs only a row here to be shown, set, compared and listed in the help. The
// rows' order is the order of the text table. The Kerberos principal is text, not an int, so it
// has no row: the output functions add it by hand and `service set` cannot change it.
const Setting kSettings[] = {
    {"udp-read-size", &NFSConf::udpReadSize, false, 4096, 32768},
    {"udp-write-size", &NFSConf::udpWriteSize, false, 4096, 32768},
    {"nfsv4", &NFSConf::nfsv4Enable, true, 0, 1},
    {"unix-privilege", &NFSConf::unixPriEnable, true, 0, 1},
    {"statd-port", &NFSConf::statdPort, false, 0, 65535},
    {"nlm-port", &NFSConf::nlmPort, false, 0, 65535},
    {"custom-ports", &NFSConf::customPortEnable, true, 0, 1},
};

// Fills the record from the settings file, starting from a zeroed one. On failure the error is
// already reported, and callers just pass the exit code on.
int readConf(NFSConf *conf)
{
    *conf = NFSConf{};
    clearError();
    if (VEKONFSConfGet(conf) != 0)
        return failure(std::string("cannot read ") + kSettingsFile, Subject::reading({kSettingsFile}));
    return kDone;
}

Json confJson(const NFSConf &conf)
{
    Json out = Json::object();
    for (const Setting &s : kSettings) {
        int value = conf.*s.member;
        // Any non-zero value of a switch is shown as true; numbers are shown as stored.
        out[s.key] = s.isSwitch ? Json(value != 0) : Json(value);
    }
    out["kerberos-principal"] = conf.kerberosPrincipal;
    return out;
}

void printConf(const NFSConf &conf)
{
    Table table;
    for (const Setting &s : kSettings) {
        int value = conf.*s.member;
        table.add({s.key, s.isSwitch ? yesNo(value != 0) : std::to_string(value)});
    }
    // An empty principal would leave a blank cell, so the text table says "(none)"; JSON keeps the
    // empty string.
    table.add({"kerberos-principal", *conf.kerberosPrincipal ? conf.kerberosPrincipal : "(none)"});
    table.print(std::cout);
}

int showConf(const Context &ctx)
{
    NFSConf conf;
    // Showing only reads, so unlike setConf and applyConf it does not take the edit lock.
    if (int status = readConf(&conf); status != kDone)
        return status;
    if (ctx.json)
        printJson(confJson(conf));
    else
        printConf(conf);
    return kDone;
}

int setConf(const Context &ctx, const std::vector<std::string> &assignments)
{
    // VEKONFSConfSet writes every key of the record: without the lock a
    // concurrent change of another key made after our read would be undone.
    EditLock edit;
    // The lock has to come before readConf, since the values read there are the ones written back.
    if (int status = lockForEdit(&edit); status != kDone)
        return status;
    NFSConf conf;
    if (int status = readConf(&conf); status != kDone)
        return status;
    // Kept to tell afterwards whether the assignments made any difference.
    const NFSConf before = conf;
    // The assignments change only the record in memory. A bad one returns before anything is
    // written, so the file takes all of them or none; when a key is given twice, the later value
    // wins.
    for (const std::string &text : assignments) {
        const Setting *setting = nullptr;
        std::string value;
        if (int status = findSetting(kSettings, text, &setting, &value); status != kDone)
            return status;
        std::string key = setting->key;
        bool on = false;
        if (setting->isSwitch) {
            if (!parseSwitch(value, &on))
                return usage(key + " takes yes or no, not '" + value + "'");
            // The bool is stored as 0 or 1. Numbers are parsed straight into the record against
            // the range of their row, so udp-read-size=2048 is refused because its row starts at
            // 4096.
            conf.*setting->member = on;
        } else if (!parseNumber(value, setting->low, setting->high, &(conf.*setting->member))) {
            return usage(key + " takes a number from " + std::to_string(setting->low) + " to " +
                         std::to_string(setting->high) + ", not '" + value + "'");
        }
    }
    // Comparing the table's members is enough, since the loop above can change no others. With
    // udp-read-size at 8192, the assignment udp-read-size=8192 leaves changed false.
    const bool changed = std::any_of(std::begin(kSettings), std::end(kSettings),
                                     [&](const Setting &s) { return conf.*s.member != before.*s.member; });
    clearError();
    // The order of the test matters: when nothing changed, the library is not called and the file
    // is left as it was.
    if (changed && VEKONFSConfSet(&conf) != 0)
        return failure(std::string("cannot write ") + kSettingsFile + " (VEKONFSConfSet)", Subject::reading({kSettingsFile}));
    if (ctx.json) {
        // The whole record is reported, not only the keys assigned, with "changed" telling whether
        // the file was written.
        Json out = confJson(conf);
        out["changed"] = changed;
        printJson(out);
    } else {
        std::cout << (changed ? "wrote " : "nothing to change in ") << kSettingsFile << "\n";
    }
    return kDone;
}

// ---- kernel switches ----------------------------------------------------

// The two library calls; they report only their failures.
int writeUdpSizes(int readSize, int writeSize)
{
    clearError();
    int rc = VEKONFSUDPPrefSizeSet(readSize, writeSize);
    // This code is singled out, ahead of the general failure, because its cause is known: the
    // control file is absent while the server is not running.
    if (rc == -2)
        return failure(std::string("the kernel NFS server is not running (") + kUdpSizesControl + " does not exist)",
                       ERR_FILE_OPEN);
    // Other failures carry both sizes and the library's return code in the message.
    if (rc != 0)
        return failure("cannot set the UDP packet sizes " + std::to_string(readSize) + " " +
                       std::to_string(writeSize) + " (VEKONFSUDPPrefSizeSet " + std::to_string(rc) + ")");
    return kDone;
}

int writeUnixPrivilege(bool on)
{
    clearError();
    if (VEKONFSUNIXPriEnableSet(on ? 1 : 0) != 0)
        return failure(std::string("cannot switch UNIX privileges ") + (on ? "on" : "off") +
                       " (VEKONFSUNIXPriEnableSet)");
    return kDone;
}

int setUdpSizes(const Context &ctx, int readSize, int writeSize)
{
    // The helper has already reported a failure, so the success message below is printed only
    // after the sizes were taken.
    if (int status = writeUdpSizes(readSize, writeSize); status != kDone)
        return status;
    if (ctx.json)
        printJson({{"udp-read-size", readSize}, {"udp-write-size", writeSize}});
    else
        std::cout << "set the kernel server's UDP packet sizes to " << readSize << " " << writeSize << "\n";
    return kDone;
}

int setUnixPrivilege(const Context &ctx, bool on)
{
    if (int status = writeUnixPrivilege(on); status != kDone)
        return status;
    if (ctx.json)
        printJson({{"unix-privilege", on}});
    else
        std::cout << "switched the kernel server's UNIX privileges " << (on ? "on" : "off") << "\n";
    return kDone;
}

// Hands the sizes and the switch of the settings file to the running server.
int applyConf(const Context &ctx)
{
    // Under the lock of `service set`, so that the server ends up with the
    // file's values, not with those of an older read.
    EditLock edit;
    // Held across the read and both kernel writes, since edit lives until the function returns.
    if (int status = lockForEdit(&edit); status != kDone)
        return status;
    NFSConf conf;
    if (int status = readConf(&conf); status != kDone)
        return status;
    // Any non-zero value in the file counts as on, as it does in the output of `service show`.
    bool on = conf.unixPriEnable != 0;
    // The sizes go first. If they fail, the switch is not touched; if the switch fails afterwards,
    // the new sizes stay in force, as nothing is rolled back.
    if (int status = writeUdpSizes(conf.udpReadSize, conf.udpWriteSize); status != kDone)
        return status;
    if (int status = writeUnixPrivilege(on); status != kDone)
        return status;
    // One report covers both writes. Calling setUdpSizes and setUnixPrivilege instead would print
    // two JSON documents.
    if (ctx.json)
        printJson({{"udp-read-size", conf.udpReadSize}, {"udp-write-size", conf.udpWriteSize}, {"unix-privilege", on}});
    else
        std::cout << "applied " << kSettingsFile << " to the kernel server: UDP packet sizes " << conf.udpReadSize
                  << " " << conf.udpWriteSize << ", UNIX privileges " << (on ? "on" : "off") << "\n";
    return kDone;
}

} // namespace

void addServiceCommands(CLI::App &app, Context &ctx)
{
    CLI::App *service = app.add_subcommand("service", "NFS service settings (/etc/nfs/veko_nfs_conf)");
    service->require_subcommand(1);
    CLI::App *show = service->add_subcommand("show", "Show the service settings");
    onRun(show, ctx, [&ctx] { return showConf(ctx); });

    auto assignments = std::make_shared<std::vector<std::string>>();
    // The key names in the help are built from kSettings, so they follow the table.
    CLI::App *set = service->add_subcommand("set", "Change settings: KEY=VALUE with KEY one of " + keyNames(kSettings));
    set->add_option("settings", *assignments, "KEY=VALUE; switches take yes or no")->required();
    // onWrite gets two callbacks: one names the files the command would write, the other does the
    // work. Settings files go in the first list of Writes, kernel control files in the second.
    onWrite(set, ctx, [] { return Writes{{kSettingsFile}, {}}; }, [&ctx, assignments] { return setConf(ctx, *assignments); });

    CLI::App *kernel = app.add_subcommand("kernel", "Switches of the running kernel NFS server (/proc/fs/nfsd)");
    kernel->require_subcommand(1);

    // Shared by the option bindings and the callback, so both numbers still exist when the command
    // runs.
    auto sizes = std::make_shared<std::pair<int, int>>();
    CLI::App *udp = kernel->add_subcommand("udp", "Set the preferred UDP packet sizes (4096 to 32768 bytes)");
    udp->add_option("read", sizes->first, "Read size in bytes")->required();
    udp->add_option("write", sizes->second, "Write size in bytes")->required();
    onWrite(udp, ctx, [] { return Writes{{}, {kUdpSizesControl}}; }, [&ctx, sizes] { return setUdpSizes(ctx, sizes->first, sizes->second); });

    auto value = std::make_shared<std::string>();
    CLI::App *privilege = kernel->add_subcommand("unix-privilege", "Switch UNIX privileges on or off");
    privilege->add_option("value", *value, "on or off")->required();
    onWrite(privilege, ctx, [] { return Writes{{}, {kUnixPrivilegeControl}}; }, [&ctx, value] {
        bool on = false;
        // The word is checked before any library call, so a wrong one leaves the server as it is.
        // The parser is the one `service set` uses for its switches.
        if (!parseSwitch(*value, &on))
            return usage("unix-privilege takes on or off, not '" + *value + "'");
        return setUnixPrivilege(ctx, on);
    });

    CLI::App *apply = kernel->add_subcommand("apply", "Hand the settings file's UDP sizes and UNIX-privilege switch "
                                                      "to the running server");
    // The settings file is only read here, so it is not among the writes; both control files are,
    // since one run sets the sizes and the switch.
    onWrite(apply, ctx, [] { return Writes{{}, {kUdpSizesControl, kUnixPrivilegeControl}}; }, [&ctx] { return applyConf(ctx); });
}

} // namespace vekonfs::cli
