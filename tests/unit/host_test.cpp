/*
 * Tests the parts of the host that serve the page and set up its bridge. Asset lookup runs first
 * against a small table made here, then against the table built into the program, whose entries
 * are also expanded and checked against each other. The remaining tests cover the content security
 * policy text, the encoding, creation and comparison of bridge keys, and how a key is written into
 * the bridge script.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "host/assets.hpp"
#include "host/bridge_key.hpp"
#include "host/bridge_script.hpp"

namespace klarix {
namespace {

// The tests that use this byte look only at paths and types and never expand an entry, so one byte
// can be shared by them all.
const unsigned char stub[] = {0};
const std::vector<assets::Entry> table = {
    {"/index.html", {stub, 1}, 1},
    {"/assets/index-CO1eacNd.js", {stub, 1}, 1},
    {"/assets/style-UHC_L3ig.css", {stub, 1}, 1},
    {"/about.html", {stub, 1}, 1},
    {"/docs/index.html", {stub, 1}, 1},
};

// A request can match a path exactly, with ".html" added (/about) or with "/index.html" added
// (/docs); otherwise it gets the start page. The content type follows the file served, not the one
// asked for, so the missing thing.png is answered as text/html.
TEST(Assets, LookupFallsBackToTheStartPage) {
    struct Case {
        const char* request;
        const char* served;
        const char* type;
    } cases[] = {
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"/index", "/index.html", "text/html; charset=utf-8"},
        {"/index.html", "/index.html", "text/html; charset=utf-8"},
        {"/no/such/thing.png", "/index.html", "text/html; charset=utf-8"},
        {"/about", "/about.html", "text/html; charset=utf-8"},
        {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
        {"/assets/style-UHC_L3ig.css", "/assets/style-UHC_L3ig.css", "text/css; charset=utf-8"},
        {"/assets/index-CO1eacNd.js", "/assets/index-CO1eacNd.js",
         "text/javascript; charset=utf-8"},
    };
    for (const auto& c : cases) {
        auto found = assets::find(table, c.request);
        ASSERT_TRUE(found.has_value()) << c.request;
        EXPECT_STREQ(found->entry->path, c.served) << c.request;
        EXPECT_EQ(found->content_type, c.type) << c.request;
        EXPECT_EQ(found->is_html, std::string(c.type).starts_with("text/html")) << c.request;
    }
}

TEST(Assets, WithoutAStartPageTheLookupFails) {
    const std::vector<assets::Entry> bare = {{"/assets/a.js", {stub, 1}, 1}};
    EXPECT_FALSE(assets::find(bare, "/").has_value());
    EXPECT_EQ(assets::not_found_text("/x"), "asset not found: /x");
}

TEST(Assets, TheBuiltTableHoldsThePageScriptAndStyleSheet) {
    int html = 0, js = 0, css = 0;
    for (const auto& entry : assets::table()) {
        std::string path = entry.path;
        // Adds one for each match, as a true comparison counts as 1. Script and style sheet are
        // matched by the two ends of their names because the middle part varies.
        html += path == "/index.html";
        js += path.starts_with("/assets/index-") && path.ends_with(".js");
        css += path.starts_with("/assets/style-") && path.ends_with(".css");
#ifndef KLARIX_ASSETS_NO_DECODER
        EXPECT_EQ(assets::expand(entry).size(), entry.size) << path;
#endif
    }
    EXPECT_EQ(html, 1);
    EXPECT_EQ(js, 1);
    EXPECT_EQ(css, 1);
    // With one match of each kind above, a total of three means that nothing else was built in.
    EXPECT_EQ(assets::table().size(), 3u);
}

#ifndef KLARIX_ASSETS_NO_DECODER
// Guards against a page and files from different builds: if the script were renamed while the page
// kept the old name, its path would not be found in the text.
TEST(Assets, ThePageRefersToItsScriptAndStyleSheet) {
    auto page = assets::expand(*assets::find(assets::table(), "/")->entry);
    for (const auto& entry : assets::table()) {
        if (std::string(entry.path) == "/index.html") continue;
        EXPECT_NE(page.find(entry.path), std::string::npos) << entry.path;
    }
    // The application's root, holding the frame that is drawn before the script runs.
    EXPECT_NE(page.find("<div id=\"app\""), std::string::npos);
    EXPECT_NE(page.find("class=\"topbar\""), std::string::npos);
}
#endif

TEST(Assets, PolicyAdmitsOnlyTheGivenConnections) {
    EXPECT_EQ(assets::content_security_policy("'none'"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'none';");
}

// Z85 turns every 4 bytes into 5 characters, so these 8 bytes give 10. Three bytes do not fill a
// group and are refused with an exception.
TEST(BridgeKey, Z85MatchesTheReferenceVector) {
    const std::array<std::uint8_t, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(host::z85_encode(hello), "HelloWorld");
    EXPECT_THROW(host::z85_encode(std::array<std::uint8_t, 3>{}), std::invalid_argument);
}

TEST(BridgeKey, EveryLaunchGetsAFreshTwentyCharacterKey) {
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        auto key = host::new_bridge_key();
        EXPECT_EQ(key.size(), 20u);
        keys.insert(key);
    }
    // A set drops duplicates, so 20 entries left after 20 rounds means no key came twice.
    EXPECT_EQ(keys.size(), 20u);
    EXPECT_TRUE(host::same_key("abc", "abc"));
    EXPECT_FALSE(host::same_key("abc", "abd"));
    EXPECT_FALSE(host::same_key("abc", "ab"));
}

// The quotation mark and backslash in the key must arrive escaped, or they would end or alter the
// script's string literal. The second argument is inserted as it is, as a JavaScript expression.
TEST(BridgeScript, CarriesTheKeyAsAJsonString) {
    auto script = host::bridge_script("a\"b\\c", "send");
    EXPECT_NE(script.find(R"(const key = "a\"b\\c";)"), std::string::npos);
    EXPECT_NE(script.find("const post = send;"), std::string::npos);
}

}  // namespace
}  // namespace klarix
