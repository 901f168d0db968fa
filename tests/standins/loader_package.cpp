/*
 * Builds a small fixed package for the tests as a list of names and contents, gives its top-level
 * names, and packs such a list into ZIP bytes held in memory.
 */
#include "standins/loader_package.h"

#include <stdexcept>

#include "zip/zip_writer.h"

namespace qmm::testing {

std::vector<PackageFile> loader_package_files(std::string_view proxy) {
  return {
      {std::string(proxy), "MZ stand-in Doorstop proxy"},
      {"doorstop_config.ini", "[General]\nenabled = true\ntarget_assembly = BepInEx\\core\\BepInEx.Unity.IL2CPP.dll\n"},
      {".doorstop_version", "4.0.0\n"},
      {"BepInEx/", ""},
      {"BepInEx/core/", ""},
      {"BepInEx/core/BepInEx.Unity.IL2CPP.dll", "MZ stand-in loader core"},
      {"BepInEx/core/BepInEx.Core.dll", "MZ stand-in loader library"},
      {"BepInEx/config/BepInEx.cfg", "[Logging.Console]\n\nEnabled = true\n"},
      {"dotnet/", ""},
      {"dotnet/coreclr.dll", "MZ stand-in runtime"},
  };
}

// Written out by hand, so it has to change along with loader_package_files(): everything under
// BepInEx/ counts as the one name BepInEx.
std::vector<std::string> loader_package_entries() {
  return {".doorstop_version", "BepInEx", "doorstop_config.ini", "dotnet"};
}

std::string zip_bytes(const std::vector<PackageFile>& files) {
  zip::StringSink sink;
  zip::ZipWriter writer(sink);
  for (const PackageFile& file : files) {
    if (!writer.start_entry({.name = file.name, .modified_unix = 1'700'000'000}) || !writer.write(file.data))
      throw std::runtime_error("writing the stand-in package failed");
  }
  // The archive is complete only after finish(), so the sink is read last.
  if (!writer.finish()) throw std::runtime_error("finishing the stand-in package failed");
  return sink.bytes();
}

}  // namespace qmm::testing
