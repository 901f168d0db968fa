/*
 * Runs archives through a full circle in memory: the writer's bytes go straight into ZipReader,
 * and the tests compare names, data and directory fields with the input. Other tests check the
 * packing of DOS timestamps, the errors ZipWriter returns on misuse or a failing sink, and
 * DeflateWorkers when a block throws. Expected results are tied to positions in the input lists,
 * so the order of entries matters.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "zip/block_deflate.h"

#include "zip_test_util.h"

namespace qmm::zip {
namespace {

using testing::File;

TEST(ZipRoundTrip, EntriesReadBackWithTheirDirectoryFields) {
  // The checks below use these positions: 1 is the empty file, 2 the compressible text, 4 the
  // non-ASCII name. That name is split into two literals because a hex escape takes in every hex
  // digit after it, so "\x91" would swallow the "a" of "and".
  const std::vector<File> files = {
      {"quorvale-backup.json", "{\n  \"format\": 1\n}"},
      {"empty.jrf", ""},
      {"Characters/Ann.jrf", testing::text_data(1 << 20, 1)},
      {"Characters/noise.bin", testing::random_data(300'000, 2)},
      {"Charaktere/\xC3\x91"
       "and\xC3\xBA.jrf",
       "utf-8 name"},
  };
  // The second pass asks for ZIP64 on an archive far too small to need it, so both forms must read
  // back the same.
  for (bool zip64 : {false, true}) {
    auto archive = ZipReader::from_bytes(testing::write_archive(files, 1'700'000'000, zip64));
    ASSERT_TRUE(archive) << archive.error().reason;
    ASSERT_EQ(archive->entry_count(), files.size());
    auto read = testing::read_archive(*archive);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const ZipEntry& e = archive->entry(i);
      EXPECT_EQ(e.name, files[i].name);
      EXPECT_EQ(read[i].data, files[i].data) << e.name;
      EXPECT_EQ(e.uncompressed_size, files[i].data.size());
      // Method 8 is deflate, expected even for the empty file.
      EXPECT_EQ(e.method, 8);
      // The high 16 bits hold the Unix mode: a regular file, rw-r--r--.
      EXPECT_EQ(e.external_attributes >> 16, 0100644u);
      EXPECT_EQ((e.flags & (1 << 11)) != 0, i == 4) << "UTF-8 flag only for the non-ASCII name";
    }
    EXPECT_LT(archive->entry(2).compressed_size, files[2].data.size() / 3);
    EXPECT_EQ(archive->find("empty.jrf"), 1u);
    EXPECT_EQ(archive->find("EMPTY.JRF"), std::nullopt);
  }
}

TEST(ZipRoundTrip, EmptyArchiveAndManyEntries) {
  auto empty = ZipReader::from_bytes(testing::write_archive({}));
  ASSERT_TRUE(empty) << empty.error().reason;
  EXPECT_EQ(empty->entry_count(), 0u);

  // More than 65535 entries need the ZIP64 end records.
  std::vector<File> many;
  // Every thousandth entry holds "x" and the others are empty, so entry 69000 has data to read
  // back from beyond index 65535.
  for (int i = 0; i < 70'000; ++i) many.push_back({"f" + std::to_string(i), i % 1000 == 0 ? "x" : ""});
  auto archive = ZipReader::from_bytes(testing::write_archive(many));
  ASSERT_TRUE(archive) << archive.error().reason;
  ASSERT_EQ(archive->entry_count(), 70'000u);
  EXPECT_EQ(archive->entry(69'999).name, "f69999");
  EXPECT_EQ(archive->read_entry(69'000, 10), "x");
}

TEST(ZipRoundTrip, DosDateAndTimeFromUnixInstants) {
  struct Case {
    std::int64_t unix;
    std::uint16_t date;
    std::uint16_t time;
  };
  // A DOS date packs years since 1980, month and day as year << 9 | month << 5 | day, so the first
  // day is 33.
  const std::uint16_t first_day = (0 << 9) | (1 << 5) | 1;
  // For 2025-01-31 the date is 45 << 9 | 1 << 5 | 31 = 23103. The time 23:59:59 is 23 << 11 | 59
  // << 5 | 29 = 49021, as seconds are stored in steps of two.
  const Case cases[] = {
      {315'532'800, first_day, 0},    // 1980-01-01 00:00:00
      {315'532'799, first_day, 0},    // a second earlier: clamped
      {-1, first_day, 0},             // before 1970: clamped
      {1'738'367'999, 23103, 49021},  // 2025-01-31 23:59:59, seconds halved
      {4'354'819'199, 65439, 49021},  // 2107-12-31 23:59:59, the last DOS day
      {4'354'819'200, first_day, 0},  // 2108: clamped
      {INT64_MIN, first_day, 0},
      {INT64_MAX, first_day, 0},  // far future: clamped, never wrapped
  };
  for (const Case& c : cases) {
    DosDateTime dos = dos_date_time(c.unix);
    EXPECT_EQ(dos.date, c.date) << c.unix;
    EXPECT_EQ(dos.time, c.time) << c.unix;
  }
  auto archive = ZipReader::from_bytes(testing::write_archive({{"a", "b"}}, 1'738'367'999));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->entry(0).dos_date, 23103);
  EXPECT_EQ(archive->entry(0).dos_time, 49021);
}

// A sink that accepts `budget` bytes, then fails like a full disk.
class FailingSink : public ZipSink {
 public:
  explicit FailingSink(std::size_t budget) : budget_(budget) {}
  std::expected<void, ZipError> write(std::string_view bytes) override {
    // A write that doesn't fit is refused whole and leaves the budget as it was, so the
    // subtraction can't wrap and a smaller write may still succeed later.
    if (bytes.size() > budget_)
      return std::unexpected(ZipError{"disk full", std::error_code(ENOSPC, std::generic_category())});
    budget_ -= bytes.size();
    return {};
  }

 private:
  std::size_t budget_;
};

TEST(ZipWriterErrors, MisuseAndSinkFailuresAreErrors) {
  StringSink sink;
  ZipWriter writer(sink);
  EXPECT_FALSE(writer.write("data before any entry"));

  StringSink sink2;
  ZipWriter long_name(sink2);
  // The ZIP format stores the name length in 16 bits, so 70000 bytes can't be represented.
  EXPECT_FALSE(long_name.start_entry({.name = std::string(70'000, 'a')}));

  StringSink sink3;
  ZipWriter done(sink3);
  ASSERT_TRUE(done.finish());
  EXPECT_FALSE(done.start_entry({.name = "late"}));

  // The disk fills up while compressing; the failure stays.
  FailingSink full(1000);
  ZipWriter failing(full);
  ASSERT_TRUE(failing.start_entry({.name = "big"}));
  // Random bytes don't shrink, so the output far exceeds the 1000-byte budget.
  auto written = failing.write(testing::random_data(200'000, 3));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error, std::errc::no_space_on_device);
  EXPECT_FALSE(failing.start_entry({.name = "next"}));
  EXPECT_FALSE(failing.finish());
}

// A block that throws while it is deflated (here: a dictionary longer than
// its input) must not end the process from a worker thread: the throw
// becomes the block's error, with threads and on the caller's thread alike.
TEST(DeflateWorkers, AThrowWhileDeflatingBecomesTheBlocksError) {
  for (const std::size_t threads : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(threads);
    DeflateWorkers workers(threads);
    DeflateBlock bad{.input = "abc", .dictionary = 10, .data_size = 1, .last = true};
    DeflateBlock good{.input = "hello", .dictionary = 0, .data_size = 5, .last = true};
    workers.submit(&bad);
    workers.submit(&good);
    // The workers hold pointers to these local blocks. Wait for both before the first ASSERT,
    // which can leave the function and end the blocks' lifetime.
    workers.wait(&bad);
    workers.wait(&good);
    ASSERT_TRUE(bad.error);
    EXPECT_TRUE(bad.error->reason.starts_with("task panicked: ")) << bad.error->reason;
    EXPECT_FALSE(good.error);
    EXPECT_GT(good.output_size, 0u);
  }
}

}  // namespace
}  // namespace qmm::zip
