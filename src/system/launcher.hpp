#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/elevation.hpp"
#include "system/program.hpp"

// The unelevated side of system files: measuring what can be read without the administrator,
// and running klarix-system elevated for the rest.
namespace klarix::system {

// What a system scan or clean answers the page.
struct SystemAnswer {
    // "done", or why nothing was done: "cancelled" (the administrator's permission was not
    // given), "refused" (the system did not allow it), "failed" (it could not run).
    std::string outcome = "done";
    std::string message;
    // One record per item: ItemScan for a scan, ItemClean for a clean, in the order done.
    Json items = Json::array();
};
void to_json(Json& j, const SystemAnswer& answer);

// Told of each item's record as soon as the elevated program reports it.
using ItemSink = std::function<void(const Json& record)>;

// Measures every item of this system as the current user: the places it may read are
// measured, the others say their size needs the administrator's permission.
SystemAnswer scan_unelevated();

// Runs the request through klarix-system elevated. The ids are checked here first, as the
// program would, so a bad request never reaches the consent prompt.
SystemAnswer run_elevated_request(const Request& request, const ItemSink& each);

// The same, with the program, the elevation and the layout given (tests).
using Elevation = std::function<platform::ElevatedRun(
    const std::vector<std::string>& args, const platform::LineSink& on_line)>;
SystemAnswer run_elevated_request(const Request& request, const Elevation& elevate,
                                  const ItemSink& each);

// The arguments klarix-system is started with for a request.
std::vector<std::string> request_args(const Request& request);

}  // namespace klarix::system
