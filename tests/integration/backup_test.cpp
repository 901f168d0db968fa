// Save backups through the real executable: a sandbox HOME with a Linux Steam
// install whose Proton prefix holds the saves, backups in the XDG data folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "integration/sandbox.h"

// Drives the built executable's backup commands and checks both the JSON replies and the files
// left on disk. Ordinary steps go through box.invoke, which returns the finished command's exit
// code and output; the two kill tests use start to get a running child and kill_when to end it
// with SIGKILL once a condition on disk holds. Snapshots of the save folder before and after show
// whether a refused or killed command touched it. SetUp fills in the paths that the tests and
// helpers share, and gtest builds a new fixture for each test.
extern char** environ;

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;

class BackupInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replies are compared with these paths as plain strings, so symlinks in the home path are
    // resolved here first.
    home = fs::canonical(box.home());
    saves = add_steam_game(box).saves;
    backups = home / ".local/share/rizev.quorvale.installer/save-backups";
  }

  // Starts `invoke` without waiting; its output goes nowhere.
  pid_t start(const std::string& command, const std::string& json) {
    // `env -i` clears the inherited environment, so the child sees just the box.env pairs. env
    // then replaces itself with the executable, so the returned pid is the companion's own and a
    // kill reaches it directly.
    std::vector<std::string> args{"env", "-i"};
    for (const auto& [k, v] : box.env) args.push_back(k + "=" + v);
    args.insert(args.end(), {QMM_DEV_BINARY, "invoke", command, json});
    std::vector<char*> argv;
    // argv holds pointers into the strings of `args`, so `args` must not grow or change after this
    // loop. The null entry marks the end of the list for the spawn call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Zero means that env was started, not that the executable ran; if env can't run it, the child
    // ends by itself and kill_when returns false. EXPECT is used because ASSERT can't return from
    // a function with a result.
    EXPECT_EQ(posix_spawnp(&pid, "env", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Kills the child as soon as `ready` holds; false when it ended first.
  static bool kill_when(pid_t pid, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // This call also reaps a child that has ended, so its pid must not be signalled afterwards;
      // hence the return before `ready` is tried.
      if (waitpid(pid, &status, WNOHANG) == pid) return false;
      if (ready()) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        // The child may finish between `ready` and the kill. Its status then says it exited
        // normally, and the result is false although a signal was sent.
        return WIFSIGNALED(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After 60 seconds without `ready`, the child is still killed and reaped, so it doesn't run on
    // into later tests.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
  }

  // Every file below `folder` with its content.
  static std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Keys are paths relative to `folder`, so two equal maps mean the same files with the same
    // bytes. Empty folders leave no trace in the map.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = read_file(e.path());
    return out;
  }

  std::vector<std::string> backup_names() {
    std::vector<std::string> out;
    // The folder is missing until a first backup is made, and iterating over a missing folder
    // would throw.
    if (!fs::exists(backups)) return out;
    for (const auto& e : fs::directory_iterator(backups)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to give a stable result.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Many files of mixed data, so writing or extracting takes a while.
  void fill_saves(const fs::path& folder, int files, std::size_t size) {
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(42);
    for (int i = 0; i < files; ++i) {
      std::string data(size, '\0');
      // Each third byte is random and the others follow a seven-letter cycle: j = 0 is random, 1
      // is 'b', 2 is 'c', 3 is random, 4 is 'e'. The data therefore shrinks somewhat but not to
      // almost nothing.
      for (std::size_t j = 0; j < size; ++j) data[j] = static_cast<char>(j % 3 == 0 ? rng() : 'a' + j % 7);
      write_file(folder / ("Characters/C" + std::to_string(i) + ".jrf"), data);
    }
  }

  Sandbox box;
  fs::path home, saves, backups;
};

TEST_F(BackupInvokeTest, BackupListRestoreRoundTrip) {
  write_file(saves / "Ann.jrf", "ann v1");
  write_file(saves / "Bob.jrf", "bob v1");
  write_file(saves / "Ann.jrf.bak1", "game copy");
  write_file(saves / "Player.log", "log");

  auto listed_saves = box.invoke("list_saves", "{}");
  ASSERT_EQ(listed_saves.exit_code, 0) << listed_saves.out;
  // Four files are in the folder but two are listed, while the backup below takes three: listing
  // and backing up follow different rules.
  ASSERT_EQ(listed_saves.reply.size(), 2u);
  EXPECT_EQ(listed_saves.reply[0]["kind"], "character");

  auto made = box.invoke("create_save_backup", R"({"label": "manual", "gameDir": null})");
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  const std::string name = made.reply["file_name"];
  EXPECT_TRUE(name.starts_with("quorvale-saves-") && name.ends_with("-manual.zip")) << name;
  EXPECT_EQ(made.reply["path"], (backups / name).string());
  EXPECT_EQ(made.reply["file_count"], 3);  // Ann.jrf, Ann.jrf.bak1, Bob.jrf
  EXPECT_EQ(made.reply["auto"], false);
  ASSERT_EQ(made.log.size(), 1u);
  EXPECT_EQ(made.log[0]["message"], "Backup created: " + name);

  // Other readers accept what we wrote.
  EXPECT_EQ(std::system(("unzip -tq '" + (backups / name).string() + "' >/dev/null").c_str()), 0);
  // testzip returns None when each member's checksum matches. The expression is then False and
  // python exits with 0; a bad member, or a first entry other than quorvale-backup.json, gives
  // True and exit code 1.
  EXPECT_EQ(std::system(
                ("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); sys.exit(z.testzip() is not None "
                 "or z.namelist()[0] != \"quorvale-backup.json\")' '" +
                 (backups / name).string() + "'")
                    .c_str()),
            0);

  auto listed = box.invoke("list_backups");
  ASSERT_EQ(listed.exit_code, 0);
  ASSERT_EQ(listed.reply.size(), 1u);
  // Listing must rebuild the same object that creation returned, field for field.
  EXPECT_EQ(listed.reply[0], made.reply);

  // One file is changed and one added after the backup, to tell a merge from a replacement: Ann
  // must go back to v1 and Cid must stay.
  write_file(saves / "Ann.jrf", "ann v2");
  write_file(saves / "Cid.jrf", "new since");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second for the pre-restore name
  auto restored = box.invoke("restore_save_backup", R"({"backupName": null, "backupFileName": ")" + name + R"("})");
  ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
  EXPECT_EQ(restored.reply["restored_files"], 3);
  const auto pre = restored.reply["pre_restore_backup"];
  EXPECT_EQ(pre["label"], "auto-pre-restore");
  EXPECT_EQ(pre["auto"], true);
  EXPECT_EQ(read_file(saves / "Ann.jrf"), "ann v1");
  EXPECT_EQ(read_file(saves / "Cid.jrf"), "new since");  // merged, not replaced
  ASSERT_EQ(restored.log.size(), 2u);
  EXPECT_EQ(restored.log[0]["message"], "Restored 3 files from " + name);
  EXPECT_EQ(restored.log[1]["message"], "Previous state kept as " + pre["file_name"].get<std::string>());

  auto after = box.invoke("list_backups");
  ASSERT_EQ(after.reply.size(), 2u);
  EXPECT_EQ(after.reply[0]["file_name"], pre["file_name"]);  // newest first
  EXPECT_EQ(after.reply[1]["file_name"], name);

  // The pre-restore backup brings back the state before the restore.
  auto undo = box.invoke("restore_save_backup",
                         R"({"backupName": ")" + (backups / pre["file_name"].get<std::string>()).string() + R"("})");
  // This time the backup was given by its full path, which is accepted because it lies in the
  // backup folder; the next test has a path in /tmp refused.
  ASSERT_EQ(undo.exit_code, 0) << undo.out;
  EXPECT_EQ(read_file(saves / "Ann.jrf"), "ann v2");
}

TEST_F(BackupInvokeTest, RestoreRefusesNamesOutsideTheRules) {
  write_file(saves / "Ann.jrf", "ann");
  const auto before = snapshot(saves);
  // Well formed, but no such file exists. The /tmp case is thus refused for its folder, and the
  // last case gets past the name rules and ends as not found.
  const std::string good = "quorvale-saves-20250131-235959-manual.zip";
  // The first case uses a key the command doesn't know, so the name counts as missing. The
  // capital-letter case shows that the prefix is case-sensitive, and the last that backupName wins
  // over backupFileName.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"backup_name": "x"})", R"({"kind":"invalid_input","message":"invalid input: missing backup name"})"},
      {R"({"backupName": "other.zip"})",
       R"({"kind":"invalid_input","message":"invalid input: not a Quorvale backup: other.zip"})"},
      {R"({"backupName": "QUORVALE-SAVES-x.zip"})",
       R"({"kind":"invalid_input","message":"invalid input: not a Quorvale backup: QUORVALE-SAVES-x.zip"})"},
      {R"({"backupName": ".."})", R"({"kind":"invalid_input","message":"invalid input: not a backup name: .."})"},
      {R"({"backupName": "/tmp/)" + good + R"("})",
       R"({"kind":"invalid_input","message":"invalid input: /tmp/)" + good + R"( is not in the backup folder"})"},
      {R"({"backupName": ")" + good + R"(", "backupFileName": "other.zip"})",
       R"({"kind":"backup_not_found","message":"backup not found: )" + (backups / good).string() + R"("})"},
  };
  for (const auto& [args, reply] : cases) {
    SCOPED_TRACE(args);
    auto r = box.invoke("restore_save_backup", args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, reply + "\n");
  }
  EXPECT_EQ(snapshot(saves), before);
  // A refused restore must stop before it makes its pre-restore backup.
  EXPECT_TRUE(backup_names().empty());
}

TEST_F(BackupInvokeTest, MissingSaveFolderAndNothingToBackUp) {
  fs::remove_all(saves);
  auto none = box.invoke("create_save_backup", R"({"label": "manual"})");
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.reply["kind"], "save_root_not_found");
  EXPECT_EQ(box.invoke("list_saves").out, "[]\n");
  EXPECT_EQ(box.invoke("list_backups").out, "[]\n");
  // The save folder exists again but holds just a log, so the error changes from a missing folder
  // to nothing to back up.
  write_file(saves / "Player.log", "log");
  auto empty = box.invoke("create_save_backup", R"({"label": "manual"})");
  EXPECT_EQ(empty.out, R"({"kind":"invalid_input","message":"invalid input: )" + saves.string() +
                           R"( has no save files to back up"})"
                           "\n");
  EXPECT_EQ(box.invoke("create_save_backup", "{}").reply, "command create_save_backup missing required key label");
}

