/*
 * Replaces an installed tree with the contents of a .tar.gz held in memory. The package is written
 * to a private folder and read twice: the first pass checks every entry, the second unpacks into a
 * new folder beside the install. The two folders then trade names in one step and the old tree is
 * deleted. Until that exchange the install is not modified, so an earlier failure leaves it as it
 * was. The order matters: unpacking relies on the checks of the first pass.
 */
#include "platform/updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace vostrel::updater {
namespace {

namespace fs = std::filesystem;

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string system_error_text(int error) {
  return std::generic_category().message(error);
}

// A lexical walk from the entry's folder: the target must never climb above the tree's top.
bool stays_inside(const fs::path& entry_path, const fs::path& target) {
  // Counts folders below the top. For the entry a/b/link the depth starts at 2, so the target
  // ../../c goes 1, 0, 1 and is accepted, while ../../../c reaches -1 and is refused. Leaving and
  // coming back in is refused too, since the depth is tested at each "..". The count holds only if
  // the entry path has no ".." itself, which check_archive_entry makes sure of first.
  int depth = 0;
  for (const auto& part : entry_path.parent_path()) {
    if (part == "." || part.empty()) continue;
    ++depth;
  }
  for (const auto& part : target) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

// Removes a leading "./" so every path is relative to the tree's top.
std::string normalised(std::string path) {
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Returns null when the file cannot be opened as an archive. Only gzip and tar are enabled, so
// other formats are not recognised. The reader moves forward only, which is why each pass opens
// its own.
ArchiveReader open_package(const fs::path& file) {
  ArchiveReader reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) reader.reset();
  return reader;
}

// A folder only this user can enter, removed with everything in it when it goes out of scope.
class PrivateFolder {
 public:
  static Result<PrivateFolder> create() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "vostrel-update-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the pattern holds the real name afterwards, and it
    // creates the folder with mode 0700.
    if (!mkdtemp(pattern.data()))
      return fail(fmt::format("couldn't make a private folder for the update: {}", system_error_text(errno)));
    return PrivateFolder(pattern);
  }
  // Empties the source's path, so that only one object deletes the folder; without this, the
  // moved-from object would remove it while it is still in use.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~PrivateFolder() {
    std::error_code error;
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

Result<void> write_private_file(const fs::path& file, std::span<const std::uint8_t> bytes) {
  // O_EXCL refuses a name that already exists and O_NOFOLLOW refuses a link, so the bytes go into
  // a new file that only this user can read.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("couldn't write {}: {}", file.string(), system_error_text(errno)));
  std::size_t written = 0;
  // A single write may take only part of the data, so the loop goes on from what was written and
  // repeats a call that a signal interrupted.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may change errno.
      int cause = errno;
      ::close(fd);
      return fail(fmt::format("couldn't write {}: {}", file.string(), system_error_text(cause)));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0)
    return fail(fmt::format("couldn't write {}: {}", file.string(), system_error_text(errno)));
  return {};
}

ArchiveEntry describe(archive_entry* entry) {
  ArchiveEntry out;
  const char* path = archive_entry_pathname(entry);
  out.path = normalised(path ? path : "");
  // Tested before the file type, because a hard link in a tar can show the type of a regular file
  // and would then pass as one.
  if (archive_entry_hardlink(entry)) {
    out.kind = ArchiveEntry::Kind::Other;
    return out;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      out.kind = ArchiveEntry::Kind::File;
      break;
    case AE_IFDIR:
      out.kind = ArchiveEntry::Kind::Directory;
      break;
    case AE_IFLNK: {
      out.kind = ArchiveEntry::Kind::Symlink;
      const char* target = archive_entry_symlink(entry);
      // A missing target becomes an empty one, which check_archive_entry refuses.
      out.link_target = target ? target : "";
      break;
    }
    default:
      out.kind = ArchiveEntry::Kind::Other;
  }
  return out;
}

}  // namespace

Result<void> check_archive_entry(const ArchiveEntry& entry) {
  fs::path path(entry.path);
  // An archive packed from "." starts with "./", which normalised turns into an empty name. As a
  // folder that is the tree's own top and is fine; anything else needs a name.
  if (entry.path.empty() || entry.path == ".") {
    if (entry.kind == ArchiveEntry::Kind::Directory) return {};
    return fail("the update package holds an entry without a name");
  }
  if (path.is_absolute())
    return fail(fmt::format("the update package holds an absolute path: {}", entry.path));
  // Refused even where the path would end up inside, as in a/../b.
  for (const auto& part : path)
    if (part == "..")
      return fail(fmt::format("the update package holds a path that leaves its folder: {}", entry.path));
  if (entry.kind == ArchiveEntry::Kind::Other)
    return fail(
        fmt::format("the update package holds {}, which is neither a file, a folder nor a link", entry.path));
  if (entry.kind == ArchiveEntry::Kind::Symlink) {
    fs::path target(entry.link_target);
    if (entry.link_target.empty() || target.is_absolute() || !stays_inside(path, target))
      return fail(fmt::format("the update package holds a link that leaves its folder: {} -> {}", entry.path,
                              entry.link_target));
  }
  return {};
}

