// Feeds arbitrary bytes to the readers of mod files: the install manifest, the
// version announcement, the loader package check and the two cfg edits. The
// first byte picks the reader. The cfg edits must also be idempotent: a
// second pass over their own output changes nothing (unless a stray carriage
// return at the very end became part of a line break on the first pass).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bepinex/cfg.h"
#include "bepinex/manifest.h"
#include "bepinex/payload.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      auto manifest = qmm::parse_install_manifest(text);
      if (manifest) {
        require(qmm::is_safe_top_level_name(manifest->proxy));
        for (const auto& entry : manifest->entries) require(qmm::is_safe_top_level_name(entry));
      }
      break;
    }
    case 1: {
      auto latest = qmm::parse_latest_client(text);
      if (latest) require(qmm::is_acceptable_version(latest->version));
      break;
    }
    case 2: {
      auto archive = qmm::zip::ZipReader::from_bytes(std::string(text));
      if (archive) {
        auto payload = qmm::validate_payload_archive("package.zip", *archive);
        if (payload) require(payload->top_level.count(payload->proxy) == 1);
      }
      break;
    }
    case 3: {
      const std::vector<qmm::CfgSetting> settings = {{"Progression", "MaxLevelCap", "70"},
                                                     {"Connect", "Host", "play.example.net"}};
      const std::string once = qmm::set_cfg_values(text, settings);
      require(!once.empty() && once.back() == '\n');
      if (once.find('\r') == std::string::npos) require(qmm::set_cfg_values(once, settings) == once);
      break;
    }
    case 4: {
      const std::string once = qmm::loader_console_disabled(text);
      if (once.find('\r') == std::string::npos) require(qmm::loader_console_disabled(once) == once);
      break;
    }
  }
  return 0;
}
