/*
 * Keeps the hand-picked game folder as a single path in a small file, and asks the player for one.
 * Reading, writing and removing take the file's location from the same helper, so they agree on
 * it. Reading turns a failure into "nothing remembered", while writing and removing report theirs.
 * Choosing a folder does not store it; that takes a separate call to remember_game_folder.
 */
#include "steam/chosen_folder.h"

#include <fmt/format.h>

#include "base/app_folders.h"
#include "base/file_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsops/fsops.h"

namespace qmm {

namespace fs = std::filesystem;

namespace {

// A path, not a document: anything longer is not ours.
constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

Result<fs::path> chosen_folder_file(const Context& ctx) {
  auto data = app_data_dir(ctx);
  if (!data) return fail(std::move(data.error()));
  return *data / to_fs_path(kChosenFolderFile);
}

}  // namespace

std::string expand_home(OsFamily family, std::string_view path, const std::optional<fs::path>& home) {
  if (!home || path.empty() || path.front() != '~') return std::string(path);
  const std::string_view rest = path.substr(1);
  const bool separator =
      !rest.empty() && (rest.front() == '/' || (family == OsFamily::windows && rest.front() == '\\'));
  if (!rest.empty() && !separator) return std::string(path);
  std::string expanded = from_fs_path(*home);
  if (rest.empty()) return expanded;
  const char own = family == OsFamily::windows ? '\\' : '/';
  // Avoids a doubled separator: home "/home/me/" and "~/Games" give "/home/me/Games". The
  // separator the player typed is skipped below and replaced by the family's own.
  if (!expanded.empty() && (expanded.back() == '/' || expanded.back() == '\\')) expanded.pop_back();
  expanded.push_back(own);
  expanded.append(rest.substr(1));
  return expanded;
}

std::optional<std::string> remembered_game_folder(const Context& ctx) {
  auto file = chosen_folder_file(ctx);
  if (!file) return std::nullopt;
  auto text = read_file_if_present(*file, kMaxFileBytes);
  if (!text || !*text) return std::nullopt;
  const std::string_view folder = trim_unicode(**text);
  if (folder.empty()) return std::nullopt;
  return std::string(folder);
}

Status remember_game_folder(const Context& ctx, std::string_view game_dir) {
  auto file = chosen_folder_file(ctx);
  if (!file) return fail(std::move(file.error()));
  if (auto made = create_folders(file->parent_path()); !made) return made;
  return write_atomic(*file, game_dir);
}

Status forget_game_folder(const Context& ctx) {
  auto file = chosen_folder_file(ctx);
  if (!file) return fail(std::move(file.error()));
  std::error_code ec;
  fs::remove(*file, ec);
  // Removing a file that is not there sets no error code, so only a real failure ends up here.
  if (ec) return fail(CommandError::io(fmt::format("removing {}", display_path(*file)), ec));
  return {};
}

bool folder_chooser_available(const Context& ctx) {
  return ctx.has_shell_folder_chooser() || ctx.platform().has_folder_chooser();
}

Result<std::optional<std::string>> choose_game_folder(const Context& ctx) {
  const std::string title = "Choose the Quorvale game folder";
  // An answer from the shell is final, even one without a folder because the player cancelled; the
  // system's chooser opens only when the shell gives none.
  if (auto chosen = ctx.choose_folder_in_shell(title)) return *chosen;
  auto chosen = ctx.platform().choose_folder(title);
  if (!chosen) return fail(CommandError::io("choosing the game folder", chosen.error()));
  return *chosen;
}

}  // namespace qmm
