/*
 * Deep copying of the item record: the copy constructor copies each field and rebuilds the owned
 * children list, and copy assignment copies into a temporary and moves that in.
 */
#include "models/cloud_file_info.h"

namespace tolva {

namespace {

CloudItemList CopyChildren(const CloudItemList& from) {
    CloudItemList copy;
    copy.reserve(from.size());
    for (const auto& child : from) {
        // Null children stay null; every other child goes through the copy constructor, so whole
        // subtrees are duplicated recursively.
        copy.push_back(child ? std::make_unique<CloudFileInfo>(*child) : nullptr);
    }
    return copy;
}

}  // namespace

CloudFileInfo::CloudFileInfo(const CloudFileInfo& other)
    : isFolder(other.isFolder),
      id(other.id),
      refid(other.refid),
      parentId(other.parentId),
      mcounter(other.mcounter),
      attribute(other.attribute),
      size(other.size),
      name(other.name),
      descp(other.descp),
      type(other.type),
      modifytime(other.modifytime),
      localTime(other.localTime),
      localPath(other.localPath),
      fileMD5(other.fileMD5),
      version(other.version),
      syncState(other.syncState),
      children(CopyChildren(other.children)) {}

CloudFileInfo& CloudFileInfo::operator=(const CloudFileInfo& other) {
    if (this != &other) {
        // Copying first means a copy that throws leaves *this unchanged; the move then frees the
        // old subtree.
        CloudFileInfo copy(other);
        *this = std::move(copy);
    }
    return *this;
}

}  // namespace tolva
