#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace klarix {

// Members keep the order in which they are written, so every record reaches the page with its
// fields in declared order.
using Json = nlohmann::ordered_json;

// Compact JSON. Invalid UTF-8 (a file name that is not valid text, say) becomes U+FFFD instead
// of failing the whole reply.
inline std::string to_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace klarix
