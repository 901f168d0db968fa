#include "backup/manifest_summary.h"

#include <cstring>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

namespace qmm {

namespace {

// Follows the SAX events of one manifest. Any event the full reader would
// object to, or that this pass does not follow closely, stops the parse.
class SummaryCheck {
 public:
  ManifestSummary summary;

  // Whether every member was seen; called once the parse succeeded.
  bool complete() const { return seen_format_ && seen_created_ && seen_label_ && seen_source_ && seen_files_; }

  bool null() { return scalar(Scalar::other); }
  bool boolean(bool) { return scalar(Scalar::other); }
  bool number_integer(std::int64_t n) {
    return n >= 0 ? number_unsigned(static_cast<std::uint64_t>(n)) : scalar(Scalar::other);
  }
  bool number_unsigned(std::uint64_t n) {
    number_ = n;
    return scalar(Scalar::unsigned_integer);
  }
  bool number_float(double, const std::string&) { return scalar(Scalar::other); }
  bool string(std::string& s) {
    string_ = &s;
    return scalar(Scalar::string);
  }
  bool binary(std::vector<std::uint8_t>&) { return false; }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    // Keys matter in the root object and in each file object; anything
    // deeper belongs to a member nobody reads.
    const std::size_t depth = stack_.size();
    if (depth == 1) {
      root_key_ = root_member(name);
      if (root_key_ != Root::other && seen(root_key_)) return false;  // duplicate
      if (root_key_ != Root::other) seen(root_key_) = true;
    } else if (depth == 3 && in_files_element()) {
      file_key_ = name == "path" ? File::path : name == "size" ? File::size : File::other;
      if (file_key_ == File::path && (file_seen_path_ || (file_seen_path_ = true, false))) return false;
      if (file_key_ == File::size && (file_seen_size_ || (file_seen_size_ = true, false))) return false;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Scalar { unsigned_integer, string, other };
  enum class Root { format, created, label, source, files, other };
  enum class File { path, size, other };
  struct Open {
    bool object;
  };

  static Root root_member(const std::string& name) {
    if (name == "format") return Root::format;
    if (name == "created_unix") return Root::created;
    if (name == "label") return Root::label;
    if (name == "source_root") return Root::source;
    if (name == "files") return Root::files;
    return Root::other;
  }

  bool& seen(Root member) {
    switch (member) {
      case Root::format: return seen_format_;
      case Root::created: return seen_created_;
      case Root::label: return seen_label_;
      case Root::source: return seen_source_;
      default: return seen_files_;
    }
  }

  // Inside the `files` array, directly.
  bool in_files_array() const { return stack_.size() == 2 && !stack_[1].object && root_key_ == Root::files; }
  bool in_files_element() const {
    return stack_.size() == 3 && stack_[2].object && !stack_[1].object && root_key_ == Root::files;
  }

  bool scalar(Scalar kind) {
    const std::size_t depth = stack_.size();
    if (depth == 0) return false;  // the manifest must be an object
    if (depth == 1) {
      switch (root_key_) {
        case Root::format: return kind == Scalar::unsigned_integer && number_ == 1;
        case Root::created: {
          if (kind != Scalar::unsigned_integer) return false;
          summary.created_unix = number_;
          return true;
        }
        case Root::label: {
          if (kind != Scalar::string) return false;
          summary.label = std::move(*string_);
          return true;
        }
        case Root::source: return kind == Scalar::string;
        case Root::files: return false;  // must be an array
        case Root::other: return true;
      }
    }
    if (in_files_array()) return false;  // every file is an object
    if (in_files_element()) {
      if (file_key_ == File::path) return kind == Scalar::string;
      if (file_key_ == File::size) return kind == Scalar::unsigned_integer;
    }
    return true;
  }

  bool open(bool object) {
    const std::size_t depth = stack_.size();
    // The full reader allows 128 levels; manifests need three.
    if (depth >= 64) return false;
    if (depth == 0 && !object) return false;
    if (depth == 1 && root_key_ != Root::other && root_key_ != Root::files) return false;
    if (depth == 1 && root_key_ == Root::files && object) return false;
    if (in_files_array()) {
      if (!object) return false;
      file_seen_path_ = file_seen_size_ = false;
    }
    if (in_files_element() && file_key_ != File::other) return false;
    stack_.push_back({object});
    return true;
  }

  bool close() {
    if (in_files_element()) {
      if (!file_seen_path_ || !file_seen_size_) return false;
      ++summary.file_count;
    }
    stack_.pop_back();
    return true;
  }

  std::vector<Open> stack_;
  Root root_key_ = Root::other;
  File file_key_ = File::other;
  bool seen_format_ = false, seen_created_ = false, seen_label_ = false, seen_source_ = false, seen_files_ = false;
  bool file_seen_path_ = false, file_seen_size_ = false;
  std::uint64_t number_ = 0;
  std::string* string_ = nullptr;
};

}  // namespace

std::optional<ManifestSummary> summarise_manifest(std::string_view text) {
  // The full reader refuses a byte-order mark, and the lexer would take a
  // NUL byte for the end of the text: both are left to it.
  if (text.starts_with("\xEF\xBB\xBF") || std::memchr(text.data(), '\0', text.size())) return std::nullopt;
  SummaryCheck check;
  const bool ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &check,
                                            nlohmann::json::input_format_t::json, true, false);
  if (!ok || !check.complete()) return std::nullopt;
  return std::move(check.summary);
}

}  // namespace qmm
