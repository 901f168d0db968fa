// Writing a backup archive with the compression spread over several threads
// and the read-back running beside it.
//
// The calling thread reads the save files in blocks into a fixed ring of
// buffers and hands each block to the deflate workers; it writes the
// compressed blocks in archive order as they come back, and whenever an entry
// is complete on disk it passes the entry to a checker thread, which reads
// the entry back from the file and inflates it against its size and CRC-32
// while later blocks are still being compressed. Memory is the ring: a fixed
// number of blocks, never a whole file.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "backup/archive.h"
#include "zipfile/archive_io.h"
#include "base/paths.h"
#include "zip/block_deflate.h"
#include "zip/readback.h"
#include "zip/zip_format.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// Large enough that priming each block with the 32 KiB before it costs
// little, small enough that a few hundred KiB file is one block.
constexpr std::size_t kBlockData = 1024 * 1024;

// A failure of the writer: the system refusing the write (a full disk, at
// any fill level) is about the archive and names it with the system's text;
// anything else is the failing step's own error.
CommandError writer_failed(const zip::ZipError& error, const std::string& archive_shown, CommandError otherwise) {
  if (error.os_error) return CommandError::io(fmt::format("writing {}", archive_shown), error.os_error);
  return otherwise;
}

// A failure to put an entry's bytes into the archive.
CommandError archive_write_failed(const zip::ZipError& error, const std::string& archive_shown,
                                  const std::string& entry_shown) {
  return writer_failed(error, archive_shown,
                       CommandError::io_text(fmt::format("compressing {}", entry_shown), error.reason));
}

// Reads finished entries back from the file on its own thread.
class EntryChecker {
 public:
  EntryChecker(std::shared_ptr<const File> file, std::string archive_shown)
      : file_(std::move(file)), archive_shown_(std::move(archive_shown)), thread_([this] { run(); }) {}

  ~EntryChecker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The entry's bytes, descriptor included, must already be in the file.
  void post(zip::WrittenEntry entry) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }

  std::optional<CommandError> failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

  // Waits until every posted entry has been checked.
  Status drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (closing_ || failure_) return;
      zip::WrittenEntry entry = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      std::optional<CommandError> failed = check(entry);
      lock.lock();
      busy_ = false;
      if (failed) failure_ = std::move(failed);
      changed_.notify_all();
    }
  }

  // Any exception is turned into an error here: one leaving this thread
  // would end the process.
  std::optional<CommandError> check(const zip::WrittenEntry& entry) const {
    try {
      auto source = std::make_shared<FileZipSource>(file_, entry.end_offset());
      auto checked = zip::check_written_entry(std::move(source), entry);
      if (!checked)
        return zip_io_failure(fmt::format("verifying {} in {}", entry.name, archive_shown_), checked.error());
      return std::nullopt;
    } catch (const std::exception& e) {
      return CommandError::io_text("background task failed", std::string("task panicked: ") + e.what());
    } catch (...) {
      return CommandError::io_text("background task failed", "task panicked");
    }
  }

  std::shared_ptr<const File> file_;
  std::string archive_shown_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<zip::WrittenEntry> queue_;
  bool busy_ = false;
  bool closing_ = false;
  std::optional<CommandError> failure_;
  std::thread thread_;
};

// One block of one save file on its way through the workers.
struct Slot {
  zip::DeflateBlock block;
  std::size_t file = 0;
  bool first = false;  // the file's entry starts with this block
};

// Cuts the save files, in order, into blocks.
class BlockReader {
 public:
  BlockReader(const std::vector<SaveFileRecord>& files, std::uint64_t created_unix)
      : files_(files), created_unix_(created_unix) {}

  bool done() const { return next_ >= files_.size(); }
  std::int64_t modified(std::size_t file) const { return modified_[file]; }

  Status fill(Slot& slot) {
    const SaveFileRecord& record = files_[next_];
    slot.first = !open_.is_open();
    if (slot.first) {
      modified_.push_back(modified_unix(record.full_path).value_or(static_cast<std::int64_t>(created_unix_)));
      auto file = File::open_regular(record.full_path);
      if (!file) return fail(CommandError::io(fmt::format("opening {}", display_path(record.full_path)), file.error()));
      open_ = std::move(*file);
      position_ = 0;
      dictionary_.clear();
    }
    slot.file = next_;
    zip::DeflateBlock& block = slot.block;
    block.input.resize(dictionary_.size() + kBlockData);
    std::copy(dictionary_.begin(), dictionary_.end(), block.input.begin());
    block.dictionary = dictionary_.size();
    std::size_t filled = 0;
    while (filled < kBlockData) {
      auto n = open_.read_at(position_,
                             std::span<char>(block.input.data() + block.dictionary + filled, kBlockData - filled));
      if (!n) return fail(CommandError::io(fmt::format("compressing {}", display_path(record.full_path)), n.error()));
      if (*n == 0) break;
      filled += *n;
      position_ += *n;
    }
    block.data_size = filled;
    block.last = filled < kBlockData;
    if (block.last) {
      open_ = File();
      ++next_;
    } else {
      const std::string_view data = block.data();
      dictionary_.assign(data.end() - zip::deflate_window, data.end());
    }
    return {};
  }

