// Environment variables set for one test, the old values put back when it ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.hpp"

namespace klarix::test {

class EnvironmentGuard {
  public:
    EnvironmentGuard() = default;
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentGuard() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Points the home, the XDG folders and TMPDIR at folders of the scratch, so that commands run
// in the test reach none of the real ones.
inline void point_home_at(EnvironmentGuard& env, const Scratch& s) {
    env.set("HOME", utf8(s.folder("home")));
    env.set("XDG_CONFIG_HOME", utf8(s.folder("config")));
    env.set("XDG_CACHE_HOME", utf8(s.folder("cache")));
    env.set("XDG_DATA_HOME", utf8(s.folder("data")));
    env.set("TMPDIR", utf8(s.folder("tmp")));
}

}  // namespace klarix::test
