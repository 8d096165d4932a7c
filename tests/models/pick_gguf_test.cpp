// pick_gguf_file asks the installed dialog service for one file, with its own
// title and filter, and answers the path or null.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "engine/pick_gguf.h"
#include "platform/dialogs.h"

namespace velto::test {
namespace {

// Stands in for the desktop's dialogs and records what pick_gguf_file asks of them. The test
// installs it, runs the coroutine to its end through pick() and compares the JSON answer, the
// title and the filter. It does so once with a chosen path and once with a cancelled dialog, which
// is an empty optional.
class RecordingDialogs : public platform::Dialogs {
 public:
  explicit RecordingDialogs(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::optional<std::string> pick_folder(const std::optional<std::string>&) override { return std::nullopt; }
  std::optional<std::string> pick_file(const std::optional<std::string>&,
                                       const std::vector<platform::FileFilter>& filters) override {
    // A call without a title is recorded with an empty one, so it would fail the title check.
    return pick_file_titled("", std::nullopt, filters);
  }
  std::optional<std::string> save_file(const std::optional<std::string>&, const std::string&,
                                       const std::vector<platform::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_file_titled(const std::string& title, const std::optional<std::string>&,
                                              const std::vector<platform::FileFilter>& filters) override {
    titles.push_back(title);
    shown_filters = filters;
    return answer_;
  }

  std::vector<std::string> titles;
  std::vector<platform::FileFilter> shown_filters;

 private:
  std::optional<std::string> answer_;
};

nlohmann::json pick() {
  boost::asio::io_context io;
  auto answer = boost::asio::co_spawn(io, engine::pick_gguf_file(), boost::asio::use_future);
  // co_spawn only queues the coroutine. This runs it on the calling thread until no work is left,
  // so the future is ready afterwards, and get() rethrows anything the coroutine threw.
  io.run();
  return answer.get();
}

TEST(PickGgufFile, ShowsItsTitleAndFilterAndAnswersThePathOrNull) {
  for (std::optional<std::string> answer : {std::optional<std::string>("/m/x.gguf"), std::optional<std::string>()}) {
    auto dialogs = std::make_shared<RecordingDialogs>(answer);
    platform::set_dialogs(dialogs);
    nlohmann::json picked = pick();
    // Uninstalled before the checks, so that a failed assertion cannot leave it in place. The
    // test's own pointer keeps the recordings readable.
    platform::set_dialogs(nullptr);
    EXPECT_EQ(picked, answer ? nlohmann::json(*answer) : nlohmann::json(nullptr));
    EXPECT_EQ(dialogs->titles, std::vector<std::string>{"Choose a GGUF model"});
    // Stops the test here if there is no filter, before index 0 is read.
    ASSERT_EQ(dialogs->shown_filters.size(), 1u);
    EXPECT_EQ(dialogs->shown_filters[0].name, "GGUF model");
    EXPECT_EQ(dialogs->shown_filters[0].extensions, (std::vector<std::string>{"gguf", "GGUF"}));
  }
}

}  // namespace
}  // namespace velto::test
