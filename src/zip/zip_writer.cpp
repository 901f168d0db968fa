/*
 * Streams a ZIP archive to a sink front to back, never seeking. Entry data goes through a reusable
 * zlib stream, or arrives already deflated, and emit passes the bytes on while offset_ keeps the
 * archive position. Each entry's record in entries_ collects its offsets, sizes and CRC as the
 * data goes by; end_entry turns that record into the data descriptor, and finish turns all records
 * into the central directory. An entry must be started before data is added, and a failure
 * recorded by fail makes every later operation on the writer fail too.
 */
#include "zip/zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <zlib.h>

#include "zip/zip_format.h"

namespace qmm::zip {

namespace {

constexpr int compression_level = 6;
constexpr std::size_t output_buffer_size = 64 * 1024;
// Made by Unix (3), so readers honour the permission bits (APPNOTE 4.4.2).
constexpr std::uint16_t version_made_by = (3 << 8) | 45;
constexpr std::uint16_t version_deflate = 20;
constexpr std::uint16_t version_zip64 = 45;
// The upper 16 bits of the external attributes hold the Unix mode: 0100000 marks a regular file
// and 0644 gives the permissions.
constexpr std::uint32_t regular_file_0644 = 0100644u << 16;

bool is_ascii(std::string_view s) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::expected<void, ZipError> FileSink::write(std::string_view bytes) {
  if (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) return {};
  // fwrite need not set errno, so EIO stands in when it is zero; otherwise the error would carry a
  // code that means success.
  int err = errno != 0 ? errno : EIO;
  return std::unexpected(ZipError{"writing archive failed", std::error_code(err, std::generic_category())});
}

// Packs the date as years since 1980, month and day, and the time as hours, minutes and two-second
// units. For 2024-03-15 13:45:31 the date is 44<<9 | 3<<5 | 15 = 22639 and the time is 13<<11 |
// 45<<5 | 15 = 28079.
DosDateTime dos_date_time(std::int64_t unix_seconds) {
  using namespace std::chrono;
  // Month and day count from 1, so the earliest valid date is 33, not 0.
  const DosDateTime earliest{(0 << 9) | (1 << 5) | 1, 0};
  // 1980-01-01 up to the end of 2107; checked on the raw number so that far
  // away instants never reach the calendar arithmetic.
  constexpr std::int64_t first_dos_second = 315532800;
  constexpr std::int64_t after_last_dos_second = 4354819200;
  if (unix_seconds < first_dos_second || unix_seconds >= after_last_dos_second) return earliest;
  sys_seconds instant{seconds{unix_seconds}};
  sys_days day = floor<days>(instant);
  year_month_day ymd{day};
  int year = static_cast<int>(ymd.year());
  if (year < 1980 || year > 2107) return earliest;
  hh_mm_ss hms{instant - day};
  DosDateTime out;
  out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                        static_cast<unsigned>(ymd.day()));
  out.time = static_cast<std::uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                        (hms.seconds().count() / 2));
  return out;
}

// The limit itself counts as too large because that value in a 32-bit field means "see the ZIP64
// field". The descriptor, descriptor_size and the central directory all ask this function, so they
// agree once the entry's sizes are final.
bool WrittenEntry::sizes_need_zip64() const {
  return zip64_requested || compressed >= format::max32 || uncompressed >= format::max32;
}
bool WrittenEntry::offset_needs_zip64() const { return header_offset >= format::max32; }

