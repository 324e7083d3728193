// The bulletins of TALM.CFG: their settings, the archive's dated lines, the
// period and exclusion rules at their edges, and every form byte for byte.
#include "counter/bulletins.h"

#include <gtest/gtest.h>

#include "counter/halloffame.h"
#include "counter/report.h"
#include "support/bbs_tree.h"
#include "support/captured_stderr.h"

using testing_support::Crlf;

namespace {

// Takes the date in the order the bulletins print it, month first, while DayNumber wants the year
// first. A date that does not exist makes value() throw, so a mistyped test date cannot pass as a
// day.
std::int32_t Day(int month, int day, int year) { return DayNumber(year, month, day).value(); }

// A wrong value still has read set to true: the line was recognised as a bulletin setting, and
// what is wrong with it is kept as a problem. False is for lines that belong to something else.
struct SettingCase {
    const char* line;
    bool read;
    // What was read: kind, path, days, show, form; or the problem line.
    std::string want;
};

// Flattens a setting into one string so that a case can state all its fields at once. The form's
// enum value indexes kForms, so the names must keep the order of BulletinForm.
std::string Describe(const BulletinSetting& s) {
    static const char* kForms[] = {"plain", "ansi", "html", "json"};
    return std::string(s.kind == BulletinKind::kTop ? "top " : "new ") + s.path.str() +
           " days=" + std::to_string(s.days) + " show=" + std::to_string(s.show) + " " +
           kForms[static_cast<int>(s.form)];
}

}  // namespace

