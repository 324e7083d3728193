// A night that cannot finish keeps its downloads: it stops with a message on
// standard error and a non-zero code instead of archiving them uncounted,
// and the next run counts each of them once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "counter/annotate.h"
#include "counter/files.h"
#include "counter/halloffame.h"
#include "counter/import.h"
#include "counter/journal.h"
#include "counter/listing_entries.h"
#include "counter/night_names.h"
#include "counter/report.h"
#include "counter/temp_copy.h"
#include "counter_fixture.h"
#include "platform/process.h"
#include "support/drive_fixture.h"
#include "support/fresh_units.h"
#include "support/lock_holder.h"
#include "support/program_state.h"

namespace {

const std::string kPrefix(kCountLinePrefix);
const std::string kGame = "GAME.ZIP     12345  A game\r\n";
const std::string kTetris = "TETRIS.ZIP   999    Blocks\r\n";

class NightStopped : public CounterTree {
protected:
    void SetUp() override {
        CounterTree::SetUp();
        tree.Write("BBS/TALM.CFG", "DIR=C:\\FILES\\A\\FILES.BBS\r\nDIR=C:\\FILES\\B\\FILES.BBS\r\n");
        tree.Write("FILES/A/FILES.BBS", kGame);
        tree.Write("FILES/B/FILES.BBS", kTetris);
        tree.Write("BBS/DOWNLOAD.TXT", kLog);
    }

    // A night begun from fresh units, as far as its import.
    static void ImportTheNight() {
        testing_support::FreshProgramState();
        report.enabled = false;
        ReadConfiguration();
        LoadJournal();
        ImportDownloadLog();
    }

    // One night with every unit fresh: 0 for a normal end, else the run-time
    // error it ended with.
    int Night() { return testing_support::FreshNight(); }

    // The night is kept whole: the log stays and nothing is archived.
    void ExpectKept() {
        EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), kLog);
        EXPECT_FALSE(tree.Exists("BBS/OLDDLS.TXT"));
        EXPECT_TRUE(tree.Exists("BBS/TALM.JNL"));
    }

    // Then each download is counted once, in both listings.
    void ExpectFinishedOnce() {
        EXPECT_EQ(tree.Read("FILES/A/FILES.BBS"), kGame + kPrefix + "2\r\n");
        EXPECT_EQ(tree.Read("FILES/B/FILES.BBS"), kTetris + kPrefix + "1\r\n");
        EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), kLog);
        for (const char* f : {"BBS/DOWNLOAD.TXT", "BBS/TALM.DAT", "BBS/TALM.JNL", "FILES/B/TALM002.$$$"})
            EXPECT_FALSE(tree.Exists(f)) << f;
    }

    const std::string kLog =
        "(D),JOHN,08-14-2026,21:05,GAME.ZIP,Z\r\n(D),JOHN,08-14-2026,21:06,TETRIS.ZIP,Z\r\n"
        "(D),ANN,08-14-2026,21:07,GAME.ZIP,Z\r\n";
};

TEST_F(NightStopped, ListingHeldByAnotherProgram) {
    {
        testing_support::OtherProcess holder("C:\\FILES\\B\\FILES.BBS",
                                             {platform::Access::kReadWrite, platform::Sharing::kDenyAll});
        ASSERT_EQ(holder.openResult(), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Night(), 5);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("C:\\FILES\\B\\FILES.BBS cannot be opened now"), std::string::npos) << said;
        EXPECT_EQ(tree.Read("FILES/A/FILES.BBS"), kGame + kPrefix + "2\r\n");
        EXPECT_EQ(tree.Read("FILES/B/FILES.BBS"), kTetris);
        ExpectKept();
    }
    EXPECT_EQ(Night(), 0);
    ExpectFinishedOnce();
}

