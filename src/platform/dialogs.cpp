#include "platform/dialogs.h"

#include "core/json_duplicates.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace velto::platform {
namespace {

class CancellingDialogs : public Dialogs {
 public:
  std::optional<std::string> pick_folder(const std::optional<std::string>&) override { return std::nullopt; }
  std::optional<std::string> pick_file(const std::optional<std::string>&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> save_file(const std::optional<std::string>&, const std::string&,
                                       const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Dialogs> service;
};

Installed& installed() {
  static Installed value;
  return value;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

std::shared_ptr<Dialogs> dialogs() {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  if (!slot.service) slot.service = std::make_shared<CancellingDialogs>();
  return slot.service;
}

void set_dialogs(std::shared_ptr<Dialogs> service) {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  slot.service = std::move(service);
}

std::optional<std::string> AnswerFileDialogs::next_answer() {
  std::optional<nlohmann::json> answer = next_line();
  if (!answer) return std::nullopt;
  if (answer->is_string()) return answer->get<std::string>();
  if (!answer->is_null()) spdlog::warn("dialog answer line {} is neither a path nor null; cancelled", used_);
  return std::nullopt;
}

bool AnswerFileDialogs::confirm(const std::string&, const std::string&, const std::string&,
                                const std::string&) {
  std::optional<nlohmann::json> answer = next_line();
  return answer && answer->is_boolean() && answer->get<bool>();
}

std::optional<nlohmann::json> AnswerFileDialogs::next_line() {
  std::lock_guard lock(mutex_);
  if (!file_) return std::nullopt;
  std::ifstream in(*file_, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::size_t index = 0;
  while (std::getline(in, line)) {
    if (blank(line)) continue;
    if (index++ < used_) continue;
    ++used_;
    return core::parse_json_bounded(line);
  }
  return std::nullopt;
}

std::optional<std::string> AnswerFileDialogs::pick_folder(const std::optional<std::string>&) {
  return next_answer();
}

std::optional<std::string> AnswerFileDialogs::pick_file(const std::optional<std::string>&,
                                                        const std::vector<FileFilter>&) {
  return next_answer();
}

std::optional<std::string> AnswerFileDialogs::save_file(const std::optional<std::string>&, const std::string&,
                                                        const std::vector<FileFilter>&) {
  return next_answer();
}

std::shared_ptr<Dialogs> answer_file_dialogs_from_env() {
  const char* name = std::getenv("KH_DIALOG_ANSWERS");
  std::optional<std::filesystem::path> file;
  if (name != nullptr && *name != '\0') file = std::filesystem::path(name);
  return std::make_shared<AnswerFileDialogs>(std::move(file));
}

}  // namespace velto::platform
