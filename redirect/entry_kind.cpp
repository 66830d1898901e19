/*
 * Tests an entry's bits in a fixed order where the first match decides; entry_kind_needs_tag
 * mirrors the tests made before the tag's.
 */
#include "redirect/entry_kind.h"

namespace {

constexpr std::uint32_t data_elsewhere =
    entry_bits::offline | entry_bits::recall_on_open | entry_bits::recall_on_data_access;

}  // namespace

EntryKind entry_kind(std::uint32_t attributes, std::uint32_t reparse_tag) noexcept {
    // Must precede the folder test: an offline folder, 0x1010, is not_on_disk.
    if ((attributes & data_elsewhere) != 0) return EntryKind::not_on_disk;
    if ((attributes & entry_bits::directory) != 0) return EntryKind::folder;
    if ((attributes & entry_bits::reparse_point) == 0) return EntryKind::file;
    // 0xA000000C has the surrogate bit, 0x80000017 lacks it.
    if (reparse_tag == 0 || (reparse_tag & entry_bits::tag_name_surrogate) != 0) return EntryKind::link;
    return EntryKind::file;
}

bool entry_kind_needs_tag(std::uint32_t attributes) noexcept {
    // A junction, 0x410, gives false: its folder bit decides.
    return (attributes & (data_elsewhere | entry_bits::directory)) == 0 &&
           (attributes & entry_bits::reparse_point) != 0;
}