TEST(BulletinSettings, ValuesDefaultsAndProblems) {
    // One character more than the 79 a path can hold, to hit the limit exactly.
    const std::string tooLong(80, 'A');
    // Kept in a named string because its case stores only the c_str() pointer; a temporary would
    // be gone before the loop reads it.
    const std::string tooLongLine = "BULLETIN=" + tooLong;
    // The options may come in any order and replace the defaults one by one. For " TOP.ANS , form
    // = Json ,days= 30" the blanks are dropped, days becomes 30, show stays at the default 20, and
    // json replaces the ansi that the extension would have given.
    const SettingCase cases[] = {
        {"BULLETIN=C:\\BBS\\TOPWEEK.TXT,DAYS=7,SHOW=10", true, "top C:\\BBS\\TOPWEEK.TXT days=7 show=10 plain"},
        // The form by the name's extension, in any case; all time and 20 lines by default.
        {"BULLETIN=C:\\BBS\\TOP.ANS", true, "top C:\\BBS\\TOP.ANS days=0 show=20 ansi"},
        {"BULLETIN=top.htm", true, "top top.htm days=0 show=20 html"},
        {"BULLETIN=TOP.JSN", true, "top TOP.JSN days=0 show=20 json"},
        // Blanks around values and options in any case; FORM= wins over the name.
        {"BULLETIN= TOP.ANS , form = Json ,days= 30", true, "top TOP.ANS days=30 show=20 json"},
        // New files: the last 7 days, every file, by default.
        {"NEWFILES=C:\\WWW\\NEW.HTML", true, "new C:\\WWW\\NEW.HTML days=7 show=0 html"},
        {"NEWFILES=NEW.TXT,SHOW=all,DAYS=1", true, "new NEW.TXT days=1 show=0 plain"},
        {"BULLETIN=T.TXT,DAYS=36500,SHOW=9999", true, "top T.TXT days=36500 show=9999 plain"},
        // Not these settings: other keys and words.
        {"BULLETINS=TOP.TXT", false, ""},
        {"NOUSERS", false, ""},
        {"DIR=NOUSER=SYSOP", false, ""},
        {"BULLETIN=T.TXT,DAYS=0", true, "TALM.CFG line 4: DAYS= is \"0\"; give a number of days from 1 to 36500"},
        {"BULLETIN=T.TXT,DAYS=36501", true,
         "TALM.CFG line 4: DAYS= is \"36501\"; give a number of days from 1 to 36500"},
        {"BULLETIN=T.TXT,DAYS=7x", true, "TALM.CFG line 4: DAYS= is \"7x\"; give a number of days from 1 to 36500"},
        {"BULLETIN=T.TXT,DAYS=-7", true, "TALM.CFG line 4: DAYS= is \"-7\"; give a number of days from 1 to 36500"},
        {"BULLETIN=T.TXT,DAYS=", true, "TALM.CFG line 4: DAYS= is \"\"; give a number of days from 1 to 36500"},
        {"BULLETIN=T.TXT,SHOW=0", true, "TALM.CFG line 4: SHOW= is \"0\"; give ALL or a number from 1 to 9999"},
        {"BULLETIN=T.TXT,FORM=pdf", true, "TALM.CFG line 4: FORM= is \"pdf\"; give PLAIN, ANSI, HTML or JSON"},
        {"BULLETIN=T.TXT,DAYS", true, "TALM.CFG line 4: \"DAYS\" is not a bulletin option; give DAYS=, SHOW= or FORM="},
        {"BULLETIN=T.TXT,DAYS=7,DAYS=8", true, "TALM.CFG line 4: DAYS= is given twice"},
        {"BULLETIN=,DAYS=7", true, "TALM.CFG line 4: BULLETIN= names no file"},
        {"NEWFILES=  ", true, "TALM.CFG line 4: NEWFILES= names no file"},
        {"NOUSER= ", true, "TALM.CFG line 4: NOUSER= names no user"},
        {"NOFILE=", true, "TALM.CFG line 4: NOFILE= names no file"},
        {tooLongLine.c_str(), true,
         "TALM.CFG line 4: the BULLETIN= path \"" + tooLong + "\" is longer than the 79 characters a path can hold"},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The settings gather in the global bulletins, so each case needs a fresh start; otherwise
        // the checks for exactly one bulletin or one problem would also see earlier cases.
        BulletinSettingsStart();
        // The 4 is the line number that comes back in the problem texts.
        ASSERT_EQ(ReadBulletinSetting(4, c.line), c.read);
        if (!c.read) {
            EXPECT_TRUE(bulletins.bulletins.empty() && bulletins.problems.empty());
        } else if (!bulletins.problems.empty()) {
            EXPECT_EQ(bulletins.problems, std::vector<std::string>{c.want});
        } else {
            ASSERT_EQ(bulletins.bulletins.size(), 1u);
            EXPECT_EQ(Describe(bulletins.bulletins[0]), c.want);
        }
    }
}

// A key that is right but for its case or blanks counts as read, so the return value is true, yet
// it stores neither a setting nor a problem. What the user gets is one line on stderr that lists
// the reasons in a fixed order: blank before the key, case, blank before "=".
TEST(BulletinSettings, MiswrittenKeysAreNotReadAndTheReportSaysWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"bulletin=TOP.TXT", "key not in upper case"},
        {"BULLETIN =TOP.TXT", "blank before \"=\""},
        {"  NoUser = SYSOP", "blank before the key, key not in upper case, blank before \"=\""},
        {"\tNOFILE=*.QWK", "blank before the key"},
    };
    // The report is global too; a new one keeps anything left by earlier tests out of the messages
    // compared here.
    report = ReportUnit{};
    for (const auto& [line, why] : cases) {
        SCOPED_TRACE(line);
        BulletinSettingsStart();
        // Has to exist before the call, since it is what collects the line written to stderr.
        testing_support::CapturedStderr err;
        EXPECT_TRUE(ReadBulletinSetting(9, line));
        EXPECT_EQ(err.Text(), "tallymere: TALM.CFG line 9 is not read (" + std::string(why) + "): \"" + line + "\"\n");
        EXPECT_TRUE(bulletins.bulletins.empty() && bulletins.problems.empty() && bulletins.users.empty() &&
                    bulletins.files.empty());
    }
}

