// One process scan with 1,000 extra sleeping processes, against a plain readdir and
// readlink loop over /proc and `pgrep -c -x sleep`, in the same run.
//
//   build/bench/processes_bench
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "launcher/processes.hpp"
#include "platform/runtime/runtime.hpp"

extern char** environ;

namespace {

constexpr int kSleepers = 1000;

// The extra processes, started once and stopped at exit.
struct Sleepers {
  std::vector<pid_t> pids;
  Sleepers() {
    // Writable arrays, because argv takes pointers to non-const char.
    char program[] = "/bin/sleep";
    char seconds[] = "3600";
    char* argv[] = {program, seconds, nullptr};
    for (int i = 0; i < kSleepers; ++i) {
      pid_t pid = -1;
      if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("cannot start sleep");
      pids.push_back(pid);
    }
  }
  // Signals the whole set before waiting for the first, so the sleepers end side by side and not
  // one after another.
  ~Sleepers() {
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  }
};

// The static is built on the first call and shared by the later ones. Each benchmark calls this
// ahead of its timed loop, so starting the processes is never part of a figure.
Sleepers& sleepers() {
  static Sleepers started;
  return started;
}

void BM_ReadProc(benchmark::State& state) {
  sleepers();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto list = orvane_launcher::processes::read_proc();
    if (!list) throw std::runtime_error("the scan failed");
    listed = list->size();
    benchmark::DoNotOptimize(list);
  }
  // The size of the last scan, shown so that the time can be read against the number of processes
  // listed.
  state.counters["processes"] = static_cast<double>(listed);
}
BENCHMARK(BM_ReadProc)->Unit(benchmark::kMillisecond)->UseRealTime();

// A count through the runtime: the shared scan on the blocking pool, then the prefixes.
void BM_CountIn(benchmark::State& state) {
  sleepers();
  auto runtime = platform::runtime::Runtime::create(2);
  for (auto _ : state) {
    auto count = runtime.block_on(orvane_launcher::processes::count_in("/usr/bin"));
    // A count of zero ends the run as an error does, so a scan that found nothing cannot pass for
    // a fast one.
    if (!count || !*count) throw std::runtime_error("the count failed");
    benchmark::DoNotOptimize(count);
  }
}
// Wall time, since the work runs on the runtime's threads and the main thread's CPU time would
// miss it.
BENCHMARK(BM_CountIn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLoop(benchmark::State& state) {
  sleepers();
  for (auto _ : state) {
    std::size_t found = 0;
    DIR* dir = ::opendir("/proc");
    // The literal's size already includes the terminator: 11 bytes plus the whole of d_name,
    // enough for any entry.
    char path[sizeof "/proc//exe" + sizeof dirent::d_name];
    char target[PATH_MAX];
    while (const dirent* entry = ::readdir(dir)) {
      // Process folders have numeric names; this skips entries such as self and meminfo.
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      std::snprintf(path, sizeof path, "/proc/%s/exe", entry->d_name);
      // Fails for kernel threads and for processes whose link may not be read, so those are not
      // counted. The target is not null-terminated; only success is used.
      if (::readlink(path, target, sizeof target) >= 0) ++found;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pgrep(benchmark::State& state) {
  sleepers();
  for (auto _ : state) {
    // The status is 0 only when pgrep matched something. The time includes starting the shell that
    // system() runs.
    if (std::system("pgrep -c -x sleep >/dev/null") != 0) throw std::runtime_error("pgrep failed");
  }
}
BENCHMARK(BM_Pgrep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
