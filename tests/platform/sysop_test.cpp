#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

#include "platform/host/sysop.h"
#include "support/captured_stderr.h"

namespace {

// Each line is the prefix, the whole text and a line end, never a piece of
// another thread's line in between, however long the text.
TEST(TellSysop, LinesOfTwoThreadsNeverMix) {
    const std::string a(3000, 'a'), b = std::string(2000, 'b') + " \xB0 " + std::string(10, 'b');
    constexpr int kLines = 200;
    testing_support::CapturedStderr err;
    {
        std::thread first([&] {
            for (int i = 0; i < kLines; ++i) platform::TellSysop(a);
        });
        std::thread second([&] {
            for (int i = 0; i < kLines; ++i) platform::TellSysop(b);
        });
        first.join();
        second.join();
    }
    std::istringstream told(err.Text());
    int as = 0, bs = 0;
    for (std::string line; std::getline(told, line);) {
        if (line == "tallymere: " + a)
            ++as;
        else if (line == "tallymere: " + b)
            ++bs;
        else
            ADD_FAILURE() << "a mixed line of " << line.size() << " characters";
    }
    EXPECT_EQ(as, kLines);
    EXPECT_EQ(bs, kLines);
}

}  // namespace
