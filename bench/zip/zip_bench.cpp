// The two halves of the ZIP benchmark, timed from run_bench.sh:
//   zip_bench write <archive> <folder>   archive every file below folder
//   zip_bench test <archive>             read every entry to its end
// Files are copied into entries through 8 KiB reads, as backups do.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace fs = std::filesystem;
using namespace qmm::zip;

namespace {

// Returns 1 so that a caller can print the reason and end with a failed exit status in one
// statement.
int fail(const std::string& what, const ZipError& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.reason.c_str());
  return 1;
}

// A time that cannot be read becomes 0 instead of ending the run. The file clock may count from
// another epoch, hence the conversion before the seconds are taken.
std::int64_t modified_unix(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

int write_archive(const fs::path& archive, const fs::path& root) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory iteration has no fixed order; sorting makes the entry order the same on each run
  // over the same tree.
  std::sort(files.begin(), files.end());

  std::FILE* out = std::fopen(archive.c_str(), "wb");
  if (!out) return 1;
  FileSink sink(out);
  ZipWriter writer(sink);
  std::vector<char> buffer(8 * 1024);
  for (const fs::path& file : files) {
    // Names are relative to root with forward slashes: below /data, the file /data/a/b.txt becomes
    // a/b.txt.
    std::string name = fs::relative(file, root).generic_string();
    if (auto ok = writer.start_entry({.name = name, .modified_unix = modified_unix(file)}); !ok)
      return fail("adding " + name, ok.error());
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return 1;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in)) {
      if (auto ok = writer.write(std::string_view(buffer.data(), n)); !ok)
        return fail("compressing " + name, ok.error());
    }
    std::fclose(in);
  }
  if (auto ok = writer.finish(); !ok) return fail("finishing", ok.error());
  // Closing flushes what stdio still buffers, so a failure here means an incomplete archive and
  // counts as a failed run.
  return std::fclose(out) == 0 ? 0 : 1;
}

int test_archive(const fs::path& path) {
  auto archive = ZipReader::open(path);
  if (!archive) return fail("opening", archive.error());
  std::vector<char> buffer(64 * 1024);
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) return fail(archive->entry(i).name, entry.error());
    while (true) {
      auto n = entry->read(buffer);
      if (!n) return fail(archive->entry(i).name, n.error());
      // Zero bytes mark the end of this entry; an error ends the whole test instead.
      if (*n == 0) break;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // argc includes the program name, so write takes exactly two operands. A wrong count falls
  // through to the usage text and status 2, distinct from 1 for a failed run.
  if (mode == "write" && argc == 4) return write_archive(argv[2], argv[3]);
  if (mode == "test" && argc == 3) return test_archive(argv[2]);
  std::fprintf(stderr, "usage: zip_bench write <archive> <folder> | zip_bench test <archive>\n");
  return 2;
}
