/*
 * Runs the built program once in a BBS directory without TALM.CFG and checks for exit code 0 and
 * the exact text on the screen.
 */
#include <gtest/gtest.h>

#include "support/bbs_tree.h"

using namespace testing_support;

TEST(Smoke, MissingConfigurationEndsQuietly) {
    TempTree tree;
    tree.MakeDir("BBS");
    RunResult r = RunBinary(TALLYMERE_BINARY, {}, tree.Path("BBS"), {{"TALLYMERE_DRIVE_C", tree.root()}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Visible(r.out), Visible("\r\nTallymere Version 1.3 \r\nA download counter for BBS file listings\r\n\r\n"
                                      "\r\nTALM.CFG Not Found!\r\nProgram Terminated!\r\n\r\n"));
}
