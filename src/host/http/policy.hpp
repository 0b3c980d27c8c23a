#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

// The rules of the loopback host, kept apart from the sockets so that they can be tested as
// plain functions: which requests are answered, which are refused, and how events are framed.
namespace klarix::host::http {

// The one origin the page lives on: "http://127.0.0.1:PORT".
std::string origin_for(std::uint16_t port);

// The exact Host header that requests must carry: "127.0.0.1:PORT".
std::string host_for(std::uint16_t port);

// The address the page is first opened at. The key rides in the fragment, which browsers never
// send in a request line or a Referer; it is percent-encoded. `view` (a fixed word of the
// window's, never outside input) opens the page on that view.
std::string start_url(std::uint16_t port, const std::string& key, std::string_view view = {});

// The request header that carries the bridge key.
inline constexpr const char* key_header = "X-Klarix-Key";

enum class Route { Asset, Bridge, Events };

// What the host needs to know about a request to decide on it; absent headers are nullopt.
struct RequestFacts {
    std::string_view method;
    std::string_view target;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> key;
};

// The decision: a route to serve, or a status and a text to refuse with.
struct Verdict {
    std::optional<Route> route;
    unsigned status = 200;
    std::string text;
};

// Refuses (403) a Host other than our own (DNS rebinding) and an Origin other than our own
// (another site's page); the bridge and the event stream also need the launch key. Assets need
// no key: the page is public, the commands are not.
Verdict decide(const RequestFacts& request, std::uint16_t port, const std::string& key);

// The target without its query: the path the asset table is searched with.
std::string_view path_of(std::string_view target);

// True when an Accept-Encoding value admits brotli ("br" listed without q=0).
bool accepts_brotli(std::string_view accept_encoding);

// One Server-Sent Events frame carrying an event as {"event":..., "payload":...} with its
// sequence number as the frame id. Compact JSON holds no line breaks, so one data line suffices.
std::string event_frame(std::uint64_t id, const std::string& name, const Json& payload);

}  // namespace klarix::host::http
