/*
 * Carries out the command line's cloud commands through the session's manager. Each command
 * resolves its paths with CloudTree, writes text or JSON through console_, and returns kExitOk or
 * kExitFailed. Downloads and uploads first build a complete plan and check it, then hand it to
 * RunTransfers, which starts each file with a ticket, waits for all of them and reports each
 * outcome. Listings taken from the manager are copied from as needed and then handed back to
 * FreeItems. Sync compares the conflict copies from before and after its transfers, so it reports
 * only the new ones.
 */
#include "app/commands.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <tolva/platform/file_use.h>
#include <tolva/platform/text.h>

#include "app/cloud_tree.h"
#include "app/transfers.h"
#include "models/upgrade_info.h"
#include "sync/synchronizer.h"
#include "workspace/cloud_workspace.h"
#include "workspace/layout.h"

namespace tolva::cli {

namespace fs = std::filesystem;

namespace {

// A file of the drive with where it is.
struct PathItem {
    std::string path;
    CloudFileInfo record;
};

// An empty message is turned into text from the code: 0 means unreachable, and any other code is a
// refusal, for example "the service refused it (code 403)".
std::string ServiceText(const ServiceError& error) {
    if (error.message.empty()) {
        return error.code == 0 ? "the service could not be reached"
                               : "the service refused it (code " + std::to_string(error.code) + ")";
    }
    return error.message;
}

// ": <reason>" of a failed transfer, when it gave one.
std::string FailureText(const ServiceError& error) {
    // A default error (code 0, no message) adds nothing, so the report ends at "failed".
    return error.code == 0 && error.message.empty() ? std::string() : ": " + ServiceText(error);
}

// Resolves `path` or says why not; `wantFolder` (when set) requires that kind.
bool ResolveOrSay(CloudTree& tree, Console& console, const std::string& path, CloudFileInfo& item,
                  std::optional<bool> wantFolder = std::nullopt) {
    ServiceError error;
    switch (tree.Resolve(path, item, error)) {
        case Lookup::kFound:
            break;
        case Lookup::kMissing:
            // A path rejected by SplitCloudPath (one holding "..") comes back as missing with its
            // reason in the message, and that reason is shown instead of the generic text.
            console.Error(error.message.empty() ? "no such file or folder in the cloud: " + path
                                                : error.message);
            return false;
        case Lookup::kFailed:
            console.Error("could not list " + path + ": " + ServiceText(error));
            return false;
    }
    // With wantFolder unset, either kind is accepted.
    if (wantFolder && item.isFolder != *wantFolder) {
        console.Error(path + (item.isFolder ? " is a folder" : " is not a folder"));
        return false;
    }
    return true;
}

Json::Value ItemJson(const CloudFileInfo& item, const std::string& path) {
    Json::Value value(Json::objectValue);
    value["name"] = item.name;
    value["path"] = path;
    value["type"] = item.isFolder ? "folder" : "file";
    value["id"] = item.id;
    // Folder entries carry only name, path, type and id.
    if (!item.isFolder) {
        value["size"] = static_cast<Json::Int64>(item.size);
        value["modified"] = item.modifytime;
        value["state"] = StateName(item.syncState);
        value["localPath"] = item.localPath;
    }
    return value;
}

// The local copy's file is held open by another program (the CAD host editing it).
bool InUse(CCloudMgr& mgr, CloudFileInfo record) {
    // The record is taken by value, so ResolveLocalPath may fill localPath without changing the
    // caller's record.
    return !record.isFolder && mgr.ResolveLocalPath(record) && !record.localPath.empty() &&
           platform::IsOpenElsewhere(record.localPath);
}

// Lists a folder (as `tree` lists) or says why not.
bool ListOrSay(CloudTree& tree, Console& console, std::int32_t folderId, const std::string& path,
               CloudItemList& items) {
    ServiceError error;
    if (tree.List(folderId, items, error)) {
        return true;
    }
    console.Error("could not list " + path + ": " + ServiceText(error));
    return false;
}

// Every file under `folder` (depth first), with their cloud paths.
bool CollectFiles(CloudTree& tree, CCloudMgr& mgr, Console& console, const CloudFileInfo& folder,
                  const std::string& path, std::vector<PathItem>& files) {
    // Recursion runs before `&& ok`, so a failed sub-folder listing is reported but its siblings
    // are still collected. The result is false if any listing failed.
    CloudItemList children;
    if (!ListOrSay(tree, console, folder.id, path, children)) {
        return false;
    }
    bool ok = true;
    for (const auto& child : children) {
        const std::string childPath = ChildPath(path, child->name);
        if (child->isFolder) {
            ok = CollectFiles(tree, mgr, console, *child, childPath, files) && ok;
        } else {
            CloudFileInfo record = *child;
            record.children.clear();
            files.push_back(PathItem{childPath, std::move(record)});
        }
    }
    mgr.FreeItems(children);
    return ok;
}

int Interrupted(Console& console) {
    console.Error("cancelled");
    return kExitFailed;
}

}  // namespace

int Commands::RunTransfers(
    const TransferKind& kind, const std::vector<FileTransfer>& files,
    const std::function<bool(std::size_t, void*, platform::NotifyTarget*)>& start) {
    // One ticket is made per file in file order, so tickets[i] always pairs with files[i].
    TransferRunner runner(console_, session_.Tasks());
    std::vector<void*> tickets;
    tickets.reserve(files.size());
    int failures = 0;
    // Named as the user named it: the cloud path of a download, the local file of an upload.
    const auto named = [&](const FileTransfer& file) {
        return kind.download ? file.path : file.file.string();
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        void* ticket = runner.Expect(files[i].path);
        tickets.push_back(ticket);
        // A transfer that does not start has its ticket forgotten and counts as a failure, while
        // the rest still start.
        if (!start(i, ticket, runner.Target())) {
            runner.Forget(ticket);
            console_.Error(std::string("the ") + kind.noun + " of " + named(files[i]) +
                           " did not start");
            ++failures;
        }
    }
    // An interrupted wait gives no per-file report, only "cancelled".
    if (!runner.WaitAll()) {
        return Interrupted(console_);
    }
    Json::Value done(Json::arrayValue);
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TransferOutcome outcome = runner.Outcome(tickets[i]);
        if (!outcome.succeeded) {
            console_.Error(std::string("the ") + kind.noun + " of " + named(files[i]) +
                           (outcome.cancelled ? std::string(" was cancelled")
                                              : " failed" + FailureText(outcome.error)));
            ++failures;
            continue;
        }
        // The total comes from the planned sizes of the files that succeeded, not from bytes
        // actually counted.
        bytes += files[i].size;
        Json::Value entry(Json::objectValue);
        entry["path"] = files[i].path;
        entry["file"] = files[i].file.string();
        entry["size"] = static_cast<Json::Int64>(files[i].size);
        done.append(entry);
        if (!console_.Json()) {
            // Where the result is: the local file of a download, the cloud path of an upload.
            console_.Line(kind.download ? files[i].file.string() : files[i].path);
        }
    }
    if (console_.Json()) {
        Json::Value value(Json::objectValue);
        value["files"] = done;
        console_.PrintJson(value);
    }
    // The summary note is written in both text and JSON modes and counts only successful files.
    console_.Note(std::string(kind.done) + " " + std::to_string(done.size()) + " file(s), " +
                  HumanSize(bytes));
    return failures == 0 ? kExitOk : kExitFailed;
}

