#include "zip/readback.h"

#include <algorithm>
#include <array>
#include <string>

#include "zip/zip_format.h"

namespace qmm::zip {

namespace {

ZipError mismatch(const std::string& what) { return ZipError{what + " does not match what was written", {}}; }

// The written bytes up to `cut`, followed by bytes that exist only in memory.
class WithTail final : public ZipSource {
 public:
  WithTail(std::shared_ptr<const ZipSource> base, std::uint64_t cut, std::string tail)
      : base_(std::move(base)), cut_(cut), tail_(std::move(tail)) {}

  std::uint64_t size() const override { return cut_ + tail_.size(); }

  std::expected<void, ZipError> read_at(std::uint64_t offset, std::span<char> out) const override {
    if (offset > size() || out.size() > size() - offset)
      return std::unexpected(ZipError{"unexpected end of archive", {}});
    if (offset < cut_) {
      const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), cut_ - offset));
      if (auto ok = base_->read_at(offset, out.first(head)); !ok) return ok;
      out = out.subspan(head);
      offset = cut_;
    }
    std::copy_n(tail_.data() + (offset - cut_), out.size(), out.data());
    return {};
  }

 private:
  std::shared_ptr<const ZipSource> base_;
  std::uint64_t cut_;
  std::string tail_;
};

}  // namespace

std::expected<void, ZipError> check_written_entry(std::shared_ptr<const ZipSource> written, const WrittenEntry& entry) {
  // The stored name, which the reader takes from the central directory only.
  std::string header(format::local_header_size + entry.name.size(), '\0');
  if (auto ok = written->read_at(entry.header_offset, header); !ok) return ok;
  if (std::string_view(header).substr(format::local_header_size) != entry.name)
    return std::unexpected(mismatch("local header name"));

  // The data descriptor.
  std::string descriptor(static_cast<std::size_t>(entry.descriptor_size()), '\0');
  if (auto ok = written->read_at(entry.data_offset + entry.compressed, descriptor); !ok) return ok;
  format::Builder expected;
  expected.u32(format::data_descriptor_signature).u32(entry.crc);
  if (entry.sizes_need_zip64())
    expected.u64(entry.compressed).u64(entry.uncompressed);
  else
    expected.u32(static_cast<std::uint32_t>(entry.compressed)).u32(static_cast<std::uint32_t>(entry.uncompressed));
  if (descriptor != expected.str()) return std::unexpected(mismatch("data descriptor"));

  const std::uint64_t cut = entry.end_offset();
  auto reader =
      ZipReader::from_source(std::make_shared<WithTail>(std::move(written), cut, central_directory({entry}, cut)));
  if (!reader) return std::unexpected(reader.error());
  auto data = reader->open_entry(0);
  if (!data) return std::unexpected(data.error());
  std::array<char, 64 * 1024> buffer;
  while (true) {
    auto n = data->read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
  }
}

std::expected<void, ZipError> check_directory(const ZipReader& reader, const std::vector<WrittenEntry>& written) {
  // Equal counts keep every index below in range; ZipReader::entry aborts the process on a bad
  // one.
  if (reader.entry_count() != written.size()) return std::unexpected(mismatch("central directory entry count"));
  for (std::size_t i = 0; i < written.size(); ++i) {
    const ZipEntry& found = reader.entry(i);
    const WrittenEntry& w = written[i];
    // Entries are paired by position, so the same entries in another order also fail.
    if (found.name != w.name || found.crc32 != w.crc || found.compressed_size != w.compressed ||
        found.uncompressed_size != w.uncompressed || found.header_offset != w.header_offset ||
        found.method != format::method_deflate || found.flags != w.flags || found.dos_date != w.modified.date ||
        found.dos_time != w.modified.time)
      return std::unexpected(mismatch("central directory entry " + std::to_string(i)));
  }
  return {};
}

}  // namespace qmm::zip
