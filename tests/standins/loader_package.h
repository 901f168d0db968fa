// A small stand-in for the BepInEx loader package, built by the tests: a
// proxy DLL stand-in at the root, BepInEx/core, doorstop_config.ini,
// .doorstop_version and dotnet. No real third-party file is ever used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qmm::testing {

struct PackageFile {
  std::string name;  // as stored; a name ending in "/" is a folder entry
  std::string data;
};

// The package's entries, in order, with folder entries for its folders.
// `proxy` is the root proxy's name as stored.
std::vector<PackageFile> loader_package_files(std::string_view proxy = "winhttp.dll");

// The entries as a ZIP archive written with our writer.
std::string zip_bytes(const std::vector<PackageFile>& files);

// The top-level names of loader_package_files, proxy excluded.
std::vector<std::string> loader_package_entries();

}  // namespace qmm::testing
