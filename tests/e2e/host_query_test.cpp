// --help, -h and --version answer at once on standard output and leave no
// trace; with anything beside them the door's command-line rules apply.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/bbs_tree.h"

using namespace testing_support;

namespace {

bool HasControlBytes(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c >= 0x7F) return true;
    return false;
}

}  // namespace

TEST(HostQuery, HelpAndVersionAnswerAtOnceWithoutErrorLog) {
    struct Case {
        const char* arg;
        const char* mustContain;
    };
    for (const Case c :
         {Case{"--help", "Usage: tallymere"}, Case{"-h", "Usage: tallymere"}, Case{"--version", "Tallymere 1.3\n"}}) {
        SCOPED_TRACE(c.arg);
        TempTree tree;
        tree.MakeDir("BBS");
        const auto start = std::chrono::steady_clock::now();
        // A broken drive setting too: the answer needs no virtual PC.
        RunResult r = RunBinary(TALLYMERE_BINARY, {c.arg}, tree.Path("BBS"),
                                {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_DRIVE_D", "/nonexistent/dir"}});
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find(c.mustContain), std::string::npos) << r.out;
        EXPECT_FALSE(HasControlBytes(r.out)) << Visible(r.out);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(tree.Exists("BBS/ERR.LOG"));
        // The door report would have waited five seconds.
        EXPECT_LT(elapsed, std::chrono::seconds(3));
    }
    TempTree tree;
    tree.MakeDir("BBS");
    RunResult v = RunBinary(TALLYMERE_BINARY, {"--version"}, tree.Path("BBS"), {});
    EXPECT_EQ(v.out, "Tallymere 1.3\n");
}

TEST(HostQuery, AnythingElseIsTheDoorCommandLine) {
    // Beside another argument, or in another case, they are door parameters
    // and end in error 2 with the report and the error log.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help", "/L"}, std::vector<std::string>{"--HELP"}}) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        TempTree tree;
        tree.MakeDir("BBS");
        RunResult r = RunBinary(TALLYMERE_BINARY, args, tree.Path("BBS"),
                                {{"TALLYMERE_DRIVE_C", tree.root()}, {"TALLYMERE_REPORT_PAUSE_MS", "0"}});
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_NE(r.out.find("ERROR 2"), std::string::npos) << Visible(r.out);
        EXPECT_TRUE(tree.Exists("BBS/ERR.LOG"));
    }
}
