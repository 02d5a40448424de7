// vekonfs rules: the export rules of shared folders in the three export tables.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "handles.h"
#include "rule_text.h"
#include "tool.h"

namespace vekonfs::cli {

namespace {

// Turns the arguments of the rules subcommands into library calls and prints the outcome as text
// or JSON. Each subcommand fills an argument record during parsing, and its handler reads that
// record and returns the exit code. One target's rules come from the library's rule readers and
// are printed from the extended record even when they were read in the basic form, while listings
// and anonymous ids come from a raw pass of the export-entry parser. Writing goes the other way:
// an extended record is built first and narrowed to the basic one when no client needs more. The
// library's error state is shared by all these calls, so handlers clear it before the call whose
// failure they report.
const char kExports[] = "/etc/exports";
const char kExportsVeko[] = "/etc/exports_veko";
const char kExportsMap[] = "/etc/exports_map";
// The order here is the order in which tables are read, printed and listed in the JSON when no
// single table is given.
const std::vector<std::string> kAllTables = {kExports, kExportsVeko, kExportsMap};

// The tables a command reads: the one given, or all three.
std::vector<std::string> tablesOf(const std::string &table)
{
    return table.empty() ? kAllTables : std::vector<std::string>{table};
}

// A cleared block from malloc, as the library's release functions expect.
template <typename T> T *allocCleared() { return static_cast<T *>(calloc(1, sizeof(T))); }

int outOfMemory(const std::string &what) { return failure(what, ERR_NO_MEMORY); }

// One pass of the export-entry parser over a table; the parser is closed
// and unloaded on every exit.
class ParserPass {
public:
    // A fresh pass holds nothing; open() must succeed before next() is called, because get_ is
    // null until then.
    ParserPass() = default;
    ~ParserPass()
    {
        // end_ points into the loaded parser, so it has to run before the unload. When open()
        // failed, no table was opened and end_ may still be null, hence the test.
        if (open_)
            end_();
        VEKONFSDlCloseFunc();
    }
    // A copy would hold the same function pointers and flag, and its destructor would close and
    // unload the parser a second time.
    ParserPass(const ParserPass &) = delete;
    ParserPass &operator=(const ParserPass &) = delete;

