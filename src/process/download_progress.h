// Progress of a download that curl writes to a file: while it runs, a line
// "{prefix}: {received} of {total}..." (or "{prefix}: {received}..." when the
// total is not known) goes out as a progress line about every half second,
// read from the size of the growing file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"

namespace qmm {

// "1023 B", "1 KB" (no decimals below a megabyte), "1.5 MB".
std::string size_text(std::uint64_t bytes);

// "Downloading HalcyronClient v1.3.0: 1.2 MB of 3.4 MB..."
std::string download_progress_text(std::string_view prefix, std::uint64_t received, std::optional<std::uint64_t> total);

// Watches `file` from construction to destruction on a thread of its own,
// which the destructor stops and joins. A line is sent only when the size
// changed since the last one.
class DownloadProgress {
 public:
  DownloadProgress(const Context& ctx, std::filesystem::path file, std::string prefix,
                   std::optional<std::uint64_t> total);
  ~DownloadProgress();
  DownloadProgress(const DownloadProgress&) = delete;
  DownloadProgress& operator=(const DownloadProgress&) = delete;

 private:
  std::jthread watcher_;
};

}  // namespace qmm
