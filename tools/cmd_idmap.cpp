// vekonfs idmap: the NFSv4 ID-mapping settings and their static name map.
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <memory>
#include <set>

#include "dry_run.h"
#include "handles.h"
#include "idmap_kept.h"
#include "tool.h"

namespace vekonfs::cli {

namespace {

// Shows the ID-mapping settings, or edits them in memory and writes them back. Each editing
// command checks its arguments first, then takes the edit lock, reads /etc/idmapd.conf into an
// NFSIDMap, and compares it with what was asked. It then ends in unchanged() or goes through
// writeMap(). The lock comes before the read, so that the map being changed cannot go stale under
// another holder of the lock. With --output the settings still come from /etc/idmapd.conf and only
// the target differs.
const char kIdmapdConf[] = "/etc/idmapd.conf";

// Ties a command-line key to a string member of NFSIDMap by pointer to member, so that showing,
// setting and the JSON output share one table instead of each naming the members.
struct Field {
    const char *key;
    char *NFSIDMap::*member;
};

// The printed table follows this order, and the help text of "idmap set" takes its key names from
// here, so a new row reaches all of them.
const Field kFields[] = {
    {"domain", &NFSIDMap::domain},
    {"nobody-user", &NFSIDMap::nobodyUser},
    {"nobody-group", &NFSIDMap::nobodyGroup},
    {"method", &NFSIDMap::method},
    {"gss-methods", &NFSIDMap::gssMethods},
};

// The pairs of a static map with a key and a value, in index order.
std::vector<std::pair<std::string, std::string>> pairsOf(const VSZHASH *hash)
{
    // The strings are copied, so the result stays valid when the hash is changed or freed. A null
    // hash gives an empty list.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; hash && i < hash->count; ++i)
        if (hash->entries[i].key && hash->entries[i].value)
            pairs.emplace_back(hash->entries[i].key, hash->entries[i].value);
    return pairs;
}

Json staticJson(const VSZHASH *hash)
{
    Json out = Json::object();
    for (const auto &[name, user] : pairsOf(hash))
        out[name] = user;
    return out;
}

void printStatic(const VSZHASH *hash, const std::string &indent)
{
    Table table({"NAME", "USER"});
    for (const auto &[name, user] : pairsOf(hash))
        table.add({name, user});
    if (table.empty())
        std::cout << indent << "(no static entries)\n";
    else
        table.print(std::cout, indent);
}

Json mapJson(const NFSIDMap &map)
{
    Json out;
    for (const Field &f : kFields) {
        const char *text = map.*f.member;
        // An absent setting becomes JSON null, which keeps it apart from one that is present but
        // empty.
        out[f.key] = text ? Json(text) : Json();
    }
    out["static"] = staticJson(map.staticMap);
    return out;
}

void printMap(const NFSIDMap &map)
{
    Table table;
    for (const Field &f : kFields) {
        const char *text = map.*f.member;
        table.add({f.key, text ? text : "(absent)"});
    }
    table.print(std::cout);
    std::cout << "static map\n";
    printStatic(map.staticMap, "  ");
}

int readMap(IdMapPtr *map)
{
    // Cleared first, so that a failure is not reported with an error left by an earlier call. On
    // success the caller's handle owns the map.
    clearError();
    map->reset(VEKONFSIDMapGet());
    return *map ? kDone : failure(std::string("cannot read ") + kIdmapdConf, Subject::reading({kIdmapdConf}));
}

// The settings file is line based: a line break inside a value would end the entry early and turn
// the rest into a line of its own.
bool holdsNewline(const std::string &text) { return text.find_first_of("\r\n") != std::string::npos; }

// The JSON answer of the commands that change the file: what it holds now,
// what a rewrite did not keep, and what was asked for and is not there.
Json editJson(const std::string &file, bool changed, const NFSIDMap &map, const std::vector<std::string> &lost,
              const std::vector<std::string> &missing)
{
    return {{"file", file},        {"changed", changed},          {"settings", mapJson(map)},
            {"not-kept", lost},    {"found", missing.empty()},    {"missing", missing}};
}

// Writes the settings and checks what the file kept: the writer leaves out
// static entries that map to neither root nor a user of the appliance. Such
// an entry among `wanted` makes the command fail; any other is a warning.
int writeMap(const Context &ctx, const NFSIDMap &map, const std::string &file, const std::set<std::string> &wanted,
             const std::vector<std::string> &missing = {})
{
    // A rewrite in place loses what the library does not write: read what, first.
    const std::vector<std::string> lost = file == kIdmapdConf ? settingsNotKept(file) : std::vector<std::string>();
    // With another output file, `lost` stays empty: /etc/idmapd.conf is not touched, so nothing in
    // it can be lost.
    clearError();
    if (VEKONFSIDMapSet(file.c_str(), &map) != 0)
        return failure("cannot write " + file + " (VEKONFSIDMapSet)", Subject::replacing({file}));
    std::string lostText;
    for (const std::string &what : lost)
        lostText += (lostText.empty() ? "" : ", ") + what;
    if (!lost.empty())
        warn("the rewrite of " + file + " did not keep " + lostText);
    // The static section is read back from the file just written, because a successful write does
    // not mean that each entry was kept.
    HashPtr written(VLIBCSzHashAlloc(512));
    if (!written || VLIBCFileGetSection(file.c_str(), "Static", lend(written)) < 0)
        return failure("cannot read back the static map of " + file);
    if (ctx.json)
        printJson(editJson(file, true, map, lost, missing));
    else
        std::cout << "wrote " << file << "\n";
    // The answer is printed before the entries are compared, so a JSON document appears even when
    // the status turns into kFailure below.
    int status = kDone;
    for (const auto &[name, user] : pairsOf(map.staticMap)) {
        // An entry counts as kept only if the file holds its name with the same user; a name that
        // now maps to someone else is treated as left out.
        const char *kept = VLIBCSzHashGetValue(written.get(), name.c_str());
        if (kept && user == kept)
            continue;
        std::string why = name + "=" + user + " was left out of " + file + ": " + user +
                          " is neither root nor a user of the appliance";
        // If "add a@X=bob" finds an old entry c@X=gone in the map and the writer drops both, a@X
        // gives an error and kFailure, while c@X alone would give a warning and kDone. Callers
        // that pass an empty `wanted` get warnings only.
        if (wanted.count(name)) {
            std::cerr << "vekonfs: " << why << "\n";
            status = kFailure;
        } else {
            warn(why);
        }
    }
    return status;
}

// The answer of a command that found nothing to change: the file stays as it
// is, not even rewritten (a rewrite drops what the library does not keep).
// `missing` names what was asked for and is not there.
int unchanged(const Context &ctx, const NFSIDMap &map, const std::string &file,
              const std::vector<std::string> &missing = {})
{
    // In text mode "nothing to change" is printed only if nothing was missing; otherwise the
    // notFound() messages are the whole answer.
    if (ctx.json)
        printJson(editJson(file, false, map, {}, missing));
    else if (missing.empty())
        std::cout << "nothing to change in " << file << "\n";
    for (const std::string &what : missing)
        notFound(what);
    return missing.empty() ? kDone : kNotFound;
}

// ---- show and set -------------------------------------------------------

int showMap(const Context &ctx)
{
    IdMapPtr map;
    if (int status = readMap(&map); status != kDone)
        return status;
    if (ctx.json)
        printJson(mapJson(*map));
    else
        printMap(*map);
    return kDone;
}

int setMap(const Context &ctx, const std::vector<std::string> &assignments, const std::string &file)
{
    // All assignments are parsed before the lock is taken, so one bad assignment refuses the
    // command before the file is read or written.
    std::vector<std::pair<const Field *, std::string>> changes;
    for (const std::string &text : assignments) {
        const Field *field = nullptr;
        std::string value;
        if (int status = findSetting(kFields, text, &field, &value); status != kDone)
            return status;
        if (holdsNewline(value))
            return usage("the value of " + std::string(field->key) + " holds a line break");
        changes.emplace_back(field, value);
    }
    EditLock edit;
    if (int status = lockForEdit(&edit); status != kDone)
        return status;
    IdMapPtr map;
    if (int status = readMap(&map); status != kDone)
        return status;
    // An absent setting counts as changed even if the new value is empty. Each assignment is
    // compared with the value read from the file, not with earlier assignments: with domain=a in
    // the file, "domain=b domain=a" counts as a change although it ends at a.
    bool changed = false;
    for (const auto &[field, value] : changes) {
        const char *now = map.get()->*field->member;
        changed = changed || !now || value != now;
    }
    // Only an edit in place may stop here. With --output the other file must still be written,
    // since it is to hold the result even when that equals the current settings.
    if (!changed && file == kIdmapdConf)
        return unchanged(ctx, *map, file);
    for (const auto &[field, value] : changes) {
        // The copy is made before the old text is freed, so a failed strdup leaves the member
        // intact. The members are released with free(), which accepts null for an absent setting,
        // so the replacement has to come from malloc as well. If a key is repeated, the last
        // assignment wins.
        char *copy = strdup(value.c_str());
        if (!copy)
            return failure("cannot set " + std::string(field->key), ERR_NO_MEMORY);
        free(map.get()->*field->member);
        map.get()->*field->member = copy;
    }
    return writeMap(ctx, *map, file, {});
}

// ---- the static map -----------------------------------------------------

int listStatic(const Context &ctx, const std::string *filter)
{
    HashPtr hash(VLIBCSzHashAlloc(512));
    if (!hash)
        return failure("cannot read the static map", ERR_NO_MEMORY);
    clearError();
    // A null filter asks for the whole map; an empty string would be passed on as a filter of its
    // own.
    if (VEKONFSStaticMapGet(lend(hash), filter ? filter->c_str() : nullptr) != 0)
        return failure(std::string("cannot read the static map of ") + kIdmapdConf, Subject::reading({kIdmapdConf}));
    if (ctx.json)
        printJson(staticJson(hash.get()));
    else
        printStatic(hash.get(), "");
    return kDone;
}

int addStatic(const Context &ctx, const std::vector<std::string> &assignments, const std::string &file)
{
    // The new entries are gathered apart from the map, so that every argument has been checked
    // before the lock is taken and anything is altered.
    HashPtr add(VLIBCSzHashAlloc(16));
    if (!add)
        return failure("cannot collect the entries", ERR_NO_MEMORY);
    std::set<std::string> names;
    for (const std::string &text : assignments) {
        std::string name, user;
        if (!splitAssignment(text, &name, &user) || user.empty())
            return usage("'" + text + "' is not NAME=USER");
        // A name with a leading # would read as a comment line in the settings file. Looking at
        // name[0] is valid even for an empty name, where it gives the terminating null character.
        if (name[0] == '#' || holdsNewline(name) || holdsNewline(user))
            return usage("'" + text + "': a name may not begin with # nor hold a line break");
        // The library leaves such an entry out of the file; refuse it before anything is written.
        if (!isLocalUser(user))
            return usage("'" + text + "': " + user + " is neither root nor a user of the appliance");
        clearError();
        if (VLIBCSzHashSetValue(lend(add), name.c_str(), user.c_str()) < 0)
            return failure("cannot collect the entries");
        // Remembered for writeMap(), which fails the command if one of these is dropped but only
        // warns about entries that were there before.
        names.insert(name);
    }
    EditLock edit;
    if (int status = lockForEdit(&edit); status != kDone)
        return status;
    IdMapPtr map;
    if (int status = readMap(&map); status != kDone)
        return status;
    // A name that is new or maps to another user is a change; a pair already present is not. If
    // the map holds a@X=bob, adding a@X=bob leaves the file alone, while a@X=root rewrites it.
    bool changed = false;
    for (const auto &[name, user] : pairsOf(add.get())) {
        const char *now = VLIBCSzHashGetValue(map->staticMap, name.c_str());
        changed = changed || !now || user != now;
    }
    if (!changed && file == kIdmapdConf)
        return unchanged(ctx, *map, file);
    clearError();
    if (VEKONFSStaticMapAppend(&map->staticMap, add.get()) != 0)
        return failure("cannot add the entries to the static map");
    return writeMap(ctx, *map, file, names);
}

// Collects the keys of `hash` that match the filter, on a copy of the map.
int matchingKeys(const VSZHASH *hash, const std::string &filter, VSZLIST **keys)
{
    // The search narrows the hash it is given to the matching entries. Run on the caller's map, it
    // would discard the very entries that are to stay and be written back.
    HashPtr copy(VLIBCSzHashAlloc(512));
    if (!copy)
        return failure("cannot search the static map", ERR_NO_MEMORY);
    clearError();
    if (VEKONFSStaticMapAppend(lend(copy), hash) != 0)
        return failure("cannot copy the static map");
    if (VEKONFSStaticMapSearch(copy.get(), filter.c_str()) != 0)
        return failure("cannot search the static map");
    for (const auto &pair : pairsOf(copy.get()))
        if (VLIBCSzListPush(keys, pair.first.c_str()) < 0)
            return failure("cannot collect the names");
    return kDone;
}

int removeStatic(const Context &ctx, const std::vector<std::string> &names, const std::string *matching,
                 const std::string &file)
{
    // True when both forms are given or neither is. Names without --matching compare false with
    // true and pass, as does --matching alone; names with --matching compare false with false and
    // are refused.
    if (names.empty() == !matching)
        return usage("give either names or --matching TEXT");
    EditLock edit;
    if (int status = lockForEdit(&edit); status != kDone)
        return status;
    IdMapPtr map;
    if (int status = readMap(&map); status != kDone)
        return status;
    ListPtr keys(VLIBCSzListAlloc(16));
    if (!keys)
        return failure("cannot collect the names", ERR_NO_MEMORY);
    // An unknown name does not stop the others. "remove a b" with only a in the map removes a,
    // rewrites the file, then reports b and ends with kNotFound.
    std::vector<std::string> missing;
    for (const std::string &name : names) {
        if (!VLIBCSzHashGetValue(map->staticMap, name.c_str()))
            missing.push_back("no static entry " + name);
        else if (VLIBCSzListPush(lend(keys), name.c_str()) < 0)
            return failure("cannot collect the names");
    }
    if (matching) {
        if (int status = matchingKeys(map->staticMap, *matching, lend(keys)); status != kDone)
            return status;
        // Names and --matching exclude each other, so the list was empty before the search and a
        // count of zero means that nothing matched.
        if (keys->count == 0)
            missing.push_back("no static entry matches '" + *matching + "'");
    }
    if (keys->count == 0)
        return unchanged(ctx, *map, file, missing);
    clearError();
    if (VEKONFSStaticMapRemove(map->staticMap, keys.get()) != 0)
        return failure("cannot remove the entries from the static map");
    // A failed write takes precedence over missing names. The names are handed over as well,
    // because writeMap() prints the JSON answer that lists them.
    if (int status = writeMap(ctx, *map, file, {}, missing); status != kDone)
        return status;
    for (const std::string &what : missing)
        notFound(what);
    return missing.empty() ? kDone : kNotFound;
}

} // namespace

void addIdMapCommands(CLI::App &app, Context &ctx)
{
    CLI::App *idmap = app.add_subcommand("idmap", "NFSv4 ID-mapping settings (/etc/idmapd.conf)");
    idmap->require_subcommand(1);
    const std::string outputHelp = "Write the result to this file instead of /etc/idmapd.conf";

    CLI::App *show = idmap->add_subcommand("show", "Show the settings and the static map");
    onRun(show, ctx, [&ctx] { return showMap(ctx); });

    // The default file is the one that the in-place checks in setMap(), addStatic() and writeMap()
    // compare against, so leaving out --output means an edit in place.
    struct EditArgs {
        std::vector<std::string> items;
        std::string matching;
        std::string file = kIdmapdConf;
    };

    // Shared ownership is needed because the options write into this object during parsing and the
    // callbacks read it later, both after this function has returned. Each callback holds a copy
    // of the pointer.
    auto setArgs = std::make_shared<EditArgs>();
    CLI::App *set = idmap->add_subcommand("set", "Change settings: KEY=VALUE with KEY one of " + keyNames(kFields));
    set->add_option("settings", setArgs->items, "KEY=VALUE")->required();
    set->add_option("--output", setArgs->file, outputHelp);
    // The list of written files is built by a callback because --output is not known until the
    // command line has been parsed.
    onWrite(set, ctx, [setArgs] { return Writes{{setArgs->file}, {}}; }, [&ctx, setArgs] { return setMap(ctx, setArgs->items, setArgs->file); });

    CLI::App *statics = idmap->add_subcommand("static", "The static map: names mapped to local users");
    statics->require_subcommand(1);

    auto filter = std::make_shared<std::string>();
    CLI::App *list = statics->add_subcommand("list", "List the static map, or the entries whose name or user holds FILTER");
    CLI::Option *filterOpt = list->add_option("filter", *filter, "Text to look for (case matters)");
    // The option's count tells a filter that was not given, passed as null, from one given as an
    // empty text.
    onRun(list, ctx, [&ctx, filter, filterOpt] { return listStatic(ctx, filterOpt->count() ? filter.get() : nullptr); });

    auto addArgs = std::make_shared<EditArgs>();
    CLI::App *add = statics->add_subcommand("add", "Add or replace entries NAME=USER");
    add->add_option("entries", addArgs->items, "NAME=USER; USER must be root or a user of the appliance")->required();
    add->add_option("--output", addArgs->file, outputHelp);
    onWrite(add, ctx, [addArgs] { return Writes{{addArgs->file}, {}}; }, [&ctx, addArgs] { return addStatic(ctx, addArgs->items, addArgs->file); });

    auto removeArgs = std::make_shared<EditArgs>();
    CLI::App *remove = statics->add_subcommand("remove", "Remove entries by name, or those that match a text");
    // Not marked as required, since --matching can stand in for the names; removeStatic() enforces
    // that exactly one of the two is used.
    remove->add_option("names", removeArgs->items, "Names to remove");
    CLI::Option *matching = remove->add_option("--matching", removeArgs->matching,
                                               "Remove every entry whose name or user holds this text");
    remove->add_option("--output", removeArgs->file, outputHelp);
    onWrite(remove, ctx, [removeArgs] { return Writes{{removeArgs->file}, {}}; }, [&ctx, removeArgs, matching] {
        return removeStatic(ctx, removeArgs->items, matching->count() ? &removeArgs->matching : nullptr,
                            removeArgs->file);
    });
}

} // namespace vekonfs::cli
