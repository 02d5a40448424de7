// vekonfs rules: the export rules of shared folders in the three export
// tables. The family and its reading commands (show, list, lookup, by-guid,
// check-path); the changing ones are in cmd_rules_edit.cpp.
#include <string.h>

#include <iostream>
#include <memory>

#include "handles.h"
#include "rule_listing.h"
#include "rule_tables.h"
#include "rule_text.h"
#include "tool.h"

namespace vekonfs::cli {

namespace {

// Turns the parsed command line into library reads and prints the outcome as text or, with
// ctx.json, as one JSON document. addRuleCommands registers the subcommands and ties each to a
// handler that returns the exit code. The handlers share one convention for a read: 1 means rules
// were found, 0 none, and a negative value a failure, so a rule pointer is followed only after a
// 1. Show works table by table, while lookup and by-guid build a map key and both end in
// reportLookup. A share missing under its path may be tried again under its GUID.
void printRule(const std::string &heading, const NFSRuleExt &rule, bool basic, const AnonUids *anonUids = nullptr)
{
    std::cout << heading << "\n";
    if (!rule.clients)
        std::cout << "  (an entry without clients)\n";
    else
        clientTable(rule, basic, anonUids).print(std::cout, "  ");
}

// The anonymous user id that the table holds for each client of the target,
// in the order the library reads them; the rule records keep only whether
// it is 1024. Empty when the table changed meanwhile (another count).
AnonUids anonUidsOf(const std::string &table, const std::string &target, const NFSRuleExt &rule, int *status)
{
    AnonUids ids;
    // The comparison is exact, so target must be the key as the table spells it. Each matching
    // record adds one id, in file order.
    int result = eachRecord(table, [&](const exportent &record) {
        if (strcmp(record.path, target.c_str()) == 0)
            ids.push_back(record.anonUid);
    });
    *status = result == 0 ? kDone : passFailure(table, result);
    // The rule keeps its clients in a linked list without a count, so they are counted here to
    // compare with the ids collected.
    size_t clients = 0;
    for (const NFSClientRuleExt *c = rule.clients; c; c = c->next)
        ++clients;
    // Ids belong to clients by position only. With three ids for two clients there is no telling
    // which is whose, so all are dropped rather than shown beside the wrong client.
    if (ids.size() != clients)
        ids.clear();
    return ids;
}

// ---- show ---------------------------------------------------------------

struct ShowArgs {
    std::string path;
    // Empty means no --table was given, and tablesOf then chooses the tables.
    std::string table;
    bool basic = false;
};

int showRules(const Context &ctx, const ShowArgs &a)
{
    Json tables = Json::array();
    // Set once a single table has rules; it alone decides between success and not found at the
    // end.
    bool any = false;
    // A text that is no share path can only be a key of /etc/exports_map.
    const std::vector<std::string> read =
        a.table.empty() && VEKONFSCheckPath(a.path.c_str()) != 1 ? std::vector<std::string>{kExportsMap}
                                                                 : tablesOf(a.table);
    // Without --table, a text such as "abc" leaves only /etc/exports_map to read, while a share
    // path goes through every table of tablesOf. With --table, the named table is read whatever
    // the text looks like.
    for (const std::string &table : read) {
        RuleExtPtr rule;
        // The key under which the rules are sought in this table. It starts as the path for each
        // table and may become the GUID below.
        std::string key = a.path;
        int found = readRule(table, key, a.basic, &rule);
        // A share on a GUID-identified disk is kept in /etc/exports_map under its GUID.
        if (found == 0 && table == kExportsMap && VEKONFSCheckPath(a.path.c_str()) == 1) {
            // An empty GUID, or one equal to the text just tried, would gain nothing from a second
            // read.
            if (std::string guid = shareGuid(a.path); !guid.empty() && guid != a.path) {
                // The key stays the GUID even if this read finds nothing, so the JSON entry tells
                // which key was tried last.
                key = guid;
                found = readRule(table, key, a.basic, &rule);
            }
        }
        // A failure ends the command at once. In text mode the tables before it are already
        // printed; in JSON mode nothing has been.
        if (found < 0)
            return failure("cannot read the rules of " + a.path + " in " + table, Subject::reading({table}));
        any = any || found == 1;
        AnonUids anonUids;
        if (found == 1) {
            int status;
            // Takes key, not a.path: rules found under a GUID have records that carry the GUID,
            // and a search by path would match none of them.
            anonUids = anonUidsOf(table, key, *rule, &status);
            if (status != kDone)
                return status;
        }
        // Null tells the printers that no exact ids are at hand, so they have only the rule record
        // to go by.
        const AnonUids *held = anonUids.empty() ? nullptr : &anonUids;
        if (ctx.json) {
            // A table without rules still gets an entry, with found false and an empty clients
            // array, so the document covers every table read.
            Json entry = {{"table", table}, {"found", found == 1}, {"key", key}};
            entry["clients"] = found == 1 ? clientsJson(*rule, a.basic, held) : Json::array();
            tables.push_back(entry);
        } else if (found == 1) {
            printRule(table + ": " + a.path + (key != a.path ? " (GUID " + key + ")" : ""), *rule, a.basic, held);
        } else {
            std::cout << table << ": no rules for " << a.path << "\n";
        }
    }
    if (ctx.json)
        printJson({{"path", a.path}, {"form", a.basic ? "basic" : "extended"}, {"tables", tables}});
    return any ? kDone : notFound("no rules for " + a.path);
}

// ---- list ---------------------------------------------------------------

// Each table is printed once its pass is done. The JSON document waits for
// every pass, so that a table that cannot be read leaves only the error
// document on standard output.
int listTables(const Context &ctx, const std::string &tableArg)
{
    std::vector<TableListing> listings;
    for (const std::string &table : tablesOf(tableArg)) {
        // The reference is good only until the vector grows or shrinks, so it must not be used
        // after pop_back or in the next pass.
        TableListing &listing = listings.emplace_back();
        if (int result = listing.read(table); result != 0)
            return passFailure(table, result);
        if (!ctx.json) {
            printListing(std::cout, listing);
            // Text output needs the listing no longer, so only one is held at a time.
            listings.pop_back();
        }
    }
    if (ctx.json)
        printListingJson(std::cout, listings);
    return kDone;
}

// ---- lookups in /etc/exports_map ----------------------------------------

struct LookupArgs {
    std::string share;
    std::string path;
    std::string guid;
    // Tells a GUID that was not given from one given as an empty text; the first becomes a null
    // pointer in the map key and null in JSON.
    bool guidGiven = false;
    bool basic = false;
};

// Common end of lookup and byGuid. The rule is followed only when found is 1, so it may be null
// otherwise.
int reportLookup(const Context &ctx, int found, const RuleExtPtr &rule, const LookupArgs &a, const std::string &what)
{
    if (found < 0)
        return failure("cannot look up " + what + " in " + kExportsMap, Subject::reading({kExportsMap}));
    if (ctx.json) {
        // by-guid has no share name, so the empty text is shown as null.
        Json out = {{"share", a.share.empty() ? Json() : Json(a.share)},
                    {"path", a.path},
                    {"guid", a.guidGiven ? Json(a.guid) : Json()},
                    {"found", found == 1}};
        out["clients"] = found == 1 ? clientsJson(*rule, a.basic) : Json::array();
        printJson(out);
    } else if (found == 1) {
        printRule(std::string(kExportsMap) + ": " + what + " as " + rule->path, *rule, a.basic);
    }
    return found == 1 ? kDone : notFound("no rules for " + what + " in " + kExportsMap);
}

int lookup(const Context &ctx, const LookupArgs &a)
{
    // The key borrows the character data of a, which therefore has to stay unchanged until the
    // calls below are done.
    NFSShareMapKey key = {a.share.c_str(), a.path.c_str(), a.guidGiven ? a.guid.c_str() : nullptr};
    RuleExtPtr rule;
    int found;
    clearError();
    // The basic record is converted to the extended one, so that reporting deals with a single
    // type.
    if (a.basic) {
        RulePtr basic;
        found = VEKONFSRuleMapGet(&key, lend(basic));
        // A failed conversion counts as a failed lookup, not as a share without rules.
        if (found == 1 && VEKONFSMapRuleToExtRule(basic.get(), lend(rule)) != 0)
            found = -1;
    } else {
        found = VEKONFSRuleExtMapGet(&key, lend(rule));
    }
    // A share on a GUID-identified disk is kept under its GUID, not its path.
    LookupArgs shown = a;
    // Only a clean miss is retried: an error must not be hidden by a second call, and a GUID the
    // user gave was already part of the first.
    if (found == 0 && !a.guidGiven) {
        if (std::string guid = shareGuid(a.path); !guid.empty() && guid != a.path) {
            NFSShareMapKey byGuid = {a.share.c_str(), a.path.c_str(), guid.c_str()};
            clearError();
            found = VEKONFSRuleGetByGUID(&byGuid, lend(rule));
            // Recorded in the copy whether or not the retry succeeds, so the report names the GUID
            // that was tried.
            shown.guid = guid;
            shown.guidGiven = true;
        }
    }
    // For share photo at /volume1/photo with GUID G this gives "share photo (/volume1/photo, GUID
    // G)"; without a GUID the part from the comma on is left out.
    std::string what = "share " + a.share + " (" + a.path + (shown.guidGiven ? ", GUID " + shown.guid : "") + ")";
    return reportLookup(ctx, found, rule, shown, what);
}

int byGuid(const Context &ctx, const LookupArgs &a)
{
    NFSShareMapKey key = {"", a.path.c_str(), a.guid.c_str()};
    RuleExtPtr rule;
    clearError();
    int found = VEKONFSRuleGetByGUID(&key, lend(rule));
    return reportLookup(ctx, found, rule, a, "GUID " + a.guid);
}

// ---- check-path ---------------------------------------------------------

int checkPath(const Context &ctx, const std::vector<std::string> &paths)
{
    bool all = true;
    // Keyed by the text itself, so a text given twice is one member here but two rows in the
    // table.
    Json out = Json::object();
    Table table({"PATH", "SHARE PATH"});
    for (const std::string &path : paths) {
        bool ok = VEKONFSCheckPath(path.c_str()) == 1;
        all = all && ok;
        out[path] = ok;
        table.add({path, yesNo(ok)});
    }
    if (ctx.json)
        printJson(out);
    else
        table.print(std::cout);
    // One text that is no share path is enough for kNotFound; the answers for all texts are
    // printed first.
    return all ? kDone : kNotFound;
}

} // namespace

void addRuleCommands(CLI::App &app, Context &ctx)
{
    CLI::App *rules = app.add_subcommand("rules", "Export rules of shared folders in the export tables");
    rules->require_subcommand(1);
    const std::string tableHelp = "One export table instead of all three";

    // The callbacks run after this function has returned, so the argument records are shared
    // pointers captured by value. ctx is captured by reference and must outlive the parsing.
    auto showArgs = std::make_shared<ShowArgs>();
    CLI::App *show = rules->add_subcommand("show", "Show the rules of a share in each export table");
    show->add_option("path", showArgs->path, "Share path (/volume...), or a key of /etc/exports_map")->required();
    show->add_option("--table", showArgs->table, tableHelp);
    show->add_flag("--basic", showArgs->basic, "Read through the basic form (no ports, crossmnt or sec)");
    onRun(show, ctx, [&ctx, showArgs] { return showRules(ctx, *showArgs); });

    auto listTable = std::make_shared<std::string>();
    CLI::App *list = rules->add_subcommand("list", "List the paths and clients that the export tables hold");
    list->add_option("--table", *listTable, tableHelp);
    onRun(list, ctx, [&ctx, listTable] { return listTables(ctx, *listTable); });

    // app is handed on for its footer, which is copied into the footers of some edit commands
    // right away; a footer set later would not reach them.
    addRuleEditCommands(*rules, app, ctx);

    auto lookupArgs = std::make_shared<LookupArgs>();
    CLI::App *lookup = rules->add_subcommand("lookup", "Find a share's rules in /etc/exports_map under its path");
    lookup->add_option("--share", lookupArgs->share, "Share name (its section in share_right.map)")->required();
    lookup->add_option("--path", lookupArgs->path, "Share path")->required();
    CLI::Option *guid = lookup->add_option("--guid", lookupArgs->guid, "Check first that the share carries this GUID");
    lookup->add_flag("--basic", lookupArgs->basic, "Use the basic form");
    // The option's count is known only after parsing, so guidGiven is set inside the callback.
    onRun(lookup, ctx, [&ctx, lookupArgs, guid] {
        lookupArgs->guidGiven = guid->count() > 0;
        // The qualified name is needed because the local variable lookup hides the function; the
        // same holds for byGuid below.
        return vekonfs::cli::lookup(ctx, *lookupArgs);
    });

    auto guidArgs = std::make_shared<LookupArgs>();
    CLI::App *byGuid = rules->add_subcommand("by-guid", "Find a share's rules in /etc/exports_map under its GUID");
    byGuid->add_option("guid", guidArgs->guid, "The share's GUID")->required();
    byGuid->add_option("--path", guidArgs->path, "Share path given to the rules found")->required();
    onRun(byGuid, ctx, [&ctx, guidArgs] {
        guidArgs->guidGiven = true;
        return vekonfs::cli::byGuid(ctx, *guidArgs);
    });

    auto paths = std::make_shared<std::vector<std::string>>();
    CLI::App *check = rules->add_subcommand("check-path", "Tell whether texts are share paths (begin with /volume)");
    check->add_option("paths", *paths, "Texts to test")->required();
    onRun(check, ctx, [&ctx, paths] { return checkPath(ctx, *paths); });
}

} // namespace vekonfs::cli
