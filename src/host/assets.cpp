/*
 * Resolves request paths to entries of the asset table and turns their stored brotli bytes back
 * into page files. A caller first runs the lookup, which picks an entry and derives its type, then
 * hands that entry to the expansion. The result points into the table it was given, so the table
 * must outlive it.
 */
#include "host/assets.hpp"

#include <stdexcept>

#ifndef KLARIX_ASSETS_NO_DECODER
#include <brotli/decode.h>
#endif

namespace klarix::assets {
namespace {

const Entry* lookup(const std::vector<Entry>& table, std::string_view path) {
    for (const auto& entry : table)
        if (path == entry.path) return &entry;
    return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace

std::string content_type_for(std::string_view path) {
    if (ends_with(path, ".html")) return "text/html; charset=utf-8";
    if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript; charset=utf-8";
    if (ends_with(path, ".css")) return "text/css; charset=utf-8";
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (ends_with(path, ".png")) return "image/png";
    if (ends_with(path, ".json")) return "application/json";
    // Suffixes are compared with case, so "/logo.PNG" ends up here as well as a path without an
    // extension.
    return "application/octet-stream";
}

std::optional<Found> find(const std::vector<Entry>& table, std::string_view path) {
    std::string wanted(path);
    const Entry* entry = lookup(table, wanted);
    if (entry == nullptr) entry = lookup(table, wanted + ".html");
    if (entry == nullptr) entry = lookup(table, wanted + "/index.html");
    // A missing "/app.js" gets here too and yields the start page, typed as HTML.
    if (entry == nullptr) entry = lookup(table, "/index.html");
    if (entry == nullptr) return std::nullopt;
    Found found;
    found.entry = entry;
    // The type follows the entry's path, not the request: "/about" served from "/about.html" is
    // HTML, while the bare request has no extension to go by.
    found.content_type = content_type_for(entry->path);
    found.is_html = ends_with(entry->path, ".html");
    return found;
}

std::string not_found_text(std::string_view path) {
    return "asset not found: " + std::string(path);
}

#ifndef KLARIX_ASSETS_NO_DECODER
std::string expand(const Entry& entry) {
    std::string out(entry.size, '\0');
    // Goes in as the capacity of `out` and comes back as the number of bytes written. Data that
    // needs more room fails to decode; data that yields less is caught by the comparison with
    // entry.size.
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size)
        throw std::runtime_error("the stored page file " + std::string(entry.path) +
                                 " is damaged");
    return out;
}
#endif

std::string content_security_policy(std::string_view connect_src) {
    return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
           "connect-src " +
           std::string(connect_src) + ";";
}

}  // namespace klarix::assets
