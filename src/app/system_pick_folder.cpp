#include "app/system_pick_folder.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text.h"
#include "files/workspace_paths.h"

namespace velto::app {
using namespace velto::core;

PickFolderAnswer pick_folder(platform::Dialogs& dialogs, const std::optional<std::string>& default_path,
                             bool as_workspace) {
  std::optional<std::string> start;
  if (default_path && !default_path->empty()) start = default_path;
  std::optional<std::string> chosen = dialogs.pick_folder(start);
  if (!chosen || !is_valid_utf8(*chosen)) return nlohmann::json(nullptr);
  if (as_workspace) {
    if (auto added = files::add_picked_workspace_root(files::normalize_path_lexically(*chosen)); !added) {
      return std::unexpected(added.error());
    }
  }
  return nlohmann::json(*chosen);
}

boost::asio::awaitable<PickFolderAnswer> pick_folder_command(std::optional<std::string> default_path,
                                                             std::optional<bool> as_workspace) {
  // The user may take minutes: the dialog waits on a thread of its own, and
  // the command continues where it was called once it is answered.
  static boost::asio::thread_pool& dialog_threads = *new boost::asio::thread_pool(2);
  auto caller = co_await boost::asio::this_coro::executor;
  auto dialogs = platform::dialogs();
  co_await boost::asio::post(dialog_threads, boost::asio::use_awaitable);
  PickFolderAnswer answer = pick_folder(*dialogs, default_path, as_workspace.value_or(false));
  co_await boost::asio::post(caller, boost::asio::use_awaitable);
  co_return answer;
}

}  // namespace velto::app