int Commands::WhoAmI() {
    CCloudMgr& mgr = session_.Mgr();
    UserInfo user;
    (void)mgr.GetUserInfo(user);
    QuotaInfo quota;
    const bool haveQuota = mgr.QueryQuota(quota, nullptr, false);
    if (console_.Json()) {
        Json::Value value(Json::objectValue);
        value["user"] = user.name;
        value["userId"] = user.userId;
        value["server"] = mgr.CurrentServer().code;
        if (haveQuota) {
            value["quota"]["used"] = static_cast<Json::Int64>(quota.used);
            value["quota"]["total"] = static_cast<Json::Int64>(quota.total);
        }
        console_.PrintJson(value);
    } else {
        console_.Line("user:   " + user.name + " (" + std::to_string(user.userId) + ")");
        console_.Line("server: " + mgr.CurrentServer().code);
        if (haveQuota) {
            console_.Line("quota:  " + HumanSize(quota.used) + " of " + HumanSize(quota.total) +
                          " used");
        }
    }
    // The user and server are still printed before a missing quota is reported as a failure.
    if (!haveQuota) {
        console_.Error("the quota could not be read");
        return kExitFailed;
    }
    return kExitOk;
}

int Commands::Logout() {
    session_.Mgr().Logout();
    console_.Note("signed out");
    return kExitOk;
}

