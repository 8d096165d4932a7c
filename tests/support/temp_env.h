// TempEnv: gives a test its own HOME and XDG_* folders (all under one fresh
// temporary folder) and restores the previous values afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velto::test {

class TempEnv {
 public:
  TempEnv();
  ~TempEnv();
  TempEnv(const TempEnv&) = delete;
  TempEnv& operator=(const TempEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_home() const { return root_ / "data"; }

  // Sets (or, with nullopt, unsets) a variable until the fixture ends.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh empty folder under the system's temporary folder.
std::filesystem::path make_temp_dir(const std::string& prefix);

// The same, removed with everything in it when the test program ends: for
// fixtures one program makes once and shares between its cases.
std::filesystem::path make_program_temp_dir(const std::string& prefix);

}  // namespace velto::test
