// ReadOnlyFolder: a folder holding one file that nobody may write to, for
// tests of failed writes. As root (whom permissions do not stop) it is a
// small tmpfs remounted read-only; otherwise the folder's mode is r-x.
// ok() is false when neither could be arranged.
#pragma once

#include <filesystem>
#include <string>

namespace velto::test {

class ReadOnlyFolder {
 public:
  ReadOnlyFolder(const std::filesystem::path& dir, const std::string& file, const std::string& content);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  bool ok_ = false;
};

bool running_as_root();

}  // namespace velto::test
