// emit_json: the event-name rule, compact serialisation and delivery to the
// page side and to every backend listener of the name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/event_sink.h"

namespace velto::core {
namespace {

class PageRecordingSink : public EventSink {
 public:
  std::vector<std::pair<std::string, std::string>> pages;

 protected:
  void deliver_to_pages(std::string_view event, const std::string& payload) override {
    pages.emplace_back(event, payload);
  }
};

TEST(EmitJsonTest, DeliversCompactJsonOncePerListenerOfTheName) {
  PageRecordingSink sink;
  std::vector<std::string> first, second, other;
  sink.listen("computer://paused", [&](std::string_view, const std::string& p) { first.push_back(p); });
  sink.listen("computer://paused", [&](std::string_view, const std::string& p) { second.push_back(p); });
  auto other_id =
      sink.listen("computer://stopped", [&](std::string_view, const std::string& p) { other.push_back(p); });

  ASSERT_TRUE(sink.emit_json("computer://paused", {{"reason", "user"}, {"n", 1}}));
  EXPECT_EQ(first, std::vector<std::string>{R"({"n":1,"reason":"user"})"});
  EXPECT_EQ(second, first);
  EXPECT_TRUE(other.empty());
  ASSERT_EQ(sink.pages.size(), 1u);
  EXPECT_EQ(sink.pages[0].second, R"({"n":1,"reason":"user"})");

  sink.unlisten(other_id);
  ASSERT_TRUE(sink.emit_json("computer://stopped", nullptr));
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(sink.pages.back(), std::make_pair(std::string("computer://stopped"), std::string("null")));
}

TEST(EmitJsonTest, RefusesBadNamesAndUnwritableValuesWithoutDelivering) {
  PageRecordingSink sink;
  int delivered = 0;
  for (const char* name : {"", "has space", "dot.ted", "é"}) {
    sink.listen(name, [&](std::string_view, const std::string&) { ++delivered; });
    auto status = sink.emit_json(name, 1);
    ASSERT_FALSE(status) << name;
    EXPECT_NE(status.error().message.find(std::string("\"") + name + "\""), std::string::npos);
  }
  for (const char* name : {"update-migration", "onboarding:done", "kh_sidecar_gone", "A9"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }

  sink.listen("cloud-file-progress", [&](std::string_view, const std::string&) { ++delivered; });
  auto status = sink.emit_json("cloud-file-progress", std::string("\xff\xfe"));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("could not be written as JSON"), std::string::npos);
  EXPECT_EQ(delivered, 0);
  EXPECT_TRUE(sink.pages.empty());
}

TEST(EmitJsonTest, ListenersMayUnlistenWhileBeingCalled) {
  EventSink sink;
  int calls = 0;
  EventSink::ListenerId id = 0;
  id = sink.listen("once", [&](std::string_view, const std::string&) {
    ++calls;
    sink.unlisten(id);
  });
  ASSERT_TRUE(sink.emit_json("once", true));
  ASSERT_TRUE(sink.emit_json("once", true));
  EXPECT_EQ(calls, 1);
}

TEST(EmitJsonTest, SerializedPayloadsReachPagesAndListenersAsGiven) {
  PageRecordingSink sink;
  std::vector<std::string> heard;
  sink.listen("comfy-ws-message", [&](std::string_view, const std::string& p) { heard.push_back(p); });
  ASSERT_TRUE(sink.emit_serialized("comfy-ws-message", R"("{\"type\":\"status\"}")"));
  EXPECT_EQ(heard, std::vector<std::string>{R"("{\"type\":\"status\"}")"});
  ASSERT_EQ(sink.pages.size(), 1u);
  EXPECT_EQ(sink.pages[0], std::make_pair(std::string("comfy-ws-message"), heard[0]));

  auto status = sink.emit_serialized("bad name", "1");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("\"bad name\""), std::string::npos);
  EXPECT_EQ(sink.pages.size(), 1u);
}

TEST(EmitJsonTest, ListenersAddedOrRemovedDuringAnEmitAffectOnlyLaterEmits) {
  EventSink sink;
  std::vector<std::string> calls;
  EventSink::ListenerId second = 0;
  sink.listen("tick", [&](std::string_view, const std::string&) {
    calls.push_back("first");
    if (second == 0) {
      second = sink.listen("tick", [&](std::string_view, const std::string&) { calls.push_back("second"); });
    } else {
      sink.unlisten(second);
    }
  });
  ASSERT_TRUE(sink.emit_json("tick", 1));
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
  ASSERT_TRUE(sink.emit_json("tick", 2));  // the second listener runs, though the first removes it meanwhile
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "second"}));
  ASSERT_TRUE(sink.emit_json("tick", 3));
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "second", "first"}));
}

}  // namespace
}  // namespace velto::core
