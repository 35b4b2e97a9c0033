// Unpacking a release package into a directory, and what makes the result fit to be exchanged
// for the installed bundle: its content checked, its bytes on disk. Pure file-system work on
// paths the caller owns; no logging, no toolkit, so that the privileged helper links it too.
// Any thread; blocks on the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parvell::update {

// Unpacks the gzip-compressed tar archive into the existing directory `destination`, dropping
// each entry's first path component. Refuses entries that would land outside it (absolute
// paths, "..", writes or hard links through a symbolic link, hard links to paths outside the
// tree, symbolic links that are absolute or lead out of the tree, by their text or when followed
// through the other links of the unpacked tree) and entries that are not
// files, directories or links. Modes are normalised: the owner may read and write everything
// and search every directory, nobody else may write, and set-id bits are dropped. Any write that
// the archive reader reports as incomplete (a full disk, a quota, an I/O error) fails the
// unpacking with its text.
Status unpack(std::span<const std::uint8_t> package, const std::filesystem::path& destination);

// The mode an unpacked entry gets from the mode its archive records.
unsigned normalised_mode(unsigned recorded, bool directory);

// Writes every file and directory below `root` (and `root` itself) through to the disk, so that
// a power cut after a following rename finds either tree whole. It flushes the whole file system
// that holds `root`, and reports a write error that the system kept for it.
Status flush_tree(const std::filesystem::path& root);

// Gives the unpacked tree's top directory the mode of an installed bundle: its owner may do
// everything, others may read and search it (mkdtemp made it owner-only).
Status set_bundle_mode(const std::filesystem::path& root);

// Writes the directory entry changes of `directory` (a rename in it) through to the disk.
Status flush_directory(const std::filesystem::path& directory);

// Removes `path` and everything below it, also where an earlier version left directories
// without write permission. Errors are ignored; answers whether the path is gone.
bool remove_tree(const std::filesystem::path& path);

// What a bundle's marker file says of it.
struct BundleMarker {
  std::string identifier;
  std::string version;
};

// Reads the marker file of the bundle at `bundle` (a regular file of at most 64 KiB, a JSON
// object with the string members "identifier" and "version").
Result<BundleMarker> read_bundle_marker(const std::filesystem::path& bundle);

// Whether the unpacked tree at `root` is a runnable bundle of this program at `version`: its
// marker names `identifier` and `version`, and it holds the executable "parvell-desktop" as a
// regular file that its owner may run, built for this machine (the ELF class, byte order and
// machine of the running code). Fails with a text a user can act on.
Status check_bundle_content(const std::filesystem::path& root, std::string_view identifier,
                            std::string_view version);

// The executable of a bundle.
inline constexpr std::string_view kBundleExecutable = "parvell-desktop";

}  // namespace parvell::update
