/*
 * Maps slash-separated cloud paths onto the drive's folder listings, starting from folder 0.
 * SplitCloudPath, JoinCloudPath and ChildPath turn paths into names and back. Resolve walks the
 * names one folder at a time, picks each child with FindChild, copies it out and frees the listing
 * before the next step. List chooses between a stateful enumeration and separate folder and file
 * listings, depending on the flag given at construction.
 */
#include "app/cloud_tree.h"

#include <tolva/platform/text.h>

#include "session/cloud_mgr.h"

namespace tolva::cli {

// For "/a//./b/" the parts are "", "a", "", ".", "b" and "", which leave {a, b}. Both "" and "/"
// leave no names, which means the root. names is cleared first, so a reused vector holds only this
// path.
bool SplitCloudPath(std::string_view path, std::vector<std::string>& names, std::string& why) {
    names.clear();
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            why = "\"..\" is not allowed in a cloud path: " + std::string(path);
            return false;
        }
        if (!part.empty() && part != ".") {
            names.emplace_back(part);
        }
        start = end + 1;
    }
    return true;
}

std::string JoinCloudPath(const std::vector<std::string>& names) {
    std::string path;
    for (const auto& name : names) {
        path += '/';
        path += name;
    }
    // No names gives "/", so the root prints as "/" rather than as an empty path.
    return path.empty() ? "/" : path;
}

// For example, ("/", "x") gives "/x", ("/a", "x") gives "/a/x", and ("", "x") gives "/x".
std::string ChildPath(const std::string& folder, const std::string& name) {
    return (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + name;
}

// Makes four passes: exact folder, exact file, case-insensitive folder, then case-insensitive
// file. An exact file "Plans" therefore beats a folder "plans".
const CloudFileInfo* FindChild(const CloudItemList& items, std::string_view name) {
    // Exact names first: the drive may hold names that differ only in case.
    for (const bool exact : {true, false}) {
        for (const bool folder : {true, false}) {
            for (const auto& item : items) {
                if (item->isFolder == folder &&
                    (exact ? item->name == name
                           : platform::EqualsIgnoreAsciiCase(item->name, name))) {
                    return item.get();
                }
            }
        }
    }
    return nullptr;
}

bool CloudTree::List(std::int32_t folderId, CloudItemList& items, ServiceError& error) {
    if (withStates_) {
        return mgr_.EnumerateFolder(folderId, items, nullptr, &error);
    }
    // Folders are listed first and files appended after them in the same list. If the folder
    // listing fails, the files are not listed.
    return mgr_.ListSubFolders(folderId, items, &error) && mgr_.ListFiles(folderId, items, &error);
}

Lookup CloudTree::Resolve(const std::string& path, CloudFileInfo& item, ServiceError& error) {
    std::vector<std::string> names;
    std::string why;
    if (!SplitCloudPath(path, names, why)) {
        error = ServiceError{-1, why};
        return Lookup::kMissing;
    }
    CloudFileInfo current;
    current.isFolder = true;
    current.id = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A file reached before the last name means the path runs through a file. That is reported
        // as missing, with an empty error.
        if (!current.isFolder) {
            error = ServiceError{};
            return Lookup::kMissing;
        }
        CloudItemList children;
        const bool last = i + 1 == names.size();
        // Only the last name can be a file: the folders before it need no states.
        const bool listed = last ? List(current.id, children, error)
                                 : mgr_.ListSubFolders(current.id, children, &error);
        if (!listed) {
            // Each listing goes back to FreeItems on every exit from the step, including failures.
            mgr_.FreeItems(children);
            return Lookup::kFailed;
        }
        const CloudFileInfo* child = FindChild(children, names[i]);
        if (child == nullptr) {
            mgr_.FreeItems(children);
            error = ServiceError{};
            return Lookup::kMissing;
        }
        // The found child is copied out and its children cleared before the listing holding it is
        // freed.
        current = *child;
        current.children.clear();
        mgr_.FreeItems(children);
    }
    item = std::move(current);
    return Lookup::kFound;
}

}  // namespace tolva::cli
