// vekonfs rules set, add-client, remove-client, remove and move: the commands
// that change the export tables.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "dry_run.h"
#include "handles.h"
#include "rule_tables.h"
#include "rule_text.h"
#include "tool.h"

namespace vekonfs::cli {

namespace {

// A cleared block from malloc, as the library's release functions expect.
template <typename T> T *allocCleared() { return static_cast<T *>(calloc(1, sizeof(T))); }

int outOfMemory(const std::string &what) { return failure(what, ERR_NO_MEMORY); }

// ---- set and remove -----------------------------------------------------

struct SetArgs {
    std::string path;
    std::vector<std::string> clients;
    std::string table;
    std::string key;
};

// Parses client texts into nodes appended to the rule, or put in place of a
// node of the same client; an exit code when a text is refused.
int addClients(const std::vector<std::string> &texts, NFSRuleExt *rule)
{
    for (const std::string &text : texts) {
        std::unique_ptr<NFSClientRuleExt, ReleaseWith<free>> node(allocCleared<NFSClientRuleExt>());
        if (!node)
            return outOfMemory(std::string("cannot build the rule of ") + rule->path);
        std::string why;
        switch (parseClient(text, node.get(), &why)) {
        case ClientParse::kOk:
            break;
        case ClientParse::kBadOptions:
            return usage(why);
        case ClientParse::kBadClient:
            return failure("refused client " + why, ERR_PARAM_INVALID);
        }
        NFSClientRuleExt **at = &rule->clients;
        while (*at && strcmp((*at)->client, node->client) != 0)
            at = &(*at)->next;
        if (*at) { // the same client: the new settings take its place
            node->next = (*at)->next;
            free(*at);
            *at = node.release();
        } else {
            *at = node.release();
        }
    }
    return kDone;
}

// A new rule of the path without clients; an exit code when it cannot be had.
int emptyRule(const std::string &path, RuleExtPtr *rule)
{
    if (path.size() >= NFS_PATH_SIZE)
        return failure("the path " + path.substr(0, 40) + "... is longer than 507 bytes", ERR_PARAM_INVALID);
    rule->reset(allocCleared<NFSRuleExt>());
    if (!*rule)
        return outOfMemory("cannot build the rule of " + path);
    memcpy((*rule)->path, path.c_str(), path.size() + 1);
    return kDone;
}

std::vector<std::string> clientNames(const NFSRuleExt *rule)
{
    std::vector<std::string> names;
    for (const NFSClientRuleExt *c = rule ? rule->clients : nullptr; c; c = c->next)
        names.emplace_back(c->client);
    return names;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

// The share's rule as it stands, read from the table the command names or
// from the management view, to edit (a new rule without clients when there
// is none), with the names of its clients as they were, for the report.
// kDone or an exit code.
int editableRule(const SetArgs &a, RuleExtPtr *rule, std::vector<std::string> *before)
{
    const std::string from = a.table.empty() ? kExportsVeko : a.table;
    const int found = readRule(from, a.path, false, rule);
    if (found == 1) {
        *before = clientNames(rule->get());
        return kDone;
    }
    if (found != 0)
        return failure("cannot read the rules of " + a.path + " in " + from, Subject::reading({from}));
    return emptyRule(a.path, rule);
}

bool ruleNeedsExtendedForm(const NFSRuleExt &rule)
{
    bool extended = false;
    for (const NFSClientRuleExt *c = rule.clients; c; c = c->next)
        extended = extended || needsExtendedForm(*c);
    return extended;
}

// The JSON answer of the commands that set a share's clients: the rule as
// written (`call`), or as it stands when a client to remove is `missing`.
Json ruleJson(const SetArgs &a, const char *call, const NFSRuleExt &rule, const std::vector<std::string> &replaced,
              const std::vector<std::string> &missing = {})
{
    return {{"path", a.path},
            {"tables", tablesOf(a.table)},
            {"key", a.key.empty() ? Json() : Json(a.key)},
            {"call", call ? Json(call) : Json()},
            {"clients", clientsJson(rule, !ruleNeedsExtendedForm(rule))},
            {"replaced", replaced},
            {"found", missing.empty()},
            {"missing", missing}};
}

// Writes the rule where the arguments say, in the basic form unless a
// client needs the extended one, and reports it with the clients it replaced.
int writeRule(const Context &ctx, const SetArgs &a, const std::vector<std::string> &replaced, RuleExtPtr rule)
{
    const bool extended = ruleNeedsExtendedForm(*rule);
    RulePtr basic;
    if (!extended) {
        clearError();
        if (VEKONFSMapExtRuleToRule(rule.get(), lend(basic)) != 0)
            return failure("cannot convert the rule of " + a.path + " to the basic form");
    }
    const char *call;
    int rc;
    clearError();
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
                           std::to_string(rc) + ")",
                       Subject::replacing(tablesOf(a.table), a.path));
    if (ctx.json)
        printJson(ruleJson(a, call, *rule, replaced));
    else
        std::cout << "set the rules of " << a.path << " in " << where << " (" << call << "); clients before: "
                  << joined(replaced) << ", now: " << joined(clientNames(rule.get())) << "\n";
    return kDone;
}

int setRules(const Context &ctx, const SetArgs &a)
{
    if (!a.key.empty() && a.table.empty())
        return usage("--key needs --table");
    RuleExtPtr rule, old;
    if (int status = emptyRule(a.path, &rule); status != kDone)
        return status;
    if (int status = addClients(a.clients, rule.get()); status != kDone)
        return status;
    // What the clients were, for the report only: the set itself refuses what it must.
    std::vector<std::string> before;
    if (a.key.empty() && readRule(a.table.empty() ? kExportsVeko : a.table, a.path, false, &old) == 1)
        before = clientNames(old.get());
    return writeRule(ctx, a, before, std::move(rule));
}

struct RemoveArgs {
    std::string path;
    std::string table;
};

std::string tablesWords(const std::string &table) { return table.empty() ? "all export tables" : table; }

// Removes the share's rules from the table, or from all of them, and says so
// in text; kDone or a reported failure. *call names the library call made.
int removeFromTables(const Context &ctx, const std::string &path, const std::string &table, const char **call)
{
    clearError();
    *call = table.empty() ? "VEKONFSRuleSetAll" : "VEKONFSRuleRemove";
    int rc = table.empty() ? VEKONFSRuleSetAll(path.c_str(), nullptr) : VEKONFSRuleRemove(table.c_str(), path.c_str());
    if (rc != 0)
        return failure("cannot remove the rules of " + path + " from " + tablesWords(table) + " (" + *call + " " +
                           std::to_string(rc) + ")",
                       Subject::replacing(tablesOf(table), path));
    if (!ctx.json)
        std::cout << "removed the rules of " << path << " from " << tablesWords(table) << " (" << *call << ")\n";
    return kDone;
}

int removeRules(const Context &ctx, const std::string &path, const std::string &table)
{
    // Whether any table has rules of the path, so that removing none says so.
    bool any = false;
    for (const std::string &t : tablesOf(table)) {
        RuleExtPtr rule;
        const int found = readRule(t, path, false, &rule);
        if (found < 0 && (VLIBCErrGet() != ERR_FILE_OPEN || access(t.c_str(), F_OK) == 0))
            return failure("cannot read the rules of " + path + " in " + t, Subject::reading({t}));
        any = any || found == 1;
    }
    if (!any) {
        if (ctx.json)
            printJson({{"path", path}, {"tables", tablesOf(table)}, {"found", false}, {"call", nullptr}});
        return notFound("no rules for " + path + " to remove");
    }
    const char *call = nullptr;
    if (int status = removeFromTables(ctx, path, table, &call); status != kDone)
        return status;
    if (ctx.json)
        printJson({{"path", path}, {"tables", tablesOf(table)}, {"found", true}, {"call", call}});
    return kDone;
}

// add-client: the share's clients as they are, with these added or changed.
int addClientRules(const Context &ctx, const SetArgs &a)
{
    RuleExtPtr rule;
    std::vector<std::string> before;
    if (int status = editableRule(a, &rule, &before); status != kDone)
        return status;
    if (int status = addClients(a.clients, rule.get()); status != kDone)
        return status;
    return writeRule(ctx, a, before, std::move(rule));
}

// remove-client: the share's clients as they are, less those named.
int removeClientRules(const Context &ctx, const SetArgs &a)
{
    RuleExtPtr rule;
    std::vector<std::string> before;
    if (int status = editableRule(a, &rule, &before); status != kDone)
        return status;
    auto find = [&rule](const std::string &host) {
        NFSClientRuleExt **at = &rule->clients;
        while (*at && host != (*at)->client)
            at = &(*at)->next;
        return at;
    };
    // Every client named must be there; otherwise nothing changes.
    std::vector<std::string> missing;
    for (const std::string &host : a.clients)
        if (!*find(host))
            missing.push_back(host);
    if (!missing.empty()) {
        if (ctx.json)
            printJson(ruleJson(a, nullptr, *rule, {}, missing));
        for (const std::string &host : missing)
            notFound("no client " + host + " in the rules of " + a.path);
        return kNotFound;
    }
    for (const std::string &host : a.clients) {
        NFSClientRuleExt **at = find(host);
        if (!*at) // named twice
            continue;
        NFSClientRuleExt *gone = *at;
        *at = gone->next;
        free(gone);
    }
    if (rule->clients)
        return writeRule(ctx, a, before, std::move(rule));
    // The last client gone, the share has no rules left.
    const char *call = nullptr;
    if (int status = removeFromTables(ctx, a.path, a.table, &call); status != kDone)
        return status;
    if (ctx.json)
        printJson(ruleJson(a, call, *rule, before));
    return kDone;
}

// ---- move ---------------------------------------------------------------

int moveRules(const Context &ctx, const std::string &oldPath, const std::string &newPath, const std::string &table)
{
    // The library moves nothing, successfully, when the table has no rule for
    // the old path; ask first so that the answer tells the two apart.
    RuleExtPtr rule;
    int found = readRule(table, oldPath, false, &rule);
    if (found < 0)
        return failure("cannot read the rules of " + oldPath + " in " + table, Subject::reading({table}));
    if (found == 0) {
        if (ctx.json)
            printJson({{"from", oldPath}, {"to", newPath}, {"table", table}, {"found", false}, {"call", nullptr}});
        return notFound("no rules for " + oldPath + " in " + table);
    }
    clearError();
    int rc = VEKONFSRuleChangePath(table.c_str(), oldPath.c_str(), newPath.c_str());
    if (rc != 0)
        return failure("cannot move the rules of " + oldPath + " to " + newPath + " (VEKONFSRuleChangePath " +
                           std::to_string(rc) + ")",
                       Subject::replacing(kAllTables, newPath, true));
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

} // namespace

void addRuleEditCommands(CLI::App &rules, CLI::App &app, Context &ctx)
{
    auto setArgs = std::make_shared<SetArgs>();
    CLI::App *set = rules.add_subcommand("set", "Replace the rules of a share");
    set->add_option("path", setArgs->path, "Share path (/volume...)")->required();
    set->add_option("clients", setArgs->clients,
                    "CLIENT or CLIENT(OPTIONS); options: rw ro sync async no_root_squash root_squash all_squash "
                    "anonuid=1024|1025 insecure secure crossmnt sec=sys:krb5:krb5i:krb5p")
        ->required();
    set->add_option("--table", setArgs->table, "Write one export table instead of all of them");
    set->add_option("--key", setArgs->key, "With --table: store the entry under this key (e.g. a GUID)");
    set->footer("Words left out take the exports(5) defaults ro, sync, root_squash, secure, sec=sys; the\n"
                "anonymous user is 1025 unless anonuid=1024 is given (exports(5): 65534). Every entry\n"
                "written also carries no_wdelay, insecure_locks and anongid=100.\n"
                "Quote CLIENT(OPTIONS) for the shell.\n" +
                app.get_footer());
    onWrite(set, ctx, [setArgs] { return Writes{tablesOf(setArgs->table), {}}; },
            [&ctx, setArgs] { return setRules(ctx, *setArgs); });

    // add-client and remove-client: a share path, client words and --table.
    auto clientCommand = [&](const char *name, const char *help, const char *words, const char *wordsHelp,
                             int (*run)(const Context &, const SetArgs &)) {
        auto args = std::make_shared<SetArgs>();
        CLI::App *command = rules.add_subcommand(name, help);
        command->add_option("path", args->path, "Share path (/volume...)")->required();
        command->add_option(words, args->clients, wordsHelp)->required();
        command->add_option("--table", args->table, "Read and write one export table instead of all of them");
        command->footer("The share's clients are read from /etc/exports_veko (or --table).\n" + app.get_footer());
        onWrite(command, ctx, [args] { return Writes{tablesOf(args->table), {}}; },
                [&ctx, args, run] { return run(ctx, *args); });
    };
    clientCommand("add-client", "Add clients to a share's rules, or change them, keeping the others", "clients",
                  "CLIENT or CLIENT(OPTIONS), as for set; a client named again takes the new settings",
                  addClientRules);
    clientCommand("remove-client", "Remove clients from a share's rules, keeping the others", "hosts",
                  "The clients to remove, as the rules name them", removeClientRules);

    auto removeArgs = std::make_shared<RemoveArgs>();
    CLI::App *remove = rules.add_subcommand("remove", "Remove the rules of a share");
    remove->add_option("path", removeArgs->path, "Share path, or with --table /etc/exports_map any key")->required();
    remove->add_option("--table", removeArgs->table, "Remove from one export table instead of all of them");
    onWrite(remove, ctx, [removeArgs] { return Writes{tablesOf(removeArgs->table), {}}; },
            [&ctx, removeArgs] { return removeRules(ctx, removeArgs->path, removeArgs->table); });

    auto moveArgs = std::make_shared<std::vector<std::string>>(3);
    (*moveArgs)[2] = kExportsVeko;
    CLI::App *move = rules.add_subcommand("move", "Move the rules of a share to a new path in all export tables");
    move->add_option("old", (*moveArgs)[0], "Current share path")->required();
    move->add_option("new", (*moveArgs)[1], "New share path")->required();
    move->add_option("--table", (*moveArgs)[2], "The table the rules are read from")->capture_default_str();
    onWrite(move, ctx, [moveArgs] {
        Writes writes{kAllTables, {}};
        writes.files.push_back((*moveArgs)[2]);
        return writes;
    }, [&ctx, moveArgs] {
        return moveRules(ctx, (*moveArgs)[0], (*moveArgs)[1], (*moveArgs)[2]);
    });
}

} // namespace vekonfs::cli
