#include "platform/installer_layer.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

#include <deque>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;

// Entry names are rewritten below the (canonical) target folder, so the
// absolute-path refusal is done here on the name as stored in the archive;
// libarchive still refuses ".." and writing through links.
constexpr int kSecureFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                             ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK;

// The names of a relative path, in order, without empty and "." parts.
void append_names(std::deque<std::string>& names, const std::string& text, bool at_front) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  if (at_front) {
    names.insert(names.begin(), parts.begin(), parts.end());
  } else {
    names.insert(names.end(), parts.begin(), parts.end());
  }
}

// True when a link stored at `entry` (a name below `root`) pointing to
// `target` leads to a place inside `root`. Judged as the kernel resolves it,
// not by the text alone: the walk starts in the link's folder, follows every
// link already on disk below `root` (so "y -> z/.." with "z -> ." counts as
// the root's parent), and fails as soon as ".." would climb above `root`, at
// an absolute link, or after 40 links (a loop). A name that is missing yet
// counts as a folder.
bool link_stays_inside(const fs::path& root, const fs::path& entry, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  std::deque<std::string> rest;
  append_names(rest, entry.parent_path().string(), false);
  append_names(rest, target, false);
  std::vector<std::string> at;  // where the walk stands, as names below the root
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(name));
    fs::path here = root;
    for (const auto& part : at) here /= part;
    struct stat facts {};
    if (::lstat(here.c_str(), &facts) != 0 || !S_ISLNK(facts.st_mode)) continue;
    if (++links > 40) return false;
    std::error_code error;
    const std::string next = fs::read_symlink(here, error).string();
    if (error || next.empty() || next.front() == '/') return false;
    at.pop_back();
    append_names(rest, next, true);
  }
  return true;
}

bool has_dot_dot(const fs::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::unexpected<core::Error> archive_failure(const std::string& step, archive* a) {
  const char* text = archive_error_string(a);
  return core::fail(core::ErrorKind::kOther, step + ": " + (text ? text : "unknown archive error"),
                    archive_errno(a) > 0 ? archive_errno(a) : 0);
}

std::unexpected<core::Error> fs_failure(const std::string& step, const std::error_code& error) {
  return core::fail(core::ErrorKind::kOther, step + ": " + error.message(), error.value());
}

// A fresh private folder next to `target` ("<name>.new-XXXXXX").
core::Result<fs::path> temporary_sibling(const fs::path& target, const char* tag) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fs_failure("could not create " + target.parent_path().string(), error);
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + tag + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return core::fail(core::ErrorKind::kOther, "could not create a folder beside " + target.string(), errno);
  }
  return fs::path(pattern);
}

}  // namespace

core::Status extract_archive_secure(const fs::path& archive_path, const fs::path& folder, bool refuse_links) {
  std::unique_ptr<archive, ReadCloser> reader(archive_read_new());
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return archive_failure("could not open " + archive_path.string(), reader.get());
  }
  std::unique_ptr<archive, WriteCloser> writer(archive_write_disk_new());
  archive_write_disk_set_options(writer.get(), kSecureFlags);
  archive_write_disk_set_standard_lookup(writer.get());

  std::error_code canonical_error;
  const fs::path root = fs::weakly_canonical(fs::absolute(folder), canonical_error);
  if (canonical_error) return fs_failure("could not resolve " + folder.string(), canonical_error);
  std::vector<fs::path> links;  // every link entry written, by its name below the root
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return archive_failure("could not read " + archive_path.string(), reader.get());
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) continue;
    // Entries are written below the target: the secure flags refuse anything
    // that would reach out of it (absolute names, "..", links leading out).
    fs::path relative(name);
    if (relative.is_absolute() || has_dot_dot(relative)) {
      return core::fail(core::ErrorKind::kOther,
                        std::string("the archive entry ") + name + " would be written outside the target folder");
    }
    // Only regular files, folders and links: no device nodes, FIFOs or sockets.
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return core::fail(core::ErrorKind::kOther,
                        std::string("the archive entry ") + name + " is not a file, folder or link");
    }
    if (refuse_links && (type == AE_IFLNK || archive_entry_hardlink(entry) != nullptr)) {
      return core::fail(core::ErrorKind::kOther, std::string("the archive entry ") + name + " is a link");
    }
    if (const char* link = archive_entry_symlink(entry); link != nullptr) {
      if (!link_stays_inside(root, relative, link)) {
        return core::fail(core::ErrorKind::kOther, std::string("the archive link ") + name + " leads outside");
      }
      links.push_back(relative);
    }
    std::string full = (root / relative).string();
    archive_entry_set_pathname(entry, full.c_str());
    if (const char* hard = archive_entry_hardlink(entry)) {
      if (fs::path(hard).is_absolute() || has_dot_dot(hard)) {
        return core::fail(core::ErrorKind::kOther, std::string("the archive link ") + name + " leads outside");
      }
      std::string hard_full = (root / hard).string();
      archive_entry_set_hardlink(entry, hard_full.c_str());
    }
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return archive_failure("could not unpack " + std::string(name), writer.get());
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read < ARCHIVE_WARN) return archive_failure("could not read " + std::string(name), reader.get());
      if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
        return archive_failure("could not write " + std::string(name), writer.get());
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return archive_failure("could not finish " + std::string(name), writer.get());
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return archive_failure("could not finish unpacking", writer.get());
  }
  // A later entry can change where an earlier link leads ("y -> z/.." before
  // "z -> ."): every link is judged again in the finished tree, and one that
  // leads out is removed.
  std::optional<std::string> outside;
  for (const fs::path& relative : links) {
    const fs::path here = root / relative;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(here, error))) continue;
    const std::string target = fs::read_symlink(here, error).string();
    if (!error && link_stays_inside(root, relative, target)) continue;
    fs::remove(here, error);
    if (!outside) outside = relative.string();
  }
  if (outside) {
    return core::fail(core::ErrorKind::kOther, "the archive link " + *outside + " leads outside");
  }
  return {};
}

core::Status install_archive_folder(const fs::path& archive_path, const fs::path& target) {
  auto staging = temporary_sibling(target, ".new");
  if (!staging) return std::unexpected(staging.error());
  std::error_code ignored;
  if (auto unpacked = extract_archive_secure(archive_path, *staging); !unpacked) {
    fs::remove_all(*staging, ignored);
    return unpacked;
  }
  std::optional<fs::path> old;
  if (fs::exists(target, ignored)) {
    auto aside = temporary_sibling(target, ".old");
    if (!aside) {
      fs::remove_all(*staging, ignored);
      return std::unexpected(aside.error());
    }
    std::error_code error;
    fs::remove(*aside, ignored);
    fs::rename(target, *aside, error);
    if (error) {
      fs::remove_all(*staging, ignored);
      return fs_failure("could not move the old " + target.string() + " aside", error);
    }
    old = *aside;
  }
  std::error_code error;
  fs::rename(*staging, target, error);
  if (error) {
    if (old) fs::rename(*old, target, ignored);
    fs::remove_all(*staging, ignored);
    return fs_failure("could not move the unpacked files to " + target.string(), error);
  }
  if (old) fs::remove_all(*old, ignored);
  return {};
}

core::Status place_executable(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return fs_failure("could not create " + target.parent_path().string(), error);
  if (auto copied = core::copy_file_atomically(source, target, 0755); !copied) {
    std::error_code cause(copied.error().os_code, std::generic_category());
    return fs_failure("could not place " + target.string(), cause);
  }
  return {};
}

}  // namespace velto::platform
