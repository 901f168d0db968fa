// Helpers shared by the ZIP tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace qmm::zip::testing {

// Deterministic data: text-like lines, or bytes that do not compress.
std::string text_data(std::size_t size, unsigned seed);
std::string random_data(std::size_t size, unsigned seed);

struct File {
  std::string name;
  std::string data;
};

// Writes `files` with our writer into memory.
std::string write_archive(const std::vector<File>& files, std::int64_t modified_unix = 1'700'000'000,
                          bool zip64 = false);

// Reads every entry of an archive with our reader, in order.
std::vector<File> read_archive(const ZipReader& archive);

// Runs a shell command; returns its exit status and standard output.
std::pair<int, std::string> run(const std::string& command);

}  // namespace qmm::zip::testing
