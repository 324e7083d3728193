// A fresh BBS tree as drive C:, the current directory C:\BBS, the counter's
// units at their initial values, and the local screen captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "counter/config.h"
#include "counter/driver.h"
#include "counter/files.h"
#include "platform/files.h"
#include "session/session.h"
#include "support/drive_fixture.h"
#include "support/screen.h"
#include "terminal/output.h"

// Drive C: is the tree and the program runs in C:\BBS.
class CounterTree : public testing_support::MappedTreeTest {
protected:
    void SetUp() override {
        MappedTreeTest::SetUp();
        tree.MakeDir("BBS");
        std::string problem;
        ASSERT_TRUE(Enter("BBS", &problem)) << problem;

        config = ConfigUnit{};
        files = FilesUnit{};
        driver = DriverUnit{};
        session = SessionRecord{};
        output = OutputUnit{};
    }

    void TearDown() override {
        platform::OverrideDiskFree(3, -2);
        MappedTreeTest::TearDown();
    }

    // Everything shown on the local screen so far.
    std::string Screen() { return screen_.Text(); }

private:
    testing_support::CapturedScreen screen_;
};
