/*
 * Gives a test a folder of its own for as long as a TempDir lives, and reads and writes whole
 * files as raw bytes.
 */
#include "testing/temp_dir.h"

#include <array>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/random.h"

namespace qmm::testing {

TempDir::TempDir() {
  // A random name, created exclusively: create_directory fails on a name
  // that is already taken, and another is drawn.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::byte, 6> bytes;
    if (!random_bytes(bytes)) break;
    std::string name = "qmm-test-";
    // 256 is a multiple of 32, so each character is equally likely: byte 42 gives index 10, 'a'.
    // Six of them make about a billion names.
    for (std::byte b : bytes) name += "0123456789abcdefghijklmnopqrstuv"[static_cast<unsigned>(b) % 32];
    std::error_code ec;
    // For a folder that already exists the call returns false without setting ec, so the result
    // has to be tested too.
    if (std::filesystem::create_directory(base / name, ec) && !ec) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload reports failures without throwing an OS error out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qmm::testing
