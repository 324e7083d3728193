// Whole nights with the bulletins of TALM.CFG: the lists of days from
// OLDDLS.TXT at their edges, the exclusions, every form (the pages and the
// JSON read back by a real HTML and JSON parser), and the settings a run
// refuses before it touches anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <map>

#include "e2e/counting_run.h"

using namespace counting_run;

namespace {

// The host's day `offset` days from today, as the log writes dates.
std::string DayFromToday(int offset, bool iso = false) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The day may leave the month here: offset -6 on the 3rd gives -3, which mktime turns into a
    // day of the month before.
    tm.tm_mday += offset;
    tm.tm_hour = 12;  // clear of a daylight saving change
    // Called for its effect on tm, whose day, month and year it puts in range; the returned time
    // is not needed.
    std::mktime(&tm);
    char buf[32];
    if (iso)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    else
        std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
    return buf;
}

// Makes one log or archive line, such as (D),MARY,12-24-2026,00:00,TETRIS.ZIP,Z,0,1150, where D is
// a download and U an upload. Dates follow the host's clock, so the lines keep their place in the
// seven days whenever the test runs.
std::string Transfer(char direction, const std::string& user, int dayOffset, const std::string& time,
                     const std::string& file) {
    return std::string("(") + direction + ")," + user + "," + DayFromToday(dayOffset) + "," + time + "," + file +
           ",Z,0,1150";
}

const std::string kGames = Crlf({
    "DOOM19S.ZIP  DOOM v1.9 shareware.",
    CountLine("10"),
    "TETRIS.ZIP   Tetris <clone> & \"more\".",
    "NEWGAME.ZIP  A new game, uploaded this week.",
    "OLDGAME.ZIP  An upload of long ago.",
    "MYBBS.QWK    Listed by mistake.",
});

// No line has FORM=, so the extension picks the form: .TXT is plain, .HTM and .HTML are pages,
// .JSN and .json are JSON. ALLTIME.JSN has no DAYS and covers all time, while the NEWFILES lines
// without DAYS cover seven days. The top.json line also tries small letters and spaces around the
// equals sign.
const std::string kConfig = Crlf({
    "DIR=C:\\FILES\\GAMES\\FILES.BBS",
    "NOUSER=SYSOP",
    "NOFILE=*.QWK",
    "BULLETIN=C:\\WWW\\TOPWEEK.TXT,DAYS=7",
    "BULLETIN=C:\\WWW\\TOPWEEK.HTM,DAYS=7",
    "BULLETIN=C:\\WWW\\top.json, days = 7",
    "BULLETIN=C:\\WWW\\ALLTIME.JSN",
    "NEWFILES=C:\\WWW\\NEWFILES.TXT",
    "NEWFILES=C:\\WWW\\NEWFILES.HTML",
    "NEWFILES=C:\\WWW\\NEW.JSON",
});

class Bulletins : public CountingRun {
protected:
    void SetUp() override {
        CountingRun::SetUp();
        Fresh();
    }

    // The tree before the night, made anew.
    void Fresh() const {
        // Whatever an earlier run left has to go, or its counts, archive and bulletins would mix
        // with the next run's. WWW is made again at once, since a bulletin whose directory is not
        // there is refused.
        for (const char* dir : {"BBS", "FILES", "WWW"}) std::filesystem::remove_all(tree.Path(dir));
        tree.MakeDir("WWW");
        tree.Write("BBS/TALM.CFG", kConfig);
        tree.Write("FILES/GAMES/FILES.BBS", kGames);
        // Earlier nights: each list's edges, a line dated after tonight (a
        // BBS clock ahead), the sysop's own download.
        tree.Write("BBS/OLDDLS.TXT", Crlf({
                                         Transfer('D', "MARY", -6, "00:00", "TETRIS.ZIP"),
                                         Transfer('D', "MARY", -7, "23:59", "DOOM19S.ZIP"),
                                         Transfer('D', "JOHN", 1, "00:00", "DOOM19S.ZIP"),
                                         Transfer('U', "JOHN", -6, "00:00", "NEWGAME.ZIP"),
                                         Transfer('U', "JOHN", -7, "23:59", "OLDGAME.ZIP"),
                                         Transfer('D', "SYSOP", -1, "12:00", "DOOM19S.ZIP"),
                                         "(D),JOHN,02-30-2026,12:00,DOOM19S.ZIP,Z,0,1150",
                                     }));
        // "Sysop" differs in case from NOUSER=SYSOP and must still be left out. MYBBS.QWK fits
        // NOFILE=*.QWK. NEWGAME.ZIP was also uploaded six days ago, so it tests that a file with
        // two uploads is listed once, under the later one.
        WriteLog({
            Transfer('D', "JOHN", 0, "23:59", "TETRIS.ZIP"),
            Transfer('D', "JOHN", 0, "10:00", "DOOM19S.ZIP"),
            Transfer('D', "Sysop", 0, "10:00", "DOOM19S.ZIP"),
            Transfer('D', "JOHN", 0, "10:01", "MYBBS.QWK"),
            Transfer('U', "MARY", 0, "09:30", "NEWGAME.ZIP"),
        });
    }

