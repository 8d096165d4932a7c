#include "backends/local_api/model_ids.h"

#include <nlohmann/json.hpp>

namespace velto::backends::local_api {
namespace {

using nlohmann::json;

// Depths: 1 inside the outer object, 2 inside its "data" list, 3 inside an
// element of that list.
class ModelIdReader final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }

  bool string(string_t& text) override {
    if (depth_ == 3 && in_element_ && next_is_id_) element_id_ = std::move(text);
    return value();
  }

  bool start_object(std::size_t) override {
    if (depth_ == 0) root_is_object_ = true;
    if (depth_ == 2 && in_data_) {
      in_element_ = true;
      element_id_.reset();
    }
    value();
    ++depth_;
    return true;
  }

  bool end_object() override {
    --depth_;
    if (depth_ == 2 && in_element_) {
      if (element_id_) ids_.push_back(std::move(*element_id_));
      in_element_ = false;
    }
    return true;
  }

  bool start_array(std::size_t) override {
    if (depth_ == 1 && next_is_data_) {
      in_data_ = true;
      data_is_list_ = true;
    }
    value();
    ++depth_;
    return true;
  }

  bool end_array() override {
    --depth_;
    if (depth_ == 1) in_data_ = false;
    return true;
  }

  bool key(string_t& name) override {
    if (depth_ == 1) {
      next_is_data_ = name == "data";
      if (next_is_data_) {  // a later "data" replaces an earlier one
        ids_.clear();
        data_is_list_ = false;
      }
    } else if (depth_ == 3 && in_element_) {
      next_is_id_ = name == "id";
      if (next_is_id_) element_id_.reset();
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<std::vector<std::string>> result() && {
    if (!root_is_object_ || !data_is_list_) return std::nullopt;
    return std::move(ids_);
  }

 private:
  // Every value ends what a key before it announced.
  bool value() {
    if (depth_ == 1) next_is_data_ = false;
    if (depth_ == 3) next_is_id_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  bool next_is_data_ = false;
  bool in_data_ = false;
  bool data_is_list_ = false;
  bool in_element_ = false;
  bool next_is_id_ = false;
  std::optional<std::string> element_id_;
  std::vector<std::string> ids_;
};

}  // namespace

std::optional<std::vector<std::string>> read_model_ids(std::string_view body) {
  ModelIdReader reader;
  if (!json::sax_parse(body, &reader)) return std::nullopt;
  return std::move(reader).result();
}

std::optional<std::vector<std::string>> read_model_ids_parsed(std::string_view body) {
  auto parsed = json::parse(body, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto data = parsed.find("data");
  if (data == parsed.end() || !data->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& element : *data) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace velto::backends::local_api
