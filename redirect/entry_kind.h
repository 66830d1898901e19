#pragma once
// What the attributes and reparse tag of an entry on disk make of it, before
// anything is opened: the decision of the loose-file test, free of any
// platform call.
#include <cstdint>

// Windows' attribute bits and reparse tags that the decision reads (the
// values of the Windows SDK, some of which older headers lack).
namespace entry_bits {
inline constexpr std::uint32_t directory = 0x00000010;              // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t archive = 0x00000020;                // FILE_ATTRIBUTE_ARCHIVE
inline constexpr std::uint32_t sparse_file = 0x00000200;            // FILE_ATTRIBUTE_SPARSE_FILE
inline constexpr std::uint32_t reparse_point = 0x00000400;          // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr std::uint32_t offline = 0x00001000;                // FILE_ATTRIBUTE_OFFLINE
inline constexpr std::uint32_t recall_on_open = 0x00040000;         // FILE_ATTRIBUTE_RECALL_ON_OPEN
inline constexpr std::uint32_t pinned = 0x00080000;                 // FILE_ATTRIBUTE_PINNED
inline constexpr std::uint32_t unpinned = 0x00100000;               // FILE_ATTRIBUTE_UNPINNED
inline constexpr std::uint32_t recall_on_data_access = 0x00400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS

inline constexpr std::uint32_t tag_mount_point = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT (junctions)
inline constexpr std::uint32_t tag_symlink = 0xA000000C;      // IO_REPARSE_TAG_SYMLINK
inline constexpr std::uint32_t tag_dedup = 0x80000013;        // IO_REPARSE_TAG_DEDUP
inline constexpr std::uint32_t tag_wof = 0x80000017;          // IO_REPARSE_TAG_WOF (compressed files)
inline constexpr std::uint32_t tag_cloud = 0x9000001A;        // IO_REPARSE_TAG_CLOUD (cloud-file placeholders)
inline constexpr std::uint32_t tag_cloud_3 = 0x9000301A;      // IO_REPARSE_TAG_CLOUD_3 (as OneDrive's)
// The bit of a tag that names another entry (IsReparseTagNameSurrogate).
inline constexpr std::uint32_t tag_name_surrogate = 0x20000000;
}  // namespace entry_bits

enum class EntryKind {
    file,         // data on this disk: plain, compressed, deduplicated, a cloud file kept here
    folder,       // a folder, also a junction or folder link: it leads to a folder
    link,         // a file's symbolic link: what it leads to decides
    not_on_disk,  // offline, or its data is fetched when it is opened or read
};

// The kind of an entry from its attributes and, when they hold the reparse
// attribute, its reparse tag (ignored otherwise). Only a tag that names
// another entry (a symbolic link, a junction) is a link; every other tag is
// a file system's own way of keeping the data (compression, deduplication,
// cloud placeholders). An entry whose data is not on this disk is never a
// loose file, whatever else it is: opening or reading it would stall the
// game's thread on a download, or fail offline. A reparse point without a
// tag (0: Windows never stores one, Wine's listings give none) is taken for
// a link, so that following it tells what it is. A folder is a folder
// whatever its tag: a junction or a folder's link leads to a folder.
EntryKind entry_kind(std::uint32_t attributes, std::uint32_t reparse_tag) noexcept;

// Whether the kind can only be known from the entry's reparse tag: a
// reparse point that its attributes alone do not decide.
bool entry_kind_needs_tag(std::uint32_t attributes) noexcept;
