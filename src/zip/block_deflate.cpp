#include "zip/block_deflate.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include <zlib.h>

namespace qmm::zip {

namespace {

constexpr int compression_level = 6;

}  // namespace

struct BlockDeflater::Stream {
  z_stream z{};
  bool ready = false;
  ~Stream() {
    if (ready) deflateEnd(&z);
  }
};

BlockDeflater::BlockDeflater() : stream_(std::make_unique<Stream>()) {}
BlockDeflater::~BlockDeflater() = default;

void BlockDeflater::deflate(DeflateBlock& block) {
  block.error.reset();
  block.output_size = 0;
  z_stream& z = stream_->z;
  const int status = stream_->ready
                         ? deflateReset(&z)
                         : deflateInit2(&z, compression_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    block.error = ZipError{"cannot start the compressor", {}};
    return;
  }
  stream_->ready = true;

  const std::string_view data = block.data();
  if (block.dictionary > 0 && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(block.input.data()),
                                                   static_cast<uInt>(block.dictionary)) != Z_OK) {
    block.error = ZipError{"cannot prime the compressor", {}};
    return;
  }
  block.crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));

  // A sync flush adds an empty stored block (5 bytes) and a few bits of padding.
  const std::size_t bound = deflateBound(&z, static_cast<uLong>(data.size())) + 16;
  if (block.output.size() < bound) block.output.resize(bound);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(block.output.data() + block.output_size);
    z.avail_out = static_cast<uInt>(block.output.size() - block.output_size);
    const int result = ::deflate(&z, flush);
    block.output_size = block.output.size() - z.avail_out;
    if (result == Z_STREAM_ERROR) {
      block.error = ZipError{"compressor failed", {}};
      return;
    }
    const bool done = block.last ? result == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0);
    if (done) return;
    // Out of room: the bound was too tight for this input; grow and go on.
    if (z.avail_out == 0) block.output.resize(block.output.size() * 2);
  }
}

namespace {

void deflate_guarded(BlockDeflater& deflater, DeflateBlock& block) {
  // An exception here (out of memory while growing the output) would end the
  // process on a worker thread; it becomes the block's error instead.
  try {
    deflater.deflate(block);
  } catch (const std::exception& e) {
    block.error = ZipError{std::string("task panicked: ") + e.what(), {}};
  } catch (...) {
    block.error = ZipError{"task panicked", {}};
  }
}

}  // namespace

DeflateWorkers::DeflateWorkers(std::size_t threads) {
  threads_.reserve(threads);
  // Threads the system will not start are done without: with none at all,
  // blocks are deflated on the caller's thread.
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  }
}

DeflateWorkers::~DeflateWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void DeflateWorkers::submit(DeflateBlock* block) {
  if (threads_.empty()) {
    deflate_guarded(inline_deflater_, *block);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(block);
  }
  queued_.notify_one();
}

void DeflateWorkers::wait(DeflateBlock* block) {
  if (threads_.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return std::find(done_.begin(), done_.end(), block) != done_.end(); });
  done_.erase(std::find(done_.begin(), done_.end(), block));
}

void DeflateWorkers::work() {
  BlockDeflater deflater;
  while (true) {
    DeflateBlock* block = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      block = queue_.front();
      queue_.pop_front();
    }
    deflate_guarded(deflater, *block);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.push_back(block);
    }
    finished_.notify_all();
  }
}

}  // namespace qmm::zip