Result<void> install_tree_package(std::span<const std::uint8_t> package, const fs::path& install_root,
                                  std::string_view executable_name) {
  // These are the two bytes that open any gzip stream. The size is tested first so that both
  // indexes exist.
  if (package.size() < 2 || package[0] != 0x1F || package[1] != 0x8B)
    return fail("invalid updater binary format");
  std::error_code error;
  if (!fs::exists(install_root / kInstalledTreeMarker, error))
    return fail(fmt::format("{} is not an installed copy of the app (no {}), so an update can't replace it",
                            install_root.string(), kInstalledTreeMarker));

  // Lives until the function returns, so the package file is removed on every way out.
  auto folder = PrivateFolder::create();
  if (!folder) return fail(folder.error());
  fs::path package_file = folder->path() / "package.tar.gz";
  if (auto written = write_private_file(package_file, package); !written) return written;

  // First pass: every entry is checked before a single byte is unpacked.
  bool has_marker = false, has_executable = false;
  {
    auto reader = open_package(package_file);
    if (!reader) return fail("the update package is not a readable .tar.gz");
    archive_entry* entry = nullptr;
    int status;
    // Anything but ARCHIVE_OK ends the loop, warnings included, and only ARCHIVE_EOF counts as a
    // proper end.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
      ArchiveEntry described = describe(entry);
      if (auto checked = check_archive_entry(described); !checked) return checked;
      // The path is already normalised, so "./.vostrel-installed" matches too. A link or folder of
      // that name does not count.
      if (described.path == kInstalledTreeMarker && described.kind == ArchiveEntry::Kind::File)
        has_marker = true;
      if (described.path == executable_name && described.kind == ArchiveEntry::Kind::File)
        has_executable = true;
    }
    if (status != ARCHIVE_EOF)
      return fail(fmt::format("the update package is damaged: {}", archive_error_string(reader.get())));
  }
  if (!has_marker || !has_executable)
    return fail(fmt::format("the update package is not an installed tree of the app (it lacks {} or {})",
                            executable_name, kInstalledTreeMarker));

  // The fresh folder lies beside the install, on the same file system, so the swap is one rename.
  fs::path parent = install_root.parent_path();
  // For an install at /opt/app this gives /opt/.app.update-XXXXXX.
  std::string pattern = (parent / ("." + install_root.filename().string() + ".update-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    return fail(
        fmt::format("couldn't make a folder beside {}: {}", install_root.string(), system_error_text(errno)));
  fs::path fresh = pattern;
  // Nothing else cleans up the new folder, so each failure exit from here to the exchange has to
  // call this.
  auto discard_fresh = [&] { fs::remove_all(fresh, error); };

  {
    auto reader = open_package(package_file);
    if (!reader) {
      discard_fresh();
      return fail("the update package is not a readable .tar.gz");
    }
    ArchiveWriter writer(archive_write_disk_new(), archive_write_free);
    // Every path becomes the fresh folder joined with an entry the first pass checked, so it is absolute
    // by design; libarchive still refuses ".." and writing through links.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
      // Normalised as in the first pass, so that both passes see the same name.
      std::string relative = normalised(archive_entry_pathname(entry));
      // mkdtemp has already made the top folder, and its mode is set from the old tree further
      // down.
      if (relative.empty() || relative == ".") continue;
      archive_entry_set_pathname(entry, (fresh / relative).c_str());
      // No set-id bits and no write access for others, whatever the package says.
      archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
      if (archive_write_header(writer.get(), entry) != ARCHIVE_OK ||
          archive_write_data_block(writer.get(), nullptr, 0, 0) < ARCHIVE_OK) {
        std::string text = archive_error_string(writer.get()) ? archive_error_string(writer.get()) : "";
        discard_fresh();
        return fail(fmt::format("couldn't unpack the update into {}: {}", fresh.string(), text));
      }
      const void* block;
      size_t size;
      la_int64_t offset;
      int read;
      // Each block brings its own offset, so the gaps of a sparse file stay in place. ARCHIVE_EOF
      // here means the end of this entry, not of the archive.
      while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_OK) {
          std::string text = archive_error_string(writer.get()) ? archive_error_string(writer.get()) : "";
          discard_fresh();
          return fail(fmt::format("couldn't unpack the update into {}: {}", fresh.string(), text));
        }
      }
      if (read != ARCHIVE_EOF) {
        std::string text = archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "";
        discard_fresh();
        return fail(fmt::format("the update package is damaged: {}", text));
      }
      archive_write_finish_entry(writer.get());
    }
    // Closing the writer applies folder times and modes that libarchive holds back until the
    // contents are written, so it has to succeed before the swap.
    if (status != ARCHIVE_EOF || archive_write_close(writer.get()) != ARCHIVE_OK) {
      discard_fresh();
      return fail("the update package is damaged");
    }
  }

  struct stat old_mode {};
  // mkdtemp left the folder at 0700, which would shut other users out of the installed app. The
  // mask keeps the permission bits and drops the file type, and this comes before the swap so the
  // tree appears with its final mode.
  if (::stat(install_root.c_str(), &old_mode) == 0) ::chmod(fresh.c_str(), old_mode.st_mode & 07777);
  // Exchanging the names means install_root refers to a whole tree at every moment. A plain rename
  // could not replace a folder that still has contents.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, install_root.c_str(), RENAME_EXCHANGE) != 0) {
    // Saved before discard_fresh, whose file calls can change errno.
    int cause = errno;
    discard_fresh();
    return fail(
        fmt::format("couldn't swap the update into {}: {}", install_root.string(), system_error_text(cause)));
  }
  // `fresh` now names the old tree; the running process keeps its open files.
  fs::remove_all(fresh, error);
  // A failed removal of the old tree is not reported, because the update is already in place.
  return {};
}

}  // namespace vostrel::updater