// A night stopped with its copy of listing B written and about to take the
// listing's place (another program's shared lock on the listing keeps the
// rename off). Before the next run someone puts another file under the
// copy's name, or the listing is edited into a new file: that copy is not
// renamed over anything, and B is counted afresh, once, keeping the edit.
TEST_F(NightStopped, ACopyOrListingSwappedAfterAStopIsNotTakenForTheNights) {
    const std::string kEdited = kTetris + "NEW.ZIP      1      Added by the sysop\r\n";
    struct Case {
        const char* what;
        const char* replaced;  // what is put there anew
        std::string bytes;
        std::string listing;  // B after the next night
    };
    const Case cases[] = {
        {"the copy", "FILES/B/TALM002.$$$", "not the night's copy\r\n", kTetris + kPrefix + "1\r\n"},
        {"the listing", "FILES/B/FILES.BBS", kEdited,
         kTetris + kPrefix + "1\r\nNEW.ZIP      1      Added by the sysop\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.Write("FILES/A/FILES.BBS", kGame);
        tree.Write("FILES/B/FILES.BBS", kTetris);
        tree.Write("BBS/DOWNLOAD.TXT", kLog);
        {
            testing_support::LockHolder holder(tree.Path("FILES/B/FILES.BBS"), testing_support::LockKind::kFlock,
                                               false);
            ASSERT_TRUE(holder.locked());
            testing::internal::CaptureStderr();
            EXPECT_EQ(Night(), 5);
            testing::internal::GetCapturedStderr();
        }
        ExpectKept();
        ASSERT_TRUE(tree.Exists("FILES/B/TALM002.$$$"));
        // Made beside and renamed over, so it cannot take the old inode.
        tree.Write("FILES/B/NEW.TMP", c.bytes);
        std::filesystem::rename(tree.Path("FILES/B/NEW.TMP"), tree.Path(c.replaced));
        testing::internal::CaptureStderr();
        EXPECT_EQ(Night(), 0);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("counted afresh"), std::string::npos) << said;
        EXPECT_EQ(tree.Read("FILES/A/FILES.BBS"), kGame + kPrefix + "2\r\n");
        EXPECT_EQ(tree.Read("FILES/B/FILES.BBS"), c.listing);
        EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), kLog);
        for (const char* f : {"BBS/DOWNLOAD.TXT", "BBS/TALM.JNL", "FILES/B/TALM002.$$$"})
            EXPECT_FALSE(tree.Exists(f)) << f;
        std::filesystem::remove(tree.Path("BBS/OLDDLS.TXT"));
    }
}

// The run that stops and the one that finishes may each hold the night's
// names or count each listing from TALM.DAT (past the budget): the night is
// finished with each download counted once all the same.
struct Budgets {
    std::size_t stopped, finished;  // 0 for the usual budget
};
class NightStoppedPastTheBudget : public NightStopped, public ::testing::WithParamInterface<Budgets> {
protected:
    void TearDown() override {
        NightNames::SetBudgetForTests(0);
        NightStopped::TearDown();
    }
};

TEST_P(NightStoppedPastTheBudget, FinishedOnce) {
    NightNames::SetBudgetForTests(GetParam().stopped);
    std::filesystem::permissions(tree.Path("FILES/B/FILES.BBS"), std::filesystem::perms::owner_read);
    EXPECT_EQ(Night(), 5);
    ExpectKept();
    EXPECT_EQ(tree.Read("FILES/A/FILES.BBS"), kGame + kPrefix + "2\r\n");
    std::filesystem::permissions(tree.Path("FILES/B/FILES.BBS"), std::filesystem::perms::owner_all);
    NightNames::SetBudgetForTests(GetParam().finished);
    EXPECT_EQ(Night(), 0);
    ExpectFinishedOnce();
}

INSTANTIATE_TEST_SUITE_P(Budgets, NightStoppedPastTheBudget,
                         ::testing::Values(Budgets{1, 0}, Budgets{0, 1}, Budgets{1, 1}));

