/*
 * Gathers disk, processor and power figures into one record and writes it as JSON. The processor
 * share comes from a thread that the first percent() call starts: run() takes a baseline reading,
 * then once per period compares a new one with the last and publishes the result under m_lock.
 * m_changed wakes callers when a round ends, and the thread when the destructor stops it.
 */
#include "commands/overview.hpp"

#include <stdexcept>

#include "platform/system.hpp"

namespace klarix {

void to_json(Json& j, const SystemOverview& overview) {
    j = Json::object();
    j["disk_root"] = overview.disk_root;
    j["disk_total_bytes"] = overview.disk_total_bytes;
    j["disk_free_bytes"] = overview.disk_free_bytes;
    j["disk_used_bytes"] = overview.disk_used_bytes;
    j["disk_reserved_bytes"] = overview.disk_reserved_bytes;
    j["cpu_percent"] = overview.cpu_percent;
    j["battery_percent"] =
        overview.battery_percent ? Json(*overview.battery_percent) : Json(nullptr);
    j["on_battery"] = overview.on_battery;
}

unsigned busy_percent(const platform::CpuTimes& before, const platform::CpuTimes& after) {
    // Counters that stood still or ran backwards give 0; the unsigned subtractions below would
    // otherwise wrap, or the division be by zero.
    if (after.total <= before.total || after.busy < before.busy) return 0;
    std::uint64_t total = after.total - before.total;
    // The cap keeps the result within 100. For 1 busy of 8, (200 + 8) / 16 gives 13.
    std::uint64_t busy = std::min(after.busy - before.busy, total);
    // Rounded to the nearest whole percent.
    return static_cast<unsigned>((busy * 200 + total) / (total * 2));
}

CpuSampler::CpuSampler(std::chrono::milliseconds period, Reader read)
    : m_period(period), m_read(std::move(read)) {}

CpuSampler::~CpuSampler() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Without any percent() call there is no thread to join.
    if (m_thread.joinable()) m_thread.join();
}

std::optional<unsigned> CpuSampler::percent() {
    std::unique_lock guard(m_lock);
    if (!m_started) {
        m_started = true;
        m_thread = std::thread([this] { run(); });
    }
    // Waits for a round, not a figure, so a failed reading also ends the wait, with nullopt.
    m_changed.wait(guard, [&] { return m_rounds > 0 || m_stopping; });
    return m_latest;
}

void CpuSampler::run() {
    auto previous = m_read();
    std::unique_lock guard(m_lock);
    for (;;) {
        // A wait that ends early (spuriously) is simply continued until the period is over.
        if (m_changed.wait_for(guard, m_period, [&] { return m_stopping; })) return;
        // Reading unlocked lets percent() return the last figure meanwhile.
        guard.unlock();
        auto current = m_read();
        std::optional<unsigned> figure;
        if (previous && current) figure = busy_percent(*previous, *current);
        // Kept even when empty, so one failed reading leaves two rounds without a figure.
        previous = current;
        guard.lock();
        m_latest = figure;
        ++m_rounds;
        m_changed.notify_all();
    }
}

SystemOverview system_overview(CpuSampler& cpu) {
    SystemOverview overview;
    auto disk = platform::system_disk_space();
    if (!disk) {
        throw std::runtime_error("the system drive cannot be measured: " +
                                 platform::system_error_text(disk.error().code));
    }
    overview.disk_root = disk->root;
    overview.disk_total_bytes = disk->total_bytes;
    overview.disk_free_bytes = disk->free_bytes;
    overview.disk_used_bytes = disk->used_bytes;
    overview.disk_reserved_bytes = disk->reserved_bytes;

    overview.cpu_percent = cpu.percent().value_or(0);

    auto power = platform::power_status();
    overview.battery_percent = power.battery_percent;
    overview.on_battery = power.on_battery;
    return overview;
}

}  // namespace klarix