std::string central_directory(const std::vector<WrittenEntry>& entries, std::uint64_t directory_offset) {
  format::Builder out;
  for (const WrittenEntry& entry : entries) {
    const bool zip64_sizes = entry.sizes_need_zip64();
    const bool zip64_offset = entry.offset_needs_zip64();
    // Built before the header because the header states its length: 4 bytes of id and length, plus
    // 16 for sizes and 8 for the offset, so 28 when both are present.
    format::Builder extra;
    if (zip64_sizes || zip64_offset) {
      extra.u16(format::zip64_extra_id)
          .u16(static_cast<std::uint16_t>((zip64_sizes ? 16 : 0) + (zip64_offset ? 8 : 0)));
      // The extra field puts the uncompressed size first, the reverse of the order in the header
      // below.
      if (zip64_sizes) extra.u64(entry.uncompressed).u64(entry.compressed);
      if (zip64_offset) extra.u64(entry.header_offset);
    }
    out.u32(format::central_header_signature)
        .u16(version_made_by)
        .u16(zip64_sizes || zip64_offset ? version_zip64 : version_deflate)
        .u16(entry.flags)
        .u16(format::method_deflate)
        .u16(entry.modified.time)
        .u16(entry.modified.date)
        .u32(entry.crc)
        .u32(zip64_sizes ? format::max32 : static_cast<std::uint32_t>(entry.compressed))
        .u32(zip64_sizes ? format::max32 : static_cast<std::uint32_t>(entry.uncompressed))
        .u16(static_cast<std::uint16_t>(entry.name.size()))
        .u16(static_cast<std::uint16_t>(extra.str().size()))
        .u16(0)  // comment length
        .u16(0)  // disk number
        .u16(0)  // internal attributes
        .u32(regular_file_0644)
        .u32(zip64_offset ? format::max32 : static_cast<std::uint32_t>(entry.header_offset))
        .bytes(entry.name)
        .bytes(extra.str());
  }
  // Taken before the end records are appended to the same builder, since they are not part of the
  // directory.
  const std::uint64_t directory_size = out.str().size();
  const std::uint64_t count = entries.size();

  const bool zip64_end = count >= format::max16 || directory_size >= format::max32 || directory_offset >= format::max32;
  if (zip64_end) {
    const std::uint64_t zip64_end_offset = directory_offset + directory_size;
    out.u32(format::zip64_end_signature)
        .u64(format::zip64_end_size - 12)
        .u16(version_made_by)
        .u16(version_zip64)
        .u32(0)
        .u32(0)
        .u64(count)
        .u64(count)
        .u64(directory_size)
        .u64(directory_offset);
    // Readers find the ZIP64 record through this locator, which must sit directly before the
    // ordinary end record.
    out.u32(format::zip64_locator_signature).u32(0).u64(zip64_end_offset).u32(1);
  }
  // Values too large for their field are clamped to its maximum, which sends readers to the ZIP64
  // record: 70000 entries are written as 65535.
  out.u32(format::end_signature)
      .u16(0)
      .u16(0)
      .u16(static_cast<std::uint16_t>(std::min<std::uint64_t>(count, format::max16)))
      .u16(static_cast<std::uint16_t>(std::min<std::uint64_t>(count, format::max16)))
      .u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_size, format::max32)))
      .u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_offset, format::max32)))
      .u16(0);
  return out.str();
}

// Owns the zlib state and the output buffer. It stays at one heap address, which matters because
// zlib's internal state points back to the stream.
struct ZipWriter::Deflater {
  z_stream stream{};
  // Set only after deflateInit2 succeeds, so the destructor never ends a stream that was not
  // initialised.
  bool ready = false;
  std::string buffer = std::string(output_buffer_size, '\0');

  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
};

ZipWriter::ZipWriter(ZipSink& sink) : sink_(sink), deflater_(std::make_unique<Deflater>()) {}

// Defined here because Deflater must be a complete type where the unique_ptr destroys it.
ZipWriter::~ZipWriter() = default;

std::expected<void, ZipError> ZipWriter::fail(ZipError error) {
  failed_ = error;
  return std::unexpected(std::move(error));
}

std::expected<void, ZipError> ZipWriter::check_usable() const {
  // Built without calling fail, so the stored reason stays the first one and repeated calls do not
  // pile up prefixes.
  if (failed_) return std::unexpected(ZipError{"archive writer failed earlier: " + failed_->reason, failed_->os_error});
  if (finished_) return std::unexpected(ZipError{"archive is already finished", {}});
  return {};
}

std::expected<void, ZipError> ZipWriter::emit(std::string_view bytes) {
  auto written = sink_.write(bytes);
  if (!written) return fail(written.error());
  // Advances only after the sink has accepted the bytes; every recorded offset derives from this
  // count.
  offset_ += bytes.size();
  return {};
}

