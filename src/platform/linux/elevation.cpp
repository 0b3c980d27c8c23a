#include "platform/elevation.hpp"

#include <unistd.h>

#include <system_error>

namespace klarix::platform {
namespace {

const std::filesystem::path pkexec_program = "/usr/bin/pkexec";
const std::filesystem::path installed_program = "/usr/libexec/klarix/klarix-system";

bool is_program(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

ElevatedRun run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const LineSink& on_line) {
    ElevatedRun result;
    if (!is_program(pkexec_program)) {
        result.message = "The administrator's step needs pkexec (polkit), which is not installed.";
        return result;
    }
    std::vector<std::string> pkexec_args{program.string()};
    pkexec_args.insert(pkexec_args.end(), args.begin(), args.end());
    std::string start_error;
    auto run = run_program(pkexec_program, pkexec_args, std::nullopt, on_line, &start_error);
    if (!run) {
        result.message = "pkexec could not be started: " + start_error;
        return result;
    }
    // pkexec's own statuses: 126 the request was dismissed, 127 not authorised (or nobody could
    // be asked). The elevated program never ends with either.
    if (run->exit_code == 126) {
        result.outcome = ElevatedOutcome::Cancelled;
        result.message = "The administrator's permission was not given. Nothing was changed.";
        return result;
    }
    // Without polkit's service there is nobody to ask: pkexec says so before anything else.
    if (run->exit_code == 127 && run->err.starts_with("Error getting authority")) {
        result.outcome = ElevatedOutcome::Failed;
        result.message = "The system could not ask for an administrator's permission (polkit is not "
                         "running). Nothing was changed.";
        return result;
    }
    if (run->exit_code == 127) {
        result.outcome = ElevatedOutcome::Refused;
        result.message = "The system did not allow cleaning system files. Nothing was changed.";
        return result;
    }
    result.outcome = ElevatedOutcome::Finished;
    result.exit_code = run->exit_code;
    result.out = std::move(run->out);
    if (result.exit_code != 0) {
        std::string said = run->err.substr(0, run->err.find('\n'));
        result.message = said.empty() ? "The system files program ended with status " +
                                            std::to_string(result.exit_code) + "."
                                      : said;
    }
    return result;
}

std::optional<std::filesystem::path> system_program_path() {
    if (is_program(installed_program)) return installed_program;
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    // An installed Klarix only ever runs the installed program: a file beside a program in the
    // system's folders is not one a build put there.
    if (self.string().starts_with("/usr/")) return std::nullopt;
    auto beside = self.parent_path() / "klarix-system";
    if (is_program(beside)) return beside;
    return std::nullopt;
}

std::unique_ptr<std::streambuf> caller_channel() { return nullptr; }

}  // namespace klarix::platform