    // What the parser read of a page or a JSON bulletin.
    std::string Parsed(const std::string& kind, const std::string& relative) const {
        // The checker script prints what it read as lines of fields parted by tabs. A refused
        // bulletin fails the test here, but the output is still returned so that the caller's
        // comparison shows it too.
        RunResult r = testing_support::RunBinary(
            python_, {std::string(TALLYMERE_SOURCE_DIR) + "/tests/e2e/check_bulletin.py", kind, tree.Path(relative)},
            tree.root());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    bool HavePython() const { return access(python_.c_str(), X_OK) == 0; }

    std::string python_ = "/usr/bin/python3";
};

// Both rules are 79 columns wide: 4+2+10+2+12+2+47 for the top list and 10+2+12+2+53 for the new
// files.
const std::string kTopRule = "----  ----------  ------------  " + std::string(47, '-');
const std::string kNewRule = "----------  ------------  " + std::string(53, '-');

}  // namespace

TEST_F(Bulletins, EveryFormAfterANight) {
    RunResult r = Run();
    // Stops the test at once, since all checks below read what a finished run has written.
    ASSERT_EQ(r.exitCode, 0) << Visible(r.out) << r.err;
    const std::string from = DayFromToday(-6), today = DayFromToday(0);
    EXPECT_NE(r.err.find("tallymere: OLDDLS.TXT line 7 is a transfer whose date or time cannot be read; the "
                         "bulletins of days leave it out\n"),
              std::string::npos)
        << r.err;

    // Tonight's lines are archived before the lists are made, so they count:
    // TETRIS at the period's first and last minute, DOOM once (the sysop's
    // two, the one a minute early and the one from tomorrow left out).
    EXPECT_EQ(Visible(tree.Read("WWW/TOPWEEK.TXT")),
              Visible(Crlf({"Tallymere Top Downloads - the last 7 days", "From " + from + " to " + today, "",
                            "Rank   Downloads  File          Description", kTopRule,
                            "   1           2  TETRIS.ZIP    Tetris <clone> & \"more\".",
                            "   2           1  DOOM19S.ZIP   DOOM v1.9 shareware."})));
    // NEWGAME.ZIP has uploads at both ends of the period and appears once, with today's date.
    // OLDGAME.ZIP, uploaded one minute before the period began, is missing.
    EXPECT_EQ(Visible(tree.Read("WWW/NEWFILES.TXT")),
              Visible(Crlf({"Tallymere New Files - the last 7 days", "From " + from + " to " + today, "",
                            "Uploaded    File          Description", kNewRule,
                            today + "  NEWGAME.ZIP   A new game, uploaded this week."})));
    // Nothing else beside them: no scratch file left.
    EXPECT_EQ(Listing("WWW"), (std::vector<std::string>{"ALLTIME.JSN", "NEW.JSON", "NEWFILES.HTML", "NEWFILES.TXT",
                                                        "TOPWEEK.HTM", "TOPWEEK.TXT", "top.json"}));

    // The skip comes only after the plain bulletins are checked, so a host without Python still
    // tests those.
    if (!HavePython()) GTEST_SKIP() << "no " << python_ << " to read the pages and the JSON back";
    const std::string title = "Tallymere Top Downloads - the last 7 days";
    // The parser turns escapes back into characters, so finding <clone>, the ampersand and the
    // quotes as in the listing shows that the page escaped them.
    EXPECT_EQ(Parsed("html", "WWW/TOPWEEK.HTM"),
              "title\t" + title + "\nh1\t" + title + "\np\tFrom " + from + " to " + today +
                  "\nrow\tRank\tDownloads\tFile\tDescription\nrow\t1\t2\tTETRIS.ZIP\tTetris <clone> & \"more\".\n"
                  "row\t2\t1\tDOOM19S.ZIP\tDOOM v1.9 shareware.\n");
    const std::string newTitle = "Tallymere New Files - the last 7 days";
    EXPECT_EQ(Parsed("html", "WWW/NEWFILES.HTML"), "title\t" + newTitle + "\nh1\t" + newTitle + "\np\tFrom " + from +
                                                       " to " + today + "\nrow\tUploaded\tFile\tDescription\nrow\t" +
                                                       today + "\tNEWGAME.ZIP\tA new game, uploaded this week.\n");
    // The JSON bulletins write dates as year-month-day, unlike the month-day-year of the text and
    // the pages.
    const std::string isoFrom = DayFromToday(-6, true), isoToday = DayFromToday(0, true);
    EXPECT_EQ(
        Parsed("json", "WWW/top.json"),
        "bulletin\ttop\tdays\t7\tfrom\t" + isoFrom + "\tdate\t" + isoToday +
            "\nrow\t1\tTETRIS.ZIP\t2\tTetris <clone> & \"more\".\nrow\t2\tDOOM19S.ZIP\t1\tDOOM v1.9 shareware.\n");
    // All time: the listing's counts, which know no users: the sysop's
    // downloads of tonight are in DOOM's 12.
    EXPECT_EQ(
        Parsed("json", "WWW/ALLTIME.JSN"),
        "bulletin\ttop\tdays\tNone\tfrom\tNone\tdate\t" + isoToday +
            "\nrow\t1\tDOOM19S.ZIP\t12\tDOOM v1.9 shareware.\nrow\t2\tTETRIS.ZIP\t1\tTetris <clone> & \"more\".\n");
    EXPECT_EQ(Parsed("json", "WWW/NEW.JSON"), "bulletin\tnew-files\tdays\t7\tfrom\t" + isoFrom + "\tdate\t" + isoToday +
                                                  "\nrow\tNEWGAME.ZIP\t" + isoToday +
                                                  "T09:30\tA new game, uploaded this week.\n");
}

