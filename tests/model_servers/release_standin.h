// ReleaseStandin: the GitHub stand-in (tests/standins/github/server.py) over
// https on loopback, serving releases from a folder the test fills: the
// releases API answer of a tag and the files published beside it. Its own
// certificate is made here; point KH_TEST_CA_FILE (or a request's ca_file)
// at ca_file() and add 127.0.0.1 to the publisher hosts.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/sha256.h"
#include "model_servers/standin_server.h"
#include "net/http_client.h"

namespace velto::test {

class ReleaseStandin {
 public:
  // `certificates`: a folder holding cert.pem and key.pem for 127.0.0.1 to
  // serve with (one the test already trusts); made here when not given.
  explicit ReleaseStandin(const std::filesystem::path& folder,
                          const std::optional<std::filesystem::path>& certificates = std::nullopt)
      : folder_(folder),
        releases_(folder / "releases"),
        certs_(certificates ? *certificates : make_certificate(folder / "release-certs")) {
    std::filesystem::create_directories(releases_);
    server_ = std::make_unique<StandinServer>(
        "github/server.py",
        std::vector<std::string>{"--releases", releases_.string(), "--tls-cert", (certs_ / "cert.pem").string(),
                                 "--tls-key", (certs_ / "key.pem").string()});
  }

  std::string ca_file() const { return (certs_ / "cert.pem").string(); }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }
  // The releases API address of `repository`'s `tag`.
  std::string release_url(const std::string& repository, const std::string& tag) const {
    return base() + "/repos/" + repository + "/releases/tags/" + tag;
  }
  // The address of a file published beside the release.
  std::string file_url(const std::string& repository, const std::string& tag, const std::string& name) const {
    return base() + "/" + repository + "/releases/download/" + tag + "/" + name;
  }

  // The releases API answer exactly as given (broken ones too).
  void answer_release(const std::string& repository, const std::string& tag, const std::string& text) {
    write(repository, tag, "release.json", text);
  }
  // A release listing `name` with the digest and size of `bytes`.
  void list_asset(const std::string& repository, const std::string& tag, const std::string& name,
                  const std::string& bytes) {
    nlohmann::json assets = nlohmann::json::array();
    assets.push_back({{"name", "other.zip"}, {"size", 10}, {"digest", "sha256:" + std::string(64, 'c')}});
    assets.push_back({{"name", name},
                      {"size", bytes.size()},
                      {"digest", "sha256:" + core::sha256_hex(bytes)},
                      {"uploader", {{"login", "release-bot"}}}});
    answer_release(repository, tag, nlohmann::json{{"tag_name", tag}, {"assets", assets}}.dump());
  }
  // A file published beside the release (an asset or a checksum file).
  void publish(const std::string& repository, const std::string& tag, const std::string& name,
               const std::string& bytes) {
    write(repository, tag, name, bytes);
  }
  // The file answers 302 to `target`.
  void redirect(const std::string& repository, const std::string& tag, const std::string& name,
                const std::string& target) {
    write(repository, tag, name + ".redirect", target);
  }

  // How many requests so far had a path containing `part`.
  size_t requests_for(const std::string& part) const {
    net::HttpRequest request;
    request.url = base() + "/__log";
    request.ca_file = ca_file();
    auto reply = net::http_call(request);
    if (!reply) throw std::runtime_error("the release stand-in's log is unreadable: " + reply.error().message);
    size_t count = 0;
    for (const auto& entry : nlohmann::json::parse(reply->body)) {
      count += entry.value("path", "").find(part) != std::string::npos;
    }
    return count;
  }

 private:
  static std::filesystem::path make_certificate(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                          (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    return dir;
  }
  void write(const std::string& repository, const std::string& tag, const std::string& name,
             const std::string& bytes) {
    std::filesystem::path dir = releases_ / repository / tag;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }

  std::filesystem::path folder_;
  std::filesystem::path releases_;
  std::filesystem::path certs_;
  std::unique_ptr<StandinServer> server_;
};

}  // namespace velto::test