// User names are compared whole, without regard to case or blanks at the ends, so SYSOP does not
// shut out SYSOP JR. In file patterns "*" also matches nothing, as DOOM* does with DOOM, while "?"
// stands for exactly one character: NEW?.TXT takes NEW1.TXT but neither NEW.TXT nor NEW12.TXT.
TEST(BulletinExclusions, UsersWholeAndFilesByPattern) {
    BulletinSettingsStart();
    // Repeated NOUSER= and NOFILE= lines add up; a later one does not replace an earlier one.
    for (const char* line :
         {"NOUSER=Sysop", "NOUSER= GUEST ", "NOFILE=*.QWK", "NOFILE=allfiles.zip", "NOFILE=NEW?.TXT", "NOFILE=DOOM*"})
        ASSERT_TRUE(ReadBulletinSetting(1, line)) << line;
    const std::pair<const char*, bool> users[] = {
        {"SYSOP", true},     {"sysop", true},      {"SYSOP  ", true}, {"GUEST", true},
        {"SYSOP JR", false}, {"THE SYSOP", false}, {"", false},
    };
    for (const auto& [user, excluded] : users) EXPECT_EQ(BulletinUserExcluded(user), excluded) << user;
    const std::pair<const char*, bool> files[] = {
        {"MYBBS.QWK", true},    {"mybbs.qwk", true},      {".QWK", true},     {"QWK.ZIP", false},
        {"ALLFILES.ZIP", true}, {"ALLFILES.ZIPX", false}, {"NEW1.TXT", true}, {"NEW12.TXT", false},
        {"NEW.TXT", false},     {"DOOM19S.ZIP", true},    {"DOOM", true},     {"XDOOM.ZIP", false},
    };
    for (const auto& [file, excluded] : files) EXPECT_EQ(BulletinFileExcluded(file), excluded) << file;
}