TEST_F(Bulletins, TheCheckerRefusesABrokenPageAndSchema) {
    // The parser's test must be able to fail: a page with a script, an
    // unclosed cell, JSON of another version.
    if (!HavePython()) GTEST_SKIP() << "no " << python_;
    const std::string head = "<!DOCTYPE html>\n<html><head><title>t</title></head><body><h1>t</h1>";
    // The last row is wrong only in its dates: December 17 to 24 is eight days where "days" says
    // 7. A seven-day list dated the 24th starts on the 18th, six days earlier.
    for (const auto& [kind, text] : std::vector<std::pair<std::string, std::string>>{
             {"html", head + "<script>alert(1)</script></body></html>"},
             {"html", head + "<table><tr><td>x</tr></table></body></html>"},
             {"json",
              "{\"format\": \"tallymere-bulletin\", \"version\": 2, \"bulletin\": \"top\", \"title\": \"t\", "
              "\"date\": \"2026-12-24\", \"days\": null, \"from\": null, \"files\": []}"},
             {"json",
              "{\"format\": \"tallymere-bulletin\", \"version\": 1, \"bulletin\": \"top\", \"title\": \"t\", "
              "\"date\": \"2026-12-24\", \"days\": 7, \"from\": \"2026-12-17\", \"files\": []}"},
         }) {
        tree.Write("WWW/BAD", text);
        RunResult r = testing_support::RunBinary(
            python_, {std::string(TALLYMERE_SOURCE_DIR) + "/tests/e2e/check_bulletin.py", kind, tree.Path("WWW/BAD")},
            tree.root());
        EXPECT_EQ(r.exitCode, 1) << text;
    }
}

