// vekonfs rules set, remove and move: the commands that change the export tables.
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <memory>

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

// Builds the extended rule of the command line; an exit code when it cannot.
int buildRule(const SetArgs &a, RuleExtPtr *rule, bool *extended)
{
    if (a.path.size() >= NFS_PATH_SIZE)
        return failure("the path " + a.path.substr(0, 40) + "... is longer than 507 bytes", ERR_PARAM_INVALID);
    rule->reset(allocCleared<NFSRuleExt>());
    if (!*rule)
        return outOfMemory("cannot build the rule of " + a.path);
    memcpy((*rule)->path, a.path.c_str(), a.path.size() + 1);
    TailAppender<NFSClientRuleExt> clients(&(*rule)->clients);
    *extended = false;
    for (const std::string &text : a.clients) {
        auto *node = allocCleared<NFSClientRuleExt>();
        if (!node)
            return outOfMemory("cannot build the rule of " + a.path);
        clients.append(node);
        std::string why;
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

int setRules(const Context &ctx, const SetArgs &a)
{
    if (!a.key.empty() && a.table.empty())
        return usage("--key needs --table");
    RuleExtPtr rule;
    bool extended = false;
    if (int status = buildRule(a, &rule, &extended); status != kDone)
        return status;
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
        printJson({{"path", a.path},
                   {"tables", tablesOf(a.table)},
                   {"key", a.key.empty() ? Json() : Json(a.key)},
                   {"call", call},
                   {"clients", clientsJson(*rule, !extended)}});
    else
        std::cout << "set the rules of " << a.path << " in " << where << " (" << call << ")\n";
    return kDone;
}

struct RemoveArgs {
    std::string path;
    std::string table;
};

int removeRules(const Context &ctx, const std::string &path, const std::string &table)
{
    clearError();
    const char *call = table.empty() ? "VEKONFSRuleSetAll" : "VEKONFSRuleRemove";
    int rc = table.empty() ? VEKONFSRuleSetAll(path.c_str(), nullptr) : VEKONFSRuleRemove(table.c_str(), path.c_str());
    std::string where = table.empty() ? "all export tables" : table;
    if (rc != 0)
        return failure("cannot remove the rules of " + path + " from " + where + " (" + call + " " +
                           std::to_string(rc) + ")",
                       Subject::replacing(tablesOf(table), path));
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
    int found = readRule(table, oldPath, false, &rule);
    if (found < 0)
        return failure("cannot read the rules of " + oldPath + " in " + table, Subject::reading({table}));
    if (found == 0) {
        if (ctx.json)
            printJson({{"from", oldPath}, {"to", newPath}, {"table", table}, {"found", false}});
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
    onRun(set, ctx, [&ctx, setArgs] { return setRules(ctx, *setArgs); });

    auto removeArgs = std::make_shared<RemoveArgs>();
    CLI::App *remove = rules.add_subcommand("remove", "Remove the rules of a share");
    remove->add_option("path", removeArgs->path, "Share path, or with --table /etc/exports_map any key")->required();
    remove->add_option("--table", removeArgs->table, "Remove from one export table instead of all of them");
    onRun(remove, ctx, [&ctx, removeArgs] { return removeRules(ctx, removeArgs->path, removeArgs->table); });

    auto moveArgs = std::make_shared<std::vector<std::string>>(3);
    (*moveArgs)[2] = kExportsVeko;
    CLI::App *move = rules.add_subcommand("move", "Move the rules of a share to a new path in all export tables");
    move->add_option("old", (*moveArgs)[0], "Current share path")->required();
    move->add_option("new", (*moveArgs)[1], "New share path")->required();
    move->add_option("--table", (*moveArgs)[2], "The table the rules are read from")->capture_default_str();
    onRun(move, ctx, [&ctx, moveArgs] {
        return moveRules(ctx, (*moveArgs)[0], (*moveArgs)[1], (*moveArgs)[2]);
    });
}

} // namespace vekonfs::cli