// Resolves the path first, so a file lists as a single entry and a folder lists its children.
int Commands::List(const ListOptions& options) {
    CCloudMgr& mgr = session_.Mgr();
    // Names alone need no states.
    CloudTree tree(mgr, options.longFormat || console_.Json());
    CloudFileInfo item;
    if (!ResolveOrSay(tree, console_, options.path, item)) {
        return kExitFailed;
    }
    std::vector<std::string> names;
    std::string why;
    (void)SplitCloudPath(options.path, names, why);
    const std::string shownPath = JoinCloudPath(names);
    CloudItemList children;
    if (item.isFolder) {
        if (!ListOrSay(tree, console_, item.id, shownPath, children)) {
            return kExitFailed;
        }
    } else {
        // A file stands in as its own only child, and pathOf then gives it the file's own path.
        children.push_back(std::make_unique<CloudFileInfo>(item));
    }
    const auto pathOf = [&](const CloudFileInfo& child) {
        return item.isFolder ? ChildPath(shownPath, child.name) : shownPath;
    };
    if (console_.Json()) {
        Json::Value value(Json::objectValue);
        value["path"] = shownPath;
        value["items"] = Json::Value(Json::arrayValue);
        for (const auto& child : children) {
            value["items"].append(ItemJson(*child, pathOf(*child)));
        }
        console_.PrintJson(value);
    } else {
        for (const auto& child : children) {
            if (options.longFormat) {
                std::string size = child->isFolder ? "-" : HumanSize(child->size);
                // Right-aligns the size in 10 columns, so a 6-character size gets 4 leading
                // spaces. State pads to 14 and the modified time to 19. Longer values are kept
                // whole and push the later columns right.
                size.insert(0, size.size() < 10 ? 10 - size.size() : 0, ' ');
                std::string state = child->isFolder ? "-" : StateName(child->syncState);
                state.resize(std::max<std::size_t>(state.size(), 14), ' ');
                std::string modified = child->isFolder ? "-" : child->modifytime;
                modified.resize(std::max<std::size_t>(modified.size(), 19), ' ');
                std::string line = child->isFolder ? "d " : "- ";
                line.append(size).append("  ").append(modified).append("  ").append(state);
                line.append("  ").append(child->name).append(child->isFolder ? "/" : "");
                console_.Line(line);
            } else {
                console_.Line(child->name + (child->isFolder ? "/" : ""));
            }
        }
    }
    mgr.FreeItems(children);
    return kExitOk;
}

int Commands::Get(const GetOptions& options) {
    CCloudMgr& mgr = session_.Mgr();
    CloudTree tree(mgr);
    CloudFileInfo item;
    if (!ResolveOrSay(tree, console_, options.path, item)) {
        return kExitFailed;
    }
    // A folder without -r is refused before the destination is checked.
    if (item.isFolder && !options.recursive) {
        console_.Error(options.path + " is a folder (use -r to download it with its content)");
        return kExitFailed;
    }
    std::error_code ec;
    const fs::path destination(options.destination);
    // The destination must already exist. Only the folders beneath it are created, as each
    // transfer starts.
    if (!fs::is_directory(destination, ec)) {
        console_.Error("no such folder: " + options.destination);
        return kExitFailed;
    }
    // What goes where: every target is checked before anything is written.
    struct Planned {
        PathItem file;
        fs::path folder;
    };
    std::vector<Planned> plan;
    std::vector<std::string> names;
    std::string why;
    (void)SplitCloudPath(options.path, names, why);
    if (!item.isFolder) {
        plan.push_back(Planned{PathItem{JoinCloudPath(names), item}, destination});
    } else {
        std::vector<PathItem> files;
        if (!CollectFiles(tree, mgr, console_, item, JoinCloudPath(names), files)) {
            return kExitFailed;
        }
        const std::string base = JoinCloudPath(names);
        // The root has no name of its own, so it downloads into a local folder called "cloud".
        const std::string top =
            names.empty() ? std::string("cloud") : workspace::SafeLocalName(item.name);
        for (auto& file : files) {
            // The folders between the downloaded folder and the file, made safe like its name.
            fs::path folder = destination / top;
            std::vector<std::string> parts;
            (void)SplitCloudPath(file.path.substr(base.size()), parts, why);
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                folder /= workspace::SafeLocalName(parts[i]);
            }
            plan.push_back(Planned{std::move(file), folder});
        }
    }
    // Every target is checked before any transfer starts. An unnamable cloud name or an existing
    // file without --force stops the command with nothing written.
    for (const auto& planned : plan) {
        const std::string name = workspace::SafeLocalName(planned.file.record.name);
        if (name.empty()) {
            console_.Error("no local file can be named like " + planned.file.path);
            return kExitFailed;
        }
        if (!options.force && fs::exists(planned.folder / name, ec)) {
            console_.Error((planned.folder / name).string() +
                           " exists (use --force to replace it)");
            return kExitFailed;
        }
    }
    std::vector<FileTransfer> transfers;
    transfers.reserve(plan.size());
    for (const auto& planned : plan) {
        transfers.push_back(FileTransfer{
            planned.file.path, planned.folder / workspace::SafeLocalName(planned.file.record.name),
            planned.file.record.size});
    }
    const TransferKind kind{"download", "downloaded", true};
    return RunTransfers(kind, transfers,
                        [&](std::size_t i, void* ticket, platform::NotifyTarget* target) {
                            // Folders are made only when their transfer starts, after every check
                            // has passed.
                            fs::create_directories(plan[i].folder, ec);
                            return mgr.DownloadFileTo(plan[i].file.record, plan[i].folder.string(),
                                                      target, nullptr, ticket);
                        });
}

