// Settings of the release executable: fixed when it is built, never read from
// the environment.
#include "app/settings.h"

namespace qmm {

Settings build_settings() {
  return Settings{QMM_SERVICE_HOST, QMM_STEAM_APP_ID, QMM_DEFAULT_PORT,
                  QMM_VERSION,      QMM_IDENTIFIER,   kInstalledFilesCheckDelay};
}

}  // namespace qmm
