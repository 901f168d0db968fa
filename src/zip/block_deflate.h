// Deflating entries in blocks so that several threads share the work.
//
// An entry's data is cut into blocks that are deflated independently, in any
// order, and joined in order afterwards. Each block after the first is primed
// with the 32 KiB of data before it as its dictionary, so matches reach back
// across the cut as they would in one stream; a block that does not end the
// entry ends with a sync flush (byte-aligned, closed by an empty stored
// block), so the joined outputs form one raw deflate stream that any reader
// inflates as usual. The caller hands each block's output to
// ZipWriter::write_deflated with the block's CRC-32 and size.
//
//   DeflateWorkers workers(2);
//   workers.submit(&block);           // block.input filled, dictionary first
//   workers.wait(&block);             // then block.deflated(), block.crc
//
// Memory is what the caller's blocks hold: the workers keep nothing else but
// one compressor each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zip/zip_error.h"

namespace qmm::zip {

// How far back deflate looks for matches: the dictionary a block needs.
inline constexpr std::size_t deflate_window = 32 * 1024;

struct DeflateBlock {
  // The dictionary (up to deflate_window bytes) followed by the block's data.
  std::string input;
  std::size_t dictionary = 0;
  std::size_t data_size = 0;
  bool last = false;  // ends the entry's stream

  // Filled by deflating.
  std::string output;
  std::size_t output_size = 0;
  std::uint32_t crc = 0;
  std::optional<ZipError> error;

  std::string_view data() const { return std::string_view(input).substr(dictionary, data_size); }
  std::string_view deflated() const { return std::string_view(output).substr(0, output_size); }
};

// One reusable compressor (level 6, raw deflate).
class BlockDeflater {
 public:
  BlockDeflater();
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Deflates block.data() into block.output and sets crc, or sets error.
  void deflate(DeflateBlock& block);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// Threads that deflate submitted blocks. With no threads, submit deflates on
// the caller's thread. The destructor stops the threads and joins them; the
// blocks still queued are not deflated then.
class DeflateWorkers {
 public:
  explicit DeflateWorkers(std::size_t threads);
  ~DeflateWorkers();
  DeflateWorkers(const DeflateWorkers&) = delete;
  DeflateWorkers& operator=(const DeflateWorkers&) = delete;

  // The block must stay alive and untouched until wait() returns for it.
  void submit(DeflateBlock* block);
  void wait(DeflateBlock* block);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<DeflateBlock*> queue_;
  std::vector<DeflateBlock*> done_;
  bool stopping_ = false;
  BlockDeflater inline_deflater_;
  std::vector<std::thread> threads_;
};

}  // namespace qmm::zip
