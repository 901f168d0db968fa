// The ZIP reader: finding the end record, reading the central directory
// (ZIP64 included) and streaming an entry's data through inflate. It stays one
// file, longer than most, because the three share the source, the format
// cursor and the limits that keep a crafted archive from costing much.
#include "zip/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <zlib.h>

#include "platform/file.h"
#include "zip/zip_format.h"

namespace qmm::zip {

namespace {

constexpr std::size_t input_buffer_size = 64 * 1024;

ZipError format_error(std::string reason) { return ZipError{std::move(reason), {}}; }

std::error_code os_error_code(const OsError& e) { return std::error_code(e.code, std::system_category()); }

// Positional reads on a handle of its own: entry readers that share the
// archive never disturb each other's position.
class FileSource final : public ZipSource {
 public:
  FileSource(File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  std::expected<void, ZipError> read_at(std::uint64_t offset, std::span<char> out) const override {
    if (offset > size_ || out.size() > size_ - offset)
      return std::unexpected(format_error("unexpected end of archive"));
    auto n = file_.read_at(offset, out);
    if (!n) return std::unexpected(ZipError{"cannot read archive", os_error_code(n.error())});
    if (*n != out.size()) return std::unexpected(format_error("unexpected end of archive"));
    return {};
  }

 private:
  File file_;
  std::uint64_t size_;
};

class MemorySource final : public ZipSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, ZipError> read_at(std::uint64_t offset, std::span<char> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
      return std::unexpected(format_error("unexpected end of archive"));
    std::copy_n(bytes_.data() + offset, out.size(), out.data());
    return {};
  }

 private:
  std::string bytes_;
};

std::expected<std::string, ZipError> read_string(const ZipSource& source, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  if (auto ok = source.read_at(offset, out); !ok) return std::unexpected(ok.error());
  return out;
}

// Where the central directory is, from the end records.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  bool zip64 = false;
  std::uint64_t end = 0;  // where the end records begin; the directory lies before
};

// The end record is the last 22 bytes unless a comment follows it, so search
// backwards through the largest possible comment. A comment may itself hold
// bytes that look like an end record (another archive's, say), so every
// candidate is returned, nearest to the end first, for the caller to try.
std::expected<std::vector<std::uint64_t>, ZipError> find_end_records(const ZipSource& source) {
  if (source.size() < format::end_size) return std::unexpected(format_error("not a ZIP archive: file too small"));
  std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), format::end_size + format::max_comment));
  std::uint64_t tail_start = source.size() - tail_size;
  auto tail = read_string(source, tail_start, tail_size);
  if (!tail) return std::unexpected(tail.error());
  std::vector<std::uint64_t> found;
  for (std::size_t at = tail_size - format::end_size + 1; at-- > 0;) {
    format::Cursor c(std::string_view(*tail).substr(at));
    if (c.u32() != format::end_signature) continue;
    c.bytes(16);
    std::uint16_t comment = c.u16();
    if (at + format::end_size + comment <= tail_size) found.push_back(tail_start + at);
  }
  if (found.empty()) return std::unexpected(format_error("not a ZIP archive: no end of central directory record"));
  return found;
}

// Where the end record is when the archive has no comment: the file's last
// bytes. Nothing when those bytes are not an end record without a comment,
// or cannot be read (the full search reports that).
std::optional<std::uint64_t> last_end_record(const ZipSource& source) {
  if (source.size() < format::end_size) return std::nullopt;
  const std::uint64_t end_at = source.size() - format::end_size;
  auto record = read_string(source, end_at, format::end_size);
  if (!record) return std::nullopt;
  format::Cursor c(*record);
  if (c.u32() != format::end_signature) return std::nullopt;
  c.bytes(16);
  if (c.u16() != 0) return std::nullopt;  // its comment would run past the end of the file
  return end_at;
}

std::expected<void, ZipError> read_zip64_end(const ZipSource& source, Directory& dir) {
  if (dir.end < format::zip64_locator_size) return {};
  std::uint64_t locator_at = dir.end - format::zip64_locator_size;
  auto locator = read_string(source, locator_at, format::zip64_locator_size);
  if (!locator) return std::unexpected(locator.error());
  format::Cursor l(*locator);
  if (l.u32() != format::zip64_locator_signature) return {};
  l.u32();
  std::uint64_t record_at = l.u64();
  if (record_at > locator_at || locator_at - record_at < format::zip64_end_size)
    return std::unexpected(format_error("ZIP64 end record out of range"));
  auto record = read_string(source, record_at, format::zip64_end_size);
  if (!record) return std::unexpected(record.error());
  format::Cursor r(*record);
  if (r.u32() != format::zip64_end_signature) return std::unexpected(format_error("bad ZIP64 end record signature"));
  r.bytes(8 + 2 + 2 + 4 + 4 + 8);  // record size, versions, disk numbers, entries on this disk
  dir.count = r.u64();
  dir.size = r.u64();
  dir.offset = r.u64();
  dir.zip64 = true;
  dir.end = record_at;
  return {};
}

