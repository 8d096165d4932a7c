// Chat import and export through scripted dialogs, with the attachment store
// in the test's own data folder, and the save dialogs' proposals.
#include <gtest/gtest.h>

#include "core/base64_text.h"
#include "core/sha256.h"
#include "files/attachment_references.h"
#include "files/chat_attachments.h"
#include "files/chat_transfer.h"
#include "files/file_tools_fixture.h"
#include "files/save_dialogs.h"
#include "platform/dialogs.h"

namespace velto::files {
namespace {

using testing::read_file;
using testing::write_file;

// Records what the save dialog was asked to propose, then answers from a list.
class RecordingDialogs : public platform::Dialogs {
 public:
  std::vector<std::optional<std::string>> answers;
  std::vector<std::pair<std::string, platform::FileFilter>> asked;

  std::optional<std::string> pick_folder(const std::optional<std::string>&) override { return next(); }
  std::optional<std::string> pick_file(const std::optional<std::string>&,
                                       const std::vector<platform::FileFilter>& filters) override {
    asked.emplace_back("", filters.at(0));
    return next();
  }
  std::optional<std::string> save_file(const std::optional<std::string>&, const std::string& name,
                                       const std::vector<platform::FileFilter>& filters) override {
    EXPECT_EQ(filters.size(), 1u);
    asked.emplace_back(name, filters.at(0));
    return next();
  }

 private:
  std::optional<std::string> next() {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

class ChatTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs = std::make_shared<RecordingDialogs>();
    platform::set_dialogs(dialogs);
    store = chat_attachments_dir().value();
  }
  void TearDown() override { platform::set_dialogs(nullptr); }

  std::string stored(const std::string& text) {
    const std::string id = core::sha256_hex(text);
    EXPECT_TRUE(store_attachment(store, id, text));
    return id;
  }

  testing::FileToolsFixture f;
  std::shared_ptr<RecordingDialogs> dialogs;
  fs::path store;
};

TEST_F(ChatTransfer, SaveDialogProposals) {
  dialogs->answers = {std::nullopt, (f.home / "out.md").string()};
  auto cancelled = save_text_file_dialog("text", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  auto written = save_text_file_dialog("notes", "notes.md", std::nullopt, std::nullopt);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (f.home / "out.md").string());
  EXPECT_EQ(read_file(f.home / "out.md"), "notes");
  ASSERT_EQ(dialogs->asked.size(), 2u);
  EXPECT_EQ(dialogs->asked[0].first, "export.txt");
  EXPECT_EQ(dialogs->asked[0].second.name, "TXT file");
  EXPECT_EQ(dialogs->asked[0].second.extensions, std::vector<std::string>{"txt"});
  EXPECT_EQ(dialogs->asked[1].first, "notes.md");
  EXPECT_EQ(dialogs->asked[1].second.name, "MD file");
  const SaveProposal binary = save_proposal(std::nullopt, std::nullopt, std::nullopt, "download.bin", "bin");
  EXPECT_EQ(binary.name, "download.bin");
  EXPECT_EQ(binary.filter.name, "BIN file");
  EXPECT_EQ(save_proposal("a.pdf", std::nullopt, "Documents", "x", "bin").filter.name, "Documents");
  EXPECT_EQ(save_proposal("noext", "pdf", std::nullopt, "x", "bin").filter.name, "PDF file");
  auto unwritable = save_binary_file_dialog({1, 2}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(unwritable);  // no answer left: cancelled
  EXPECT_TRUE(unwritable->is_null());
  dialogs->answers = {(f.home / "missing-folder" / "x.bin").string()};
  auto failed = save_binary_file_dialog({1, 2}, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Write failed: ")) << failed.error().message;
}

TEST_F(ChatTransfer, ImportMovesInlineImagesOfEveryShape) {
  const std::string image = encode_base64("png bytes");
  const std::string reference = std::string(kAttachmentPrefix) + core::sha256_hex(image);
  const nlohmann::ordered_json chat = {{"id", "c"}, {"messages", {{{"images", {{{"data", image}}}}}}}};
  const std::vector<std::pair<nlohmann::ordered_json, std::string>> shapes = {
      {nlohmann::ordered_json::array({chat}), "/0/messages/0/images/0/data"},
      {{{"version", 1}, {"conversations", {chat}}}, "/conversations/0/messages/0/images/0/data"},
      {chat, "/messages/0/images/0/data"},
  };
  for (const auto& [shape, pointer] : shapes) {
    fs::remove_all(store);
    write_file(f.home / "chats.json", shape.dump());
    dialogs->answers = {(f.home / "chats.json").string()};
    auto imported = import_chats_dialog();
    ASSERT_TRUE(imported) << imported.error().message;
    auto value = nlohmann::ordered_json::parse(imported->get<std::string>());
    EXPECT_EQ(value.at(nlohmann::ordered_json::json_pointer(pointer)), reference) << shape.dump();
    EXPECT_EQ(read_file(store / core::sha256_hex(image)), image);
  }
  write_file(f.home / "other.json", R"({ "b": 1, "a": [ "x" ] })");
  dialogs->answers = {(f.home / "other.json").string()};
  EXPECT_EQ(import_chats_dialog().value(), R"({"b":1,"a":["x"]})");
  write_file(f.home / "broken.json", "{");
  dialogs->answers = {(f.home / "broken.json").string(), (f.home / "absent.json").string()};
  EXPECT_EQ(import_chats_dialog().error().message, "That file is not valid JSON.");
  EXPECT_EQ(import_chats_dialog().error().message, "Could not read that file.");
  EXPECT_TRUE(import_chats_dialog()->is_null());
  EXPECT_EQ(dialogs->asked.back().second.name, "JSON");
}

TEST_F(ChatTransfer, ExportResolvesDataReferencesOnly) {
  const std::string image = encode_base64("image bytes");
  const std::string id = stored(image);
  const std::string gone = core::sha256_hex("deleted");
  const std::string prefix(kAttachmentPrefix);
  const std::string content = R"([{"messages":[{"text":"see )" + prefix + id + R"(","images":[{"data" : ")" +
                              prefix + id + R"("},{"data":")" + prefix + gone + R"("}]}]}])";
  dialogs->answers = {(f.home / "export.json").string()};
  auto exported = export_chats_dialog(content, "chats.json");
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(*exported, (nlohmann::json{{"path", (f.home / "export.json").string()}, {"missing", 1}}));
  EXPECT_EQ(read_file(f.home / "export.json"),
            R"([{"messages":[{"text":"see )" + prefix + id + R"(","images":[{"data" : ")" + image +
                R"("},{"data":")" + prefix + gone + R"("}]}]}])");
  EXPECT_EQ(dialogs->asked.back().first, "chats.json");
}

