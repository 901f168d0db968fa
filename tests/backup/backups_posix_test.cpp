// Backup and restore behaviour that needs POSIX facilities to set up: a file
// size limit standing in for a full disk, a named pipe, and mounts of a
// test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "backup/backups.h"
#include "backup/restore.h"
#include "backup/saves.h"
#include "backup_sandbox.h"
#include "own_mounts.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::BackupSandbox;
using testing::in_own_mounts;
using testing::mount_tmpfs;
using testing::read_file;
using testing::write_file;

// The names directly in `folder`, sorted.
std::string names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
  return out;
}

// Bytes deflate cannot shrink, so the archive needs about as much room.
std::string incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  return bytes;
}

// What went wrong, or "" when `held`.
std::string unless(bool held, const std::string& what) { return held ? "" : what + "\n"; }

// A write the system refuses part way (as on a full disk; here the
// process's file size limit) names the archive being written, not the save
// file being compressed, and leaves neither the archive nor its temporary.
TEST(CreateBackup, AFailedWriteNamesTheArchiveAndLeavesNothing) {
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", incompressible(512 * 1024));
  fs::create_directories(box.backups);
  const std::string name = backup_file_name(box.platform.now_, "manual", 1);

  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = create_backup(box.ctx, box.saves, box.backups, "manual");
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message("h").starts_with("writing " + (box.backups / (name + ".tmp")).string() + ": "))
      << failed.error().message("h");
  EXPECT_FALSE(fs::exists(box.backups / name));
  EXPECT_FALSE(fs::exists(box.backups / (name + ".tmp")));
}

// A pipe named like a backup is not an archive: the listing passes over it
// instead of waiting forever for a writer.
TEST(ListBackups, APipeNamedLikeABackupIsPassedOver) {
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", "ann");
  ASSERT_TRUE(create_backup(box.ctx, box.saves, box.backups, "manual"));
  ASSERT_EQ(mkfifo((box.backups / "quorvale-saves-20990101-000000-pipe.zip").c_str(), 0600), 0);
  EXPECT_EQ(box.listed().size(), 1u);
}

