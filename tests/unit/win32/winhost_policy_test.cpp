/*
 * Tests the rules of the local HTTP host as plain functions, with no server running. decide()
 * takes a request's method, target and headers and gives either a route or a refusal with a status
 * and text. The other tests cover the brotli check on Accept-Encoding, the address the page is
 * opened at, and the framing of events sent to the page.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/http/policy.hpp"

namespace klarix::host::http {
namespace {

// The Host and Origin values in the cases and the expected addresses spell this number out, so
// they must change along with it.
constexpr std::uint16_t port = 49731;
const std::string key = "0123456789abcdefghij";

// One request and the verdict expected for it. An empty host, origin or key means the request did
// not carry it, and an empty route means it is refused. The member key hides the constant of that
// name only inside this struct; the rows below use the constant.
struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> key;
    std::optional<Route> route;
    unsigned status;
};

TEST(WinhostPolicy, RefusesForeignHostsOriginsAndMissingKeys) {
    const Case cases[] = {
        {"page without key", "GET", "/index.html", "127.0.0.1:49731", std::nullopt, std::nullopt, Route::Asset, 200},
        {"page with query", "GET", "/assets/x.js?v=1", "127.0.0.1:49731", std::nullopt, std::nullopt, Route::Asset, 200},
        {"page by HEAD", "HEAD", "/", "127.0.0.1:49731", std::nullopt, std::nullopt, Route::Asset, 200},
        {"page for rebinding host", "GET", "/index.html", "attacker.example", std::nullopt, std::nullopt, std::nullopt, 403},
        {"page for localhost name", "GET", "/index.html", "localhost:49731", std::nullopt, std::nullopt, std::nullopt, 403},
        {"page for other port", "GET", "/index.html", "127.0.0.1:1", std::nullopt, std::nullopt, std::nullopt, 403},
        {"page without host", "GET", "/index.html", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 403},
        {"page posted", "POST", "/index.html", "127.0.0.1:49731", std::nullopt, std::nullopt, std::nullopt, 405},
        {"bridge with key", "POST", "/bridge", "127.0.0.1:49731", "http://127.0.0.1:49731", key, Route::Bridge, 200},
        {"bridge without origin", "POST", "/bridge", "127.0.0.1:49731", std::nullopt, key, Route::Bridge, 200},
        {"bridge without key", "POST", "/bridge", "127.0.0.1:49731", std::nullopt, std::nullopt, std::nullopt, 403},
        {"bridge with wrong key", "POST", "/bridge", "127.0.0.1:49731", std::nullopt, "AAAAAAAAAAAAAAAAAAAA", std::nullopt, 403},
        {"bridge with key prefix", "POST", "/bridge", "127.0.0.1:49731", std::nullopt, "0123456789", std::nullopt, 403},
        {"bridge from rebinding host", "POST", "/bridge", "attacker.example", std::nullopt, key, std::nullopt, 403},
        {"bridge from other origin", "POST", "/bridge", "127.0.0.1:49731", "http://attacker.example", key, std::nullopt, 403},
        {"bridge from null origin", "POST", "/bridge", "127.0.0.1:49731", "null", key, std::nullopt, 403},
        {"bridge from https origin", "POST", "/bridge", "127.0.0.1:49731", "https://127.0.0.1:49731", key, std::nullopt, 403},
        {"bridge by GET", "GET", "/bridge", "127.0.0.1:49731", std::nullopt, key, std::nullopt, 405},
        {"bridge by GET without key", "GET", "/bridge?x", "127.0.0.1:49731", std::nullopt, std::nullopt, std::nullopt, 403},
        {"events with key", "GET", "/events", "127.0.0.1:49731", "http://127.0.0.1:49731", key, Route::Events, 200},
        {"events without key", "GET", "/events", "127.0.0.1:49731", std::nullopt, std::nullopt, std::nullopt, 403},
        {"events posted", "POST", "/events", "127.0.0.1:49731", std::nullopt, key, std::nullopt, 405},
        {"absolute target", "GET", "http://127.0.0.1:49731/index.html", "127.0.0.1:49731", std::nullopt, std::nullopt, std::nullopt, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Verdict verdict = decide({c.method, c.target, c.host, c.origin, c.key}, port, key);
        EXPECT_EQ(verdict.route, c.route);
        EXPECT_EQ(verdict.status, c.status);
        // Ties text to route: a refusal must carry an explanation, and an accepted request must
        // carry none.
        EXPECT_EQ(verdict.text.empty(), c.route.has_value());
    }
}

// The coding name must match as a whole but in either case, so BR counts while xbr and brotli do
// not. A weight of zero, written as 0 or 0.000, means the client refuses brotli; a small one such
// as 0.1 still accepts it.
TEST(WinhostPolicy, ReadsBrotliFromAcceptEncoding) {
    const std::pair<const char*, bool> cases[] = {
        {"gzip, deflate, br, zstd", true},
        {"br", true},
        {"BR;q=0.5", true},
        {"gzip;q=1.0, br;q=0.1", true},
        {"gzip, deflate", false},
        {"", false},
        {"br;q=0", false},
        {"br;q=0.000, gzip", false},
        {"brotli, gzip", false},
        {"gzip, xbr", false},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(accepts_brotli(value), expected);
    }
}

// Browsers do not send the part after # to the server, which keeps the key out of the request
// line. In the sample key only letters, digits, the dot and the hyphen stay as they are; the rest
// is encoded, as # becomes %23.
TEST(WinhostPolicy, StartAddressCarriesThePercentEncodedKeyInTheFragmentOnly) {
    EXPECT_EQ(origin_for(port), "http://127.0.0.1:49731");
    EXPECT_EQ(host_for(port), "127.0.0.1:49731");
    EXPECT_EQ(start_url(port, "ab#%<>.-:+=^!/*?&()[]{}@$Z9"),
              "http://127.0.0.1:49731/index.html#key=ab%23%25%3C%3E.-%3A%2B%3D%5E%21%2F%2A%3F%26"
              "%28%29%5B%5D%7B%7D%40%24Z9");
    // The view goes into the query, which must stand before the #, or it would become part of the
    // fragment along with the key.
    EXPECT_EQ(start_url(port, "k", "history"),
              "http://127.0.0.1:49731/index.html?view=history#key=k");
}

// In an event stream a line break ends a field and a blank line ends the event. The break inside
// the text must therefore stay escaped as \n in the JSON, so that the whole payload fits on one
// data line.
TEST(WinhostPolicy, FramesEventsAsOneDataLineWithTheirSequenceNumber) {
    Json payload = {{"text", "two\nlines"}, {"n", 1}};
    EXPECT_EQ(event_frame(7, "scan://progress", payload),
              "id: 7\ndata: {\"event\":\"scan://progress\",\"payload\":{\"text\":\"two\\nlines\","
              "\"n\":1}}\n\n");
}

}  // namespace
}  // namespace klarix::host::http
