// Downloading a vendor's installer with progress in an install status record,
// and proving the file is the one we expect before anything runs it.
//
//   download_installer   GET (at most 10 redirects, 30 s to connect, 2 h in
//                        all) into `destination`, replacing any file there;
//                        progress and speed written to the record about
//                        twice a second, the final size at the end
//   download_installer_hashed
//                        the same, hashing the body as it arrives (SHA-256)
//                        and, with `largest`, breaking off and deleting the
//                        file as soon as it grows past that many bytes
//   verify_installer     in this order: the size can be read; more than
//                        999,999 bytes; the pinned size when one is given;
//                        the pinned SHA-256. With no code-signature check on
//                        this system, the file's proof is its digest: without
//                        one the file is refused. A digest computed while
//                        downloading spares a second read of the file.
//   verify_download      a hashed download against the expected file of
//                        publisher_digest.h (a pin goes through
//                        verify_installer); any failure deletes the file
//   sha256_file          64 lower-case hex digits, read 1 MiB at a time
//   http_reason_phrase   "Not Found" for 404 and the like
//   sha256_hex_equal     both texts normalised by strip_whitespace_lowercase;
//                        an empty one never matches
//
// Failures are one user text each. Everything blocks its thread; thread-safe
// (the record is written under its own lock).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/result.h"
#include "core/sha256_file.h"
#include "process/install_state.h"
#include "python/publisher_digest.h"

namespace velto::python {

using core::sha256_file;
using core::sha256_hex_equal;
using core::strip_whitespace_lowercase;

core::Status download_installer(const std::string& url, const std::filesystem::path& destination,
                                core::Guarded<core::InstallStatus>& record);

// The standard reason phrase of an HTTP status ("Not Found"), "" for others.
std::string http_reason_phrase(int status);

enum class InstallerSignatureClass { kValid, kInvalid, kUnsigned, kUnknown };
std::string_view signature_class_name(InstallerSignatureClass value);

core::Status verify_installer(const std::filesystem::path& path,
                              const std::optional<std::string>& pinned_sha256,
                              std::optional<uint64_t> pinned_size, std::string_view label,
                              const std::optional<std::string>& computed_sha256 = std::nullopt);

struct DownloadedFile {
  uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hex digits
};

core::Result<DownloadedFile> download_installer_hashed(const std::string& url,
                                                       const std::filesystem::path& destination,
                                                       core::Guarded<core::InstallStatus>& record,
                                                       std::optional<uint64_t> largest);

core::Status verify_download(const std::filesystem::path& path, const ExpectedFile& expected,
                             const DownloadedFile& got, std::string_view label);

}  // namespace velto::python
