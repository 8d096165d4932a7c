#include "engine/model_verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/random_id.h"
#include "core/sha256.h"
#include "core/text.h"
#include "files/download_size.h"
#include "engine/model_targets.h"

namespace velto::engine {
namespace fs = std::filesystem;
namespace {

constexpr size_t kHashBuffer = 4 * 1024 * 1024;
constexpr size_t kFinishedJobsKept = 7;
constexpr const char* kGone = "This check is not running any more.";

struct JobList {
  std::mutex mutex;
  std::deque<std::shared_ptr<VerifyJob>> jobs;  // creation order
};

JobList& verify_jobs() {
  static JobList list;
  return list;
}

std::shared_ptr<VerifyJob> find_verify_job(const std::string& id) {
  auto& list = verify_jobs();
  std::lock_guard lock(list.mutex);
  for (const auto& job : list.jobs) {
    if (job->id == id) return job;
  }
  return nullptr;
}

std::string status_of(VerifyJob& job) {
  std::lock_guard lock(job.status_mutex);
  return job.status;
}

struct FileFacts {
  bool exists = false;
  uint64_t size = 0;
};

FileFacts facts(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return {};
  uint64_t size = fs::file_size(path, ec);
  if (ec) return {};
  return {true, size};
}

fs::path partial_path(const fs::path& path) {
  fs::path partial = path;
  partial.replace_extension("download");
  return partial;
}

nlohmann::ordered_json file_result(const std::string& filename, const char* status, uint64_t actual,
                                   std::optional<uint64_t> expected, std::optional<uint64_t> partial,
                                   const char* checked) {
  auto opt = [](std::optional<uint64_t> v) -> nlohmann::ordered_json {
    if (v) return *v;
    return nullptr;
  };
  return nlohmann::ordered_json{{"filename", filename},       {"status", status},
                                {"actualBytes", actual},      {"expectedBytes", opt(expected)},
                                {"partialBytes", opt(partial)}, {"checked", checked}};
}

void finish(VerifyJob& job, const CheckOutcome& outcome) {
  std::lock_guard status_lock(job.status_mutex);
  if (outcome.results) {
    {
      std::lock_guard lock(job.files_mutex);
      job.files = *outcome.results;
    }
    job.status = "done";
  } else if (outcome.failure) {
    {
      std::lock_guard lock(job.error_mutex);
      job.error = outcome.failure;
    }
    job.status = "error";
  } else {
    job.status = "cancelled";
  }
}

void run_verify_job(std::shared_ptr<VerifyJob> job, std::vector<VerifyFile> files) {
  try {
    for (auto& file : files) {
      if (job->cancel) break;
      if (!file.expected_bytes && file.path && facts(*file.path).exists && file.url) {
        file.expected_bytes = files::probe_download_size(*file.url);
      }
    }
    if (job->cancel) return finish(*job, {});
    finish(*job, check_model_files(*job, files));
  } catch (const std::exception& failure) {
    finish(*job, {std::nullopt, std::string(failure.what())});
  }
}

}  // namespace

std::optional<std::string> normalize_sha256(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = core::trim(*text);
  if (trimmed.size() != 64) return std::nullopt;
  std::string digest;
  digest.reserve(64);
  for (char c : trimmed) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    digest.push_back(c);
  }
  return digest;
}