int Commands::Put(const PutOptions& options) {
    CCloudMgr& mgr = session_.Mgr();
    CloudTree tree(mgr);
    CloudFileInfo folder;
    // The target must resolve to a folder, since wantFolder is set to true.
    if (!ResolveOrSay(tree, console_, options.folder, folder, true)) {
        return kExitFailed;
    }
    std::vector<std::string> names;
    std::string why;
    (void)SplitCloudPath(options.folder, names, why);

    // Files to upload into which cloud folder; folders of the source are made as they are met.
    struct Planned {
        fs::path source;
        std::int32_t folderId;
        std::string path;
    };
    std::vector<Planned> plan;
    int failures = 0;
    std::error_code ec;
    // All sources are checked before any cloud folder is made, and the first bad one stops the
    // command.
    for (const auto& file : options.files) {
        const fs::path source(file);
        if (fs::is_directory(source, ec) && !options.recursive) {
            console_.Error(file + " is a folder (use -r to upload it with its content)");
            return kExitFailed;
        }
        if (!fs::is_directory(source, ec) && !fs::is_regular_file(source, ec)) {
            console_.Error("no such file: " + file);
            return kExitFailed;
        }
    }
    // Folder ids by cloud path, with their files' names, so a name already taken is seen.
    std::map<std::string, std::pair<std::int32_t, std::set<std::string>>> known;
    // Lists a folder once per cloud path, then updates its name set as files are planned. A second
    // local file with the same name, ignoring ASCII case, bound for the same folder is caught as a
    // clash. It returns null when the listing fails.
    const auto filesOf = [&](std::int32_t folderId,
                             const std::string& path) -> std::set<std::string>* {
        auto it = known.find(path);
        if (it == known.end()) {
            CloudItemList children;
            if (!ListOrSay(tree, console_, folderId, path, children)) {
                return nullptr;
            }
            std::set<std::string> taken;
            for (const auto& child : children) {
                if (!child->isFolder) {
                    taken.insert(child->name);
                }
            }
            mgr.FreeItems(children);
            it = known.emplace(path, std::make_pair(folderId, std::move(taken))).first;
        }
        return &it->second.second;
    };
    // Makes (or finds) the folder `name` inside `parentId`; its id, or -1.
    const auto folderIn = [&](std::int32_t parentId, const std::string& parentPath,
                              const std::string& name) -> std::int32_t {
        CloudItemList children;
        ServiceError error;
        if (!mgr.ListSubFolders(parentId, children, &error)) {
            console_.Error("could not list " + parentPath + ": " + ServiceText(error));
            mgr.FreeItems(children);
            return -1;
        }
        const CloudFileInfo* found = FindChild(children, name);
        std::int32_t id = found != nullptr && found->isFolder ? found->id : -1;
        mgr.FreeItems(children);
        if (id >= 0) {
            return id;
        }
        CloudFileInfo made;
        made.isFolder = true;
        made.parentId = parentId;
        made.name = name;
        if (!mgr.CreateFolder(made, &error)) {
            console_.Error("could not create " + ChildPath(parentPath, name) + ": " +
                           ServiceText(error));
            return -1;
        }
        return made.id;
    };
    const std::string base = JoinCloudPath(names);
    // Held in a std::function so the lambda can call itself for each entry of a source folder.
    std::function<void(const fs::path&, std::int32_t, const std::string&)> add =
        [&](const fs::path& source, std::int32_t folderId, const std::string& path) {
            const std::string name = source.filename().string();
            if (fs::is_directory(source, ec)) {
                const std::int32_t id = folderIn(folderId, path, name);
                if (id < 0) {
                    ++failures;
                    return;
                }
                std::vector<fs::path> entries;
                // An error while reading a folder ends its listing. The entries already gathered
                // are still uploaded.
                for (fs::directory_iterator it(source, ec), end; !ec && it != end;
                     it.increment(ec)) {
                    // A link inside the tree may lead back into it (or anywhere): only what
                    // the user named is followed.
                    if (it->is_symlink(ec)) {
                        console_.Note("skipped the symbolic link " + it->path().string());
                        continue;
                    }
                    entries.push_back(it->path());
                }
                // Sorting gives the uploads a fixed order by path.
                std::sort(entries.begin(), entries.end());
                for (const auto& entry : entries) {
                    add(entry, id, ChildPath(path, name));
                }
                return;
            }
            // Anything that is neither a folder nor a regular file is skipped without a message.
            if (!fs::is_regular_file(source, ec)) {
                return;
            }
            std::set<std::string>* taken = filesOf(folderId, path);
            if (taken == nullptr) {
                ++failures;
                return;
            }
            const bool clash = std::any_of(taken->begin(), taken->end(), [&](const std::string& t) {
                return platform::EqualsIgnoreAsciiCase(t, name);
            });
            if (clash) {
                console_.Error("a file named " + name + " is already in " + path);
                ++failures;
                return;
            }
            // The name is added to the folder's set at once, so a later file in the same run sees
            // it as taken.
            taken->insert(name);
            plan.push_back(Planned{source, folderId, ChildPath(path, name)});
        };
    for (const auto& file : options.files) {
        // "." and "drawings/" upload the folder under its own name.
        fs::path source = fs::absolute(file, ec).lexically_normal();
        // "drawings/" normalises to ".../drawings/", whose filename is empty. parent_path gives
        // ".../drawings", so the folder uploads under the name "drawings".
        if (!source.has_filename()) {
            source = source.parent_path();
        }
        add(source, folder.id, base);
    }

    std::vector<FileTransfer> transfers;
    transfers.reserve(plan.size());
    for (const auto& planned : plan) {
        // A size that cannot be read counts as 0 and only lowers the reported total.
        const auto size = static_cast<std::int64_t>(fs::file_size(planned.source, ec));
        transfers.push_back(FileTransfer{planned.path, planned.source, ec ? 0 : size});
    }
    const TransferKind kind{"upload", "uploaded", false};
    const int result = RunTransfers(
        kind, transfers, [&](std::size_t i, void* ticket, platform::NotifyTarget* target) {
            CloudFileInfo record;
            record.parentId = plan[i].folderId;
            record.name = plan[i].source.filename().string();
            record.localPath = plan[i].source.string();
            return mgr.UploadFromWorkspace(record, target, true, nullptr, ticket);
        });
    // Files that passed planning are still uploaded, but any planning failure makes the exit code
    // a failure even when every transfer succeeds.
    return failures == 0 ? result : kExitFailed;
}

