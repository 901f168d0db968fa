// The launch panel asks for a snapshot every second while the game starts; a
// snapshot reads and scans the whole log. This measures one snapshot on a
// 2 MB log of a few tens of thousands of lines, and its parts, and one before
// the log while the loader fills its interop folder. Logs far larger than a
// game writes (no line feeds, zero-filled): huge_log.sh. The same
// snapshot from outside, in a fresh process: bench/invoke/run_bench.sh.
// Run: build/bench/launch/launch_progress_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "launch/progress.h"
#include "platform/platform.h"
#include "steam/running.h"
#include "base/file_read.h"
#include "base/text.h"

namespace {

namespace fs = std::filesystem;

// A BepInEx log as a game run writes it: the loader's and the plugin's lines
// (with the version) once at the start, then frames, and an error line every
// 50 lines. The version line lies 2 MB before the end, where a backward
// search has to travel the whole log to find it.
std::string make_log(std::size_t size) {
  std::string log =
      "[Message:   BepInEx] BepInEx 6.0.0 - Quorvale\r\n"
      "[Info   :   BepInEx] Chainloader initialized\r\n"
      "[Info   :   BepInEx] Loading [QuorvaleRizev Client Expansion 2.4.1]\r\n"
      "[Info   : Halcyron] HalcyronClient initialization complete\r\n";
  for (std::size_t i = 1; log.size() < size; ++i) {
    if (i % 50 == 0)
      log += "[Error  : Halcyron] request " + std::to_string(i) + " failed: the guild hall did not answer in time\r\n";
    else
      log += "[Message:Unity Log] frame " + std::to_string(i) + " rendered, " + std::to_string(i % 97) +
             " entities updated, nothing to report\r\n";
  }
  return log;
}

void BM_LaunchProgress(benchmark::State& state) {
  const fs::path game = fs::temp_directory_path() / ("qmm-launch-bench-" + std::to_string(::getpid()));
  fs::create_directories(game / "BepInEx" / "config");
  std::ofstream(game / "BepInEx" / "LogOutput.log", std::ios::binary) << make_log(2 << 20);
  auto platform = qmm::make_os_platform(0, nullptr);
  qmm::Context ctx(qmm::Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, *platform);
  for (auto _ : state) benchmark::DoNotOptimize(qmm::launch_progress(ctx, game, 0));
  fs::remove_all(game);
}
BENCHMARK(BM_LaunchProgress)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A first start before the loader's log: the poll walks BepInEx, here with
// 3,000 generated assemblies in interop (a large game's count).
void BM_LaunchProgressBeforeTheLog(benchmark::State& state) {
  const fs::path game = fs::temp_directory_path() / ("qmm-launch-walk-bench-" + std::to_string(::getpid()));
  fs::create_directories(game / "BepInEx" / "interop");
  fs::create_directories(game / "BepInEx" / "core");
  for (int i = 0; i < 3000; ++i)
    std::ofstream(game / "BepInEx" / "interop" / ("Il2Cpp.Assembly" + std::to_string(i) + ".dll")) << i;
  for (int i = 0; i < 60; ++i)
    std::ofstream(game / "BepInEx" / "core" / ("BepInEx.Part" + std::to_string(i) + ".dll")) << i;
  auto platform = qmm::make_os_platform(0, nullptr);
  qmm::Context ctx(qmm::Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, *platform);
  for (auto _ : state) benchmark::DoNotOptimize(qmm::launch_progress(ctx, game, 1));
  fs::remove_all(game);
}
BENCHMARK(BM_LaunchProgressBeforeTheLog)->Unit(benchmark::kMillisecond);

void BM_RunningCheck(benchmark::State& state) {
  auto platform = qmm::make_os_platform(0, nullptr);
  qmm::Context ctx(qmm::Settings{"halcyron.example.net", 480, 15569, "1.3.8", "rizev.quorvale.installer"}, *platform);
  for (auto _ : state) benchmark::DoNotOptimize(qmm::is_game_running(ctx));
}
BENCHMARK(BM_RunningCheck)->Unit(benchmark::kMillisecond);

void BM_ReadLog(benchmark::State& state) {
  const fs::path file = fs::temp_directory_path() / ("qmm-launch-read-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << make_log(2 << 20);
  for (auto _ : state) {
    auto bytes = qmm::read_file_if_present(file);
    benchmark::DoNotOptimize(qmm::is_valid_utf8(**bytes));
  }
  fs::remove(file);
}
BENCHMARK(BM_ReadLog)->Unit(benchmark::kMillisecond);

void BM_ScanLog(benchmark::State& state) {
  const std::string log = make_log(2 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(qmm::scan_launch_log(log));
}
BENCHMARK(BM_ScanLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
