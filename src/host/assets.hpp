#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace klarix::assets {

// One file of the page build, stored brotli-compressed in the executable.
struct Entry {
    const char* path;                        // request path, "/index.html"
    std::span<const unsigned char> brotli;   // the stored bytes
    std::size_t size;                        // size once expanded
};

// The generated table of the page build.
const std::vector<Entry>& table();

// A request path resolved against the table.
struct Found {
    const Entry* entry = nullptr;
    std::string content_type;
    bool is_html = false;
};

// Looks the path up unchanged, then with ".html", then with "/index.html", and finally falls back
// to the start page, so that every path shows the page. Only a table without a start page fails.
std::optional<Found> find(const std::vector<Entry>& table, std::string_view path);

// The text of a failed lookup: "asset not found: " and the path.
std::string not_found_text(std::string_view path);

// The content type for a path, from its extension.
std::string content_type_for(std::string_view path);

#ifndef KLARIX_ASSETS_NO_DECODER
// The entry's original bytes. Throws if the stored data does not expand to the recorded size.
std::string expand(const Entry& entry);
#endif

// The page's content security policy with `connect_src` as the only places it may connect to.
std::string content_security_policy(std::string_view connect_src);

}  // namespace klarix::assets