// The direction is returned in upper case, user and name lose their outer blanks, and the time
// becomes minutes since midnight: 21:05 gives 21 * 60 + 5 = 1265. Fields after the name may be
// missing, but a date or time that is impossible or lacks a digit rejects the whole line.
TEST(BulletinArchive, TransferLinesAndTheirDates) {
    struct Case {
        const char* line;
        std::string want;  // direction user day minute name, or "" for none
    };
    const std::int32_t d = Day(8, 14, 2026);
    const std::string day = std::to_string(d);
    const Case cases[] = {
        {"(D),JOHN DOE,08-14-2026,21:05,GAME.ZIP,Z,2,1150", "D|JOHN DOE|" + day + "|1265|GAME.ZIP"},
        {"(U), Jane ,08-14-2026,00:00, NEW.ZIP ,Z,0,2400", "U|Jane|" + day + "|0|NEW.ZIP"},
        {"(d),JOHN,08-14-2026,23:59,GAME.ZIP", "D|JOHN|" + day + "|1439|GAME.ZIP"},
        {"(D),JOHN,02-29-2024,12:00,LEAP.ZIP,Z", "D|JOHN|" + std::to_string(Day(2, 29, 2024)) + "|720|LEAP.ZIP"},
        {"(D),JOHN,02-29-2026,12:00,LEAP.ZIP,Z", ""},  // no such day
        {"(D),JOHN,13-01-2026,12:00,GAME.ZIP,Z", ""},
        {"(D),JOHN,00-10-2026,12:00,GAME.ZIP,Z", ""},
        {"(D),JOHN,08-14-2026,24:00,GAME.ZIP,Z", ""},
        {"(D),JOHN,08-14-2026,12:60,GAME.ZIP,Z", ""},
        {"(D),JOHN,8-14-2026,12:00,GAME.ZIP,Z", ""},
        {"(D),JOHN,08-14-26,12:00,GAME.ZIP,Z", ""},
        {"(D),JOHN,08-14-2026,12:00,,Z", ""},
        {"(D),JOHN", ""},
        {"(Q),JOHN,08-14-2026,12:00,MAIL.QWK,Z", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::optional<ArchivedTransfer> t = ParseArchiveLine(c.line);
        // A rejected line becomes the empty string, which is how the cases write "none".
        std::string got = t ? std::string(1, t->direction) + "|" + t->user + "|" + std::to_string(t->day) + "|" +
                                  std::to_string(t->minute) + "|" + t->name
                            : "";
        EXPECT_EQ(got, c.want);
    }
    // LooksLikeTransfer is the looser test: an impossible date still passes, though
    // ParseArchiveLine would refuse the line. A direction other than D or U fails both.
    EXPECT_TRUE(LooksLikeTransfer("(D),JOHN,99-99-9999,12:00,GAME.ZIP"));
    EXPECT_FALSE(LooksLikeTransfer("(Q),JOHN,08-14-2026,12:00,MAIL.QWK"));
}

// Days are counted from 01-01-1970 as day 0. The dates sit around the leap year rule: 2000 and
// 2024 have a February 29, 2100 has none.
TEST(BulletinArchive, DaysRoundTripOverMonthsYearsAndLeapDays) {
    EXPECT_EQ(DayNumber(1970, 1, 1), 0);
    // Only the first element names std::array; the element type is deduced from it, and the bare
    // braces after it convert to that type.
    for (auto [m, d, y] : {std::array{12, 31, 2026},
                           {1, 1, 2027},
                           {2, 28, 2100},
                           {3, 1, 2100},
                           {2, 29, 2000},
                           {2, 29, 2024},
                           {3, 1, 1999},
                           {1, 1, 1980}}) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d-%02d-%04d", m, d, y);
        EXPECT_EQ(DayText(Day(m, d, y)), text);
    }
    // In 2024 February 29 lies between the two dates, so they are 2 days apart; in 2100 they are
    // neighbours.
    EXPECT_EQ(Day(3, 1, 2024) - Day(2, 28, 2024), 2);
    EXPECT_EQ(Day(3, 1, 2100) - Day(2, 28, 2100), 1);
    EXPECT_FALSE(DayNumber(2100, 2, 29));
}

namespace {

// The key is the name in upper case, the value the listing's own spelling and its description.
// Game.zip is in mixed case so that the tests can see which spelling a row shows.
const ListedFiles kListed = {
    {"GAME.ZIP", {"Game.zip", "A game."}},
    {"TOOL.ZIP", {"TOOL.ZIP", "A tool."}},
    {"NEW.ZIP", {"NEW.ZIP", "A new file."}},
};

// Fills ArchivedTransfer by position, so a change in the order of its fields has to be followed
// here.
ArchivedTransfer Transfer(char direction, const std::string& user, std::int32_t day, int minute,
                          const std::string& name) {
    return {direction, user, day, minute, name};
}

// Writes a row as "name count date minute", for example "Game.zip 2 12-24-2026 10", so that one
// comparison covers both the order of the rows and their contents. The description is left out.
std::vector<std::string> Names(const std::vector<BulletinRow>& rows) {
    std::vector<std::string> names;
    for (const BulletinRow& r : rows)
        names.push_back(r.name + " " + std::to_string(r.count) + " " + DayText(r.day) + " " + std::to_string(r.minute));
    return names;
}

}  // namespace

