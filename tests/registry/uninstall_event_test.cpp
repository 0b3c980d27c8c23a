// An uninstall that starts nothing reports nothing later either.
#include <gtest/gtest.h>

#include "registry/uninstall.hpp"
#include "registry/uninstall_events.hpp"

namespace klarix {
namespace {

TEST(UninstallFinished, NotSentWhenNothingWasStarted) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"   ", "Invalid uninstall string"},
        // A command that no installed application lists is never run (no test lists this one).
        {"exit 9", registry::unlisted_uninstall_error},
    };
    for (const auto& c : cases) {
        Handler handler(command_table());
        auto emitter = std::make_shared<test::RecordingEmitter>();
        Reply reply = test::dispatch_and_wait(handler, "uninstall_app",
                                              Json{{"uninstallString", c.text}}.dump(), emitter);
        EXPECT_FALSE(reply.ok) << c.text;
        EXPECT_EQ(reply.value, c.error);
        EXPECT_TRUE(emitter->wait_for(0).empty()) << c.text;
    }
}

}  // namespace
}  // namespace klarix
