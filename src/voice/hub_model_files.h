// Voice model files that the list leaves to the hub. A model file whose list
// entry names no SHA-256 may only be a file on the Hugging Face hub; its exact
// size, and its SHA-256 when the hub stores it as LFS, then come from the
// hub's own file listing of the address's repository and revision, read over
// https before the download starts. A file the listing gives no digest for is
// checked by its exact size alone.
//
//   voice_hub_hosts        the hub's host; test builds add the hosts named in
//                          KH_PUBLISHER_HOSTS (comma-separated)
//   is_hub_file_address    "https://<hub>/<owner>/<name>/resolve/<revision>/<path>"
//   has_hub_file_shape     the same form over http or https
//   is_listed_model_file   the file names no digest: the listing vouches for it
//   expected_model_file    what a download of the file must be: its own pin,
//                          or what the listing says of it (blocking then)
//   verified_model_record  the text install.json keeps once a file is
//                          verified: the pinned digest, or for a listed file
//                          the size and digest verified and the address they
//                          belong to, so a later check needs no network
//   record_belongs_to      whether a kept text is that of this file
//   recorded_model_size    the file's exact size as known without the network
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "voice/voice_loop_manifest.h"

namespace velto::voice {

// What the hub's file listing says of one file.
struct ListedFile {
  uint64_t size = 0;
  std::optional<std::string> sha256;  // 64 lower-case hex digits, for a file stored as LFS
};

// Reads the hub's listing for the file at `url` (blocking). A failure's text
// says why, to read after "<file> was not downloaded: ", ending with a full stop.
using HubListing = std::function<core::Result<ListedFile>(const std::string& url)>;

std::vector<std::string> voice_hub_hosts();
bool is_hub_file_address(std::string_view url);
bool has_hub_file_shape(std::string_view url);
bool is_listed_model_file(const ModelFile& file);

core::Result<FileSpec> expected_model_file(const ModelFile& file, const HubListing& listing, const std::string& label);
std::string verified_model_record(const ModelFile& file, const FileSpec& expected);
bool record_belongs_to(const ModelFile& file, std::string_view record);
std::optional<uint64_t> recorded_model_size(const std::map<std::string, std::string>& verified_models,
                                            const ModelFile& file);

}  // namespace velto::voice
