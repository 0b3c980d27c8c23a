/*
 * Holds the request rules as functions without state of their own: each result depends only on the
 * arguments. One port number yields the host and origin strings, which build the start address and
 * are then compared in decide(), so page and checks agree on one spelling. decide() tests Host and
 * Origin first, then key, then method. The remaining functions read Accept-Encoding and frame
 * events.
 */
#include "host/http/policy.hpp"

#include <boost/beast/http/rfc7230.hpp>

#include "host/bridge_key.hpp"

namespace klarix::host::http {

std::string origin_for(std::uint16_t port) { return "http://" + host_for(port); }

std::string host_for(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::string start_url(std::uint16_t port, const std::string& key, std::string_view view) {
    // Z85 uses '%', '#', '<' and '>', which a URL would misread or rewrite: everything but the
    // unreserved characters is percent-encoded, and the page decodes it once.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // The unsigned type keeps bytes above 0x7F from turning negative, which would index outside
    // `hex`. '#' is 0x23 and becomes "%23".
    for (unsigned char c : key) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    std::string page = "/index.html";
    // The query has to precede the '#', or it would become part of the fragment. `view` is
    // appended unencoded.
    if (!view.empty()) page += "?view=" + std::string(view);
    return origin_for(port) + page + "#key=" + encoded;
}

std::string_view path_of(std::string_view target) {
    // Without a '?', find() gives npos and substr() keeps the whole target. The result points into
    // the caller's text.
    return target.substr(0, target.find('?'));
}

Verdict decide(const RequestFacts& request, std::uint16_t port, const std::string& key) {
    auto refuse = [](unsigned status, std::string text) {
        return Verdict{std::nullopt, status, std::move(text)};
    };
    // A missing Host is refused, whereas a missing Origin passes the next check.
    if (!request.host || *request.host != host_for(port))
        return refuse(403, "refused: this host answers only to " + host_for(port));
    if (request.origin && *request.origin != origin_for(port))
        return refuse(403, "refused: requests from other origins are not answered");

    std::string_view path = path_of(request.target);
    if (path == "/bridge" || path == "/events") {
        // Checked before the method, so a caller without the key gets 403 even for a wrong method.
        if (!request.key || !same_key(std::string(*request.key), key))
            return refuse(403, "refused: missing or wrong key");
        if (path == "/bridge")
            return request.method == "POST" ? Verdict{Route::Bridge, 200, {}}
                                             : refuse(405, "the bridge takes POST only");
        return request.method == "GET" ? Verdict{Route::Events, 200, {}}
                                       : refuse(405, "the event stream takes GET only");
    }
    if (request.method != "GET" && request.method != "HEAD")
        return refuse(405, "page files take GET or HEAD only");
    // Catches targets such as "*" or "?a=1", whose path is empty.
    if (path.empty() || path.front() != '/') return refuse(400, "malformed request target");
    return Verdict{Route::Asset, 200, {}};
}

bool accepts_brotli(std::string_view accept_encoding) {
    // Each element is a coding with optional parameters ("br;q=0.5"); q=0 means "not this one".
    namespace beast_http = boost::beast::http;
    for (const auto& element : beast_http::ext_list(
             boost::beast::string_view(accept_encoding.data(), accept_encoding.size()))) {
        if (!boost::beast::iequals(element.first, "br")) continue;
        bool refused = false;
        for (const auto& param : element.second) {
            if (!boost::beast::iequals(param.first, "q")) continue;
            std::string_view q(param.second.data(), param.second.size());
            // "0" and "0.000" count as zero; "0.5" does not, because of its 5.
            refused = q.find_first_not_of("0.") == std::string_view::npos;
        }
        if (!refused) return true;
    }
    return false;
}

std::string event_frame(std::uint64_t id, const std::string& name, const Json& payload) {
    Json message = Json::object();
    message["event"] = name;
    message["payload"] = payload;
    // The blank line ends the frame.
    return "id: " + std::to_string(id) + "\ndata: " + to_compact(message) + "\n\n";
}

}  // namespace klarix::host::http