TEST_F(NightStopped, ReadOnlyListingMadeWritableAgain) {
    std::filesystem::permissions(tree.Path("FILES/B/FILES.BBS"), std::filesystem::perms::owner_read);
    EXPECT_EQ(Night(), 5);
    ExpectKept();
    std::filesystem::permissions(tree.Path("FILES/B/FILES.BBS"), std::filesystem::perms::owner_all);
    EXPECT_EQ(Night(), 0);
    ExpectFinishedOnce();
}

TEST_F(NightStopped, NoRoomForTheListingThenRoom) {
    // Room for the first listing's new content (82 bytes), not the second's (128).
    platform::OverrideDiskFree(3, 90);
    tree.Write("FILES/B/FILES.BBS", kTetris + std::string(40, ' ') + "wide\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Night(), 101);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("no room for the new C:\\FILES\\B\\FILES.BBS"), std::string::npos) << said;
    ExpectKept();
    platform::OverrideDiskFree(3, -2);
    EXPECT_EQ(Night(), 0);
    EXPECT_EQ(tree.Read("FILES/B/FILES.BBS"), kTetris + std::string(40, ' ') + "wide\r\n" + kPrefix + "1\r\n");
    tree.Write("FILES/B/FILES.BBS", kTetris + kPrefix + "1\r\n");
    ExpectFinishedOnce();
}

TEST_F(NightStopped, NewDownloadsOfTheLogAfterAStopAreCountedToo) {
    std::filesystem::permissions(tree.Path("FILES/B/FILES.BBS"), std::filesystem::perms::owner_read);
    EXPECT_EQ(Night(), 5);
    // The BBS goes on logging before the next run.
    const std::string more = "(D),BOB,08-15-2026,01:00,TETRIS.ZIP,Z\r\n";
    tree.Write("BBS/DOWNLOAD.TXT", kLog + more);
    std::filesystem::permissions(tree.Path("FILES/B/FILES.BBS"), std::filesystem::perms::owner_all);
    EXPECT_EQ(Night(), 0);
    EXPECT_EQ(tree.Read("FILES/A/FILES.BBS"), kGame + kPrefix + "2\r\n");
    EXPECT_EQ(tree.Read("FILES/B/FILES.BBS"), kTetris + kPrefix + "2\r\n");
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), kLog + more);
    EXPECT_FALSE(tree.Exists("BBS/TALM.JNL"));
}

TEST_F(NightStopped, LinesLoggedWhileTheNightRunsStayForTheNext) {
    ImportTheNight();
    // The BBS logs another download while the listings are being counted.
    const std::string more = "(D),BOB,08-15-2026,01:00,TETRIS.ZIP,Z\r\n";
    tree.Write("BBS/DOWNLOAD.TXT", kLog + more);
    AnnotateListing("C:\\FILES\\A\\FILES.BBS", 1);
    AnnotateListing("C:\\FILES\\B\\FILES.BBS", 2);
    RotateDownloadLog();
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), kLog);
    EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), more);
    EXPECT_EQ(tree.Read("FILES/B/FILES.BBS"), kTetris + kPrefix + "1\r\n");
    for (const char* f : {"BBS/TALM.DAT", "BBS/TALM.JNL", "BBS/TALMLOG.$$$"}) EXPECT_FALSE(tree.Exists(f)) << f;

    EXPECT_EQ(Night(), 0);
    EXPECT_EQ(tree.Read("FILES/B/FILES.BBS"), kTetris + kPrefix + "2\r\n");
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), kLog + more);
    EXPECT_FALSE(tree.Exists("BBS/DOWNLOAD.TXT"));
}