std::expected<Directory, ZipError> locate_directory(const ZipSource& source, std::uint64_t end_at) {
  auto record = read_string(source, end_at, format::end_size);
  if (!record) return std::unexpected(record.error());
  format::Cursor c(*record);
  c.bytes(4 + 2 + 2 + 2);  // signature, disk numbers, entries on this disk
  Directory dir;
  dir.count = c.u16();
  dir.size = c.u32();
  dir.offset = c.u32();
  dir.end = end_at;
  if (auto ok = read_zip64_end(source, dir); !ok) return std::unexpected(ok.error());
  if (dir.offset > dir.end || dir.size > dir.end - dir.offset)
    return std::unexpected(format_error("central directory out of range"));
  // Every header takes at least 46 bytes: a count the directory cannot hold
  // is damage, and must not size an allocation.
  if (dir.count > dir.size / format::central_header_size)
    return std::unexpected(format_error("central directory too small for its entry count"));
  return dir;
}

// Replaces 32-bit fields that hold 0xFFFFFFFF by the ZIP64 extra field's
// values, which appear in a fixed order and only for those fields.
std::expected<void, ZipError> apply_zip64_extra(std::string_view extra, ZipEntry& entry) {
  format::Cursor c(extra);
  while (c.remaining() >= 4) {
    std::uint16_t id = c.u16();
    std::string_view field = c.bytes(c.u16());
    if (c.overrun()) return std::unexpected(format_error("bad extra field"));
    if (id != format::zip64_extra_id) continue;
    format::Cursor z(field);
    if (entry.uncompressed_size == format::max32) entry.uncompressed_size = z.u64();
    if (entry.compressed_size == format::max32) entry.compressed_size = z.u64();
    if (entry.header_offset == format::max32) entry.header_offset = z.u64();
    if (z.overrun()) return std::unexpected(format_error("ZIP64 extra field too short"));
    return {};
  }
  return {};
}

std::expected<ZipEntry, ZipError> parse_central_header(format::Cursor& c) {
  if (c.u32() != format::central_header_signature)
    return std::unexpected(format_error("bad central directory header signature"));
  ZipEntry e;
  c.u16();  // version made by
  c.u16();  // version needed
  e.flags = c.u16();
  e.method = c.u16();
  e.dos_time = c.u16();
  e.dos_date = c.u16();
  e.crc32 = c.u32();
  e.compressed_size = c.u32();
  e.uncompressed_size = c.u32();
  std::uint16_t name_size = c.u16();
  std::uint16_t extra_size = c.u16();
  std::uint16_t comment_size = c.u16();
  c.u16();  // disk number
  c.u16();  // internal attributes
  e.external_attributes = c.u32();
  e.header_offset = c.u32();
  e.name = std::string(c.bytes(name_size));
  std::string_view extra = c.bytes(extra_size);
  c.bytes(comment_size);
  if (c.overrun()) return std::unexpected(format_error("central directory header truncated"));
  if (auto ok = apply_zip64_extra(extra, e); !ok) return std::unexpected(ok.error());
  return e;
}

}  // namespace

// Inflating or copying one entry, then checking what came out.
struct EntryReader::State {
  std::shared_ptr<const ZipSource> source;
  ZipEntry entry;
  std::uint64_t next_input = 0;  // offset of the next compressed byte to fetch
  std::uint64_t input_left = 0;  // compressed bytes not yet fetched
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  bool done = false;
  std::optional<ZipError> failed;
  z_stream stream{};
  bool inflating = false;
  std::string input;

  ~State() {
    if (inflating) inflateEnd(&stream);
  }

  std::expected<std::size_t, ZipError> fail(ZipError e) {
    failed = e;
    return std::unexpected(std::move(e));
  }

  std::expected<void, ZipError> fetch(std::span<char> out) {
    auto ok = source->read_at(next_input, out);
    next_input += out.size();
    input_left -= out.size();
    return ok;
  }

