#include "engine/pick_gguf.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/dialogs.h"

namespace velto::engine {

boost::asio::awaitable<nlohmann::json> pick_gguf_file() {
  static boost::asio::thread_pool& dialog_threads = *new boost::asio::thread_pool(1);
  auto caller = co_await boost::asio::this_coro::executor;
  auto dialogs = platform::dialogs();
  co_await boost::asio::post(dialog_threads, boost::asio::use_awaitable);
  auto chosen = dialogs->pick_file_titled("Choose a GGUF model", std::nullopt,
                                          {platform::FileFilter{"GGUF model", {"gguf", "GGUF"}}});
  co_await boost::asio::post(caller, boost::asio::use_awaitable);
  if (!chosen) co_return nullptr;
  co_return nlohmann::json(*chosen);
}

}  // namespace velto::engine