std::expected<void, ZipError> ZipWriter::start_entry(const EntryOptions& options) {
  if (auto ok = check_usable(); !ok) return ok;
  if (in_entry_) {
    if (auto ended = end_entry(); !ended) return ended;
  }
  if (options.name.size() > format::max16) return fail(ZipError{"entry name is longer than 65535 bytes", {}});

  Deflater& d = *deflater_;
  // The first entry allocates the compressor and later ones reset it, keeping its memory. Negative
  // window bits select a raw deflate stream, without the zlib header and trailer that ZIP does not
  // use.
  int status = d.ready ? deflateReset(&d.stream)
                       : deflateInit2(&d.stream, compression_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) return fail(ZipError{"cannot start the compressor", {}});
  d.ready = true;

  WrittenEntry entry;
  entry.name = options.name;
  entry.modified = dos_date_time(options.modified_unix);
  entry.flags = format::flag_data_descriptor | (is_ascii(options.name) ? 0 : format::flag_utf8);
  entry.zip64_requested = options.zip64;
  // Read after the previous entry has been ended, so its descriptor is already counted.
  entry.header_offset = offset_;

  // Sizes and checksum are not known yet: they follow the data in the data
  // descriptor. A ZIP64 entry announces 64-bit sizes there through its
  // (zeroed) ZIP64 extra field.
  format::Builder header;
  header.u32(format::local_header_signature)
      .u16(options.zip64 ? version_zip64 : version_deflate)
      .u16(entry.flags)
      .u16(format::method_deflate)
      .u16(entry.modified.time)
      .u16(entry.modified.date)
      .u32(0)
      .u32(options.zip64 ? format::max32 : 0)
      .u32(options.zip64 ? format::max32 : 0)
      .u16(static_cast<std::uint16_t>(entry.name.size()))
      .u16(options.zip64 ? 20 : 0)
      .bytes(entry.name);
  // These are the 20 bytes announced above: id, length and two 64-bit sizes.
  if (options.zip64) header.u16(format::zip64_extra_id).u16(16).u64(0).u64(0);

  // Must be computed before emit moves offset_. The fixed header is 30 bytes, so "a.txt" at offset
  // 0 has its data at 35, or at 55 with the ZIP64 field.
  entry.data_offset = offset_ + header.str().size();
  entries_.push_back(std::move(entry));
  in_entry_ = true;
  feed_ = Feed::none;
  return emit(header.str());
}

// Runs the compressor over the input the caller has set in the stream, handing each bufferful to
// the sink. On success all of that input has been consumed.
std::expected<void, ZipError> ZipWriter::deflate_into_sink(int flush) {
  Deflater& d = *deflater_;
  WrittenEntry& entry = entries_.back();
  while (true) {
    d.stream.next_out = reinterpret_cast<Bytef*>(d.buffer.data());
    d.stream.avail_out = static_cast<uInt>(d.buffer.size());
    int status = deflate(&d.stream, flush);
    if (status == Z_STREAM_ERROR) return fail(ZipError{"compressor failed", {}});
    std::size_t produced = d.buffer.size() - d.stream.avail_out;
    entry.compressed += produced;
    if (produced > 0) {
      if (auto ok = emit(std::string_view(d.buffer.data(), produced)); !ok) return ok;
    }
    // Without Z_FINISH, leftover output space shows that zlib has nothing more to give. If the
    // output exactly fills the buffer, one more call is made; it may produce nothing and return
    // Z_BUF_ERROR, which is harmless. With Z_FINISH only Z_STREAM_END proves the stream is
    // complete.
    bool done = flush == Z_FINISH ? status == Z_STREAM_END : d.stream.avail_out != 0;
    if (done) return {};
  }
}

