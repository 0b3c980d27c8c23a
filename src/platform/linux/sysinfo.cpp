/*
 * Reads memory, process, processor, disk and power figures from the kernel's text files and system
 * calls. The functions ending in _from take the file or folder to read, and the public ones below
 * call them with the real /proc and /sys paths. Text flows from read_small_file through the line
 * and number helpers, which return an empty optional for whatever is missing or malformed; each
 * reader then decides whether it can do without that figure. Nothing is kept between calls, so
 * every call reads afresh.
 */
#include "platform/linux/sysinfo.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>
#include <thread>

namespace klarix::platform {
namespace linux_sysinfo {
namespace {

namespace fs = std::filesystem;

// The files of /proc and /sys are small and report their size as 0, so read to the end.
std::optional<std::string> read_small_file(const fs::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any byte arrives; that is no failure, so the read
        // is tried again.
        if (got < 0 && errno == EINTR) continue;
        // An error halfway drops what was read so far, so callers get the whole text or nothing.
        if (got < 0) {
            close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Reads the digits at the start and ignores what follows them, so "42 x" gives 42. Empty text, a
// minus sign or a number beyond 64 bits gives nullopt, which keeps a missing figure apart from a
// real 0.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    text = trim(text);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// Calls fn(key, value) for every "Key:  value" line.
template <class Fn>
void for_each_field(std::string_view text, Fn fn) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; then the whole rest is consumed, which ends the
        // loop.
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
        auto colon = line.find(':');
        if (colon == line.npos) continue;
        // The split is at the first colon, so a value may contain more of them. It is passed on
        // with its leading blanks, which the callers strip as they need.
        fn(line.substr(0, colon), line.substr(colon + 1));
    }
}

// A "123 kB" figure in bytes.
std::optional<std::uint64_t> kilobytes(std::string_view value) {
    // For example, "   16 kB" is trimmed to "16 kB", loses its unit and gives 16 * 1024 = 16384.
    value = trim(value);
    if (value.ends_with(" kB")) value.remove_suffix(3);
    auto number = parse_number(value);
    if (!number) return std::nullopt;
    return *number * 1024;
}

// The Name: line of /proc/<pid>/status escapes control characters and backslashes.
std::string unescape_name(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            switch (next) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'v':
                    c = '\v';
                    break;
                case 'a':
                    c = '\a';
                    break;
                case 'e':
                    c = '\x1b';
                    break;
                default:
                    // This also covers the escaped backslash: two in the text become one in the
                    // name.
                    c = next;
                    break;
            }
        }
        name += c;
    }
    return name;
}

// The kernel keeps only the first 15 bytes of a program's name. When the name is that long, the
// executable's file name, if we may read it and it starts the same, gives the whole name.
std::string full_name(const fs::path& process, std::string name) {
    constexpr std::size_t kept_by_kernel = 15;
    // A shorter name cannot have been cut, so the link is read only for names of exactly 15 bytes.
    // "gnome-terminal-" is one of these, and an executable called gnome-terminal-server completes
    // it.
    if (name.size() != kept_by_kernel) return name;
    std::error_code error;
    fs::path exe = fs::read_symlink(process / "exe", error);
    if (error) return name;
    std::string file = exe.filename().string();
    // The kernel appends this to the link's target once the executable has been unlinked, as
    // happens when an update replaces a running program.
    constexpr std::string_view deleted = " (deleted)";
    if (file.ends_with(deleted)) file.resize(file.size() - deleted.size());
    // A script's link leads to its interpreter, and a process may rename itself; when the
    // beginnings differ, the kernel's name stands.
    return file.starts_with(name) ? file : name;
}

std::optional<ProcessMemory> read_process(const fs::path& process) {
    auto status = read_small_file(process / "status");
    if (!status) return std::nullopt;  // ended meanwhile
    std::optional<std::string> name;
    std::optional<std::uint64_t> resident;
    for_each_field(*status, [&](std::string_view key, std::string_view value) {
        if (key == "Name") {
            // One tab follows the colon; the name itself may start or end with spaces.
            if (value.starts_with('\t')) value.remove_prefix(1);
            name = unescape_name(value);
        } else if (key == "VmRSS") {
            resident = kilobytes(value);
        }
    });
    // Kernel threads have no VmRSS line: they hold no memory of their own.
    if (!name || !resident) return std::nullopt;
    // The folder's name is the process id; running_processes_from lets only names made of digits
    // through to here.
    std::uint32_t id = 0;
    std::string file = process.filename().string();
    std::from_chars(file.data(), file.data() + file.size(), id);
    return ProcessMemory{full_name(process, std::move(*name)), *resident, id};
}

