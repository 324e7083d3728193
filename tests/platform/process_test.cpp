// The process services: the program file's name as DOS names it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/text.h"
#include "platform/dos/files.h"
#include "platform/process.h"
#include "support/drive_fixture.h"

namespace {

class ProgramFileNameTest : public testing_support::MappedTreeTest {
protected:
    void SetUp() override {
        MappedTreeTest::SetUp();
        exe_ = std::filesystem::canonical("/proc/self/exe").string();
    }
    static std::string Dos(std::string host) {
        for (char& c : host) c = c == '/' ? '\\' : AsciiUpper(c);
        return host;
    }
    std::string exe_;
};

TEST_F(ProgramFileNameTest, IsTheRunningFileOnTheDeepestMappedDriveThatHoldsIt) {
    unsetenv("TALLYMERE_DRIVE_C");
    ASSERT_TRUE(platform::InitFileSystem());
    EXPECT_EQ(platform::ProgramFileName(), "C:" + Dos(exe_)) << "C: is / by default";

    std::string parent = std::filesystem::path(exe_).parent_path().parent_path().string();
    setenv("TALLYMERE_DRIVE_D", parent.c_str(), 1);
    ASSERT_TRUE(platform::InitFileSystem());
    EXPECT_EQ(platform::ProgramFileName(), "D:" + Dos(exe_.substr(parent.size())));
}

TEST_F(ProgramFileNameTest, IsTheBareNameWhenNoMappedDriveHoldsIt) {
    // C: is the test's tree, which does not hold the test program.
    EXPECT_EQ(platform::ProgramFileName(), Dos(std::filesystem::path(exe_).filename().string()));
}

}  // namespace

namespace {

bool exitChainRan = false;
void NoteExitChain() { exitChainRan = true; }
void ProgramThatOverfillsAText() {
    platform::ExitProc() = NoteExitChain;
    PathText path = std::string_view(std::string(85, 'x'));  // no rule cuts here: a fault
    (void)path;
}

}  // namespace

// A text longer than its field where nothing cuts it ends the run as a
// range check error, through the exit chain, with a line for the sysop:
// never an abort.
TEST(ProgramEnd, TextLongerThanItsFieldIsRangeCheckError201) {
    testing::internal::CaptureStderr();
    char arg0[] = "tallymere";
    char* argv[] = {arg0, nullptr};
    exitChainRan = false;
    int code = platform::RunProgram(1, argv, ProgramThatOverfillsAText);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 201);
    EXPECT_TRUE(exitChainRan);
    EXPECT_NE(err.find("tallymere: a text longer than its field; the run ends with run-time error 201"),
              std::string::npos)
        << err;
}

namespace {

void ExitHandlerThatFailsAgain() {
    std::fputs("the exit chain runs\n", stderr);
    platform::RunError(platform::DosError::kFileNotFound);
}

void ProgramThatErasesWhatIsNotThere() {
    platform::ExitProc() = ExitHandlerThatFailsAgain;
    platform::CheckIo(platform::Erase("GONE.TXT"));
}

class RunErrorReport : public testing_support::MappedTreeTest {};

}  // namespace

// The sysop hears which file a run-time error is about as the error is
// raised, before the exit chain runs, and once: the same error raised again
// in the chain adds no second line.
TEST_F(RunErrorReport, NamesTheFileBeforeTheExitChainAndOnce) {
    testing::internal::CaptureStderr();
    char arg0[] = "tallymere";
    char* argv[] = {arg0, nullptr};
    int code = platform::RunProgram(1, argv, ProgramThatErasesWhatIsNotThere);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2);
    const std::string told = "tallymere: run-time error 2: cannot erase C:\\GONE.TXT (" + tree.Path("GONE.TXT") +
                             "): there is no such file\nthe exit chain runs\n";
    EXPECT_EQ(err, told);
}