 private:
  const std::vector<SaveFileRecord>& files_;
  std::uint64_t created_unix_;
  std::size_t next_ = 0;
  File open_;
  std::uint64_t position_ = 0;
  std::string dictionary_;
  std::vector<std::int64_t> modified_;
};

}  // namespace

Status write_backup_archive(const fs::path& temp_path, const fs::path& save_folder,
                            const std::vector<SaveFileRecord>& files, std::string_view slug, std::uint64_t created_unix,
                            const WriteOptions& options) {
  const std::string shown = display_path(temp_path);
  Manifest manifest;
  manifest.created_unix = created_unix;
  manifest.label = std::string(slug);
  manifest.source_root = from_fs_path(save_folder);
  for (const SaveFileRecord& f : files) manifest.files.push_back({f.relative_path, f.size});
  auto manifest_text = manifest_json(manifest);

  // Never someone else's temporary file: the name must be free. The player's
  // saves are for this user's eyes only.
  auto created = File::create_new(temp_path, FileMode::owner_only);
  if (!created) return fail(CommandError::io(fmt::format("creating {}", shown), created.error()));
  File out = std::move(*created);
  auto reading = File::open_read(temp_path);
  if (!reading) return fail(CommandError::io(fmt::format("creating {}", shown), reading.error()));

  FileZipSink sink(out);
  zip::ZipWriter writer(sink);
  const auto created_time = static_cast<std::int64_t>(created_unix);
  const auto manifest_failed = [&](const zip::ZipError& error, CommandError otherwise) {
    return fail(writer_failed(error, shown, std::move(otherwise)));
  };
  if (auto ok = writer.start_entry({.name = std::string(kManifestEntry), .modified_unix = created_time}); !ok)
    return manifest_failed(ok.error(), CommandError::zip("writing backup manifest", ok.error().reason));
  if (!manifest_text) return fail(std::move(manifest_text.error()));
  if (auto ok = writer.write(*manifest_text); !ok)
    return manifest_failed(ok.error(), zip_io_failure("writing backup manifest", ok.error()));
  auto manifest_entry = writer.close_entry();
  if (!manifest_entry)
    return manifest_failed(manifest_entry.error(), zip_io_failure("writing backup manifest", manifest_entry.error()));

  // Declared in this order so that the workers stop before the ring they
  // point into goes away, and the checker before the file it reads.
  EntryChecker checker(std::make_shared<const File>(std::move(*reading)), shown);
  checker.post(std::move(*manifest_entry));
  const std::size_t threads = options.deflate_threads;
  std::vector<Slot> ring(threads == 0 ? 1 : 2 * threads + 2);
  BlockReader reader(files, created_unix);
  zip::DeflateWorkers workers(threads);

  std::size_t head = 0;
  std::size_t in_flight = 0;
  while (true) {
    while (in_flight < ring.size() && !reader.done()) {
      Slot& slot = ring[(head + in_flight) % ring.size()];
      if (auto ok = reader.fill(slot); !ok) return ok;
      workers.submit(&slot.block);
      ++in_flight;
    }
    if (in_flight == 0) break;
    Slot& slot = ring[head];
    workers.wait(&slot.block);
    head = (head + 1) % ring.size();
    --in_flight;

    const SaveFileRecord& record = files[slot.file];
    const std::string full_shown = display_path(record.full_path);
    if (slot.block.error) return fail(zip_io_failure(fmt::format("compressing {}", full_shown), *slot.block.error));
    if (slot.first) {
      const zip::EntryOptions entry{.name = record.relative_path,
                                    .modified_unix = reader.modified(slot.file),
                                    .zip64 = record.size >= zip::format::max32};
      if (auto ok = writer.start_entry(entry); !ok)
        return fail(
            writer_failed(ok.error(), shown,
                          CommandError::zip(fmt::format("adding {}", record.relative_path), ok.error().reason)));
    }
    if (auto ok = writer.write_deflated(slot.block.deflated(), slot.block.crc, slot.block.data_size); !ok)
      return fail(archive_write_failed(ok.error(), shown, full_shown));
    if (slot.block.last) {
      auto entry = writer.close_entry();
      if (!entry) return fail(archive_write_failed(entry.error(), shown, full_shown));
      checker.post(std::move(*entry));
    }
    if (auto failed = checker.failure()) return fail(std::move(*failed));
  }

  if (auto ok = writer.finish(); !ok)
    return fail(
        writer_failed(ok.error(), shown, CommandError::zip(fmt::format("finishing {}", shown), ok.error().reason)));
  if (auto ok = out.sync(); !ok) return fail(CommandError::io(fmt::format("flushing {}", shown), ok.error()));
  if (auto ok = out.close(); !ok) return fail(CommandError::io(fmt::format("flushing {}", shown), ok.error()));
  if (auto ok = checker.drain(); !ok) return ok;

  // The central directory, read back from the device's copy of the file.
  auto archive = open_backup_archive(temp_path);
  if (!archive) return fail(std::move(archive.error()));
  if (archive->entry_count() != files.size() + 1)
    return fail(CommandError::backup_corrupt(
        fmt::format("{} has {} entries, expected {}", shown, archive->entry_count(), files.size() + 1)));
  if (auto ok = zip::check_directory(*archive, writer.entries()); !ok)
    return fail(CommandError::zip(fmt::format("verifying {}", shown), ok.error().reason));
  return {};
}

}  // namespace qmm
