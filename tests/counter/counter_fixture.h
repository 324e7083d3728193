// A fresh BBS tree as drive C:, the current directory C:\BBS, the counter's
// units at their initial values, and the local screen captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counter/config.h"
#include "counter/driver.h"
#include "counter/files.h"
#include "counter/import.h"
#include "counter/temp_copy.h"
#include "platform/dos/files.h"
#include "session/session.h"
#include "support/drive_fixture.h"
#include "support/program_state.h"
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

        testing_support::FreshProgramState();
    }

    void TearDown() override {
        platform::OverrideDiskFree(3, -2);
        MappedTreeTest::TearDown();
    }

    // TALM.DAT holding one record for each name, in order.
    void WriteCountFile(const std::vector<std::string>& names) const {
        std::string dat;
        for (const auto& n : names) {
            CountRecord r;
            r.fileName = n;
            r.logText = "08-14-2026";
            auto b = EncodeCountRecord(r);
            dat.append(reinterpret_cast<const char*>(b.data()), b.size());
        }
        tree.Write("BBS/TALM.DAT", dat);
    }

    // Everything shown on the local screen so far.
    std::string Screen() { return screen_.Text(); }

private:
    testing_support::CapturedScreen screen_;
};