    // Loads the parser's three functions, then points it at the table. False means that loading
    // failed; a table that cannot be opened is not noticed here, since nothing set_ returns is
    // looked at, and shows up in the first next().
    bool open(const std::string &table)
    {
        clearError();
        if (VEKONFSDlOpenFunc(&set_, &get_, &end_) != 0)
            return false;
        set_(table.c_str(), "r");
        // Set only after set_ has run, so the destructor calls end_ for a started pass and for no
        // other.
        return open_ = true;
    }
    // The next record, or null: at the end of the table with *err 0, or
    // when the table cannot be read (a directory, a FIFO, a read error)
    // with *err the errno the parser left, as the library's readers tell.
    const exportent *next(int *err)
    {
        // A null record means either the end or an error, and only errno tells them apart. A value
        // left by an earlier call would turn a normal end into a read failure.
        errno = 0;
        const exportent *record = get_(0, 1);
        *err = record ? 0 : errno;
        return record;
    }

private:
    // The three pointers are filled together by open() and are valid only until the destructor
    // unloads the parser.
    NFSSetExportEntFunc set_ = nullptr;
    NFSGetExportEntFunc get_ = nullptr;
    NFSEndExportEntFunc end_ = nullptr;
    // True once set_ has been called; it tells the destructor whether there is a table to close.
    bool open_ = false;
};

// Calls visit(record) for every record of a table; 0 after the last one,
// -1 when the parser cannot be loaded, or the errno of a failed read.
template <typename Visit> int eachRecord(const std::string &table, Visit visit)
{
    // The pass lives for this call alone, so the parser is closed and unloaded again before the
    // caller acts on the result.
    ParserPass pass;
    if (!pass.open(table))
        return -1;
    int err = 0;
    // next() rewrites err on every call, so the value returned belongs to the call that ended the
    // loop. A read error halfway comes after the earlier records were visited: on a nonzero result
    // the caller must discard what its visitor collected.
    while (const exportent *record = pass.next(&err))
        visit(*record);
    return err;
}

// Reports a failed pass over a table.
int passFailure(const std::string &table, int result)
{
    // Takes a nonzero result of eachRecord(): -1 is the loader's failure, described by the
    // library's error state, and a positive value is an errno, reported as such.
    if (result < 0)
        return failure("cannot load the export-entry parser to read " + table);
    return failureErrno("cannot read " + table, result);
}

// Reads a share's rule out of one table, in the extended form or through the
// basic readers; 1 found, 0 none, -1 failure (the error state tells why).
int readRule(const std::string &table, const std::string &target, bool basic, RuleExtPtr *out)
{
    clearError();
    if (!basic)
        return VEKONFSRuleExtGet(table.c_str(), target.c_str(), lend(*out));
    RulePtr rule;
    int found;
    // A result of 1 from VEKONFSCheckPath means a share path; any other result sends the text down
    // the branch for keys.
    if (VEKONFSCheckPath(target.c_str()) == 1) {
        found = VEKONFSRuleGet(table.c_str(), target.c_str(), lend(rule));
    } else {
        // The basic reader takes share paths only: a key of /etc/exports_map
        // is read in the extended form and seen through the basic one.
        RuleExtPtr ext;
        found = VEKONFSRuleExtGet(table.c_str(), target.c_str(), lend(ext));
        // The entry exists at this point, so a failed conversion becomes -1. Leaving 0 or 1 would
        // report it as missing, or go on with a basic record that was never made.
        if (found == 1 && VEKONFSMapExtRuleToRule(ext.get(), lend(rule)) != 0)
            found = -1;
    }
    if (found != 1)
        return found;
    // One view serves both forms; the basic one hides what it does not hold.
    return VEKONFSMapRuleToExtRule(rule.get(), lend(*out)) == 0 ? 1 : -1;
}

// Prints one target's clients under a heading. anonUids is optional: callers without ids from the
// raw table leave it null.
void printRule(const std::string &heading, const NFSRuleExt &rule, bool basic, const AnonUids *anonUids = nullptr)
{
    std::cout << heading << "\n";
    // A target can be found and still have an empty client list, which is why this case gets its
    // own text and is not treated as missing.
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
    // A second pass over the raw table, matching the path exactly. The table yields one record per
    // client, so a target with three clients adds three ids, in the same order as the rule's
    // client list.
    int result = eachRecord(table, [&](const exportent &record) {
        if (strcmp(record.path, target.c_str()) == 0)
            ids.push_back(record.anonUid);
    });
    *status = result == 0 ? kDone : passFailure(table, result);
    size_t clients = 0;
    for (const NFSClientRuleExt *c = rule.clients; c; c = c->next)
        ++clients;
    // The ids are paired with the clients by position alone. If the rule was read with three
    // clients and the table now yields two records, the second or third client could get another's
    // id, so none is used. After a failed pass *status is what counts, and the caller must check
    // it before using the ids.
    if (ids.size() != clients)
        ids.clear();
    return ids;
}

// ---- show ---------------------------------------------------------------

struct ShowArgs {
    std::string path;
    // Empty stands for all three tables. The remove command fills this record too and uses only
    // the path and the table.
    std::string table;
    bool basic = false;
};

// Reads the target in each chosen table and succeeds if at least one of them has rules for it. A
// read failure ends the command at once: in text mode the earlier tables are already printed, in
// JSON mode nothing is, because the document is printed after the loop.
int showRules(const Context &ctx, const ShowArgs &a)
{
    Json tables = Json::array();
    bool any = false;
    // A text that is no share path can only be a key of /etc/exports_map.
    const std::vector<std::string> read =
        a.table.empty() && VEKONFSCheckPath(a.path.c_str()) != 1 ? std::vector<std::string>{kExportsMap}
                                                                 : tablesOf(a.table);
    for (const std::string &table : read) {
        RuleExtPtr rule;
        int found = readRule(table, a.path, a.basic, &rule);
        if (found < 0)
            return failure("cannot read the rules of " + a.path + " in " + table);
        any = any || found == 1;
        AnonUids anonUids;
        if (found == 1) {
            int status;
            anonUids = anonUidsOf(table, a.path, *rule, &status);
            if (status != kDone)
                return status;
        }
        // Empty ids mean that they could not be matched or that there are no clients; a null
        // pointer tells the printers that there is nothing to pair.
        const AnonUids *held = anonUids.empty() ? nullptr : &anonUids;
        if (ctx.json) {
            // A table without rules still gets an entry, with found false and an empty client
            // array, so the JSON accounts for every table that was read.
            Json entry = {{"table", table}, {"found", found == 1}};
            entry["clients"] = found == 1 ? clientsJson(*rule, a.basic, held) : Json::array();
            tables.push_back(entry);
        } else if (found == 1) {
            printRule(table + ": " + a.path, *rule, a.basic, held);
        } else {
            std::cout << table << ": no rules for " << a.path << "\n";
        }
    }
    if (ctx.json)
        printJson({{"path", a.path}, {"form", a.basic ? "basic" : "extended"}, {"tables", tables}});
    // The exit code does not depend on the output form: JSON is printed in full even when no table
    // had rules, and the not-found result follows it.
    return any ? kDone : notFound("no rules for " + a.path);
}

// ---- list ---------------------------------------------------------------

struct Entry {
    std::string path;
    // One element per record of the path, in table order; a path with the same client twice keeps
    // both.
    std::vector<std::string> clients;
};

// Every path (or key) of a table with its clients, in the order of first
// appearance; the result of eachRecord().
int tableEntries(const std::string &table, std::vector<Entry> *entries)
{
    // Groups the records by path. Records A host1, B host2, A host3 become A with host1 and host3,
    // then B with host2. The linear search keeps the order of first appearance, which a sorted map
    // would lose.
    return eachRecord(table, [entries](const exportent &record) {
        auto same = [&record](const Entry &e) { return e.path == record.path; };
        auto it = std::find_if(entries->begin(), entries->end(), same);
        if (it == entries->end())
            it = entries->insert(entries->end(), Entry{record.path, {}});
        // A std::string must not be built from a null pointer, so a record without a host name is
        // kept as an empty client.
        it->clients.emplace_back(record.hostname ? record.hostname : "");
    });
}

// Lists tables one after the other. A failed pass returns before its table's entries are shown,
// and in JSON mode before anything is printed.
int listTables(const Context &ctx, const std::string &tableArg)
{
    Json tables = Json::array();
    for (const std::string &table : tablesOf(tableArg)) {
        std::vector<Entry> entries;
        if (int result = tableEntries(table, &entries); result != 0)
            return passFailure(table, result);
        if (ctx.json) {
            Json list = Json::array();
            for (const Entry &e : entries)
                list.push_back({{"path", e.path}, {"clients", e.clients}});
            tables.push_back({{"table", table}, {"entries", list}});
            continue;
        }
        std::cout << table << "\n";
        Table out({"PATH", "CLIENTS"});
        for (const Entry &e : entries) {
            std::string clients;
            // The blank goes in only when there is text before it, so host1 and host2 give "host1
            // host2" with none at the front.
            for (const std::string &c : e.clients)
                clients += (clients.empty() ? "" : " ") + c;
            out.add({e.path, clients});
        }
        if (out.empty())
            std::cout << "  (no entries)\n";
        else
            out.print(std::cout, "  ");
    }
    if (ctx.json)
        printJson({{"tables", tables}});
    return kDone;
}

// ---- set and remove -----------------------------------------------------

struct SetArgs {
    std::string path;
    std::vector<std::string> clients;
    std::string table;
    // Only allowed together with table; the entry is then stored under this text, while the rule
    // record still carries the path.
    std::string key;
};

// Builds the extended rule of the command line; an exit code when it cannot.
int buildRule(const SetArgs &a, RuleExtPtr *rule, bool *extended)
{
    // The size includes the terminating NUL: at most 507 bytes of path plus one make 508. This
    // test has to come before the memcpy below, which checks no bound itself.
    if (a.path.size() >= NFS_PATH_SIZE)
        return failure("the path " + a.path.substr(0, 40) + "... is longer than 507 bytes", ERR_PARAM_INVALID);
    // The record goes into the caller's pointer right away, so every early return below leaves the
    // partly built rule to be released there.
    rule->reset(allocCleared<NFSRuleExt>());
    if (!*rule)
        return outOfMemory("cannot build the rule of " + a.path);
    memcpy((*rule)->path, a.path.c_str(), a.path.size() + 1);
    // Starts at the empty list head and adds at the end, so the clients keep the order of the
    // command line.
    TailAppender<NFSClientRuleExt> clients(&(*rule)->clients);
    *extended = false;
    // One client that needs the extended form decides for the whole rule, since all clients are
    // written by a single call. The flag is never reset by a later, simpler client.
    for (const std::string &text : a.clients) {
        auto *node = allocCleared<NFSClientRuleExt>();
        if (!node)
            return outOfMemory("cannot build the rule of " + a.path);
        // Linked in before it is parsed: when parseClient() refuses the text, the node already
        // belongs to the rule and is released with it.
        clients.append(node);
        std::string why;
        // The two refusals differ for the caller: bad options are a usage error, while a client
        // that is not accepted fails with ERR_PARAM_INVALID.
        switch (parseClient(text, node, &why)) {
        case ClientParse::kOk:
            break;
        case ClientParse::kBadOptions:
            return usage(why);
        case ClientParse::kBadClient:
            return failure("refused client " + why, ERR_PARAM_INVALID);
        }
        *extended = *extended || needsExtendedForm(*node);
    }
    return kDone;
}

// Builds and checks the whole rule first, then makes exactly one writing call, chosen by key,
// table and form. Nothing is written when a client is refused or the conversion fails.
int setRules(const Context &ctx, const SetArgs &a)
{
    if (!a.key.empty() && a.table.empty())
        return usage("--key needs --table");
    RuleExtPtr rule;
    bool extended = false;
    if (int status = buildRule(a, &rule, &extended); status != kDone)
        return status;
    // Stays null when the extended form is needed. The calls below that take it are chosen by the
    // same flag, so they run only after the conversion has filled it.
    RulePtr basic;
    if (!extended) {
        clearError();
        if (VEKONFSMapExtRuleToRule(rule.get(), lend(basic)) != 0)
            return failure("cannot convert the rule of " + a.path + " to the basic form");
    }
    // The name and the return code are kept so that the messages can tell which of the five
    // library calls was made and what it returned.
    const char *call;
    int rc;
    // Cleared again after the conversion, so that a failure reported below is the writing call's
    // own.
    clearError();
    // Storing under a key takes the extended record whichever form would do. This test comes first
    // because a key implies a table, and the next branch would otherwise ignore the key.
    if (!a.key.empty()) {
        call = "VEKONFSRuleSetByPath";
        rc = VEKONFSRuleSetByPath(a.table.c_str(), a.key.c_str(), rule.get());
    } else if (!a.table.empty()) {
        call = extended ? "VEKONFSRuleExtSet" : "VEKONFSRuleSet";
        rc = extended ? VEKONFSRuleExtSet(a.table.c_str(), a.path.c_str(), rule.get())
                      : VEKONFSRuleSet(a.table.c_str(), a.path.c_str(), basic.get());
    } else {
        call = extended ? "VEKONFSRuleExtSetAll" : "VEKONFSRuleSetAll";
        rc = extended ? VEKONFSRuleExtSetAll(a.path.c_str(), rule.get()) : VEKONFSRuleSetAll(a.path.c_str(), basic.get());
    }
    std::string where = a.table.empty() ? "all export tables" : a.table;
    if (!a.key.empty())
        where += " under " + a.key;
    if (rc != 0)
        return failure(std::string("cannot set the rules of ") + a.path + " in " + where + " (" + call + " " +
                       std::to_string(rc) + ")");
    if (ctx.json)
        printJson({{"path", a.path},
                   {"tables", a.table.empty() ? kAllTables : std::vector<std::string>{a.table}},
                   {"key", a.key.empty() ? Json() : Json(a.key)},
                   {"call", call},
                   {"clients", clientsJson(*rule, !extended)}});
    else
        std::cout << "set the rules of " << a.path << " in " << where << " (" << call << ")\n";
    return kDone;
}

int removeRules(const Context &ctx, const std::string &path, const std::string &table)
{
    clearError();
    const char *call = table.empty() ? "VEKONFSRuleSetAll" : "VEKONFSRuleRemove";
    // Removal from all tables is a set call with a null rule; only the single-table case has a
    // call of its own.
    int rc = table.empty() ? VEKONFSRuleSetAll(path.c_str(), nullptr) : VEKONFSRuleRemove(table.c_str(), path.c_str());
    std::string where = table.empty() ? "all export tables" : table;
    if (rc != 0)
        return failure("cannot remove the rules of " + path + " from " + where + " (" + call + " " +
                       std::to_string(rc) + ")");
    if (ctx.json)
        printJson({{"path", path}, {"tables", tablesOf(table)}, {"call", call}});
    else
        std::cout << "removed the rules of " << path << " from " << where << " (" << call << ")\n";
    return kDone;
}

// ---- move ---------------------------------------------------------------

int moveRules(const Context &ctx, const std::string &oldPath, const std::string &newPath, const std::string &table)
{
    // The library moves nothing, successfully, when the table has no rule for
    // the old path; ask first so that the answer tells the two apart.
    RuleExtPtr rule;
    // Only the result matters here: the rule itself is not used afterwards. The table given
    // decides where the old path is looked for and is passed on to the library as well.
    int found = readRule(table, oldPath, false, &rule);
    if (found < 0)
        return failure("cannot read the rules of " + oldPath + " in " + table);
    if (found == 0) {
        // JSON callers get a document with found false in addition to the not-found exit code.
        if (ctx.json)
            printJson({{"from", oldPath}, {"to", newPath}, {"table", table}, {"found", false}});
        return notFound("no rules for " + oldPath + " in " + table);
    }
    // The lookup above may have changed the error state, and a failed move must report its own
    // error.
    clearError();
    int rc = VEKONFSRuleChangePath(table.c_str(), oldPath.c_str(), newPath.c_str());
    if (rc != 0)
        return failure("cannot move the rules of " + oldPath + " to " + newPath + " (VEKONFSRuleChangePath " +
                       std::to_string(rc) + ")");
    if (ctx.json)
        printJson({{"from", oldPath},
                   {"to", newPath},
                   {"table", table},
                   {"found", true},
                   {"call", "VEKONFSRuleChangePath"}});
    else
        std::cout << "moved the rules of " << oldPath << " to " << newPath << " in all export tables\n";
    return kDone;
}

// ---- lookups in /etc/exports_map ----------------------------------------

struct LookupArgs {
    // Left empty by by-guid, which makes the share null in the JSON output.
    std::string share;
    std::string path;
    std::string guid;
    // Tells a missing --guid from one given with empty text: the first passes a null GUID to the
    // library, the second an empty string.
    bool guidGiven = false;
    bool basic = false;
};

// The common end of both lookups. found follows the convention of readRule(): 1 found, 0 none, -1
// failure. The rule may be null unless found is 1, so it is touched only in that case.
int reportLookup(const Context &ctx, int found, const RuleExtPtr &rule, const LookupArgs &a, const std::string &what)
{
    if (found < 0)
        return failure("cannot look up " + what + " in " + kExportsMap);
    if (ctx.json) {
        Json out = {{"share", a.share.empty() ? Json() : Json(a.share)},
                    {"path", a.path},
                    {"guid", a.guidGiven ? Json(a.guid) : Json()},
                    {"found", found == 1}};
        out["clients"] = found == 1 ? clientsJson(*rule, a.basic) : Json::array();
        printJson(out);
    } else if (found == 1) {
        // Shows the path held by the returned record next to what was asked for. No anonymous ids
        // are passed, because no raw pass over the table is made here.
        printRule(std::string(kExportsMap) + ": " + what + " as " + rule->path, *rule, a.basic);
    }
    return found == 1 ? kDone : notFound("no rules for " + what + " in " + kExportsMap);
}

int lookup(const Context &ctx, const LookupArgs &a)
{
    // The key only borrows the text of the arguments, so they have to stay unchanged until the
    // library call has returned.
    NFSShareMapKey key = {a.share.c_str(), a.path.c_str(), a.guidGiven ? a.guid.c_str() : nullptr};
    RuleExtPtr rule;
    int found;
    clearError();
    if (a.basic) {
        RulePtr basic;
        found = VEKONFSRuleMapGet(&key, lend(basic));
        // As in readRule(), an entry that was found but cannot be converted counts as a failure
        // and not as missing.
        if (found == 1 && VEKONFSMapRuleToExtRule(basic.get(), lend(rule)) != 0)
            found = -1;
    } else {
        found = VEKONFSRuleExtMapGet(&key, lend(rule));
    }
    std::string what = "share " + a.share + " (" + a.path + (a.guidGiven ? ", GUID " + a.guid : "") + ")";
    return reportLookup(ctx, found, rule, a, what);
}

int byGuid(const Context &ctx, const LookupArgs &a)
{
    // The share name is empty because the GUID is what identifies the entry; the path is the one
    // to be given to the rules found.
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
    Json out = Json::object();
    Table table({"PATH", "SHARE PATH"});
    for (const std::string &path : paths) {
        bool ok = VEKONFSCheckPath(path.c_str()) == 1;
        all = all && ok;
        // The JSON object is keyed by the text, so a text given twice appears once there but in
        // two rows of the table.
        out[path] = ok;
        table.add({path, yesNo(ok)});
    }
    if (ctx.json)
        printJson(out);
    else
        table.print(std::cout);
    // Succeeds only if every text is a share path; one miss among several is enough for kNotFound.
    return all ? kDone : kNotFound;
}

} // namespace

// Registers the subcommands. Options are bound to fields by reference and written during parsing,
// after this function has returned, so each argument record is held by a shared_ptr that the
// callback captures. ctx is captured by reference and must outlive the app's run.
void addRuleCommands(CLI::App &app, Context &ctx)
{
    CLI::App *rules = app.add_subcommand("rules", "Export rules of shared folders in the export tables");
    rules->require_subcommand(1);
    const std::string tableHelp = "One export table instead of all three";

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

    auto setArgs = std::make_shared<SetArgs>();
    CLI::App *set = rules->add_subcommand("set", "Replace the rules of a share");
    set->add_option("path", setArgs->path, "Share path (/volume...)")->required();
    set->add_option("clients", setArgs->clients,
                    "CLIENT or CLIENT(OPTIONS); options: rw ro sync async no_root_squash root_squash all_squash "
                    "anonuid=1024|1025 insecure secure crossmnt sec=sys:krb5:krb5i:krb5p")
        ->required();
    set->add_option("--table", setArgs->table, "Write one export table instead of all of them");
    set->add_option("--key", setArgs->key, "With --table: store the entry under this key (e.g. a GUID)");
    // The app's footer is copied in at this moment, so it has to be set before this function is
    // called to appear under the set command's own text.
    set->footer("Words left out take the exports(5) defaults ro, sync, root_squash, secure, sec=sys; the\n"
                "anonymous user is 1025 unless anonuid=1024 is given (exports(5): 65534). Every entry\n"
                "written also carries no_wdelay, insecure_locks and anongid=100.\n"
                "Quote CLIENT(OPTIONS) for the shell.\n" +
                app.get_footer());
    onRun(set, ctx, [&ctx, setArgs] { return setRules(ctx, *setArgs); });

    auto removeArgs = std::make_shared<ShowArgs>();
    CLI::App *remove = rules->add_subcommand("remove", "Remove the rules of a share");
    remove->add_option("path", removeArgs->path, "Share path, or with --table /etc/exports_map any key")->required();
    remove->add_option("--table", removeArgs->table, "Remove from one export table instead of all of them");
    onRun(remove, ctx, [&ctx, removeArgs] { return removeRules(ctx, removeArgs->path, removeArgs->table); });

    // Sized before the options are bound: they keep references to the elements, and a vector that
    // grew later could move them.
    auto moveArgs = std::make_shared<std::vector<std::string>>(3);
    (*moveArgs)[2] = kExportsVeko;
    CLI::App *move = rules->add_subcommand("move", "Move the rules of a share to a new path in all export tables");
    move->add_option("old", (*moveArgs)[0], "Current share path")->required();
    move->add_option("new", (*moveArgs)[1], "New share path")->required();
    // The default is captured for the help text here, which is why the element is assigned before
    // the option is added.
    move->add_option("--table", (*moveArgs)[2], "The table the rules are read from")->capture_default_str();
    onRun(move, ctx, [&ctx, moveArgs] {
        return moveRules(ctx, (*moveArgs)[0], (*moveArgs)[1], (*moveArgs)[2]);
    });

    auto lookupArgs = std::make_shared<LookupArgs>();
    CLI::App *lookup = rules->add_subcommand("lookup", "Find a share's rules in /etc/exports_map under its path");
    lookup->add_option("--share", lookupArgs->share, "Share name (its section in share_right.map)")->required();
    lookup->add_option("--path", lookupArgs->path, "Share path")->required();
    CLI::Option *guid = lookup->add_option("--guid", lookupArgs->guid, "Check first that the share carries this GUID");
    lookup->add_flag("--basic", lookupArgs->basic, "Use the basic form");
    onRun(lookup, ctx, [&ctx, lookupArgs, guid] {
        // Asked inside the callback because the count is known only after parsing; at registration
        // it would still be 0.
        lookupArgs->guidGiven = guid->count() > 0;
        // Qualified because the local variable lookup hides the function of the same name; byGuid
        // below needs the same.
        return vekonfs::cli::lookup(ctx, *lookupArgs);
    });

    auto guidArgs = std::make_shared<LookupArgs>();
    CLI::App *byGuid = rules->add_subcommand("by-guid", "Find a share's rules in /etc/exports_map under its GUID");
    byGuid->add_option("guid", guidArgs->guid, "The share's GUID")->required();
    byGuid->add_option("--path", guidArgs->path, "Share path given to the rules found")->required();
    onRun(byGuid, ctx, [&ctx, guidArgs] {
        // The GUID is a required argument here, so no count is needed to know that it was given.
        guidArgs->guidGiven = true;
        return vekonfs::cli::byGuid(ctx, *guidArgs);
    });

    auto paths = std::make_shared<std::vector<std::string>>();
    CLI::App *check = rules->add_subcommand("check-path", "Tell whether texts are share paths (begin with /volume)");
    check->add_option("paths", *paths, "Texts to test")->required();
    onRun(check, ctx, [&ctx, paths] { return checkPath(ctx, *paths); });
}

} // namespace vekonfs::cli