// A night that stops once the BBS has started a new log (its lines after the
// night moved the old one aside): the new log is not replaced by the old,
// the next run finishes the night from the moved log, and the new one is
// the night after's.
TEST_F(NightStopped, StoppedAfterTheBbsStartedANewLogKeepsBoth) {
    ImportTheNight();
    const std::string more = "(D),BOB,08-15-2026,01:00,TETRIS.ZIP,Z\r\n";
    tree.Write("BBS/DOWNLOAD.TXT", more);
    // What a run-time error does on its way out.
    PutNightLogBack();
    EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), more);

    EXPECT_EQ(Night(), 0);
    EXPECT_EQ(tree.Read("FILES/B/FILES.BBS"), kTetris + kPrefix + "1\r\n");
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), kLog);
    EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), more);
    EXPECT_EQ(Night(), 0);
    EXPECT_EQ(tree.Read("FILES/A/FILES.BBS"), kGame + kPrefix + "2\r\n");
    EXPECT_EQ(tree.Read("FILES/B/FILES.BBS"), kTetris + kPrefix + "2\r\n");
    EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), kLog + more);
    for (const char* f : {"BBS/DOWNLOAD.TXT", "BBS/TALM.JNL", "BBS/TALMNITE.$$$"}) EXPECT_FALSE(tree.Exists(f)) << f;
}

// TEMP.FIL after a listing that could not be replaced holds what that
// listing would have become; a later run that changes no listing (the
// sysop took the read-only one out of the way) leaves it so, rather than
// putting the listing before it there.
TEST_F(NightStopped, TempFileOfAListingThatCouldNotBeReplacedStays) {
    std::filesystem::permissions(tree.Path("FILES/B/FILES.BBS"), std::filesystem::perms::owner_read);
    EXPECT_EQ(Night(), 5);
    const std::string wouldBe = kTetris + kPrefix + "1\r\n";
    EXPECT_EQ(tree.Read("BBS/TEMP.FIL"), wouldBe);
    std::filesystem::remove(tree.Path("FILES/B/FILES.BBS"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Night(), 0);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(tree.Read("FILES/A/FILES.BBS"), kGame + kPrefix + "2\r\n");
    EXPECT_EQ(tree.Read("BBS/TEMP.FIL"), wouldBe);
    EXPECT_FALSE(tree.Exists("BBS/TALM.JNL"));
}

// A run stopped once its listings were replaced, before it wrote TEMP.FIL
// (killed: nothing of the run is left but what is on the disk): the next
// run writes it from the newest copy, the first bytes of that listing, as
// long as the listing is still that copy.
TEST_F(NightStopped, TempFileThatAStoppedRunLeftIsWrittenByTheNext) {
    const std::string counted = kTetris + kPrefix + "1\r\n";
    const std::string appended = "NEW.ZIP      1      Tossed in later\r\n";
    struct Case {
        const char* what;
        bool replaced;  // B is another file by the next run
        std::string temp;
    };
    const Case cases[] = {{"appended to since", false, counted}, {"replaced since", true, "older\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.Write("FILES/A/FILES.BBS", kGame);
        tree.Write("FILES/B/FILES.BBS", kTetris);
        tree.Write("BBS/DOWNLOAD.TXT", kLog);
        tree.Write("BBS/TEMP.FIL", "older\r\n");
        // Held, the listing as read keeps its inode: the file put in its
        // place later cannot be taken for it.
        int read = open(tree.Path("FILES/B/FILES.BBS").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(read, 0);
        ImportTheNight();
        DeferTempFile();
        AnnotateListing("C:\\FILES\\A\\FILES.BBS", 1);
        AnnotateListing("C:\\FILES\\B\\FILES.BBS", 2);
        tempCopy = TempCopyUnit{};
        if (c.replaced) {
            tree.Write("FILES/B/NEW.TMP", counted + appended);
            std::filesystem::rename(tree.Path("FILES/B/NEW.TMP"), tree.Path("FILES/B/FILES.BBS"));
        } else {
            std::ofstream(tree.Path("FILES/B/FILES.BBS"), std::ios::binary | std::ios::app) << appended;
        }
        close(read);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Night(), 0);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tree.Read("BBS/TEMP.FIL"), c.temp);
        EXPECT_EQ(said.find("TEMP.FIL is left as it was") != std::string::npos, c.replaced) << said;
        EXPECT_EQ(tree.Read("FILES/B/FILES.BBS"), counted + appended);
        EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), kLog);
        EXPECT_FALSE(tree.Exists("BBS/TALM.JNL"));
        std::filesystem::remove(tree.Path("BBS/OLDDLS.TXT"));
    }
}