bool is_pid(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// A file that is absent or unreadable gives an empty string, the same as an empty one.
// parse_number turns that into nullopt, so optional attributes need no check of their own.
std::string first_line(const fs::path& path) {
    auto text = read_small_file(path);
    if (!text) return {};
    return std::string(trim(std::string_view(*text).substr(0, text->find('\n'))));
}

}  // namespace

std::optional<MemoryFigures> memory_figures_from(const fs::path& meminfo) {
    auto text = read_small_file(meminfo);
    if (!text) return std::nullopt;
    std::optional<std::uint64_t> total, available, free, buffers, cached;
    for_each_field(*text, [&](std::string_view key, std::string_view value) {
        if (key == "MemTotal")
            total = kilobytes(value);
        else if (key == "MemAvailable")
            available = kilobytes(value);
        else if (key == "MemFree")
            free = kilobytes(value);
        else if (key == "Buffers")
            buffers = kilobytes(value);
        else if (key == "Cached")
            cached = kilobytes(value);
    });
    // Without the total no other figure has a meaning, so the whole reading fails.
    if (!total) return std::nullopt;
    // Kernels before 3.14 have no MemAvailable; free memory plus caches is what they offer.
    if (!available) {
        if (!free) return std::nullopt;
        // Buffers or caches that are not listed count as 0, which can only make the estimate
        // lower.
        available = *free + buffers.value_or(0) + cached.value_or(0);
    }
    // Capped at the total, so that subtracting available from total cannot wrap below zero.
    return MemoryFigures{*total, std::min(*available, *total)};
}

std::vector<ProcessMemory> running_processes_from(const fs::path& proc) {
    std::vector<ProcessMemory> processes;
    std::unique_ptr<DIR, DirCloser> dir(opendir(proc.c_str()));
    if (!dir) return processes;
    while (const dirent* entry = readdir(dir.get())) {
        if (!is_pid(entry->d_name)) continue;
        // A process may end between the listing of its folder and the reading of its status; it is
        // then left out and the others still count.
        if (auto process = read_process(proc / entry->d_name)) processes.push_back(*process);
    }
    return processes;
}

std::optional<CpuTimes> cpu_times_from(const fs::path& stat) {
    auto text = read_small_file(stat);
    if (!text) return std::nullopt;
    std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
    // The space matters: "cpu " is the sum over all processors, while "cpu0" and the like are
    // single ones.
    if (!line.starts_with("cpu ")) return std::nullopt;
    line.remove_prefix(4);
    // user nice system idle iowait irq softirq steal; guest time is already part of user.
    std::uint64_t fields[8] = {};
    for (auto& field : fields) {
        line = trim(line);
        // trim has removed the blanks before the number, so the next space ends it. A line with
        // fewer than eight figures runs empty, and the failed parse rejects the whole reading.
        auto end = line.find(' ');
        auto value = parse_number(line.substr(0, end));
        if (!value) return std::nullopt;
        field = *value;
        line.remove_prefix(end == line.npos ? line.size() : end);
    }
    CpuTimes times;
    for (auto field : fields) times.total += field;
    // Waiting for input or output counts as idle. For "100 5 30 800 15 0 2 0" the total is 952,
    // idle is 800 + 15 = 815 and busy is 137. The counters run from boot, so a current load comes
    // from the difference of two readings.
    std::uint64_t idle = fields[3] + fields[4];
    times.busy = times.total - idle;
    return times;
}

