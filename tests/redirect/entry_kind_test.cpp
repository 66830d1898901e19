// The loose-file test's decision from an entry's attributes and reparse tag,
// for the entries Windows makes and Wine cannot: compressed and deduplicated
// files, cloud placeholders, junctions.
#include <gtest/gtest.h>

#include <cstdint>

#include "redirect/entry_kind.h"

namespace {

using namespace entry_bits;

struct KindCase {
    const char* what;
    std::uint32_t attributes;
    std::uint32_t tag;
    EntryKind kind;
};

// clang-format off
const KindCase kind_cases[] = {
    {"a plain file", archive, 0, EntryKind::file},
    {"a folder", directory, 0, EntryKind::folder},
    {"a symbolic link to a file", archive | reparse_point, tag_symlink, EntryKind::link},
    {"a folder's symbolic link", directory | reparse_point, tag_symlink, EntryKind::folder},
    {"a junction", directory | reparse_point, tag_mount_point, EntryKind::folder},
    {"a compressed file", archive | reparse_point, tag_wof, EntryKind::file},
    {"a deduplicated file", archive | reparse_point | sparse_file, tag_dedup, EntryKind::file},
    {"a cloud file kept on this disk", archive | reparse_point | pinned, tag_cloud_3, EntryKind::file},
    {"a cloud file downloaded, not pinned", archive | reparse_point, tag_cloud, EntryKind::file},
    {"a cloud file that is offline", archive | reparse_point | offline, tag_cloud_3, EntryKind::not_on_disk},
    {"a cloud file fetched when read", archive | reparse_point | unpinned | recall_on_data_access, tag_cloud_3, EntryKind::not_on_disk},
    {"a file fetched when opened", archive | reparse_point | recall_on_open, tag_cloud, EntryKind::not_on_disk},
    {"a cloud file fetched when read, its reparse point hidden", archive | recall_on_data_access, 0, EntryKind::not_on_disk},
    {"an offline file of an older storage system", archive | offline, 0, EntryKind::not_on_disk},
    {"a cloud folder not yet listed", directory | reparse_point | recall_on_open, tag_cloud, EntryKind::not_on_disk},
    {"another name-surrogate tag (a silo's link)", archive | reparse_point, 0xA0000019, EntryKind::link},
    {"another tag of a driver's own (an app alias)", archive | reparse_point, 0x8000001B, EntryKind::file},
    {"a reparse point with no tag (Wine's links)", archive | reparse_point, 0, EntryKind::link},
    {"a tag without the reparse attribute counts for nothing", archive, tag_symlink, EntryKind::file},
};
// clang-format on

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.what; }

class EntryKinds : public testing::TestWithParam<KindCase> {};

TEST_P(EntryKinds, OnlyLinksAreFollowedAndNoFileWhoseDataIsElsewhereCounts) {
    const KindCase& c = GetParam();
    EXPECT_EQ(entry_kind(c.attributes, c.tag), c.kind);
}

// The loose-file test asks for the tag only when the attributes do not
// decide alone: then every tag must give the same kind as any other.
TEST_P(EntryKinds, TheTagIsAskedForExactlyWhenItCanChangeTheKind) {
    const KindCase& c = GetParam();
    bool tag_changes_kind = false;
    for (const std::uint32_t tag : {std::uint32_t{0}, tag_symlink, tag_mount_point, tag_wof, tag_dedup, tag_cloud}) {
        tag_changes_kind = tag_changes_kind || entry_kind(c.attributes, tag) != entry_kind(c.attributes, c.tag);
    }
    EXPECT_EQ(entry_kind_needs_tag(c.attributes), tag_changes_kind);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryKinds, testing::ValuesIn(kind_cases));

}  // namespace