// Walks the names from the root, listing each folder on the way. With parents, missing folders are
// created and an existing last folder is accepted. Without parents, an existing last name or any
// missing middle folder is an error. A file in the way fails in both cases.
int Commands::MakeFolder(const std::string& path, bool parents) {
    CCloudMgr& mgr = session_.Mgr();
    CloudTree tree(mgr);
    std::vector<std::string> names;
    std::string why;
    if (!SplitCloudPath(path, names, why)) {
        console_.Error(why);
        return kExitFailed;
    }
    if (names.empty()) {
        console_.Error("the root folder exists already");
        return kExitFailed;
    }
    CloudFileInfo current;
    current.isFolder = true;
    current.id = 0;
    std::vector<std::string> walked;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        // The parent's path is taken before the name is pushed, so a listing failure names the
        // folder that was being listed.
        const std::string parentPath = JoinCloudPath(walked);
        walked.push_back(names[i]);
        CloudItemList children;
        if (!ListOrSay(tree, console_, current.id, parentPath, children)) {
            return kExitFailed;
        }
        const CloudFileInfo* found = FindChild(children, names[i]);
        // The match is copied into the optional before FreeItems releases the listing that holds
        // it.
        const std::optional<CloudFileInfo> existing =
            found != nullptr ? std::optional<CloudFileInfo>(*found) : std::nullopt;
        mgr.FreeItems(children);
        if (existing && !existing->isFolder) {
            console_.Error(JoinCloudPath(walked) + " exists and is a file");
            return kExitFailed;
        }
        if (existing) {
            if (last && !parents) {
                console_.Error(JoinCloudPath(walked) + " exists");
                return kExitFailed;
            }
            current = *existing;
            current.children.clear();
            continue;
        }
        if (!last && !parents) {
            console_.Error("no such folder in the cloud: " + JoinCloudPath(walked) +
                           " (use -p to create it too)");
            return kExitFailed;
        }
        CloudFileInfo made;
        made.isFolder = true;
        made.parentId = current.id;
        made.name = names[i];
        ServiceError error;
        if (!mgr.CreateFolder(made, &error)) {
            console_.Error("could not create " + JoinCloudPath(walked) + ": " + ServiceText(error));
            return kExitFailed;
        }
        current = std::move(made);
    }
    if (console_.Json()) {
        Json::Value value(Json::objectValue);
        value["path"] = JoinCloudPath(names);
        value["id"] = current.id;
        console_.PrintJson(value);
    }
    return kExitOk;
}