std::expected<void, ZipError> ZipWriter::write(std::string_view data) {
  if (auto ok = check_usable(); !ok) return ok;
  // Misuse goes through fail as well, so a call out of order also ends the writer's usefulness.
  if (!in_entry_) return fail(ZipError{"no entry was started", {}});
  if (feed_ == Feed::deflated) return fail(ZipError{"entry already takes deflated data", {}});
  // Set even for empty data, so the entry refuses write_deflated from then on.
  feed_ = Feed::data;
  WrittenEntry& entry = entries_.back();
  z_stream& stream = deflater_->stream;
  // zlib counts in 32-bit units; feed large pieces in slices.
  while (!data.empty()) {
    std::size_t slice = std::min<std::size_t>(data.size(), 1u << 30);
    entry.crc = static_cast<std::uint32_t>(
        crc32(entry.crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(slice)));
    entry.uncompressed += slice;
    // zlib's next_in may be declared without const; deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(slice);
    if (auto ok = deflate_into_sink(Z_NO_FLUSH); !ok) return ok;
    data.remove_prefix(slice);
  }
  return {};
}

namespace {

// The CRC-32 of A followed by B from both CRCs and B's length. zlib's
// combine takes a z_off_t, which is 32 bits wide on Windows, so a long B is
// shifted in in slices: combining with a CRC of 0 is the shift alone.
std::uint32_t combine_crc(std::uint32_t a, std::uint32_t b, std::uint64_t b_length) {
  constexpr std::uint64_t kSlice = 1u << 30;
  uLong crc = a;
  // For 2.5 GiB this shifts twice by 1 GiB and leaves 0.5 GiB for the last call, which also mixes
  // in b.
  for (; b_length > kSlice; b_length -= kSlice) crc = crc32_combine(crc, 0, static_cast<z_off_t>(kSlice));
  return static_cast<std::uint32_t>(crc32_combine(crc, b, static_cast<z_off_t>(b_length)));
}

}  // namespace

std::expected<void, ZipError> ZipWriter::write_deflated(std::string_view deflated, std::uint32_t crc,
                                                        std::uint64_t size) {
  if (auto ok = check_usable(); !ok) return ok;
  if (!in_entry_) return fail(ZipError{"no entry was started", {}});
  if (feed_ == Feed::data) return fail(ZipError{"entry already takes plain data", {}});
  feed_ = Feed::deflated;
  WrittenEntry& entry = entries_.back();
  // An entry's CRC starts at 0, the CRC of no data, so combining the first piece yields that
  // piece's own CRC.
  entry.crc = combine_crc(entry.crc, crc, size);
  entry.uncompressed += size;
  entry.compressed += deflated.size();
  return emit(deflated);
}

std::expected<WrittenEntry, ZipError> ZipWriter::close_entry() {
  if (auto ok = check_usable(); !ok) return std::unexpected(ok.error());
  if (!in_entry_) return std::unexpected(fail(ZipError{"no entry was started", {}}).error());
  if (auto ended = end_entry(); !ended) return std::unexpected(ended.error());
  // Returns a copy; the original stays in entries_ for the central directory.
  return entries_.back();
}

std::expected<void, ZipError> ZipWriter::end_entry() {
  in_entry_ = false;
  // Deflated pieces from the caller already end their stream.
  if (feed_ != Feed::deflated) {
    deflater_->stream.next_in = nullptr;
    deflater_->stream.avail_in = 0;
    if (auto ok = deflate_into_sink(Z_FINISH); !ok) return ok;
  }

  const WrittenEntry& entry = entries_.back();
  format::Builder descriptor;
  descriptor.u32(format::data_descriptor_signature).u32(entry.crc);
  if (entry.sizes_need_zip64())
    descriptor.u64(entry.compressed).u64(entry.uncompressed);
  else
    descriptor.u32(static_cast<std::uint32_t>(entry.compressed)).u32(static_cast<std::uint32_t>(entry.uncompressed));
  return emit(descriptor.str());
}

std::expected<void, ZipError> ZipWriter::finish() {
  if (auto ok = check_usable(); !ok) return ok;
  if (in_entry_) {
    if (auto ended = end_entry(); !ended) return ended;
  }

  // The directory begins at the current offset_, so the last descriptor must be written first.
  // finished_ is set only once the sink has taken everything.
  if (auto ok = emit(central_directory(entries_, offset_)); !ok) return ok;
  finished_ = true;
  return {};
}

}  // namespace qmm::zip