TEST(BulletinPeriod, WholeDaysEndingTodayCountAtTheirFirstAndLastMinute) {
    // Today is January 2 so that the periods reach back over the end of a year. Seven days
    // counting today begin at today - 6, which is 12-27-2026; thirty begin at today - 29, which is
    // 12-04-2026.
    const std::int32_t today = Day(1, 2, 2027);
    struct Case {
        int days;
        std::int32_t day;
        int minute;
        bool counts;
    };
    const Case cases[] = {
        {7, Day(12, 27, 2026), 0, true},              // the first minute of the period
        {7, today, 23 * 60 + 59, true},               // the last minute: the end of today
        {7, Day(12, 26, 2026), 23 * 60 + 59, false},  // a minute before it
        {7, Day(1, 3, 2027), 0, false},               // a minute after it: a BBS clock ahead
        {1, today, 0, true},
        {1, Day(1, 1, 2027), 23 * 60 + 59, false},
        {30, Day(12, 4, 2026), 0, true},
        {30, Day(12, 3, 2026), 23 * 60 + 59, false},
    };
    // Clears exclusions left by earlier tests, such as a NOFILE= pattern that could match GAME.ZIP
    // and make a counted case look empty.
    BulletinSettingsStart();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.days) + " days, " + DayText(c.day) + " minute " + std::to_string(c.minute));
        for (BulletinKind kind : {BulletinKind::kTop, BulletinKind::kNewFiles}) {
            PeriodTally tally(kind, c.days, today);
            // The direction is matched to the kind, since a top list takes downloads and a new
            // files list uploads; only the date can then decide whether the row appears.
            tally.Add(Transfer(kind == BulletinKind::kTop ? 'D' : 'U', "JOHN", c.day, c.minute, "GAME.ZIP"), kListed);
            // A limit of 0 returns the rows uncut.
            EXPECT_EQ(tally.Rows(0).size(), c.counts ? 1u : 0u);
        }
    }
}

// A download counts if its user and file are not excluded and a listing holds the file. Rows go by
// count, and each carries the time of its latest counted download.
TEST(BulletinPeriod, TopListRanksListedDownloadsOfOtherUsers) {
    BulletinSettingsStart();
    for (const char* line : {"NOUSER=SYSOP", "NOUSER=GUEST", "NOFILE=TOOL.*"})
        ASSERT_TRUE(ReadBulletinSetting(1, line));
    const std::int32_t today = Day(12, 24, 2026);
    PeriodTally tally(BulletinKind::kTop, 7, today);
    for (const ArchivedTransfer& t : {
             Transfer('D', "JOHN", today, 10, "game.zip"),  // any case; shown as the listing writes it
             Transfer('D', "MARY", today - 1, 10, "GAME.ZIP"),
             Transfer('D', "Sysop", today, 10, "GAME.ZIP"),  // the sysop's own downloads
             Transfer('D', "GUEST", today, 10, "NEW.ZIP"), Transfer('D', "JOHN", today, 11, "NEW.ZIP"),
             Transfer('D', "JOHN", today, 12, "TOOL.ZIP"),     // NOFILE=
             Transfer('D', "JOHN", today, 13, "MAIL.QWK"),     // in no listing
             Transfer('U', "JOHN", today, 14, "GAME.ZIP"),     // an upload
             Transfer('D', "SYSOP JR", today, 15, "NEW.ZIP"),  // not the sysop
         })
        tally.Add(t, kListed);
    // Both files end at 2. NEW.ZIP was downloaded last, at minute 15, and still comes second, so
    // the later time does not settle a tie. The Sysop and GUEST downloads would have made the
    // counts 3.
    EXPECT_EQ(Names(tally.Rows(0)), (std::vector<std::string>{"Game.zip 2 12-24-2026 10", "NEW.ZIP 2 12-24-2026 15"}));
    EXPECT_EQ(tally.Rows(1).size(), 1u);
}