// With NOFILE=DOOM* the file with the highest count has to vanish from the hall of fame, and the
// ranks close up so that the next file is number 1.
TEST_F(Bulletins, NoFileLeavesTheHallOfFameToo) {
    tree.Write("BBS/TALM.CFG", Crlf({"DIR=C:\\FILES\\GAMES\\FILES.BBS", "NOFILE=DOOM*"}));
    // Started directly because this run needs the /Y switch for the hall of fame; drive C is
    // mapped to the test's tree through the environment.
    RunResult r = testing_support::RunBinary(TALLYMERE_BINARY, {"/Y:HOF.TXT"}, tree.Path("BBS"),
                                             {{"TALLYMERE_DRIVE_C", tree.root()}});
    ASSERT_EQ(r.exitCode, 0) << Visible(r.out) << r.err;
    const std::string hof = tree.Read("BBS/HOF.TXT");
    EXPECT_EQ(hof.find("DOOM19S.ZIP"), std::string::npos) << hof;
    // This configuration has no *.QWK exclusion, so MYBBS.QWK appears. Both files have one
    // download from tonight, and MYBBS.QWK comes first although the listing has it after
    // TETRIS.ZIP.
    EXPECT_NE(hof.find("   1           1  MYBBS.QWK     Listed by mistake.\r\n"
                       "   2           1  TETRIS.ZIP    Tetris <clone> & \"more\".\r\n"),
              std::string::npos)
        << hof;
}

TEST_F(Bulletins, BadSettingsStopBeforeAnything) {
    struct Case {
        std::vector<std::string> config;
        std::string err;
    };
    // Comes once, after the messages for all the bad lines, however many there are.
    const std::string closing =
        "tallymere: the bulletin settings of TALM.CFG cannot be used; the run stops before it touches anything\n";
    const Case cases[] = {
        {{"BULLETIN=C:\\WWW\\T.TXT,DAYS=week", "NEWFILES=C:\\WWW\\N.TXT,FORM=pdf"},
         "tallymere: TALM.CFG line 2: DAYS= is \"week\"; give a number of days from 1 to 36500\n"
         "tallymere: TALM.CFG line 3: FORM= is \"pdf\"; give PLAIN, ANSI, HTML or JSON\n"},
        {{"BULLETIN=C:\\NOWHERE\\T.TXT"},
         "tallymere: TALM.CFG line 2: the bulletin \"C:\\NOWHERE\\T.TXT\" cannot be written: its directory "
         "C:\\NOWHERE is not there\n"},
        {{"BULLETIN=C:\\WWW\\", "BULLETIN=C:\\WWW\\T.TXT", "NEWFILES=c:\\www\\t.txt"},
         "tallymere: TALM.CFG line 2: the bulletin \"C:\\WWW\\\" names no file; give a file name, such as "
         "C:\\BBS\\TOPWEEK.TXT\n"
         "tallymere: TALM.CFG line 4: the bulletin \"c:\\www\\t.txt\" is named by an earlier line too\n"},
        // A bulletin over a file the night reads would lose that file.
        {{"BULLETIN=C:\\FILES\\GAMES\\files.bbs", "NEWFILES=OLDDLS.TXT", "BULLETIN=DOWNLOAD.TXT"},
         "tallymere: TALM.CFG line 2: the bulletin \"C:\\FILES\\GAMES\\files.bbs\" is a listing; give it a file of "
         "its own\n"
         "tallymere: TALM.CFG line 3: the bulletin \"OLDDLS.TXT\" is the archive; give it a file of its own\n"
         "tallymere: TALM.CFG line 4: the bulletin \"DOWNLOAD.TXT\" is the download log; give it a file of its own\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> config = {"DIR=C:\\FILES\\GAMES\\FILES.BBS"};
        config.insert(config.end(), c.config.begin(), c.config.end());
        tree.Write("BBS/TALM.CFG", Crlf(config));
        // Read just before the run for comparison afterwards. The tree is not made anew between
        // rows: each row relies on the refused run before it having changed nothing.
        const std::string archive = tree.Read("BBS/OLDDLS.TXT"), log = tree.Read("BBS/DOWNLOAD.TXT");
        RunResult r = Run();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, c.err + closing);
        // Nothing counted, archived or made.
        EXPECT_EQ(tree.Read("FILES/GAMES/FILES.BBS"), kGames);
        EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), archive);
        EXPECT_EQ(tree.Read("BBS/DOWNLOAD.TXT"), log);
        EXPECT_EQ(Listing("WWW"), std::vector<std::string>{});
        // The exact list of names also catches a scratch or work file that a refused run might
        // leave in the program's directory.
        EXPECT_EQ(Listing("BBS"), (std::vector<std::string>{"DOWNLOAD.TXT", "OLDDLS.TXT", "TALM.CFG"}));
    }
}

