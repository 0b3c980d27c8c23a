/*
 * Takes single readings of the machine's state: memory, processes, system drive, processor time
 * and power. The functions share no state and can be called in any order. When the system gives no
 * answer, each reports it in its return value: an empty optional or list, an error, a default
 * status, or a count of one processor.
 */
#include "platform/sysinfo.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/win32/text.hpp"

namespace klarix::platform {
namespace {

// The documented x64 layout of SYSTEM_PROCESS_INFORMATION, up to the working set. mingw's
// winternl.h hides the members we need behind reserved fields.
struct ProcessRecord {
    ULONG next_entry_offset;
    ULONG number_of_threads;
    BYTE reserved1[48];
    UNICODE_STRING image_name;
    LONG base_priority;
    HANDLE unique_process_id;
    PVOID reserved2;
    ULONG handle_count;
    ULONG session_id;
    PVOID reserved3;
    SIZE_T peak_virtual_size;
    SIZE_T virtual_size;
    ULONG reserved4;
    SIZE_T peak_working_set_size;
    SIZE_T working_set_size;
};
// These offsets include the compiler's padding: image_name follows 4 + 4 + 48 = 56 bytes, and
// base_priority at 72 is padded so that the handle starts at 80. A changed member that shifts them
// stops the build instead of misreading records.
static_assert(offsetof(ProcessRecord, image_name) == 56);
static_assert(offsetof(ProcessRecord, unique_process_id) == 80);
static_assert(offsetof(ProcessRecord, working_set_size) == 144);

constexpr NTSTATUS status_info_length_mismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr auto system_process_information = static_cast<SYSTEM_INFORMATION_CLASS>(5);

// Joins the two halves into one count of 100-ns units; high 1 and low 0 give 4294967296.
std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::optional<MemoryFigures> memory_figures() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return MemoryFigures{status.ullTotalPhys, status.ullAvailPhys};
}

std::vector<ProcessMemory> running_processes() {
    std::vector<ProcessMemory> processes;
    // The list grows between the call that sizes it and the one that fills it: retry with room
    // to spare. 64-bit words keep every record suitably aligned.
    std::vector<std::uint64_t> buffer(64 * 1024);
    NTSTATUS status = status_info_length_mismatch;
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        status = NtQuerySystemInformation(system_process_information, buffer.data(),
                                          static_cast<ULONG>(buffer.size() * 8), &needed);
        if (status != status_info_length_mismatch) break;
        // The buffer counts 8-byte words, starting at 512 KiB. If 2 MiB are needed, 262144 + 16384
        // words beat the doubled 131072, leaving 128 KiB to spare for new processes.
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed / 8 + 16 * 1024));
    }
    // Error codes are negative as NTSTATUS, including the length mismatch left after eight
    // attempts that were all too small.
    if (status < 0) return processes;

    const auto* base = reinterpret_cast<const std::byte*>(buffer.data());
    const std::size_t limit = buffer.size() * 8;
    for (std::size_t offset = 0; offset + sizeof(ProcessRecord) <= limit;) {
        ProcessRecord record;
        std::memcpy(&record, base + offset, sizeof record);
        // Length is in bytes, hence the division. The characters lie inside `buffer`, so the name
        // is converted while that is still alive.
        std::wstring_view name(record.image_name.Buffer == nullptr ? L"" : record.image_name.Buffer,
                               record.image_name.Length / sizeof(wchar_t));
        ProcessMemory process;
        // The idle process has no image name; Windows' own tools call it this.
        process.image_name = name.empty() && record.unique_process_id == nullptr
                                 ? std::string("System Idle Process")
                                 : win32::to_utf8(name);
        process.working_set_bytes = record.working_set_size;
        process.process_id =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record.unique_process_id));
        processes.push_back(std::move(process));
        // Offsets are relative to the current record, and 0 marks the last one; without this check
        // the loop would stay on it forever.
        if (record.next_entry_offset == 0) break;
        offset += record.next_entry_offset;
    }
    return processes;
}

OsResult<DiskSpace> system_disk_space() {
    wchar_t drive[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH);
    // An unset variable returns 0 and one that does not fit returns the size it needs, so both
    // fall back to C:.
    std::wstring root = length > 0 && length < MAX_PATH ? std::wstring(drive, length) : L"C:";
    // "C:" alone means the current folder on that drive; the separator makes it the root.
    if (root.back() != L'\\' && root.back() != L'/') root += L'\\';
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free))
        return OsError::system(static_cast<int>(GetLastError()));
    return disk_space_from(win32::to_utf8(root), total.QuadPart, free.QuadPart,
                           available.QuadPart);
}

std::optional<CpuTimes> cpu_times() {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    // Kernel time includes the idle time.
    CpuTimes times;
    times.total = ticks(kernel) + ticks(user);
    // With kernel 900, of which 700 idle, and user 100, the total is 1000 and busy 300. The
    // minimum keeps the unsigned subtraction from wrapping. The counters are cumulative, so a load
    // figure needs the difference of two readings.
    times.busy = times.total - std::min(ticks(idle), times.total);
    return times;
}

std::size_t usable_processors() {
    // The C++ runtime counts the processors of the process's affinity mask already.
    const unsigned usable = std::thread::hardware_concurrency();
    // The runtime returns 0 when it cannot tell; callers get at least 1.
    return usable == 0 ? 1 : usable;
}

PowerStatus power_status() {
    constexpr BYTE no_system_battery = 128;
    constexpr BYTE unknown = 255;
    PowerStatus status;
    SYSTEM_POWER_STATUS power{};
    if (!GetSystemPowerStatus(&power)) return status;
    // An unknown charge is reported as 255 percent, which the last test catches. Without a usable
    // battery reading the default status is returned.
    if (power.BatteryFlag == unknown || (power.BatteryFlag & no_system_battery) != 0 ||
        power.BatteryLifePercent > 100)
        return status;
    status.battery_percent = power.BatteryLifePercent;
    // Only 0 means unplugged; an unknown line status (255) is not taken as running on battery.
    status.on_battery = power.ACLineStatus == 0;
    return status;
}

}  // namespace klarix::platform