  // Counts produced bytes; the entry may not grow past its recorded size.
  std::expected<std::size_t, ZipError> account(std::span<char> out, std::size_t n) {
    if (n > entry.uncompressed_size - produced) return fail(format_error("entry is larger than its recorded size"));
    produced += n;
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(n)));
    return n;
  }

  std::expected<std::size_t, ZipError> finish(std::size_t n) {
    done = true;
    if (produced != entry.uncompressed_size) return fail(format_error("entry is smaller than its recorded size"));
    if (crc != entry.crc32) return fail(format_error("checksum mismatch"));
    return n;
  }

  std::expected<std::size_t, ZipError> read_stored(std::span<char> out) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), input_left));
    if (auto ok = fetch(out.first(n)); !ok) return fail(ok.error());
    if (auto counted = account(out, n); !counted) return counted;
    if (input_left == 0) return finish(n);
    return n;
  }

  std::expected<std::size_t, ZipError> read_deflated(std::span<char> out) {
    out = out.first(std::min<std::size_t>(out.size(), 1u << 30));
    while (true) {
      if (stream.avail_in == 0 && input_left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), input_left));
        if (auto ok = fetch(std::span(input).first(n)); !ok) return fail(ok.error());
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(n);
      }
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      int status = inflate(&stream, Z_NO_FLUSH);
      std::size_t n = out.size() - stream.avail_out;
      if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR)
        return fail(format_error(std::string("invalid deflate data: ") + (stream.msg ? stream.msg : "corrupt stream")));
      if (auto counted = account(out, n); !counted) return counted;
      if (status == Z_STREAM_END) return finish(n);
      if (n > 0) return n;
      if (stream.avail_in == 0 && input_left == 0) return fail(format_error("unexpected end of compressed data"));
    }
  }
};

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

std::expected<std::size_t, ZipError> EntryReader::read(std::span<char> buffer) {
  State& s = *state_;
  if (s.failed) return std::unexpected(*s.failed);
  if (s.done || buffer.empty()) return 0;
  return s.entry.method == format::method_stored ? s.read_stored(buffer) : s.read_deflated(buffer);
}

std::expected<ZipReader, ZipError> ZipReader::open(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return std::unexpected(ZipError{"cannot open archive", os_error_code(file.error())});
  auto size = file->size();
  if (!size) return std::unexpected(ZipError{"cannot read archive size", os_error_code(size.error())});
  return from_source(std::make_shared<FileSource>(std::move(*file), *size));
}

std::expected<ZipReader, ZipError> ZipReader::from_bytes(std::string bytes) {
  return from_source(std::make_shared<MemorySource>(std::move(bytes)));
}

std::expected<ZipReader, ZipError> ZipReader::from_source(std::shared_ptr<const ZipSource> source) {
  // Real archives have one end record, or one more inside a comment. A
  // crafted comment can hold thousands of look-alikes, each pointing at a
  // directory as large as the file; reading all of them would take time in
  // proportion to their number times the file's size. Candidates whose
  // records are out of range cost a few bytes each; only this many
  // directories are read in all.
  constexpr std::size_t kMaxDirectoriesRead = 4;
  std::optional<ZipReader> opened;
  std::optional<ZipError> first_error;
  std::size_t read = 0;
  // True when the search is over: the archive opened, or enough directories were read.
  const auto try_end_record = [&](std::uint64_t end_at) {
    auto dir = locate_directory(*source, end_at);
    std::expected<ZipReader, ZipError> reader =
        dir ? read_directory(source, dir->offset, dir->size, dir->count, dir->zip64) : std::unexpected(dir.error());
    if (reader) {
      opened = std::move(*reader);
      return true;
    }
    if (!first_error) first_error = std::move(reader.error());
    return dir && ++read == kMaxDirectoriesRead;
  };
  const auto outcome = [&]() -> std::expected<ZipReader, ZipError> {
    if (opened) return std::move(*opened);
    return std::unexpected(std::move(*first_error));
  };

  // An archive without a comment (every one this program writes) ends with
  // its end record, and that is the first candidate the search would try.
  // Trying it before the search spares reading and scanning up to 64 KiB of
  // tail per archive, most of the cost of listing many backups; the search
  // then skips it, so candidates are tried in the same order as ever.
  const std::optional<std::uint64_t> last = last_end_record(*source);
  if (last && try_end_record(*last)) return outcome();
  auto candidates = find_end_records(*source);
  if (!candidates) return std::unexpected(candidates.error());
  for (std::uint64_t end_at : *candidates) {
    if (end_at == last) continue;
    if (try_end_record(end_at)) break;
  }
  return outcome();
}

