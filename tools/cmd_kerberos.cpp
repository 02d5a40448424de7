// vekonfs kerberos and vekonfs keytab: Kerberos support, the keytab of
// secure NFS and /etc/nfs/krb5.conf.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "dry_run.h"
#include "handles.h"
#include "tool.h"

namespace vekonfs::cli {

namespace {

// Reports on keytabs, installs or removes the one used for secure NFS, and writes krb5.conf.
// Commands that take a path first classify it with keytabFile(), and only a result of kKeytab lets
// them go on to use the contents. Other results go to noKeytab(), except in validate(), where they
// are the answer itself. The library does the keytab work, and the functions here turn its return
// codes into messages, JSON and exit statuses.
const char kInstalledKeytab[] = "/etc/nfs/krb5.keytab";
const char kKrb5Conf[] = "/etc/nfs/krb5.conf";

bool fileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Only kKeytab lets a command continue. When keytabFile() is called without the listing check,
// that value promises no more than a regular file.
enum class KeytabFile { kMissing, kNotRegular, kUnlistable, kKeytab };

// What a file is for the keytab commands. A FIFO or a device is never handed
// to klist or cp, which would wait on it for ever; an empty keytab is a keytab.
KeytabFile keytabFile(const std::string &path, bool checkListing = true)
{
    struct stat st;
    // stat() follows symbolic links, so a link is judged by its target. Any failure of stat(), a
    // dangling link included, counts as missing.
    if (stat(path.c_str(), &st) != 0)
        return KeytabFile::kMissing;
    if (!S_ISREG(st.st_mode))
        return KeytabFile::kNotRegular;
    clearError();
    // With checkListing false the validation is skipped, so kUnlistable cannot result and the
    // caller has to deal with an unreadable listing itself.
    if (checkListing && VEKONFSKeytabValidate(path.c_str()) != 0)
        return KeytabFile::kUnlistable;
    return KeytabFile::kKeytab;
}

std::string keytabProblem(KeytabFile kind, const std::string &path)
{
    switch (kind) {
    case KeytabFile::kMissing:
        return path == kInstalledKeytab ? std::string("no keytab installed at ") + kInstalledKeytab
                                        : "no such file " + path;
    case KeytabFile::kNotRegular:
        return path + " is not a keytab (not a regular file)";
    case KeytabFile::kUnlistable:
        // Without klist no keytab can be listed, so its absence is checked before the file is
        // blamed.
        if (access(kKlist, X_OK) != 0)
            return "cannot list " + path + ": " + kKlist + " is not installed (package krb5-user)";
        return path + " is not a keytab that klist can list";
    case KeytabFile::kKeytab:
        break;
    }
    return "";
}

// The answer for a file that is not a keytab to read: a missing file is
// "not found" (exit 1, and a JSON document with `fields` and "found":
// false); any other file that is no keytab fails the command (exit 3).
int noKeytab(const Context &ctx, KeytabFile kind, const std::string &path, Json fields)
{
    const std::string why = keytabProblem(kind, path);
    // A file of the wrong kind gives only a message, even with --json; the JSON document is
    // reserved for a missing file.
    if (kind != KeytabFile::kMissing) {
        std::cerr << "vekonfs: " << why << "\n";
        return kFailure;
    }
    if (ctx.json) {
        fields["found"] = false;
        printJson(fields);
    }
    return notFound(why);
}

int supported(const Context &ctx)
{
    // Any return value other than 1 counts as no. That answer also sets the exit status to
    // kNotFound, so a script can test it without reading the output.
    bool yes = VEKONFSSupportKerberos() == 1;
    if (ctx.json)
        printJson({{"supported", yes}});
    else
        std::cout << "Kerberos NFS is " << (yes ? "" : "not ") << "supported\n";
    return yes ? kDone : kNotFound;
}

int writeKrb5Conf(const Context &ctx, const std::string &realm)
{
    clearError();
    if (VEKONFSCreateKrb5Conf(realm.c_str()) != 0)
        return failure(std::string("cannot write ") + kKrb5Conf + " (VEKONFSCreateKrb5Conf)");
    if (ctx.json)
        printJson({{"file", kKrb5Conf}, {"realm", realm}});
    else
        std::cout << "wrote " << kKrb5Conf << " with the default realm " << realm << "\n";
    return kDone;
}

int listKeys(const Context &ctx, const std::string &path)
{
    // The fields passed here have the shape of a successful answer with an empty key list, so a
    // JSON reader finds the same members when the file is missing.
    if (KeytabFile kind = keytabFile(path); kind != KeytabFile::kKeytab)
        return noKeytab(ctx, kind, path, {{"keytab", path}, {"keys", Json::array()}});
    KeytabListPtr head;
    clearError();
    if (VEKONFSKeytabInfoGet(path.c_str(), lend(head)) != 0)
        return failure("cannot list the keys of " + path);
    // The JSON array and the table are filled in one walk of the list. A keytab without keys is
    // still a success with an empty list, not a "not found".
    Json keys = Json::array();
    Table table({"KVNO", "PRINCIPAL", "ENCTYPE"});
    for (const NFSKeytabEntry *k = head.get(); k; k = k->next) {
        keys.push_back({{"kvno", k->kvno}, {"principal", k->principal}, {"enctype", k->enctype}});
        table.add({std::to_string(k->kvno), k->principal, k->enctype});
    }
    if (ctx.json)
        printJson({{"keytab", path}, {"found", true}, {"keys", keys}});
    else if (table.empty())
        std::cout << path << ": no keys that klist lists\n";
    else
        table.print(std::cout);
    return kDone;
}

// The keytab's principal (that of its first key), or an empty text after
// reporting why there is none.
std::string principalOf(const std::string &path, int *status)
{
    // `status` is set on both paths, so callers can leave it uninitialised. They should test it
    // rather than the text to detect a failure.
    char principal[NFS_PRINCIPAL_SIZE] = "";
    clearError();
    if (VEKONFSKeytabPrincipalGet(path.c_str(), principal, sizeof principal) != 0) {
        *status = failure("cannot get the principal of " + path + " (VEKONFSKeytabPrincipalGet)");
        return "";
    }
    *status = kDone;
    return principal;
}

int showPrincipal(const Context &ctx, const std::string &path)
{
    // A keytab klist cannot list fails below, when it has no principal to give.
    if (KeytabFile kind = keytabFile(path, false); kind != KeytabFile::kKeytab)
        return noKeytab(ctx, kind, path, {{"keytab", path}, {"principal", nullptr}});
    int status;
    std::string principal = principalOf(path, &status);
    if (status != kDone)
        return status;
    if (ctx.json)
        printJson({{"keytab", path}, {"found", true}, {"principal", principal}});
    else
        std::cout << principal << "\n";
    return kDone;
}

int validate(const Context &ctx, const std::string &path)
{
    // Anything that is not a usable keytab ends in kNotFound here, because "no" is a proper answer
    // to this question. A FIFO, for example, gives kNotFound from this command but kFailure from
    // listKeys().
    const KeytabFile kind = keytabFile(path);
    const bool valid = kind == KeytabFile::kKeytab;
    if (ctx.json)
        printJson({{"keytab", path}, {"valid", valid}});
    else if (valid)
        std::cout << path << ": a keytab that klist can list\n";
    // A missing file gets the general "not a keytab" wording, since the question was about
    // validity; the other kinds keep their specific reason.
    return valid ? kDone : notFound(kind == KeytabFile::kMissing ? path + " is not a keytab that klist can list"
                                                                  : keytabProblem(kind, path));
}

int import(const Context &ctx, const std::string &path)
{
    // The listing check is left out because the import reports an unusable keytab itself, as -2.
    // This test only keeps missing and non-regular files away from it.
    if (KeytabFile kind = keytabFile(path, false); kind != KeytabFile::kKeytab)
        return noKeytab(ctx, kind, path, {{"keytab", kInstalledKeytab}, {"from", path}, {"principal", nullptr}});
    clearError();
    int rc = VEKONFSKeytabImport(path.c_str());
    const Subject installed{{path}, {kInstalledKeytab, kKrb5Conf}, {}, false};
    // An unusable keytab is a refused input, whatever code the listing left.
    if (rc == -2 && access(kKlist, X_OK) != 0)
        return failure("cannot check the keytab " + path + " (VEKONFSKeytabImport -2)", ERR_EXEC_FAILED);
    // Reached only when klist can be run, so the file itself is at fault. failure() is called for
    // its message and its return value is dropped in favour of kUsage, the status for refused
    // input.
    if (rc == -2) {
        failure("keytab " + path +
                    " is not usable: klist cannot list it, or it holds no principal with a realm "
                    "(VEKONFSKeytabImport -2)",
                installed);
        return kUsage;
    }
    if (rc != 0)
        return failure("cannot install the keytab " + path + " (VEKONFSKeytabImport " + std::to_string(rc) + ")",
                       installed);
    int status;
    // The principal is read from the installed copy, not from the source, so the answer shows what
    // is now in place. If that read fails, its status becomes the exit status although the import
    // has succeeded.
    std::string principal = principalOf(kInstalledKeytab, &status);
    if (ctx.json)
        printJson({{"keytab", kInstalledKeytab}, {"from", path}, {"principal", principal}, {"found", true}});
    else
        std::cout << "installed " << path << " as " << kInstalledKeytab << " (principal " << principal << ")\n";
    return status;
}

int removeKeytab(const Context &ctx)
{
    // Looked up before the removal, since afterwards the file would be gone in either case.
    // Removing when nothing is installed still ends in kDone, and the JSON then says "removed":
    // false.
    bool installed = fileExists(kInstalledKeytab);
    clearError();
    if (VEKONFSKeytabRemove() != 0)
        return failure("cannot remove the installed keytab (VEKONFSKeytabRemove)");
    if (ctx.json)
        printJson({{"keytab", kInstalledKeytab}, {"removed", installed}});
    else
        std::cout << (installed ? std::string("removed ") + kInstalledKeytab + " and its recorded principal"
                                : std::string("no keytab was installed"))
                  << "\n";
    return kDone;
}

} // namespace

void addKerberosCommands(CLI::App &app, Context &ctx)
{
    CLI::App *kerberos = app.add_subcommand("kerberos", "Kerberos NFS support and /etc/nfs/krb5.conf");
    kerberos->require_subcommand(1);
    CLI::App *isSupported = kerberos->add_subcommand("supported", "Tell whether the appliance supports Kerberos NFS");
    onRun(isSupported, ctx, [&ctx] { return supported(ctx); });

    auto realm = std::make_shared<std::string>();
    CLI::App *krb5conf = kerberos->add_subcommand("krb5conf", "Write /etc/nfs/krb5.conf afresh with a default realm");
    krb5conf->add_option("realm", *realm, "Default realm, e.g. EXAMPLE.COM")->required();
    onWrite(krb5conf, ctx, [] { return Writes{{kKrb5Conf}, {}}; }, [&ctx, realm] { return writeKrb5Conf(ctx, *realm); });

    CLI::App *keytab = app.add_subcommand("keytab", "The keytab of secure NFS (/etc/nfs/krb5.keytab)");
    keytab->require_subcommand(1);
    // list, principal and validate share this one string. That works because require_subcommand(1)
    // admits a single subcommand per run, and its initial value makes the installed keytab the
    // default when no file is given.
    auto path = std::make_shared<std::string>(kInstalledKeytab);
    const std::string fileHelp = "Keytab file (default: the installed one)";

    CLI::App *list = keytab->add_subcommand("list", "List the keys of a keytab");
    list->add_option("file", *path, fileHelp);
    onRun(list, ctx, [&ctx, path] { return listKeys(ctx, *path); });

    CLI::App *principal = keytab->add_subcommand("principal", "Show the principal of a keytab (its first key's)");
    principal->add_option("file", *path, fileHelp);
    onRun(principal, ctx, [&ctx, path] { return showPrincipal(ctx, *path); });

    CLI::App *check = keytab->add_subcommand("validate", "Tell whether klist can list a keytab");
    check->add_option("file", *path, fileHelp);
    onRun(check, ctx, [&ctx, path] { return validate(ctx, *path); });

    // Import has a string of its own with no default, and its option is required, so the installed
    // keytab is never taken as the source by omission.
    auto source = std::make_shared<std::string>();
    CLI::App *install = keytab->add_subcommand(
        "import", "Install a keytab: copy it, record its principal, set its realm in /etc/nfs/krb5.conf");
    install->add_option("file", *source, "Keytab file to install")->required();
    // The settings file is listed beside the keytab and krb5.conf because the import also records
    // the principal.
    onWrite(install, ctx, [] { return Writes{{kInstalledKeytab, kKrb5Conf, kSettingsFile}, {}}; }, [&ctx, source] { return import(ctx, *source); });

    CLI::App *remove = keytab->add_subcommand("remove", "Remove the installed keytab and its recorded principal");
    // krb5.conf is not in this list: removal covers the keytab and the recorded principal, while
    // the realm set by an import stays.
    onWrite(remove, ctx, [] { return Writes{{kInstalledKeytab, kSettingsFile}, {}}; }, [&ctx] { return removeKeytab(ctx); });
}

} // namespace vekonfs::cli
