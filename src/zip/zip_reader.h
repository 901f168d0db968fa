// Reading ZIP archives.
//
// Opening an archive reads its central directory (ZIP64 aware); entries are
// then known by index, with the name and sizes the directory records. An
// entry's data is streamed through EntryReader, which inflates deflated
// entries (method 8) and copies stored ones (method 0). When an entry has
// been read to its end its size and CRC-32 are compared with the directory,
// and a mismatch is a read error.
//
//   auto archive = ZipReader::open(path);
//   for (std::size_t i = 0; i < archive->entry_count(); ++i) {
//     auto entry = archive->open_entry(i);
//     while (auto n = entry->read(buffer)) { if (*n == 0) break; ... }
//   }
//
// Damaged archives are errors, never crashes; declared sizes and counts are
// checked against the file before anything is allocated for them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip_error.h"

namespace qmm::zip {

// One entry as the central directory describes it.
struct ZipEntry {
  std::string name;  // as stored; UTF-8 when the archive's writer followed the flag
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t dos_date = 0;
  std::uint16_t dos_time = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t header_offset = 0;
};

// Random access to the archive's bytes.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; reading past the end is an error.
  virtual std::expected<void, ZipError> read_at(std::uint64_t offset, std::span<char> out) const = 0;
};

// Streams one entry's data. Move-only; it shares the archive's source, so it
// may outlive the ZipReader that opened it.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Fills `buffer` with the next bytes of the entry and returns how many; 0
  // means the entry ended and its size and checksum matched. A failure,
  // checksum mismatch included, is returned again by every later call.
  std::expected<std::size_t, ZipError> read(std::span<char> buffer);

 private:
  friend class ZipReader;
  struct State;
  explicit EntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ZipReader {
 public:
  static std::expected<ZipReader, ZipError> open(const std::filesystem::path& path);
  static std::expected<ZipReader, ZipError> from_bytes(std::string bytes);
  static std::expected<ZipReader, ZipError> from_source(std::shared_ptr<const ZipSource> source);

  std::size_t entry_count() const { return entries_.size(); }
  // `index` must be below entry_count(); anything else is a programming error
  // and aborts.
  const ZipEntry& entry(std::size_t index) const noexcept;
  // The index of the first entry whose name is exactly `name`.
  std::optional<std::size_t> find(std::string_view name) const;

  std::expected<EntryReader, ZipError> open_entry(std::size_t index) const;
  // Reads a whole entry into memory; an entry longer than `limit` bytes is an error.
  std::expected<std::string, ZipError> read_entry(std::size_t index, std::size_t limit) const;

 private:
  // The archive whose central directory holds `count` entries in `size`
  // bytes at `offset` (a count from a ZIP64 end record is exact).
  static std::expected<ZipReader, ZipError> read_directory(std::shared_ptr<const ZipSource> source,
                                                           std::uint64_t offset, std::uint64_t size,
                                                           std::uint64_t count, bool zip64);

  std::shared_ptr<const ZipSource> source_;
  std::vector<ZipEntry> entries_;
  std::uint64_t directory_offset_ = 0;  // entry data must end before it
};

}  // namespace qmm::zip