// Rows go by the latest upload, day before minute: GAME.ZIP takes minute 60 of the later day over
// minute 600 of the earlier one. Its count of 2 shows that both uploads were tallied into a single
// row.
TEST(BulletinPeriod, NewFilesNewestFirstOnceEach) {
    BulletinSettingsStart();
    ASSERT_TRUE(ReadBulletinSetting(1, "NOUSER=SYSOP"));
    const std::int32_t today = Day(12, 24, 2026);
    PeriodTally tally(BulletinKind::kNewFiles, 7, today);
    for (const ArchivedTransfer& t : {
             Transfer('U', "JOHN", today - 3, 600, "GAME.ZIP"),
             Transfer('U', "MARY", today - 1, 60, "GAME.ZIP"),  // uploaded again: the latest counts
             Transfer('U', "JOHN", today - 2, 60, "TOOL.ZIP"),
             Transfer('U', "SYSOP", today - 2, 60, "NEW.ZIP"),  // NOUSER= leaves out downloads only
             Transfer('D', "JOHN", today, 60, "MAIL.QWK"),
             Transfer('U', "JOHN", today, 60, "UNLISTED.ZIP"),
         })
        tally.Add(t, kListed);
    // NEW.ZIP and TOOL.ZIP share day and minute, and the name decides between them although
    // TOOL.ZIP was added first. The SYSOP upload is there because user exclusions do not apply to
    // this kind.
    EXPECT_EQ(Names(tally.Rows(0)), (std::vector<std::string>{"Game.zip 2 12-23-2026 60", "NEW.ZIP 1 12-22-2026 60",
                                                              "TOOL.ZIP 1 12-22-2026 60"}));
    EXPECT_EQ(Names(tally.Rows(2)).size(), 2u);
}

namespace {

// Both rules come to 79 characters: 4 + 10 + 12 and three gaps of 2 make 32, plus 47 here; 10 + 12
// and two gaps make 26, plus 53 in the next.
const std::string kTopRule = "----  ----------  ------------  " + std::string(47, '-');
const std::string kNewRule = "----------  ------------  " + std::string(53, '-');

// The rows are chosen to be awkward: markup characters, quotes and an escape sequence in one
// description, then a name of 20 characters in a column of 12 with no description. Day and minute
// stay 0 because the forms of this kind do not print them.
BulletinPage TopWeek(bool empty = false) {
    BulletinPage page{BulletinKind::kTop, 7, Day(12, 24, 2026), {}};
    if (!empty)
        page.rows = {{"DOOM19S.ZIP", 12, 0, 0, "DOOM v1.9 <shareware> & \"more\" \x1b[2J"},
                     {"A-VERY-LONG-NAME.ZIP", 3, 0, 0, ""}};
    return page;
}

BulletinPage NewWeek(bool empty = false) {
    BulletinPage page{BulletinKind::kNewFiles, 7, Day(12, 24, 2026), {}};
    if (!empty) page.rows = {{"NEW.ZIP", 1, Day(12, 24, 2026), 21 * 60 + 5, "Caf\x82 tunes it's"}};
    return page;
}

}  // namespace