// What the journal keeps for the archive and for TEMP.FIL reads back as it
// was written; a "temp" line that is not whole makes the journal unreadable.
TEST_F(NightStopped, JournalKeepsThePlainLogAndTheCopyForTempFile) {
    journal = JournalUnit{};
    journal.phase = JournalPhase::kAnnotate;
    journal.logPlain = true;
    journal.tempListing = "C:\\FILES\\MY AREA\\FILES.BBS";
    journal.tempCopyId = {0x803, 0x1234abcd};
    journal.tempBytes = 5000000000;
    journal.tempStamp = 0xFFFFFFFF;
    SaveJournal();
    journal = JournalUnit{};
    LoadJournal();
    EXPECT_TRUE(journal.logPlain);
    EXPECT_EQ(journal.tempListing, "C:\\FILES\\MY AREA\\FILES.BBS");
    EXPECT_EQ(journal.tempCopyId, (platform::FileId{0x803, 0x1234abcd}));
    EXPECT_EQ(journal.tempBytes, 5000000000);
    EXPECT_EQ(journal.tempStamp, 0xFFFFFFFFu);
    for (const char* line : {"temp 10 20 803 1f", "temp 10 4294967296 803 1f C:\\A.BBS", "temp 10 20 80x 1f C:\\A.BBS",
                             "temp 10 -20 803 1f C:\\A.BBS", "plain yes"}) {
        SCOPED_TRACE(line);
        tree.Write("BBS/TALM.JNL", std::string("Tallymere night journal 1\r\nphase 2\r\n") + line + "\r\nend\r\n");
        testing::internal::CaptureStderr();
        int error = 0;
        try {
            LoadJournal();
        } catch (const platform::ProgramEnd& end) {
            error = end.runtimeError;
        }
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, 100);
    }
}

// A journal left by one version is read by the next: each phase is written
// as its own number and read back as that phase; a number no night writes
// makes the journal unreadable.
TEST_F(NightStopped, JournalPhaseIsItsNumberInTheFile) {
    const struct {
        JournalPhase phase;
        const char* line;
    } kPhases[] = {{JournalPhase::kImport, "phase 1"}, {JournalPhase::kAnnotate, "phase 2"}};
    for (const auto& c : kPhases) {
        SCOPED_TRACE(c.line);
        journal = JournalUnit{};
        journal.phase = c.phase;
        SaveJournal();
        const std::string written = tree.Read("BBS/TALM.JNL");
        EXPECT_EQ(written.substr(0, written.find("\r\nrecords")),
                  "Tallymere night journal 1\r\n" + std::string(c.line));
        journal = JournalUnit{};
        LoadJournal();
        EXPECT_EQ(journal.phase, c.phase);
    }
    // The same journal with each phase line: only a phase a night writes loads.
    const struct {
        const char* line;
        int error;
    } kLines[] = {{"phase 1", 0}, {"phase 0", 100}, {"phase 3", 100}};
    for (const auto& c : kLines) {
        SCOPED_TRACE(c.line);
        tree.Write("BBS/TALM.JNL", std::string("Tallymere night journal 1\r\n") + c.line + "\r\nrecords 0\r\nend\r\n");
        testing::internal::CaptureStderr();
        int error = 0;
        try {
            LoadJournal();
        } catch (const platform::ProgramEnd& end) {
            error = end.runtimeError;
        }
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(NightStopped, JournalThatCannotBeReadTouchesNothing) {
    tree.Write("BBS/TALM.JNL", "not a journal\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Night(), 100);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TALM.JNL"), std::string::npos);
    EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), kLog);
    EXPECT_EQ(tree.Read("FILES/A/FILES.BBS"), kGame);
    EXPECT_FALSE(tree.Exists("BBS/TALM.DAT"));
}

}  // namespace
