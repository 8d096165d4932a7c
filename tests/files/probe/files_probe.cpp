// velto_files_probe <step> <args…>: runs one file tool in a fresh process and
// prints its answer (or error) as one JSON line.
//   plant-and-write <working folder> <name> <content> <link target>
//       plants links at the first ten temporary names of this process's
//       atomic writes, pointing at <link target>, then fs_write
//   limited-write <bytes> <working folder> <name> <content>
//       fs_write under a file size limit of <bytes>
//   limited-export <bytes> <file> <content>
//       the chat export under a file size limit of <bytes>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "files/chat_attachments.h"
#include "files/chat_transfer.h"
#include "files/file_write_tools.h"

namespace {

using velto::files::ToolAnswer;

int print(const ToolAnswer& answer) {
  std::cout << (answer ? answer->dump() : nlohmann::json{{"error", answer.error()}}.dump()) << std::endl;
  return 0;
}

void limit_file_size(const std::string& bytes) {
  ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  const rlim_t limit = std::stoull(bytes);
  const rlimit value{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &value);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string step = argc > 1 ? argv[1] : "";
  if (step == "plant-and-write" && argc == 6) {
    const std::filesystem::path folder = argv[2];
    const std::string name = argv[3];
    for (int counter = 0; counter < 10; ++counter) {
      const auto link = folder / ("." + name + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter));
      std::filesystem::create_symlink(argv[5], link);
    }
    return print(velto::files::fs_write(name, argv[4], "probe", std::string(argv[2])));
  }
  if (step == "limited-write" && argc == 6) {
    limit_file_size(argv[2]);
    return print(velto::files::fs_write(argv[4], argv[5], "probe", std::string(argv[3])));
  }
  if (step == "limited-export" && argc == 5) {
    limit_file_size(argv[2]);
    auto missing = velto::files::write_export_with_attachments(argv[3], argv[4], "/nonexistent");
    if (!missing) return print(std::unexpected(missing.error().message));
    return print(nlohmann::json(*missing));
  }
  std::cerr << "usage: velto_files_probe plant-and-write|limited-write|limited-export …\n";
  return 2;
}
