// vekonfs: the appliance's kernel NFS server configuration from the command
// line, over the exported interface of libvekonfs.
#include <syslog.h>

#include <new>

#include "tool.h"
#include "vekonfs.h"

namespace {

const char kExitStatus[] = "Exit status: 0 done; 1 not found, or the answer is no; 2 the input is refused\n"
                           "(a usage error, or a text the library refuses); 3 failure of the system\n"
                           "(stderr names what failed and why).";

} // namespace

int main(int argc, char **argv)
{
    using namespace vekonfs::cli;
    Context ctx;
    CLI::App app("Configuration of the appliance's kernel NFS server: export rules, NFSv4 ID mapping, "
                 "service settings, kernel switches and the Kerberos keytab.",
                 "vekonfs");
    app.footer(kExitStatus);
    app.fallthrough(); // the global options may follow the command
    app.require_subcommand(1);
    app.add_flag("--json", ctx.json, "Print machine-readable JSON on stdout");
    app.add_flag("-v,--verbose", ctx.verbose, "Also show the library's log lines on stderr");
    app.set_version_flag("--version", "vekonfs " VEKONFS_VERSION_STRING, "Print the version and exit");
    addRuleCommands(app, ctx);
    addIdMapCommands(app, ctx);
    addServiceCommands(app, ctx);
    addKerberosCommands(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // The global options are not parsed yet when the command line is wrong.
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == "--json")
                reportAsJson(true);
        // A word that names no command ends up as a leftover, reported as a missing command.
        std::vector<std::string> leftover = app.remaining(true);
        if (dynamic_cast<const CLI::RequiredError *>(&e) && !leftover.empty())
            return usage("unknown command '" + leftover.front() + "'");
        return usage(e.what());
    }
    reportAsJson(ctx.json);
    if (ctx.verbose)
        openlog("vekonfs", LOG_PERROR, LOG_USER);
    if (!ctx.action)
        return usage("a command is required");
    try {
        return ctx.action();
    } catch (const std::bad_alloc &) {
        return failure("the tool ran out of memory", ERR_NO_MEMORY);
    }
}
