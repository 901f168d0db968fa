// Writes the stand-in loader package to a file, for sandboxes built outside
// the C++ tests (the browser tests and the demo).
//   write_loader_package OUT.zip
#include <fstream>
#include <iostream>

#include "standins/loader_package.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_loader_package OUT.zip\n";
    return 2;
  }
  try {
    const std::string bytes = qmm::testing::zip_bytes(qmm::testing::loader_package_files());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::cerr << "write_loader_package: could not write " << argv[1] << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "write_loader_package: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