TEST_F(BackupInvokeTest, AKilledBackupLeavesNoArchiveAndTheNextOneWorks) {
  // 40 files of 2 MB make 80 MB of input. The kill comes once the temporary archive passes 1 MB,
  // long before the end.
  fill_saves(saves, 40, 2'000'000);
  const auto before = snapshot(saves);
  const pid_t pid = start("create_save_backup", R"({"label": "manual"})");
  const bool killed = kill_when(pid, [&] {
    for (const auto& name : backup_names())
      if (name.ends_with(".tmp") && fs::file_size(backups / name) > 1'000'000) return true;
    return false;
  });
  ASSERT_TRUE(killed) << "the backup ended before it could be interrupted";
  // SIGKILL leaves the child no chance to clean up, so a .zip.tmp file may remain. What must not
  // appear is a name that passes for a finished backup.
  for (const auto& name : backup_names()) EXPECT_TRUE(name.ends_with(".zip.tmp")) << name;
  EXPECT_EQ(box.invoke("list_backups").out, "[]\n");
  EXPECT_EQ(snapshot(saves), before);

  auto next = box.invoke("create_save_backup", R"({"label": "manual"})");
  ASSERT_EQ(next.exit_code, 0) << next.out;
  EXPECT_EQ(next.reply["file_count"], 40);
  EXPECT_EQ(box.invoke("list_backups").reply.size(), 1u);
}