CheckOutcome check_model_files(VerifyJob& job, const std::vector<VerifyFile>& files) {
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  std::vector<size_t> queued;
  for (size_t i = 0; i < files.size(); ++i) {
    const VerifyFile& file = files[i];
    if (!file.path) {
      results.push_back(file_result(file.filename, "missing", 0, file.expected_bytes, std::nullopt, "none"));
      continue;
    }
    FileFacts main = facts(*file.path);
    FileFacts partial = facts(partial_path(*file.path));
    std::optional<uint64_t> partial_bytes = partial.exists ? std::optional(partial.size) : std::nullopt;
    if (!main.exists) {
      results.push_back(file_result(file.filename, partial.exists ? "incomplete" : "missing", 0,
                                    file.expected_bytes, partial_bytes, "none"));
      continue;
    }
    if (file.expected_bytes && main.size != *file.expected_bytes) {
      results.push_back(file_result(file.filename, "wrong_size", main.size, file.expected_bytes, partial_bytes, "size"));
      continue;
    }
    if (!file.sha256) {
      results.push_back(file_result(file.filename, file.expected_bytes ? "ok" : "unconfirmed", main.size,
                                    file.expected_bytes, partial_bytes, file.expected_bytes ? "size" : "none"));
      continue;
    }
    queued.push_back(i);
    job.hash_total_bytes += main.size;
    results.push_back(file_result(file.filename, "unconfirmed", main.size, file.expected_bytes, partial_bytes, "none"));
  }

  for (size_t index : queued) {
    const VerifyFile& file = files[index];
    {
      std::lock_guard lock(job.current_mutex);
      job.current = file.filename;
    }
    int fd = ::open(file.path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return {std::nullopt, "Open " + file.path->string() + ": " + core::os_error_text(errno)};
    }
    std::vector<unsigned char> buffer(kHashBuffer, 0);
    if (job.cancel) {
      ::close(fd);
      return {};
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    for (;;) {
      ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        int code = errno;
        ::close(fd);
        return {std::nullopt, "Read " + file.path->string() + ": " + core::os_error_text(code)};
      }
      if (got == 0) break;
      EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
      job.hashed_bytes += static_cast<uint64_t>(got);
      if (job.cancel) {
        ::close(fd);
        return {};
      }
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    const std::string hex = core::lower_hex(digest, length);
    auto& entry = results[index];
    entry["status"] = hex == *file.sha256 ? "ok" : "wrong_checksum";
    entry["checked"] = "sha256";
  }
  {
    std::lock_guard lock(job.current_mutex);
    job.current.reset();
  }
  return {results, std::nullopt};
}

core::Result<nlohmann::ordered_json> start_verify_job(engine::EngineMembers state,
                                                      const std::vector<VerifyFileRequest>& requests) {
  if (requests.empty()) return core::fail(core::ErrorKind::kInvalidArgument, "No files to check.");
  std::vector<VerifyFile> files;
  for (const auto& request : requests) {
    VerifyFile file;
    file.filename = request.filename;
    file.path = files::locate_model_file(state, request.filename, request.subfolder, request.dest_dir);
    if (request.expected_bytes && *request.expected_bytes != 0) file.expected_bytes = request.expected_bytes;
    file.sha256 = normalize_sha256(request.sha256);
    file.url = request.url;
    files.push_back(std::move(file));
  }
  auto job = std::make_shared<VerifyJob>();
  job->id = core::new_uuid_v4();
  {
    auto& list = verify_jobs();
    std::lock_guard lock(list.mutex);
    std::vector<std::shared_ptr<VerifyJob>> finished;
    for (const auto& existing : list.jobs) {
      if (status_of(*existing) != "running") finished.push_back(existing);
    }
    if (finished.size() > kFinishedJobsKept) {
      size_t drop = finished.size() - kFinishedJobsKept;
      for (size_t i = 0; i < drop; ++i) {
        std::erase(list.jobs, finished[i]);
      }
    }
    list.jobs.push_back(job);
  }
  std::thread(run_verify_job, job, std::move(files)).detach();
  return nlohmann::ordered_json{{"id", job->id}};
}

core::Result<nlohmann::ordered_json> verify_job_report(const std::string& id) {
  auto job = find_verify_job(id);
  if (!job) return core::fail(core::ErrorKind::kNotFound, kGone);
  std::lock_guard status_lock(job->status_mutex);
  nlohmann::ordered_json current = nullptr;
  {
    std::lock_guard lock(job->current_mutex);
    if (job->current) current = *job->current;
  }
  const uint64_t hashed = job->hashed_bytes;
  const uint64_t total = job->hash_total_bytes;
  nlohmann::ordered_json files;
  {
    std::lock_guard lock(job->files_mutex);
    files = job->files;
  }
  nlohmann::ordered_json error = nullptr;
  {
    std::lock_guard lock(job->error_mutex);
    if (job->error) error = *job->error;
  }
  return nlohmann::ordered_json{{"id", job->id},          {"status", job->status}, {"current", current},
                                {"hashedBytes", hashed},  {"hashTotalBytes", total}, {"files", files},
                                {"error", error}};
}

nlohmann::ordered_json cancel_verify_job(const std::string& id) {
  if (auto job = find_verify_job(id)) job->cancel = true;
  return nlohmann::ordered_json{{"cancelled", true}};
}

}  // namespace velto::engine