TEST(AttachmentReferences, OnlyQuotedDataValues) {
  const std::string id(64, 'a');
  const std::string ref = "kh-attachment:v1:" + id;
  struct Case {
    std::string text;
    size_t found;
  };
  const Case cases[] = {
      {"{\"data\":\"" + ref + "\"}", 1},
      {"{\"data\" \n:\t \"" + ref + "\"}", 1},
      {"{\"text\":\"" + ref + "\"}", 0},
      {"{\"data\":\"x" + ref + "\"}", 0},
      {"{\"data\":\"" + ref + "x\"}", 0},
      {"{\"data\":\"" + ref.substr(0, 80) + "A\"}", 0},
      {"{\"data\":\"" + ref, 0},
      {"\"" + ref + "\"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_data_references(c.text).size(), c.found) << c.text;
}

TEST_F(ChatTransfer, AttachmentSaveDialog) {
  const std::string id = stored(encode_base64("gif bytes"));
  struct Case {
    const char* mime;
    const char* extension;
  };
  const Case cases[] = {{"image/jpeg", "jpg"}, {"image/jpg", "jpg"}, {"image/gif", "gif"}, {"image/bmp", "bmp"},
                        {"image/webp", "webp"}, {"image/avif", "avif"}, {"image/png", "png"}, {"image/tiff", "png"}};
  for (const Case& c : cases) EXPECT_EQ(image_extension(c.mime), c.extension) << c.mime;
  dialogs->answers = {(f.home / "saved.gif").string()};
  auto saved = save_chat_attachment_dialog(id, "picture.gif", "image/gif");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(read_file(f.home / "saved.gif"), "gif bytes");
  EXPECT_EQ(dialogs->asked.back().first, "picture.gif");
  EXPECT_EQ(dialogs->asked.back().second.name, "Image");
  EXPECT_EQ(dialogs->asked.back().second.extensions, std::vector<std::string>{"gif"});

  const size_t asked = dialogs->asked.size();
  const std::string damaged = stored("not base64 at all!");
  auto refused = save_chat_attachment_dialog(damaged, "x.png", "image/png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Chat attachment is damaged. Please attach the original image again.");
  EXPECT_EQ(dialogs->asked.size(), asked);  // no dialog shown
}

}  // namespace
}  // namespace velto::files