TEST_F(BackupInvokeTest, AKilledRestoreLeavesTheSaveFolderAsItWas) {
  fill_saves(saves, 300, 200'000);
  auto made = box.invoke("create_save_backup", R"({"label": "big"})");
  ASSERT_EQ(made.exit_code, 0) << made.out;
  // The current saves now differ from the archive, so a single restored file in the save folder
  // would show in the snapshot.
  fs::remove_all(saves);
  write_file(saves / "Ann.jrf", "current ann");
  const auto before = snapshot(saves);

  const fs::path parent = saves.parent_path();
  const pid_t pid =
      start("restore_save_backup", R"({"backupName": ")" + made.reply["file_name"].get<std::string>() + R"("})");
  // The restore unpacks into a sibling of the save folder first. A Characters folder inside it
  // shows that unpacking has begun, with 300 files of 200 KB still being written.
  const bool killed = kill_when(pid, [&] {
    for (const auto& e : fs::directory_iterator(parent))
      if (e.path().filename().string().starts_with(".Quorvale.restore-") && fs::exists(e.path() / "Characters"))
        return true;
    return false;
  });
  ASSERT_TRUE(killed) << "the restore ended before it could be interrupted";
  EXPECT_EQ(snapshot(saves), before);
}

}  // namespace
}  // namespace qmm::testing