// A backups folder on a full disk: whatever room is left, from none at all
// to some, the failure names the archive and the system's own text, and
// nothing of the archive is left.
TEST(CreateBackup, AFullDiskNamesTheArchiveAtEveryFillLevel) {
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", incompressible(256 * 1024));
  fs::create_directories(box.backups);
  const fs::path temp = box.backups / (backup_file_name(box.platform.now_, "manual", 1) + ".tmp");
  auto report = in_own_mounts([&] {
    if (!mount_tmpfs(box.backups, 128 * 1024)) return std::string("cannot mount a tmpfs");
    std::string r;
    for (const off_t room : {0, 4096, 64 * 1024}) {
      // Filled to the last byte, then as much room given back.
      const fs::path filler = box.backups / "filler";
      const int fd = open(filler.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      const std::string block(4096, 'f');
      off_t size = 0;
      for (ssize_t n; (n = write(fd, block.data(), block.size())) > 0;) size += n;
      r += unless(ftruncate(fd, size - room) == 0, "cannot give room back");
      close(fd);
      auto failed = create_backup(box.ctx, box.saves, box.backups, "manual");
      const std::string shown = failed ? std::string("a backup") : failed.error().message("h");
      r += unless(shown == "writing " + temp.string() + ": No space left on device (os error 28)",
                  std::to_string(room) + " bytes free: " + shown);
      r += unless(names_in(box.backups) == "filler", "left: " + names_in(box.backups));
    }
    return r;
  });
  if (!report) GTEST_SKIP() << "this machine gives no mount namespace";
  EXPECT_EQ(*report, "");
}

// Folders nested deeper than the system can name (a path beyond PATH_MAX):
// the first that cannot be opened is left out with everything below it, and
// so is a file whose own path is too long, with a progress line each, so that
// backups, the automatic backup of an install and the backup a restore makes
// first all still work.
TEST(CreateBackup, AFolderTooDeepToOpenIsLeftOut) {
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", "ann");
  const std::string folder = "deepfolder";
  const std::string long_file = std::string(200, 'L') + ".jrf";
  const std::size_t base = box.saves.native().size();
  // The deepest folder that can still be opened by its path, and below it
  // one that cannot.
  const std::size_t openable = (PATH_MAX - 1 - base) / (folder.size() + 1);
  std::string relative;
  int fd = open(box.saves.c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(fd, 0);
  for (std::size_t depth = 1; depth <= openable + 3; ++depth) {
    ASSERT_EQ(mkdirat(fd, folder.c_str(), 0755), 0);
    const int next = openat(fd, folder.c_str(), O_DIRECTORY | O_RDONLY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    if (depth <= openable + 1) relative += folder + "/";
    if (depth == openable) {
      const int file = openat(fd, long_file.c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(file, 0);
      close(file);
    }
  }
  close(fd);
  struct Cleanup {
    fs::path top;
    ~Cleanup() { std::system(("rm -rf '" + top.string() + "'").c_str()); }
  } cleanup{box.saves / folder};

  const std::string deepest_openable = relative.substr(0, openable * (folder.size() + 1));
  const std::vector<std::string> skipped{deepest_openable + long_file, relative};
  const std::string reason = ": it lies too deep for the system to open: File name too long (os error 36)";
  auto made = create_backup(box.ctx, box.saves, box.backups, "manual");
  ASSERT_TRUE(made) << made.error().message("h");
  EXPECT_EQ(made->file_count, 1u);
  EXPECT_EQ(made->skipped_files, skipped);
  EXPECT_EQ(box.log, (std::vector<std::string>{"Left out " + skipped[0] + reason, "Left out " + skipped[1] + reason}));

  box.platform.now_ += 60;
  auto automatic = auto_backup(box.ctx, std::nullopt, "install");
  ASSERT_TRUE(automatic) << automatic.error().message("h");
  ASSERT_TRUE(*automatic);
  auto restored = restore_backup(box.ctx, RestoreRequest{made->file_name, box.backups}, std::nullopt);
  ASSERT_TRUE(restored) << restored.error().message("h");
  ASSERT_TRUE(restored->pre_restore_backup);
  EXPECT_EQ(restored->pre_restore_backup->skipped_files, skipped);
}

// A save folder that is a drive of its own, mounted there: no rename from
// beside it reaches in, so the restore stages inside it, under a name the
// listing and the backups pass over, and leaves nothing behind.
TEST(RestoreBackup, ASaveFolderThatIsAMountPointRestores) {
  BackupSandbox box;
  auto report = in_own_mounts([&] {
    if (!mount_tmpfs(box.saves, 1 << 20)) return std::string("cannot mount a tmpfs");
    write_file(box.saves / "Ann.jrf", "ann v1");
    // What a killed restore left inside: neither listed, nor backed up, and
    // removed by the next restore.
    write_file(box.saves / ".Quorvale.restore-20200101-000000-00c0ffee/Bob.jrf", "half");
    std::string r = unless(scan_saves(box.saves).size() == 1, "the staging folder was listed");
    auto made = create_backup(box.ctx, box.saves, box.backups, "manual");
    if (!made) return r + made.error().message("h");
    r += unless(made->file_count == 1, "the staging folder was backed up");
    write_file(box.saves / "Ann.jrf", "ann v2");
    box.platform.now_ += 60;
    auto restored = restore_backup(box.ctx, RestoreRequest{made->file_name, box.backups}, std::nullopt);
    if (!restored) return r + restored.error().message("h");
    r += unless(read_file(box.saves / "Ann.jrf") == "ann v1", "Ann.jrf was not restored");
    r += unless(names_in(box.saves) == "Ann.jrf", "left in the save folder: " + names_in(box.saves));
    r += unless(names_in(box.saves.parent_path()) == "Quorvale", "left beside: " + names_in(box.saves.parent_path()));
    return r;
  });
  if (!report) GTEST_SKIP() << "this machine gives no mount namespace";
  EXPECT_EQ(*report, "");
}

// A save folder the restore cannot write to gets the hint an install gives
// for its game folder; the saves stay as they are.
TEST(RestoreBackup, ASaveFolderThatCannotBeWrittenGetsTheCloseTheGameHint) {
  BackupSandbox box;
  auto report = in_own_mounts([&] {
    if (!mount_tmpfs(box.saves, 1 << 20)) return std::string("cannot mount a tmpfs");
    write_file(box.saves / "Ann.jrf", "ann v1");
    auto made = create_backup(box.ctx, box.saves, box.backups, "manual");
    if (!made) return made.error().message("h");
    if (mount(nullptr, box.saves.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::string("no remount");
    box.platform.now_ += 60;
    auto restored = restore_backup(box.ctx, RestoreRequest{made->file_name, box.backups}, std::nullopt);
    if (restored) return std::string("a restore into a read-only save folder");
    const std::string shown = restored.error().message("h");
    return unless(shown.find(" (no write access to " + box.saves.string() +
                             "; close the game, or run the installer as administrator): Read-only file system") !=
                      std::string::npos,
                  shown) +
           unless(read_file(box.saves / "Ann.jrf") == "ann v1", "Ann.jrf changed");
  });
  if (!report) GTEST_SKIP() << "this machine gives no mount namespace";
  EXPECT_EQ(*report, "");
}

// Backups are the player's saves: under any umask, the folder and the
// archives are the user's alone.
TEST(CreateBackup, BackupsAreTheUsersAlone) {
  BackupSandbox box;
  write_file(box.saves / "Ann.jrf", "a character");
  const mode_t old_mask = umask(022);
  auto made = create_backup(box.ctx, box.saves, box.backups, "manual");
  umask(old_mask);
  ASSERT_TRUE(made) << made.error().message("");
  struct stat st {};
  ASSERT_EQ(stat(box.backups.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(made->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace qmm