std::expected<ZipReader, ZipError> ZipReader::read_directory(std::shared_ptr<const ZipSource> source,
                                                             std::uint64_t offset, std::uint64_t size,
                                                             std::uint64_t count, bool zip64) {
  const Directory located{.offset = offset, .size = size, .count = count, .zip64 = zip64};
  const Directory* dir = &located;
  auto bytes = read_string(*source, dir->offset, static_cast<std::size_t>(dir->size));
  if (!bytes) return std::unexpected(bytes.error());

  ZipReader reader;
  reader.source_ = std::move(source);
  reader.directory_offset_ = dir->offset;
  reader.entries_.reserve(static_cast<std::size_t>(dir->count));
  format::Cursor c(*bytes);
  while (c.remaining() > 0) {
    auto entry = parse_central_header(c);
    if (!entry) return std::unexpected(entry.error());
    reader.entries_.push_back(std::move(*entry));
  }
  // Archives without ZIP64 end records keep only the low 16 bits of a
  // larger count.
  std::uint64_t found = reader.entries_.size();
  if (found != dir->count && (dir->zip64 || (found & 0xFFFF) != dir->count))
    return std::unexpected(format_error("central directory entry count mismatch"));
  return reader;
}

const ZipEntry& ZipReader::entry(std::size_t index) const noexcept {
  if (index >= entries_.size()) {
    std::fprintf(stderr, "internal error: ZIP entry %zu asked of an archive with %zu entries\n", index,
                 entries_.size());
    std::abort();
  }
  return entries_[index];
}

std::optional<std::size_t> ZipReader::find(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return std::nullopt;
}

std::expected<EntryReader, ZipError> ZipReader::open_entry(std::size_t index) const {
  if (index >= entries_.size()) return std::unexpected(format_error("no entry with that index"));
  const ZipEntry& entry = entries_[index];
  if (entry.flags & format::flag_encrypted) return std::unexpected(format_error("encrypted entries are not supported"));
  if (entry.method != format::method_stored && entry.method != format::method_deflate)
    return std::unexpected(format_error("unsupported compression method " + std::to_string(entry.method)));
  if (entry.method == format::method_stored && entry.compressed_size != entry.uncompressed_size)
    return std::unexpected(format_error("stored entry has different sizes"));

  if (entry.header_offset > directory_offset_ || directory_offset_ - entry.header_offset < format::local_header_size)
    return std::unexpected(format_error("local header out of range"));
  auto header = read_string(*source_, entry.header_offset, format::local_header_size);
  if (!header) return std::unexpected(header.error());
  format::Cursor c(*header);
  if (c.u32() != format::local_header_signature) return std::unexpected(format_error("bad local header signature"));
  c.bytes(22);
  const std::uint16_t name_size = c.u16();
  const std::uint16_t extra_size = c.u16();
  std::uint64_t data_at = entry.header_offset + format::local_header_size + name_size + extra_size;
  // Two readers must never see different files in one archive: the name in
  // front of the data has to be the one the directory lists.
  if (name_size != entry.name.size())
    return std::unexpected(format_error("local header name differs from the central directory"));
  auto local_name = read_string(*source_, entry.header_offset + format::local_header_size, name_size);
  if (!local_name) return std::unexpected(local_name.error());
  if (*local_name != entry.name)
    return std::unexpected(format_error("local header name differs from the central directory"));
  if (data_at > directory_offset_ || entry.compressed_size > directory_offset_ - data_at)
    return std::unexpected(format_error("entry data out of range"));

  auto state = std::make_unique<EntryReader::State>();
  state->source = source_;
  state->entry = entry;
  state->next_input = data_at;
  state->input_left = entry.compressed_size;
  if (entry.method == format::method_deflate) {
    if (inflateInit2(&state->stream, -MAX_WBITS) != Z_OK)
      return std::unexpected(format_error("cannot start the decompressor"));
    state->inflating = true;
    state->input.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(input_buffer_size, std::max<std::uint64_t>(entry.compressed_size, 1))));
  }
  return EntryReader(std::move(state));
}

std::expected<std::string, ZipError> ZipReader::read_entry(std::size_t index, std::size_t limit) const {
  auto reader = open_entry(index);
  if (!reader) return std::unexpected(reader.error());
  std::string out;
  char buffer[16 * 1024];
  while (true) {
    auto n = reader->read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    if (*n > limit - out.size())
      return std::unexpected(format_error("entry is larger than " + std::to_string(limit) + " bytes"));
    out.append(buffer, *n);
  }
}

}  // namespace qmm::zip