TEST_F(Bulletins, LinksKeepTheHallOfFamesRules) {
    // Another user of C:\WWW sets a link where the scratch file goes: it is
    // replaced, and what it leads to keeps its bytes. A link at a
    // bulletin's own name that leads out of the mapped drives is not
    // written through: the run ends with access denied after the counting.
    TempTree outside;
    // The files stand in a tree of their own, outside the one mapped as drive C, so a link to them
    // leads out of the mapped drives.
    outside.Write("VICTIM1", "keep me\n");
    outside.Write("VICTIM2", "keep me too\n");
    std::filesystem::create_symlink(outside.Path("VICTIM1"), tree.Path("WWW/TALMHOF.$$$"));
    std::filesystem::create_symlink(outside.Path("VICTIM2"), tree.Path("WWW/NEW.JSON"));
    RunResult r = Run();
    EXPECT_EQ(r.exitCode, 5) << Visible(r.out) << r.err;
    EXPECT_NE(r.err.find("NEW.JSON is a link that leads out of the mapped drives"), std::string::npos) << r.err;
    EXPECT_EQ(outside.Read("VICTIM1"), "keep me\n");
    EXPECT_EQ(outside.Read("VICTIM2"), "keep me too\n");
    // A result of 0 means the text starts with this title. TOPWEEK.TXT is thus written although
    // NEW.JSON, the last bulletin of the configuration, is refused.
    EXPECT_EQ(tree.Read("WWW/TOPWEEK.TXT").rfind("Tallymere Top Downloads", 0), 0u);
    EXPECT_FALSE(tree.Exists("WWW/TALMHOF.$$$"));
    // The night itself was done before the bulletins.
    EXPECT_FALSE(tree.Exists("BBS/DOWNLOAD.TXT"));
    EXPECT_NE(tree.Read("FILES/GAMES/FILES.BBS"), kGames);
}

// Runs one whole night for reference, then repeats it from the same start, killed at operation 1,
// 2, 3 and so on, each time followed by a normal run. The listing and the archive must then equal
// the reference. If the night were counted twice, DOOM19S.ZIP would stand at 14 instead of 12.
TEST_F(Bulletins, KilledAtEveryFileOperationEachIsOldOrNewAndTheNightCountedOnce) {
    RunResult whole = Run();
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::vector<std::string> names = {"WWW/TOPWEEK.TXT", "WWW/NEW.JSON"};
    std::map<std::string, std::string> fresh;
    for (const std::string& name : names) fresh[name] = tree.Read(name);
    const std::string listing = tree.Read("FILES/GAMES/FILES.BBS"), archive = tree.Read("BBS/OLDDLS.TXT");

    // A bulletin may hold the old line or the full new text and nothing else, so an empty, cut or
    // missing file fails. The old line is allowed after the next run too.
    auto expectOldOrNew = [&](long at, const char* when) {
        for (const std::string& name : names) {
            const std::string now = tree.Read(name);
            if (now != "old\r\n") {
                EXPECT_EQ(now, fresh[name]) << name << " " << when << ", killed at " << at;
            }
        }
    };
    // Counts the runs that were really killed. Without the check at the end, a sweep whose first
    // run already finished would pass without having tested anything.
    int killPoints = 0;
    // The limit only keeps the loop from running on without end; normally it stops at the first
    // run that finishes by itself.
    for (long at = 1; at < 5000; ++at) {
        Fresh();
        for (const std::string& name : names) tree.Write(name, "old\r\n");
        RunResult killed = RunKilledAt(at);
        if (killed.exitCode != 128 + SIGKILL) {
            // The run ended before its at-th operation: the sweep is done.
            ASSERT_EQ(killed.exitCode, 0) << killed.err;
            break;
        }
        ++killPoints;
        expectOldOrNew(at, "after the kill");
        // This run is not killed and must complete the night from whatever state the kill left,
        // ending with code 0.
        RunResult finish = Run();
        ASSERT_EQ(finish.exitCode, 0) << "killed at " << at << ": " << finish.err;
        expectOldOrNew(at, "after the next run");
        EXPECT_EQ(tree.Read("FILES/GAMES/FILES.BBS"), listing) << "killed at " << at;
        EXPECT_EQ(tree.Read("BBS/OLDDLS.TXT"), archive) << "killed at " << at;
        // The log must be gone after the next run: a log left behind would be counted again on the
        // following night.
        EXPECT_FALSE(tree.Exists("BBS/DOWNLOAD.TXT")) << "killed at " << at;
    }
    // The sweep reached past the bulletins' writes.
    EXPECT_GT(killPoints, 20);
    RecordProperty("killPoints", killPoints);
}