int Commands::Move(const std::string& from, const std::string& to) {
    CCloudMgr& mgr = session_.Mgr();
    CloudTree tree(mgr);
    CloudFileInfo source;
    if (!ResolveOrSay(tree, console_, from, source)) {
        return kExitFailed;
    }
    if (source.isFolder && source.id == 0) {
        console_.Error("the root folder cannot be moved");
        return kExitFailed;
    }
    std::vector<std::string> targetNames;
    std::string why;
    if (!SplitCloudPath(to, targetNames, why)) {
        console_.Error(why);
        return kExitFailed;
    }
    CloudFileInfo target;
    std::string newName = source.name;
    ServiceError error;
    switch (tree.Resolve(to, target, error)) {
        case Lookup::kFailed:
            console_.Error("could not list " + to + ": " + ServiceText(error));
            return kExitFailed;
        case Lookup::kFound:
            if (!target.isFolder) {
                console_.Error(to + " exists");
                return kExitFailed;
            }
            break;
        case Lookup::kMissing: {
            // targetNames cannot be empty here, because no names means the root, which Resolve
            // always finds.
            newName = targetNames.back();
            targetNames.pop_back();
            if (!ResolveOrSay(tree, console_, JoinCloudPath(targetNames), target, true)) {
                return kExitFailed;
            }
            break;
        }
    }
    if (source.isFolder && newName != source.name) {
        console_.Error("a folder keeps its name when it moves: " + from);
        return kExitFailed;
    }
    // Only moving a folder into itself is caught here.
    if (source.isFolder && target.id == source.id) {
        console_.Error("a folder cannot move into itself");
        return kExitFailed;
    }
    CloudItemList there;
    if (!ListOrSay(tree, console_, target.id, to, there)) {
        return kExitFailed;
    }
    // The item itself is left out by id, and only an item of the same kind counts as a clash,
    // ignoring ASCII case.
    const bool clash = std::any_of(there.begin(), there.end(), [&](const CloudItemPtr& item) {
        return item->id != source.id && item->isFolder == source.isFolder &&
               platform::EqualsIgnoreAsciiCase(item->name, newName);
    });
    mgr.FreeItems(there);
    if (clash) {
        console_.Error("the name " + newName + " is taken in the target folder");
        return kExitFailed;
    }
    // A file open elsewhere blocks only a rename, and a plain move goes ahead.
    if (newName != source.name && InUse(mgr, source)) {
        console_.Error(from + " is open in another program; close it first");
        return kExitFailed;
    }
    // Moving is skipped when the target is already the parent, so a plain rename is a single call.
    // The move comes first, so a rename that then fails leaves the item moved under its old name.
    if (target.id != source.parentId &&
        !mgr.MoveItem(source.isFolder, source.id, target.id, &error)) {
        console_.Error("could not move " + from + ": " + ServiceText(error));
        return kExitFailed;
    }
    if (newName != source.name && !mgr.RenameFile(source, newName.c_str(), nullptr, &error)) {
        console_.Error("could not rename " + from + ": " + ServiceText(error));
        return kExitFailed;
    }
    return kExitOk;
}

