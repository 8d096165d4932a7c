#include "files/file_tool_commands.h"

#include "core/bytes_argument.h"
#include "core/command_handler.h"
#include "core/task_guard.h"
#include "files/chat_paths.h"
#include "files/chat_transfer.h"
#include "files/file_listing.h"
#include "files/file_read_tools.h"
#include "files/file_write_tools.h"
#include "files/save_dialogs.h"
#include "platform/dialogs.h"

namespace velto::files {
namespace {

using core::named;
using core::optional_named;
using core::sync_command;
using OptText = std::optional<std::string>;

constexpr const char* kWholeComputerTitle = "Let Voice work on the whole computer?";
constexpr const char* kWholeComputerMessage =
    "The voice session will be able to read and change files in any folder you can open, not only in "
    "its workspace folder. System folders and the folders that hold keys and passwords stay closed. "
    "This holds until you quit Velto AI or switch back to \"Workspace only\".";

// A body whose exception becomes "<prefix><what went wrong>".
template <typename Body>
auto guarded(const char* prefix, Body body) {
  return [prefix, body](auto&&... args) {
    return core::guarded_task(prefix, [&] { return body(std::forward<decltype(args)>(args)...); });
  };
}

}  // namespace

bool fs_whole_computer(const std::string& chat_id, bool on) {
  if (!on) return set_whole_computer_grant(chat_id, false, false);
  bool allowed = whole_computer_confirmed();
  if (!allowed) {
    // The question comes before the id is looked at, as the user expects.
    allowed = platform::dialogs()->confirm(kWholeComputerTitle, kWholeComputerMessage, "Allow", "Cancel");
    if (allowed) set_whole_computer_confirmed();
  }
  return set_whole_computer_grant(chat_id, true, allowed);
}

void register_file_tool_commands(core::CommandTable& table) {
  table.add("fs_whole_computer",
            sync_command(&fs_whole_computer, named<std::string>("chatId"), named<bool>("on")));
  table.add("fs_whole_computer_forget", sync_command([] { forget_whole_computer_grants(); }));
  table.add("fs_read", sync_command(guarded("fs_read task failed to run: ", &fs_read),
                                    named<std::string>("path"), optional_named<std::string>("chatId"),
                                    optional_named<std::string>("workingDirectory")));
  table.add("fs_read_bytes",
            sync_command(&fs_read_bytes, named<std::string>("path"), optional_named<uint64_t>("maxBytes"),
                         optional_named<std::string>("chatId"),
                         optional_named<std::string>("workingDirectory")));
  table.add("fs_info", sync_command(&fs_info, named<std::string>("path"), optional_named<std::string>("chatId"),
                                    optional_named<std::string>("workingDirectory")));
  table.add("fs_list",
            sync_command(
                [](const std::string& path, const std::optional<bool>& recursive, const OptText& pattern,
                   const OptText& chat_id, const OptText& working_directory) {
                  return glob_files(path, recursive.value_or(false), pattern, chat_id, working_directory);
                },
                named<std::string>("path"), optional_named<bool>("recursive"),
                optional_named<std::string>("pattern"), optional_named<std::string>("chatId"),
                optional_named<std::string>("workingDirectory")));
  table.add("fs_search",
            sync_command(guarded("fs_search task failed to run: ",
                                 [](const std::string& path, const std::string& pattern,
                                    const std::optional<uint32_t>& max_results, const OptText& chat_id,
                                    const OptText& working_directory) {
                                   return grep_files(path, pattern, max_results, chat_id, working_directory);
                                 }),
                         named<std::string>("path"), named<std::string>("pattern"),
                         optional_named<uint32_t>("maxResults"), optional_named<std::string>("chatId"),
                         optional_named<std::string>("workingDirectory")));
  table.add("fs_write", sync_command(&fs_write, named<std::string>("path"), named<std::string>("content"),
                                     optional_named<std::string>("chatId"),
                                     optional_named<std::string>("workingDirectory")));
  table.add("fs_write_bytes",
            sync_command(guarded("fs_write_bytes task failed to run: ", &fs_write_bytes),
                         named<std::string>("path"), named<std::string>("base64"), named<uint64_t>("offset"),
                         named<bool>("last"), optional_named<std::string>("chatId"),
                         optional_named<std::string>("workingDirectory")));
  table.add("save_binary_file_dialog",
            sync_command(&save_binary_file_dialog, core::bytes_argument("bytes"),
                         optional_named<std::string>("defaultName"), optional_named<std::string>("extension"),
                         optional_named<std::string>("extLabel")));
  table.add("save_text_file_dialog",
            sync_command(&save_text_file_dialog, named<std::string>("content"),
                         optional_named<std::string>("defaultName"), optional_named<std::string>("extension"),
                         optional_named<std::string>("extLabel")));
  table.add("import_chats_dialog", sync_command(&import_chats_dialog));
  table.add("export_chats_dialog", sync_command(&export_chats_dialog, named<std::string>("content"),
                                                named<std::string>("defaultName")));
  table.add("save_chat_attachment_dialog",
            sync_command(&save_chat_attachment_dialog, named<std::string>("id"),
                         named<std::string>("defaultName"), named<std::string>("mimeType")));
}

}  // namespace velto::files
