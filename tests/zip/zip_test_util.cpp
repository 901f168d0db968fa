/*
 * Supplies the zip tests with repeatable data, whole archives built or read in one call, and a way
 * to run shell commands. The archive helpers turn ZipError results into exceptions, so a test that
 * uses them fails without checking each step. run() instead reports trouble through its status.
 */
#include "zip_test_util.h"

#include <cstdio>
#include <random>
#include <stdexcept>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace qmm::zip::testing {

// The same seed gives the same text on every platform, as the standard fixes the output of
// mt19937. The last word is cut to reach the exact size.
std::string text_data(std::size_t size, unsigned seed) {
  static const char* words[] = {"save", "level", "quorvale", "character", "inventory", "gold", "42", "\n", " ", "{"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) out += words[rng() % 10];
  out.resize(size);
  return out;
}

std::string random_data(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

std::string write_archive(const std::vector<File>& files, std::int64_t modified_unix, bool zip64) {
  StringSink sink;
  ZipWriter writer(sink);
  for (const File& f : files) {
    if (!writer.start_entry({.name = f.name, .modified_unix = modified_unix, .zip64 = zip64}))
      throw std::runtime_error("start_entry failed");
    // Odd piece sizes exercise the streaming path.
    for (std::size_t at = 0; at < f.data.size(); at += 7001) {
      // substr clips the last piece: 10,000 bytes go out as 7001 and 2999. An empty file gets no
      // write at all.
      if (!writer.write(std::string_view(f.data).substr(at, 7001))) throw std::runtime_error("write failed");
    }
  }
  if (!writer.finish()) throw std::runtime_error("finish failed");
  return sink.bytes();
}

// Keeps the directory order, so callers may compare by index. An entry may hold up to 1 GiB.
std::vector<File> read_archive(const ZipReader& archive) {
  std::vector<File> out;
  for (std::size_t i = 0; i < archive.entry_count(); ++i) {
    auto data = archive.read_entry(i, std::size_t{1} << 30);
    if (!data) throw std::runtime_error("reading " + archive.entry(i).name + ": " + data.error().reason);
    out.push_back({archive.entry(i).name, std::move(*data)});
  }
  return out;
}

std::pair<int, std::string> run(const std::string& command) {
#ifdef _WIN32
  (void)command;
  return {-1, ""};  // the cross-tool checks are skipped on Windows
#else
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
#endif
}

}  // namespace qmm::zip::testing
