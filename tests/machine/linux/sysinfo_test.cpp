#include "platform/linux/sysinfo.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using namespace platform::linux_sysinfo;
using test::Scratch;

// The system drive's figures are the ones GNU df prints for it. The blocks kept back for the
// administrator are neither used nor available; the file system may change by a few blocks
// between the two readings, hence the small margin.
TEST(LinuxSysinfo, SystemDiskSpaceAgreesWithDf) {
    FILE* out = popen("df -B1 --output=size,used,avail / | tail -n 1", "r");
    ASSERT_NE(out, nullptr);
    unsigned long long size = 0, used = 0, avail = 0;
    int read = std::fscanf(out, "%llu %llu %llu", &size, &used, &avail);
    pclose(out);
    ASSERT_EQ(read, 3);
    auto space = platform::system_disk_space();
    ASSERT_TRUE(space);
    const unsigned long long margin = 64ull << 20;
    EXPECT_EQ(space->total_bytes, size);
    EXPECT_NEAR(static_cast<double>(space->used_bytes), static_cast<double>(used), margin);
    EXPECT_NEAR(static_cast<double>(space->free_bytes), static_cast<double>(avail), margin);
    EXPECT_EQ(space->used_bytes + space->free_bytes + space->reserved_bytes, space->total_bytes);
}

// A process held to some processors (taskset, a container's CPU set) sizes its pools to them,
// not to the processors online. Each case runs on a thread of its own, whose affinity is the
// one changed.
TEST(LinuxSysinfo, UsableProcessorsFollowTheAffinity) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    ASSERT_FALSE(cpus.empty());
    for (std::size_t keep : {std::size_t{1}, std::size_t{2}, cpus.size()}) {
        if (keep > cpus.size()) continue;
        std::size_t usable = 0, workers = 0;
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < keep; ++i) CPU_SET(cpus[i], &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) return;
            usable = platform::usable_processors();
            workers = logical_processors();
        }).join();
        EXPECT_EQ(usable, keep);
        EXPECT_EQ(workers, keep);
    }
}

TEST(LinuxSysinfo, MemoryFromMeminfo) {
    Scratch scratch;
    scratch.text("new",
                 "MemTotal:       24683612 kB\nMemFree:         1000 kB\n"
                 "MemAvailable:   20000000 kB\nBuffers:          100 kB\n");
    scratch.text("old",
                 "MemTotal:       1000 kB\nMemFree:          200 kB\nBuffers:  "
                 "          100 kB\nCached:           300 kB\n");
    scratch.text("broken", "MemFree: 10 kB\n");

    auto figures = memory_figures_from(scratch / "new");
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->total_bytes, 24683612ull * 1024);
    EXPECT_EQ(figures->available_bytes, 20000000ull * 1024);
    // Without MemAvailable: free memory plus buffers and page cache.
    auto old = memory_figures_from(scratch / "old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->available_bytes, 600u * 1024);
    EXPECT_FALSE(memory_figures_from(scratch / "broken"));
    EXPECT_FALSE(memory_figures_from(scratch / "missing"));
}

TEST(LinuxSysinfo, ProcessesFromProc) {
    Scratch scratch;
    fs::path proc = scratch.folder("proc");
    scratch.text("proc/1/status",
                 "Name:\tsystemd\nUmask:\t0000\nState:\tS (sleeping)\n"
                 "VmRSS:\t    12000 kB\nThreads:\t1\n");
    scratch.text("proc/2/status", "Name:\tkthreadd\nState:\tS (sleeping)\nThreads:\t1\n");
    scratch.text("proc/30/status", "Name:\tweird\\nname \\\\x\nVmRSS:\t8 kB\n");
    scratch.text("proc/self/status", "Name:\tnot a pid\nVmRSS:\t8 kB\n");
    scratch.folder("proc/41");  // ended while we listed: no status any more
    scratch.text("proc/meminfo", "MemTotal: 1 kB\n");

    auto processes = running_processes_from(proc);
    std::sort(processes.begin(), processes.end(),
              [](const auto& a, const auto& b) { return a.image_name < b.image_name; });
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0].image_name, "systemd");
    EXPECT_EQ(processes[0].working_set_bytes, 12000u * 1024);
    EXPECT_EQ(processes[1].image_name, "weird\nname \\x");
    EXPECT_EQ(processes[1].working_set_bytes, 8u * 1024);
    EXPECT_TRUE(running_processes_from(scratch / "no-proc").empty());
}

TEST(LinuxSysinfo, ProcessorTimesFromStat) {
    Scratch scratch;
    scratch.text("stat", "cpu  100 5 50 800 40 3 2 0 7 0\ncpu0 50 2 25 400 20 1 1 0 0 0\n");
    scratch.text("short", "cpu  1 2\n");
    auto times = cpu_times_from(scratch / "stat");
    ASSERT_TRUE(times);
    EXPECT_EQ(times->total, 1000u);       // guest time is already in user time
    EXPECT_EQ(times->busy, 1000u - 840);  // idle and iowait are not busy
    EXPECT_FALSE(cpu_times_from(scratch / "short"));
    EXPECT_FALSE(cpu_times_from(scratch / "missing"));
}

TEST(LinuxSysinfo, BatteryFromPowerSupply) {
    struct Supply {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
    };
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        std::optional<unsigned> percent;
        bool on_battery;
    } cases[] = {
        {"no supplies at all", {}, std::nullopt, false},
        {"mains only", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, std::nullopt, false},
        {"battery on mains",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT0", {{"type", "Battery"}, {"capacity", "57"}, {"status", "Charging"}}}},
         57u,
         false},
        {"battery unplugged",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0", {{"type", "Battery"}, {"capacity", "42"}, {"status", "Discharging"}}}},
         42u,
         true},
        {"discharging without a mains entry",
         {{"BAT1", {{"type", "Battery"}, {"capacity", "99"}, {"status", "Discharging"}}}},
         99u,
         true},
        {"a mouse's battery is not the machine's",
         {{"hidpp_battery_0",
           {{"type", "Battery"},
            {"scope", "Device"},
            {"capacity", "10"},
            {"status", "Discharging"}}}},
         std::nullopt,
         false},
        {"two batteries count by their charge",
         {{"BAT0",
           {{"type", "Battery"},
            {"capacity", "100"},
            {"energy_now", "30000000"},
            {"energy_full", "30000000"},
            {"status", "Full"}}},
          {"BAT1",
           {{"type", "Battery"},
            {"capacity", "10"},
            {"energy_now", "1000000"},
            {"energy_full", "10000000"},
            {"status", "Discharging"}}},
          {"ADP1", {{"type", "Mains"}, {"online", "0"}}}},
         78u,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        fs::path root = scratch.folder("power_supply");
        for (const auto& supply : c.supplies)
            for (const auto& [file, content] : supply.files)
                scratch.text(fs::path("power_supply") / supply.name / file,
                             std::string(content) + "\n");
        auto status = power_status_from(root);
        EXPECT_EQ(status.battery_percent, c.percent);
        EXPECT_EQ(status.on_battery, c.on_battery);
    }
    EXPECT_EQ(power_status_from("/nonexistent/power_supply").battery_percent, std::nullopt);
}

}  // namespace
}  // namespace klarix
