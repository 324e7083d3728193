// The last failed file operation and when a run-time error may blame it:
// only while nothing has happened since, with the same code, and once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>

#include "platform/dos/failure.h"
#include "platform/dos/files.h"
#include "platform/host/console.h"
#include "platform/process.h"
#include "support/drive_fixture.h"

using testing_support::MappedTreeTest;

namespace {

class LastFileFailure : public MappedTreeTest {};

// Nothing creates GONE.TXT, so this fails with 2. The result is dropped because the cases look at
// the record the failure leaves behind.
std::uint16_t EraseMissing() { return platform::Erase("GONE.TXT"); }

std::uint16_t AttributesOfPresent() {
    std::uint8_t attr = 0;
    return platform::GetFAttr("HERE.TXT", attr);
}

TEST_F(LastFileFailure, BlamedOnlyWhileItIsTheNews) {
    tree.Write("HERE.TXT", "x");
    // A FIFO is no regular file, so the Reset in a case below fails on it; that failure counts as
    // told already and gets no line.
    mkfifo(tree.Path("PIPE.DAT").c_str(), 0600);
    const std::string missing =
        "run-time error 2: cannot erase C:\\GONE.TXT (" + tree.Path("GONE.TXT") + "): there is no such file";
    struct Case {
        const char* what;
        std::function<void()> steps;
        int code;
        std::string expected;  // empty: no line
    };
    const Case cases[] = {
        {"the failure just made", [] { EraseMissing(); }, 2, missing},
        {"another code", [] { EraseMissing(); }, 5, ""},
        {"another operation since, a success",
         [] {
             EraseMissing();
             AttributesOfPresent();
         },
         2, ""},
        {"a result checked as a success since",
         [] {
             EraseMissing();
             platform::CheckIo(0);
         },
         2, ""},
        {"the screen written since",
         [] {
             EraseMissing();
             (void)platform::console::Flush();
         },
         2, ""},
        {"the screen written since, nothing handed to the host yet",
         [] {
             // Even an empty string counts as something that happened since, so the erase is no
             // longer blamed.
             EraseMissing();
             (void)platform::console::Write("");
         },
         2, ""},
        {"a failure outside every file operation records nothing",
         [] { platform::FailedWithErrno(EACCES, platform::DosError::kAccessDenied); }, 5, ""},
        {"already told the sysop by the layer",
         [] {
             platform::RecordFile f;
             platform::Assign(f, "PIPE.DAT");
             (void)platform::Reset(f, 1);
         },
         5, ""},
        {"the inner operation of two is the one named",
         [] {
             // The outer operation is open before the erase begins and ends after it, yet neither
             // may put OUTER.TXT in the place of GONE.TXT.
             platform::FileOperation outer(platform::FileStep::kReplace, "OUTER.TXT");
             EraseMissing();
         },
         2, missing},
        {"kept, other operations, put back",
         [] {
             EraseMissing();
             // The copy has to be taken before the calls that follow, since a success or a
             // CheckIo(0) is enough to retire the failure.
             platform::FileFailure kept = platform::LastFileFailure();
             AttributesOfPresent();
             platform::CheckIo(0);
             platform::RecallFileFailure(kept);
         },
         2, missing},
        {"nothing kept when the operation kept did not fail",
         [] {
             EraseMissing();
             AttributesOfPresent();
             // Here the success came before the copy, so the copy holds no failure and recalling
             // it must not bring the erase back.
             platform::FileFailure kept = platform::LastFileFailure();
             platform::RecallFileFailure(kept);
         },
         2, ""},
        {"file not open right after its open failed",
         [] {
             // There is no NOWHERE directory, so the Rewrite fails and the Seek finds f not open.
             // The code asked about is the Seek's 103, yet the line explains the failed Rewrite.
             platform::RecordFile f;
             platform::Assign(f, "NOWHERE\\NEW.DAT");
             (void)platform::Rewrite(f, 1);
             (void)platform::Seek(f, 0);
         },
         103,
         "run-time error 103: cannot create C:\\NOWHERE\\NEW.DAT (" + tree.Path("NOWHERE/NEW.DAT") +
             "): a directory on its path does not exist"},
        {"file not open with an operation between",
         [] {
             platform::RecordFile f;
             platform::Assign(f, "NOWHERE\\NEW.DAT");
             (void)platform::Rewrite(f, 1);
             AttributesOfPresent();
             (void)platform::Seek(f, 0);
         },
         103, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record outlives a case. One that is never told, as when another code is asked about,
        // could otherwise be blamed in a later case.
        platform::ForgetFileFailure();
        c.steps();
        EXPECT_EQ(platform::RunErrorExplanation(c.code), c.expected);
    }
}

TEST_F(LastFileFailure, ToldOnceAndNamedByWhatTheHostSaid) {
    tree.Write("SHUT.TXT", "x");
    // The host lets a read-only file be unlinked from a writable directory, so the refusal comes
    // from the platform layer and the reason is its own wording, not an errno text.
    chmod(tree.Path("SHUT.TXT").c_str(), 0444);
    EXPECT_EQ(platform::Erase("SHUT.TXT"), platform::DosError::kAccessDenied);
    EXPECT_EQ(platform::RunErrorExplanation(5),
              "run-time error 5: cannot erase C:\\SHUT.TXT (" + tree.Path("SHUT.TXT") + "): it is read-only");
    // A second run-time error (in the exit chain) does not repeat it.
    EXPECT_EQ(platform::RunErrorExplanation(5), "");

    // The host's own words, in lower case, for a failure it reported.
    {
        // The operation supplies the step and the name for an errno reported while it is open;
        // DISK.DAT itself need not exist.
        platform::FileOperation op(platform::FileStep::kWrite, "DISK.DAT");
        platform::FailedWithErrno(ENOSPC, platform::DosError::kDiskWriteError);
    }
    EXPECT_EQ(platform::RunErrorExplanation(101),
              "run-time error 101: cannot write C:\\DISK.DAT (" + tree.Path("DISK.DAT") + "): no space left on device");
}

}  // namespace