TEST(BulletinForms, EachFormByteForByte) {
    // The start of an ANSI colour sequence, split off so that the expected lines show just the
    // codes.
    const std::string e = "\x1b[";
    // An empty want marks the case that is compared in parts and not as a whole.
    struct Case {
        const char* name;
        BulletinPage page;
        BulletinForm form;
        std::string want;
    };
    // The description's ESC turns into a blank in each form, which leaves two blanks before "[2J"
    // and keeps a listing from sending its own screen codes. The long name pushes past its column
    // uncut, and with no description its line ends right after the name. Seven days ending
    // 12-24-2026 start on 12-18-2026.
    const Case cases[] = {
        {"top plain", TopWeek(), BulletinForm::kPlain,
         Crlf({"Tallymere Top Downloads - the last 7 days", "From 12-18-2026 to 12-24-2026", "",
               "Rank   Downloads  File          Description", kTopRule,
               "   1          12  DOOM19S.ZIP   DOOM v1.9 <shareware> & \"more\"  [2J",
               "   2           3  A-VERY-LONG-NAME.ZIP"})},
        {"top ansi", TopWeek(), BulletinForm::kAnsi,
         Crlf({e + "1;33mTallymere Top Downloads - the last 7 days" + e + "0m",
               e + "0;36mFrom 12-18-2026 to 12-24-2026" + e + "0m", e + "0m",
               e + "1;37mRank   Downloads  File          Description" + e + "0m", e + "0;34m" + kTopRule + e + "0m",
               e + "1;32m   1  " + e + "1;36m        12  " + e + "1;37mDOOM19S.ZIP   " + e +
                   "0;37mDOOM v1.9 <shareware> & \"more\"  [2J" + e + "0m",
               e + "1;32m   2  " + e + "1;36m         3  " + e + "1;37mA-VERY-LONG-NAME.ZIP" + e + "0m"})},
        {"top plain, none", TopWeek(true), BulletinForm::kPlain,
         Crlf({"Tallymere Top Downloads - the last 7 days", "From 12-18-2026 to 12-24-2026", "",
               "Rank   Downloads  File          Description", kTopRule, "No downloads in these days."})},
        {"new plain", NewWeek(), BulletinForm::kPlain,
         Crlf({"Tallymere New Files - the last 7 days", "From 12-18-2026 to 12-24-2026", "",
               "Uploaded    File          Description", kNewRule, "12-24-2026  NEW.ZIP       Caf\x82 tunes it's"})},
        {"new plain, today, none",
         [] {
             BulletinPage p = NewWeek(true);
             // One day changes the wording: the title says "today" and a single date after "On"
             // replaces the range.
             p.days = 1;
             return p;
         }(),
         BulletinForm::kPlain,
         Crlf({"Tallymere New Files - today", "On 12-24-2026", "", "Uploaded    File          Description", kNewRule,
               "No new files in these days."})},
        {"top html", TopWeek(), BulletinForm::kHtml,
         "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>Tallymere Top Downloads - the last 7 days</title>\n<style>\n"
         "body { font-family: monospace; background: #000; color: #ccc; }\n"
         "h1 { color: #ff5; font-size: 1.2em; }\n"
         "table { border-collapse: collapse; }\n"
         "th, td { padding: 0 1em; text-align: left; }\n"
         "th { color: #fff; border-bottom: 1px solid #00a; }\n"
         "td.number { text-align: right; color: #5ff; }\n"
         "</style>\n</head>\n<body>\n<h1>Tallymere Top Downloads - the last 7 days</h1>\n"
         "<p>From 12-18-2026 to 12-24-2026</p>\n<table>\n"
         "<thead><tr><th>Rank</th><th>Downloads</th><th>File</th><th>Description</th></tr></thead>\n<tbody>\n"
         "<tr><td class=\"number\">1</td><td class=\"number\">12</td><td>DOOM19S.ZIP</td>"
         "<td>DOOM v1.9 &lt;shareware&gt; &amp; &quot;more&quot;  [2J</td></tr>\n"
         "<tr><td class=\"number\">2</td><td class=\"number\">3</td><td>A-VERY-LONG-NAME.ZIP</td><td></td></tr>\n"
         "</tbody>\n</table>\n</body>\n</html>\n"},
        {"new json", NewWeek(), BulletinForm::kJson,
         "{\n  \"format\": \"tallymere-bulletin\",\n  \"version\": 1,\n  \"bulletin\": \"new-files\",\n"
         "  \"title\": \"Tallymere New Files - the last 7 days\",\n  \"date\": \"2026-12-24\",\n"
         "  \"days\": 7,\n  \"from\": \"2026-12-18\",\n  \"files\": [\n"
         "    {\"name\": \"NEW.ZIP\", \"uploaded\": \"2026-12-24T21:05\", \"description\": \"Caf\\u00E9 tunes it's\"}\n"
         "  ]\n}\n"},
        {"top json", TopWeek(), BulletinForm::kJson,
         "{\n  \"format\": \"tallymere-bulletin\",\n  \"version\": 1,\n  \"bulletin\": \"top\",\n"
         "  \"title\": \"Tallymere Top Downloads - the last 7 days\",\n  \"date\": \"2026-12-24\",\n"
         "  \"days\": 7,\n  \"from\": \"2026-12-18\",\n  \"files\": [\n"
         "    {\"rank\": 1, \"name\": \"DOOM19S.ZIP\", \"downloads\": 12, \"description\": "
         "\"DOOM v1.9 \\u003Cshareware\\u003E \\u0026 \\\"more\\\"  [2J\"},\n"
         "    {\"rank\": 2, \"name\": \"A-VERY-LONG-NAME.ZIP\", \"downloads\": 3, \"description\": \"\"}\n"
         "  ]\n}\n"},
        {"all-time json, none",
         [] {
             BulletinPage p = TopWeek(true);
             // Zero days stands for all time: the title becomes the Hall of Fame, and both days
             // and from are null in the JSON.
             p.days = 0;
             return p;
         }(),
         BulletinForm::kJson,
         "{\n  \"format\": \"tallymere-bulletin\",\n  \"version\": 1,\n  \"bulletin\": \"top\",\n"
         "  \"title\": \"Tallymere Hall of Fame - the most downloaded files\",\n  \"date\": \"2026-12-24\",\n"
         "  \"days\": null,\n  \"from\": null,\n  \"files\": []\n}\n"},
        {"new html, none", NewWeek(true), BulletinForm::kHtml, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = BulletinText(c.page, c.form);
        if (c.want.empty()) {
            // The page without a table: the same head, a line that says so.
            EXPECT_NE(got.find("<h1>Tallymere New Files - the last 7 days</h1>\n<p>From 12-18-2026 to "
                               "12-24-2026</p>\n<p>No new files in these days.</p>\n</body>\n</html>\n"),
                      std::string::npos)
                << got;
            // With no rows the table is left out altogether, header included.
            EXPECT_EQ(got.find("<table>"), std::string::npos);
        } else {
            EXPECT_EQ(testing_support::Visible(got), testing_support::Visible(c.want));
        }
    }
}

TEST(BulletinForms, PagesAreAsciiWithEveryCharacterEscaped) {
    BulletinPage page = NewWeek();
    page.rows[0].name = "<A&B>.ZIP";
    // B0 and FF become the references for U+2591 and U+00A0, while 7F, tab and 01 leave nothing at
    // the end of the text. The quotes are escaped as each form needs: both kinds in HTML, only the
    // double one in JSON.
    page.rows[0].description = std::string("'\"\xB0\xFF\x7F\t\x01");
    const std::string html = BulletinText(page, BulletinForm::kHtml);
    EXPECT_NE(html.find("<td>&lt;A&amp;B&gt;.ZIP</td><td>&#39;&quot;&#x2591;&#x00A0;</td>"), std::string::npos) << html;
    const std::string json = BulletinText(page, BulletinForm::kJson);
    EXPECT_NE(json.find("\"name\": \"\\u003CA\\u0026B\\u003E.ZIP\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"description\": \"'\\\"\\u2591\\u00A0\"}"), std::string::npos) << json;
    // The newline is the sole control character allowed. Reading the bytes as unsigned char and
    // printing them through int shows a stray one as its number from 0 to 255.
    for (const std::string* text : {&html, &json})
        for (unsigned char c : *text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int{c};
}

// For all time, the plain and ANSI forms have to equal HallOfFameText byte for byte, so a change
// to the layout of one must be made in the other.
TEST(BulletinForms, AllTimeTextIsTheHallOfFame) {
    BulletinPage page = TopWeek();
    page.days = 0;
    // Repeats the rows of TopWeek in the same order; the two have to be changed together.
    const std::vector<HallOfFameEntry> ranked = {{"DOOM19S.ZIP", 12, page.rows[0].description},
                                                 {"A-VERY-LONG-NAME.ZIP", 3, ""}};
    for (bool ansi : {false, true})
        EXPECT_EQ(BulletinText(page, ansi ? BulletinForm::kAnsi : BulletinForm::kPlain),
                  HallOfFameText(ranked, "12-24-2026", ansi));
}
