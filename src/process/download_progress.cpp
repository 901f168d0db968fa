#include "process/download_progress.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

namespace qmm {

namespace fs = std::filesystem;

namespace {

constexpr auto kInterval = std::chrono::milliseconds(500);

}  // namespace

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  if (bytes < kKiB) return fmt::format("{} B", bytes);
  if (bytes < kKiB * kKiB) return fmt::format("{} KB", (bytes + kKiB / 2) / kKiB);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kKiB * kKiB));
}

std::string download_progress_text(std::string_view prefix, std::uint64_t received,
                                   std::optional<std::uint64_t> total) {
  if (!total) return fmt::format("{}: {}...", prefix, size_text(received));
  return fmt::format("{}: {} of {}...", prefix, size_text(received), size_text(*total));
}

DownloadProgress::DownloadProgress(const Context& ctx, fs::path file, std::string prefix,
                                   std::optional<std::uint64_t> total)
    : watcher_([&ctx, file = std::move(file), prefix = std::move(prefix), total](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::optional<std::uint64_t> reported;
        std::unique_lock lock(mutex);
        while (true) {
          wake.wait_for(lock, stop, kInterval, [] { return false; });
          if (stop.stop_requested()) return;
          std::error_code ec;
          const std::uint64_t size = fs::file_size(file, ec);
          if (ec || size == reported) continue;
          reported = size;
          ctx.emit_log(download_progress_text(prefix, size, total));
        }
      }) {}

DownloadProgress::~DownloadProgress() {
  watcher_.request_stop();
  watcher_.join();
}

}  // namespace qmm
