// Backup behaviour that needs POSIX facilities to set up: a file size limit
// standing in for a full disk, and a named pipe.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "backup/backups.h"
#include "backup_sandbox.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::BackupSandbox;
using testing::write_file;

// A write the system refuses part way (as on a full disk; here the
// process's file size limit) names the archive being written, not the save
// file being compressed, and leaves neither the archive nor its temporary.
TEST(CreateBackup, AFailedWriteNamesTheArchiveAndLeavesNothing) {
  BackupSandbox box;
  std::string incompressible(512 * 1024, '\0');
  std::uint32_t x = 12345;
  for (char& c : incompressible) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  write_file(box.saves / "Ann.jrf", incompressible);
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

}  // namespace
}  // namespace qmm
