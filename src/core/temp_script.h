// write_temp_script: a throw-away file in a private folder of its own.
//
// The folder is made with mkdtemp in $TMPDIR (default /tmp) and named by the
// prefix followed by six random characters, so it is private to this user.
// The returned TempScript owns the folder: dropping it deletes the folder with
// its content. Failures: "Create temp dir: " / "Write temp file: " followed by
// the cause's text (the folder is removed again after a write failure).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::core {

class TempScript {
 public:
  TempScript(std::filesystem::path folder, std::filesystem::path file);
  ~TempScript();
  TempScript(TempScript&& other) noexcept;
  TempScript& operator=(TempScript&&) = delete;
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

Result<TempScript> write_temp_script(std::string_view prefix, std::string_view file_name,
                                     std::string_view contents);

}  // namespace velto::core