int Commands::Remove(const std::vector<std::string>& paths, bool recursive) {
    CCloudMgr& mgr = session_.Mgr();
    CloudTree tree(mgr);
    int failures = 0;
    // Deletes depth first. A file is deleted only if no other program holds it open, and a folder
    // only after all of its children are gone.
    std::function<bool(const CloudFileInfo&, const std::string&)> removeItem =
        [&](const CloudFileInfo& item, const std::string& path) {
            ServiceError error;
            if (!item.isFolder) {
                if (InUse(mgr, item)) {
                    console_.Error(path + " is open in another program; close it first");
                    return false;
                }
                if (!mgr.DeleteFile(item.id, 1, &error)) {
                    console_.Error("could not delete " + path + ": " + ServiceText(error));
                    return false;
                }
                return true;
            }
            CloudItemList children;
            if (!ListOrSay(tree, console_, item.id, path, children)) {
                return false;
            }
            // An empty folder is deleted without -r.
            if (!children.empty() && !recursive) {
                mgr.FreeItems(children);
                console_.Error(path + " is not empty (use -r to delete it with its content)");
                return false;
            }
            bool all = true;
            for (const auto& child : children) {
                // The call runs before `&& all`, so every child is tried even after one fails.
                all = removeItem(*child, ChildPath(path, child->name)) && all;
            }
            mgr.FreeItems(children);
            if (!all) {
                return false;
            }
            if (!mgr.DeleteFolder(item.id, 1, &error)) {
                console_.Error("could not delete " + path + ": " + ServiceText(error));
                return false;
            }
            return true;
        };
    // Each path is handled on its own: a failure is counted and the next path is still tried.
    for (const auto& path : paths) {
        CloudFileInfo item;
        if (!ResolveOrSay(tree, console_, path, item)) {
            ++failures;
            continue;
        }
        if (item.isFolder && item.id == 0) {
            console_.Error("the root folder cannot be deleted");
            ++failures;
            continue;
        }
        failures += removeItem(item, path) ? 0 : 1;
    }
    return failures == 0 ? kExitOk : kExitFailed;
}

int Commands::Sync(const SyncOptions& options) {
    CCloudMgr& mgr = session_.Mgr();
    CloudTree tree(mgr);
    std::vector<PathItem> files;
    int failures = 0;
    for (const auto& path : options.paths) {
        CloudFileInfo item;
        if (!ResolveOrSay(tree, console_, path, item)) {
            ++failures;
            continue;
        }
        std::vector<std::string> names;
        std::string why;
        (void)SplitCloudPath(path, names, why);
        if (!item.isFolder) {
            files.push_back(PathItem{JoinCloudPath(names), item});
        } else if (!options.recursive) {
            console_.Error(path + " is a folder (use -r to synchronise its files)");
            ++failures;
        } else if (!CollectFiles(tree, mgr, console_, item, JoinCloudPath(names), files)) {
            ++failures;
        }
    }
    // Conflict copies are recorded by local path before syncing, so the report afterwards shows
    // only those this run created.
    std::set<std::string> conflictsBefore;
    {
        CloudItemList conflicts;
        mgr.ListConflictCopies(conflicts);
        for (const auto& copy : conflicts) {
            conflictsBefore.insert(copy->localPath);
        }
        mgr.FreeItems(conflicts);
    }
    TransferRunner runner(console_, session_.Tasks());
    std::vector<bool> started(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A file open elsewhere is skipped and counted as a failure, and it is never started.
        if (InUse(mgr, files[i].record)) {
            console_.Error(files[i].path + " is open in another program; close it first");
            ++failures;
            continue;
        }
        void* ticket = runner.Expect(files[i].path);
        std::int32_t taskId = -1;
        ServiceError error;
        const std::int32_t result =
            mgr.SyncFile(files[i].record, runner.Target(), &taskId, ticket, &error);
        // A zero result means the sync did not start. The message is added when the code is
        // kLocalEditNotSetAside or when the service gave one.
        if (result == 0) {
            runner.Forget(ticket);
            std::string text = "could not synchronise " + files[i].path;
            if (error.code == kLocalEditNotSetAside || !error.message.empty()) {
                text += ": " + error.message;
            }
            console_.Error(text);
            ++failures;
            continue;
        }
        // A negative task id with a non-zero result means there is nothing to wait for. The file
        // still counts as started, so its state is read back below.
        if (taskId < 0) {
            runner.Forget(ticket);  // synchronised already
        }
        started[i] = true;
    }
    if (!runner.WaitAll()) {
        return Interrupted(console_);
    }
    Json::Value out(Json::objectValue);
    out["files"] = Json::Value(Json::arrayValue);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!started[i]) {
            continue;
        }
        CloudFileInfo record = files[i].record;
        ServiceError error;
        // The state is read back from the service after all waits. Anything other than
        // synchronised counts as a failure but is still listed.
        if (!mgr.RefreshFileState(record, &error)) {
            console_.Error("could not read the state of " + files[i].path + ": " +
                           ServiceText(error));
            ++failures;
            continue;
        }
        (void)mgr.ResolveLocalPath(record);
        if (record.syncState != kSyncSynchronized) {
            ++failures;
            console_.Error(files[i].path + " is not synchronised: " + StateName(record.syncState));
        }
        Json::Value entry(Json::objectValue);
        entry["path"] = files[i].path;
        entry["state"] = StateName(record.syncState);
        entry["localPath"] = record.localPath;
        out["files"].append(entry);
        if (!console_.Json()) {
            std::string state = StateName(record.syncState);
            state.resize(std::max<std::size_t>(state.size(), 14), ' ');
            console_.Line(state + "  " + files[i].path + "  " + record.localPath);
        }
    }
    out["conflictCopies"] = Json::Value(Json::arrayValue);
    CloudItemList conflicts;
    mgr.ListConflictCopies(conflicts);
    for (const auto& copy : conflicts) {
        if (conflictsBefore.count(copy->localPath) == 0) {
            Json::Value entry(Json::objectValue);
            entry["name"] = copy->name;
            entry["localPath"] = copy->localPath;
            out["conflictCopies"].append(entry);
            console_.Note("a local edit was set aside as the conflict copy " + copy->localPath);
        }
    }
    mgr.FreeItems(conflicts);
    if (console_.Json()) {
        console_.PrintJson(out);
    }
    return failures == 0 ? kExitOk : kExitFailed;
}

