// Damaged archives are reported as errors, never crashes or huge allocations.
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "testing/host.h"

#include "zip_test_util.h"

namespace qmm::zip {
namespace {

using testing::File;

void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& bytes, std::size_t at, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// Reads every entry; the first error's reason, or "" when all read cleanly.
std::string read_error(const std::string& bytes) {
  auto archive = ZipReader::from_bytes(bytes);
  if (!archive) return archive.error().reason;
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    auto data = archive->read_entry(i, 1 << 24);
    if (!data) return data.error().reason;
  }
  return "";
}

class DamagedArchive : public ::testing::Test {
 protected:
  // One small archive: two entries, no comment, so the end record is the
  // last 22 bytes and the central directory starts where it says.
  const std::vector<File> files = {{"a.jrf", testing::text_data(50'000, 7)}, {"b.jrf", "second"}};
  const std::string good = testing::write_archive(files);
  std::size_t end_at() const { return good.size() - 22; }
  std::size_t directory_at() const { return get32(good, end_at() + 16); }
};

TEST_F(DamagedArchive, IntactArchiveReads) { EXPECT_EQ(read_error(good), ""); }

TEST_F(DamagedArchive, FlippedDataBytesAreReadErrors) {
  // Every byte of the first entry's compressed data, flipped in turn.
  const std::size_t data_start = 30 + files[0].name.size();
  auto archive = ZipReader::from_bytes(good);
  ASSERT_TRUE(archive);
  const std::size_t data_end = data_start + archive->entry(0).compressed_size;
  for (std::size_t at = data_start; at < data_end; at += 97) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x10);
    EXPECT_NE(read_error(bad), "") << "flipped byte at " << at;
  }
}

TEST_F(DamagedArchive, TruncatedArchivesAreErrors) {
  for (std::size_t size = 0; size < good.size(); size += (size < 200 || size > good.size() - 200) ? 1 : 331) {
    EXPECT_NE(read_error(good.substr(0, size)), "") << "cut at " << size;
  }
}

TEST_F(DamagedArchive, WrongDirectoryFieldsAreErrors) {
  struct Case {
    const char* what;
    std::function<void(std::string&, std::size_t cd, std::size_t end)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"directory offset one too low", [](std::string& b, std::size_t cd, std::size_t e) { put32(b, e + 16, cd - 1); },
       "bad central directory header signature"},
      {"directory offset one too high", [](std::string& b, std::size_t cd, std::size_t e) { put32(b, e + 16, cd + 1); },
       "central directory out of range"},
      {"directory offset past the end",
       [](std::string& b, std::size_t, std::size_t e) { put32(b, e + 16, 0xFFFFFF00); },
       "central directory out of range"},
      {"entry count beyond the directory", [](std::string& b, std::size_t, std::size_t e) { put16(b, e + 10, 0xFFFF); },
       "central directory too small for its entry count"},
      {"entry count too small", [](std::string& b, std::size_t, std::size_t e) { put16(b, e + 10, 1); },
       "central directory entry count mismatch"},
      {"damaged header signature", [](std::string& b, std::size_t cd, std::size_t) { b[cd] = 'X'; },
       "bad central directory header signature"},
      {"wrong checksum", [](std::string& b, std::size_t cd, std::size_t) { put32(b, cd + 16, 0x12345678); },
       "checksum mismatch"},
      {"recorded size too small", [](std::string& b, std::size_t cd, std::size_t) { put32(b, cd + 24, 100); },
       "entry is larger than its recorded size"},
      {"recorded size too large", [](std::string& b, std::size_t cd, std::size_t) { put32(b, cd + 24, 0x7FFFFFFF); },
       "entry is smaller than its recorded size"},
      {"compressed size beyond the file",
       [](std::string& b, std::size_t cd, std::size_t) { put32(b, cd + 20, 0x7FFFFFFF); }, "entry data out of range"},
      {"local header offset wrong", [](std::string& b, std::size_t cd, std::size_t) { put32(b, cd + 42, 5); },
       "bad local header signature"},
      {"local header offset past the directory",
       [](std::string& b, std::size_t cd, std::size_t) { put32(b, cd + 42, 0xFFFFFFF0); }, "local header out of range"},
      {"unknown method", [](std::string& b, std::size_t cd, std::size_t) { put16(b, cd + 10, 12); },
       "unsupported compression method 12"},
      {"encrypted flag", [](std::string& b, std::size_t cd, std::size_t) { b[cd + 8] |= 1; },
       "encrypted entries are not supported"},
      {"name length beyond the directory",
       [](std::string& b, std::size_t cd, std::size_t) { put16(b, cd + 28, 0xFFFF); },
       "central directory header truncated"},
      {"ZIP64 marker without a ZIP64 field",
       [](std::string& b, std::size_t cd, std::size_t) { put32(b, cd + 24, 0xFFFFFFFF); },
       "entry is smaller than its recorded size"},
      {"no end record", [](std::string& b, std::size_t, std::size_t e) { b[e] = 'X'; },
       "not a ZIP archive: no end of central directory record"},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    c.damage(bad, directory_at(), end_at());
    EXPECT_EQ(read_error(bad), c.reason) << c.what;
  }
}

TEST_F(DamagedArchive, Zip64FieldsAreCheckedToo) {
  // A forced ZIP64 archive: the sizes live in the directory's extra field.
  std::string bytes = testing::write_archive(files, 1'700'000'000, true);
  auto archive = ZipReader::from_bytes(bytes);
  ASSERT_TRUE(archive);
  std::size_t cd = get32(bytes, bytes.size() - 22 + 16);
  std::size_t extra = cd + 46 + files[0].name.size();
  std::string huge = bytes;
  put32(huge, extra + 4 + 8, 0xFFFFFFF0);  // compressed size, low half
  put32(huge, extra + 4 + 12, 0x7FFFFFFF);
  EXPECT_EQ(read_error(huge), "entry data out of range");
  std::string short_field = bytes;
  put16(short_field, extra + 2, 8);  // field claims 8 bytes, two sizes are needed
  EXPECT_NE(read_error(short_field), "");
}

TEST_F(DamagedArchive, ErrorsStayOnceAnEntryFailed) {
  std::string bad = good;
  put32(bad, directory_at() + 16, 0);
  auto archive = ZipReader::from_bytes(bad);
  ASSERT_TRUE(archive);
  auto entry = archive->open_entry(0);
  ASSERT_TRUE(entry);
  char buffer[100'000];
  std::expected<std::size_t, ZipError> n = 0;
  do n = entry->read(buffer);
  while (n && *n > 0);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().reason, "checksum mismatch");
  EXPECT_FALSE(entry->read(buffer)) << "a failed entry never reports a clean end";
}

TEST_F(DamagedArchive, CommentHoldingAnotherEndRecordStillOpens) {
  // The comment carries a whole second archive, end record included; that
  // record is nearest to the end but describes nothing in this file.
  const std::string inner = testing::write_archive({{"other.txt", "x"}});
  std::string bytes = good;
  put16(bytes, end_at() + 20, static_cast<std::uint16_t>(inner.size()));
  bytes += inner;
  auto archive = ZipReader::from_bytes(bytes);
  ASSERT_TRUE(archive) << archive.error().reason;
  ASSERT_EQ(archive->entry_count(), 2u);
  EXPECT_EQ(archive->entry(0).name, "a.jrf");
  EXPECT_EQ(read_error(bytes), "");
}

TEST_F(DamagedArchive, LocalNameDifferentFromTheDirectoryIsRefused) {
  std::string renamed = good;
  renamed[30] = 'z';  // first byte of the first local name: "z.jrf" against "a.jrf"
  EXPECT_EQ(read_error(renamed), "local header name differs from the central directory");
  std::string longer = good;
  put16(longer, 26, static_cast<std::uint16_t>(files[0].name.size() + 1));
  EXPECT_EQ(read_error(longer), "local header name differs from the central directory");
}

// Counts the bytes a reader asks for.
class CountingSource : public ZipSource {
 public:
  explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, ZipError> read_at(std::uint64_t offset, std::span<char> out) const override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
      return std::unexpected(ZipError{"past the end", {}});
    std::copy_n(bytes_.data() + offset, out.size(), out.data());
    read_ += out.size();
    return {};
  }
  std::uint64_t read() const { return read_; }

 private:
  std::string bytes_;
  mutable std::uint64_t read_ = 0;
};

// A comment packed with end-record look-alikes, each pointing at a
// "directory" as large as the rest of the file: the reader tries only a few,
// so the bytes it reads stay a small multiple of the file's size instead of
// one file's worth per look-alike.
TEST(ZipReaderOpen, ManyEndRecordCandidatesAreBounded) {
  constexpr std::size_t kDirectory = 100'000;
  constexpr std::size_t kLookAlikes = 65'535 / 22;
  std::string bytes(kDirectory, 'x');
  const auto end_record = [](std::uint32_t size, std::uint16_t comment) {
    std::string r(22, '\0');
    put32(r, 0, 0x06054b50);
    put32(r, 12, size);  // directory size; offset 0, no entries
    put16(r, 20, comment);
    return r;
  };
  bytes += end_record(kDirectory, static_cast<std::uint16_t>(kLookAlikes * 22));
  for (std::size_t i = 0; i < kLookAlikes; ++i) bytes += end_record(kDirectory, 0);
  auto source = std::make_shared<CountingSource>(bytes);
  auto reader = ZipReader::from_source(source);
  EXPECT_FALSE(reader);
  EXPECT_LT(source->read(), 8 * bytes.size());
}
// Listing many backups opens each one: an archive without a comment is
// opened from its end record and directory alone, not from the 64 KiB of tail
// a comment could fill; an archive with a comment still opens.
TEST(ZipReaderOpen, WithoutACommentOnlyTheEndRecordAndDirectoryAreRead) {
  const std::string plain = testing::write_archive({{"a.bin", testing::random_data(200'000, 3)}, {"b.txt", "b"}});
  auto source = std::make_shared<CountingSource>(plain);
  auto reader = ZipReader::from_source(source);
  ASSERT_TRUE(reader) << reader.error().reason;
  EXPECT_EQ(reader->entry_count(), 2u);
  EXPECT_LT(source->read(), 1'000u);

  std::string commented = plain;
  put16(commented, commented.size() - 2, 5);
  commented += "hello";
  auto with_comment = ZipReader::from_bytes(commented);
  ASSERT_TRUE(with_comment) << with_comment.error().reason;
  EXPECT_EQ(with_comment->entry_count(), 2u);
}

TEST(ZipReaderOpen, FileArchiveIsSharedSafelyAndNotInherited) {
  QMM_SKIP_ON_WINDOWS("lists open descriptors in /proc through the shell");
  const auto path = std::filesystem::temp_directory_path() / ("qmm-zip-share-" + std::to_string(::getpid()) + ".zip");
  const std::vector<File> files = {{"one.bin", testing::random_data(300'000, 1)},
                                   {"two.bin", testing::random_data(300'000, 2)}};
  {
    std::ofstream out(path, std::ios::binary);
    out << testing::write_archive(files);
  }
  auto archive = ZipReader::open(path);
  ASSERT_TRUE(archive);

  // A child started while the archive is open must not hold it.
  auto [status, fds] = testing::run("ls -l /proc/$$/fd");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fds.find(path.filename().string()), std::string::npos) << fds;

  // Two entries read at the same time, interleaved chunk by chunk.
  auto first = archive->open_entry(0);
  auto second = archive->open_entry(1);
  ASSERT_TRUE(first && second);
  std::string got[2];
  std::expected<EntryReader, ZipError>* readers[2] = {&first, &second};
  bool open[2] = {true, true};
  char buffer[4096];
  while (open[0] || open[1]) {
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      auto n = (*readers[i])->read(buffer);
      ASSERT_TRUE(n) << n.error().reason;
      if (*n == 0) open[i] = false;
      got[i].append(buffer, *n);
    }
  }
  EXPECT_EQ(got[0], files[0].data);
  EXPECT_EQ(got[1], files[1].data);
  std::filesystem::remove(path);
}

TEST(ZipReaderOpen, MissingFileCarriesTheOsError) {
  auto archive = ZipReader::open("/nonexistent/archive.zip");
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().os_error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace qmm::zip
