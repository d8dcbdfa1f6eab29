/*
 * Checks that copying a file-tree node copies its whole subtree. The children, held by unique
 * pointers, are duplicated rather than shared, so edits to the copy never reach the original.
 * Plain assignment, self-assignment included, leaves a full subtree in place.
 */
#include <gtest/gtest.h>

#include "models/cloud_file_info.h"

namespace tolva {
namespace {

TEST(CloudFileInfo, CopyTakesTheWholeSubtree) {
        auto folder = std::make_unique<CloudFileInfo>();
    folder->isFolder = true;
    folder->name = "图纸";
    auto sub = std::make_unique<CloudFileInfo>();
    sub->isFolder = true;
    sub->children.push_back(std::make_unique<CloudFileInfo>());
    sub->children.back()->name = "a.dwg";
    folder->children.push_back(std::move(sub));

    CloudFileInfo copy = *folder;
    ASSERT_EQ(copy.children.size(), 1U);
    ASSERT_EQ(copy.children[0]->children.size(), 1U);
    // Distinct child pointers show that the copy allocated its own nodes.
    EXPECT_NE(copy.children[0].get(), folder->children[0].get()) << "children are not shared";
    copy.children[0]->children[0]->name = "b.dwg";
    EXPECT_EQ(folder->children[0]->children[0]->name, "a.dwg");

    CloudFileInfo assigned;
    assigned = copy;
    assigned = assigned;  // self-assignment keeps the subtree
    ASSERT_EQ(assigned.children.size(), 1U);
    EXPECT_EQ(assigned.children[0]->children[0]->name, "b.dwg");
}

}  // namespace
}  // namespace tolva