// Offline, each copy's state is worked out from its own record, with no service call. Online, the
// service is asked per copy, and a failed read shows "unknown" and fails the command while the
// rest are still listed.
int Commands::Status(bool offline) {
    CCloudMgr& mgr = session_.Mgr();
    CloudItemList copies;
    mgr.Workspace().ListLocalCopies(copies);
    Json::Value out(Json::objectValue);
    out["copies"] = Json::Value(Json::arrayValue);
    int failures = 0;
    for (const auto& copy : copies) {
        CloudFileInfo record = *copy;
        bool known = true;
        if (offline) {
            // Against its own record: only a local edit shows.
            record.syncState = mgr.Workspace().ComputeState(record);
        } else {
            ServiceError error;
            known = mgr.RefreshFileState(record, &error);
            if (!known) {
                console_.Error("could not read the cloud's record of " + copy->name + ": " +
                               ServiceText(error));
                ++failures;
            }
        }
        const std::string state = known ? StateName(record.syncState) : "unknown";
        Json::Value entry(Json::objectValue);
        entry["id"] = copy->id;
        entry["name"] = copy->name;
        entry["localPath"] = copy->localPath;
        entry["state"] = state;
        out["copies"].append(entry);
        if (!console_.Json()) {
            std::string shown = state;
            shown.resize(std::max<std::size_t>(shown.size(), 14), ' ');
            console_.Line(shown + "  " + copy->name + "  " + copy->localPath);
        }
    }
    mgr.FreeItems(copies);
    if (console_.Json()) {
        console_.PrintJson(out);
    }
    return failures == 0 ? kExitOk : kExitFailed;
}

// Lists the conflict copies the manager knows, and always returns success.
int Commands::Conflicts() {
    CCloudMgr& mgr = session_.Mgr();
    CloudItemList conflicts;
    mgr.ListConflictCopies(conflicts);
    Json::Value out(Json::objectValue);
    out["conflicts"] = Json::Value(Json::arrayValue);
    for (const auto& copy : conflicts) {
        Json::Value entry(Json::objectValue);
        entry["name"] = copy->name;
        entry["id"] = copy->id;
        entry["localPath"] = copy->localPath;
        out["conflicts"].append(entry);
        if (!console_.Json()) {
            console_.Line(copy->name + "  " + copy->localPath);
        }
    }
    mgr.FreeItems(conflicts);
    if (console_.Json()) {
        console_.PrintJson(out);
    }
    return kExitOk;
}

// Returns success whether or not an update is offered. forced is reported true for any non-zero
// value.
int Commands::UpdateCheck() {
    Updater& updater = session_.Update();
    UpgradeInfo info;
    Updater::RunLock run;
    const bool offered = updater.RunUpdateCheck(info, run, updater.LocateUpgradeFiles());
    if (console_.Json()) {
        Json::Value value(Json::objectValue);
        value["offered"] = offered;
        value["latestVersion"] = info.latestVersion;
        value["message"] = info.message;
        value["forced"] = info.forced != 0;
        console_.PrintJson(value);
    } else if (offered) {
        console_.Line("version " + info.latestVersion + " is offered" +
                      (info.message.empty() ? "" : ": " + info.message));
    } else {
        console_.Line("no update is offered");
    }
    return kExitOk;
}

}  // namespace tolva::cli
