// Writing ZIP archives as a stream.
//
// Entries are added one at a time: start an entry, write its data in pieces
// of any size, then start the next one or finish the archive. Data is
// deflated (method 8, level 6) and passed to the sink through a small buffer,
// so no entry is ever held in memory whole, and the sink only ever appends:
// sizes and checksums follow each entry's data in a data descriptor and are
// gathered again in the central directory.
//
//   FileSink sink(file);
//   ZipWriter writer(sink);
//   if (auto r = writer.start_entry({.name = "a.txt", .modified_unix = t}); !r) ...  // "adding a.txt"
//   if (auto r = writer.write(chunk); !r) ...                                       // "compressing ..."
//   if (auto r = writer.finish(); !r) ...                                           // "finishing ..."
//
// Every entry is a regular file with permissions 0644. Names are stored as
// given, in UTF-8; the UTF-8 flag is set when a name is not plain ASCII.
// ZIP64 fields are written for an entry when asked for and whenever a size
// or an offset does not fit in 32 bits; ZIP64 end records are written when
// the entry count, the directory's size or its offset need them.
//
// A caller that deflates on other threads hands the writer finished pieces
// of the raw deflate stream with write_deflated (see block_deflate.h); the
// writer then only frames them. close_entry ends an entry at once and tells
// where its bytes lie, so it can be read back before the archive is finished.
//
// After any failure the writer stays failed; the archive is then incomplete
// and should be discarded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip_error.h"

namespace qmm::zip {

// Where the archive's bytes go, in order.
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  virtual std::expected<void, ZipError> write(std::string_view bytes) = 0;
};

// Appends to an open file; the caller opens, flushes and closes it.
class FileSink final : public ZipSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  std::expected<void, ZipError> write(std::string_view bytes) override;

 private:
  std::FILE* file_;
};

// Collects the archive in memory.
class StringSink final : public ZipSink {
 public:
  std::expected<void, ZipError> write(std::string_view bytes) override {
    bytes_.append(bytes);
    return {};
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

struct EntryOptions {
  std::string name;
  // Stored as the DOS date and time of this instant's UTC calendar time.
  std::int64_t modified_unix = 0;
  // Write ZIP64 size fields from the start. Callers ask for it when the
  // entry may reach 0xFFFFFFFF bytes.
  bool zip64 = false;
};

// DOS date and time fields of a Unix instant in UTC. Instants before
// 1980-01-01 or after 2107-12-31 are stored as 1980-01-01 00:00:00; odd
// seconds round down.
struct DosDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};
DosDateTime dos_date_time(std::int64_t unix_seconds);

// One entry as the writer laid it out.
struct WrittenEntry {
  std::string name;
  DosDateTime modified;
  std::uint16_t flags = 0;
  bool zip64_requested = false;
  std::uint64_t header_offset = 0;
  std::uint64_t data_offset = 0;  // first byte of the compressed data
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;

  bool sizes_need_zip64() const;
  bool offset_needs_zip64() const;
  // Size of the data descriptor that follows the compressed data.
  std::uint64_t descriptor_size() const { return sizes_need_zip64() ? 24 : 16; }
  // Offset just past the entry's descriptor.
  std::uint64_t end_offset() const { return data_offset + compressed + descriptor_size(); }
};

// The central directory and end records for `entries`, placed at
// `directory_offset`.
std::string central_directory(const std::vector<WrittenEntry>& entries, std::uint64_t directory_offset);

class ZipWriter {
 public:
  explicit ZipWriter(ZipSink& sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the current entry, if any, and writes the new entry's local header.
  std::expected<void, ZipError> start_entry(const EntryOptions& options);
  // Adds data to the current entry.
  std::expected<void, ZipError> write(std::string_view data);
  // Adds the next piece of the entry's raw deflate stream, deflated by the
  // caller from `size` bytes whose CRC-32 is `crc`. The pieces together must
  // form one complete stream. An entry takes either write or write_deflated.
  std::expected<void, ZipError> write_deflated(std::string_view deflated, std::uint32_t crc, std::uint64_t size);
  // Ends the current entry (writing its data descriptor) and returns it.
  std::expected<WrittenEntry, ZipError> close_entry();
  // Ends the current entry and writes the central directory and end records.
  std::expected<void, ZipError> finish();

  // Bytes handed to the sink so far.
  std::uint64_t offset() const { return offset_; }
  const std::vector<WrittenEntry>& entries() const { return entries_; }

 private:
  enum class Feed { none, data, deflated };
  struct Deflater;

  std::expected<void, ZipError> end_entry();
  std::expected<void, ZipError> deflate_into_sink(int flush);
  std::expected<void, ZipError> emit(std::string_view bytes);
  std::expected<void, ZipError> fail(ZipError error);
  std::expected<void, ZipError> check_usable() const;

  ZipSink& sink_;
  std::unique_ptr<Deflater> deflater_;
  std::vector<WrittenEntry> entries_;
  bool in_entry_ = false;
  Feed feed_ = Feed::none;
  bool finished_ = false;
  std::optional<ZipError> failed_;
  std::uint64_t offset_ = 0;
};

}  // namespace qmm::zip
