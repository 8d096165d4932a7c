// list_subdir_names: the names of a folder's sub-folders, in listing order:
// entries that are folders and not links, with names that are valid UTF-8.
// Entries that cannot be read are skipped; a folder that cannot be listed
// gives none. Blocking; never fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velto::python {

std::vector<std::string> list_subdir_names(const std::filesystem::path& folder);

}  // namespace velto::python