PowerStatus power_status_from(const fs::path& power_supply) {
    PowerStatus status;
    std::error_code error;
    std::uint64_t energy_now = 0, energy_full = 0;
    bool all_have_energy = true;
    unsigned capacity_sum = 0, batteries = 0;
    bool discharging = false, external_online = false, external_offline = false;
    for (fs::directory_iterator it(power_supply, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path supply = it->path();
        std::string type = first_line(supply / "type");
        if (type == "Battery") {
            // Batteries of mice and keyboards report the scope "Device"; they do not power
            // the machine.
            if (first_line(supply / "scope") == "Device") continue;
            auto capacity = parse_number(first_line(supply / "capacity"));
            // A battery without a readable capacity is not counted at all, so the average below
            // divides only by those that added to the sum.
            if (!capacity) continue;
            ++batteries;
            capacity_sum += static_cast<unsigned>(std::min<std::uint64_t>(*capacity, 100));
            auto now = parse_number(first_line(supply / "energy_now"));
            auto full = parse_number(first_line(supply / "energy_full"));
            // Both figures are replaced together even when just one is missing, so that a charge
            // is never set against an energy.
            if (!now || !full) {
                now = parse_number(first_line(supply / "charge_now"));
                full = parse_number(first_line(supply / "charge_full"));
            }
            // A full figure of 0 is refused, so energy_full is above zero whenever the division
            // below uses it.
            if (now && full && *full > 0) {
                energy_now += *now;
                energy_full += *full;
            } else {
                all_have_energy = false;
            }
            if (first_line(supply / "status") == "Discharging") discharging = true;
        } else if (!type.empty()) {
            auto online = parse_number(first_line(supply / "online"));
            if (online && *online != 0) external_online = true;
            if (online && *online == 0) external_offline = true;
        }
    }
    // No battery, or no such folder, leaves the status at its defaults.
    if (batteries == 0) return status;
    // With two batteries, the charge of both together is what the user has left.
    double percent =
        all_have_energy ? 100.0 * static_cast<double>(energy_now) / static_cast<double>(energy_full)
                        : static_cast<double>(capacity_sum) / batteries;
    // Batteries holding 10 of 20 and 72 of 80 give 82 of 100, so 82 percent; the fallback average
    // of 50 and 90 would say 70. A worn or miscalibrated battery can report more than its full
    // figure, hence the clamp.
    status.battery_percent = static_cast<unsigned>(std::clamp(std::lround(percent), 0L, 100L));
    // One supply that is online settles it, even while a battery discharges. Otherwise an offline
    // supply is enough, and the battery's own state decides where no supply reports.
    status.on_battery = !external_online && (external_offline || discharging);
    return status;
}

}  // namespace linux_sysinfo

std::optional<MemoryFigures> memory_figures() {
    return linux_sysinfo::memory_figures_from("/proc/meminfo");
}

std::vector<ProcessMemory> running_processes() {
    return linux_sysinfo::running_processes_from("/proc");
}

OsResult<DiskSpace> system_disk_space() {
    struct statvfs vfs {};
    if (statvfs("/", &vfs) != 0) return OsError::system(errno);
    // The block counts are in units of f_frsize; f_bsize stands in only where that is reported as
    // 0.
    std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    return disk_space_from("/", static_cast<std::uint64_t>(vfs.f_blocks) * unit,
                           static_cast<std::uint64_t>(vfs.f_bfree) * unit,
                           static_cast<std::uint64_t>(vfs.f_bavail) * unit);
}

std::optional<CpuTimes> cpu_times() { return linux_sysinfo::cpu_times_from("/proc/stat"); }

std::size_t usable_processors() {
    // The process's affinity, not the processors online: a process held to three of fifteen
    // would otherwise start fifteen workers to share three. Sets beyond 1024 processors are
    // asked for in a larger mask.
    for (int count = 1024; count <= (1 << 16); count *= 4) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(bytes, set);
        const int result = sched_getaffinity(0, bytes, set);
        const int usable = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
        // errno is looked at before CPU_FREE, as freeing may overwrite it.
        const bool too_small = result != 0 && errno == EINVAL;
        CPU_FREE(set);
        if (usable > 0) return static_cast<std::size_t>(usable);
        if (!too_small) break;
    }
    const unsigned online = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown; callers get at least 1.
    return online == 0 ? 1 : online;
}

PowerStatus power_status() { return linux_sysinfo::power_status_from("/sys/class/power_supply"); }

}  // namespace klarix::platform
