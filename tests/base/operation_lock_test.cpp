#include <gtest/gtest.h>

#include "base/app_folders.h"
#include "base/context.h"
#include "base/paths.h"
#include "testing/fake_platform.h"
#include "testing/host.h"
#include "testing/temp_dir.h"

#if !QMM_TEST_HOST_WINDOWS
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Two companions of one user: two application states on one lock file.
struct TwoCompanions {
  TempDir dir;
  fs::path lock_file = dir / "operation.lock";
  AppState first, second;

  // Whether the second companion is refused with busy while the first holds
  // the lock, and can take it once the first is done.
  void expect_exclusive() {
    auto held = first.try_lock_operation(lock_file);
    ASSERT_TRUE(held) << held.error().message("h");
    ASSERT_TRUE(*held);
    auto refused = second.try_lock_operation(lock_file);
    ASSERT_TRUE(refused) << refused.error().message("h");
    EXPECT_FALSE(*refused);
    held->reset();
    auto taken = second.try_lock_operation(lock_file);
    ASSERT_TRUE(taken) << taken.error().message("h");
    EXPECT_TRUE(*taken);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
  }
};

TEST(OperationLock, HeldAcrossStatesAndFreedWhenDone) {
  TwoCompanions c;
  c.expect_exclusive();
}

// A lock file that cannot serve is made anew; what it pointed at is never
// created or touched.
TEST(OperationLock, AnUnusableLockFileIsReplaced) {
  {
    TwoCompanions c;
    fs::create_directory(c.lock_file);  // an empty folder under its name
    c.expect_exclusive();
  }
#if !QMM_TEST_HOST_WINDOWS
  {
    TwoCompanions c;
    const fs::path outside = c.dir / "outside" / "created-through-the-link";
    fs::create_directories(outside.parent_path());
    fs::create_symlink(outside, c.lock_file);
    c.expect_exclusive();
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::is_symlink(c.lock_file));
  }
  if (geteuid() != 0) {  // root opens any file
    TwoCompanions c;
    write_file(c.lock_file, "");
    ASSERT_EQ(chmod(c.lock_file.c_str(), 0), 0);  // as a start with sudo leaves it, for this user
    c.expect_exclusive();
  }
#endif
}

// No lock file to be had: an error naming the file, never a lock of this
// process alone.
TEST(OperationLock, NoLockFileIsAnErrorNamingIt) {
  TwoCompanions c;
  write_file(c.lock_file / "someone's", "kept");  // a folder that is not empty
  auto refused = c.first.try_lock_operation(c.lock_file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::io);
  EXPECT_TRUE(refused.error().message("h").starts_with("locking " + display_path(c.lock_file) + ": "))
      << refused.error().message("h");
  EXPECT_EQ(read_file(c.lock_file / "someone's"), "kept");
  // The lock of this process was not kept either.
  auto other = c.first.try_lock_operation();
  ASSERT_TRUE(other);
  EXPECT_TRUE(*other);
}

#if !QMM_TEST_HOST_WINDOWS
TEST(OperationLock, TheDataFolderIsTheUsersAlone) {
  TempDir dir;
  testing::FakePlatform platform;
  platform.roaming_ = dir.path();
  fs::create_directories(dir / "rizev.quorvale.installer");
  ASSERT_EQ(chmod((dir / "rizev.quorvale.installer").c_str(), 0755), 0);  // as older companions made it
  Context ctx{Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, platform};
  auto lock_file = operation_lock_file(ctx);
  ASSERT_TRUE(lock_file);
  auto held = ctx.state().try_lock_operation(*lock_file);
  ASSERT_TRUE(held && *held);
  struct stat st {};
  ASSERT_EQ(stat((dir / "rizev.quorvale.installer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(lock_file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

}  // namespace
}  // namespace qmm
