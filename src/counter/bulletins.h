// The bulletins TALM.CFG asks for beside the Hall of Fame of /Y: top lists of
// the last N days, ranked from the dated download lines of OLDDLS.TXT; the
// all-time list of the listings' counts; and the files uploaded in the last
// N days. Each comes as plain text, ANSI, one self-contained HTML page or
// JSON, and is written after a night that ends normally, beside its place
// and renamed over it, as the Hall of Fame is.
//
// TALM.CFG lines (keys in upper case in column 1, blanks around values
// ignored; a path holds no comma, DOS names cannot):
//   BULLETIN=path[,DAYS=n][,SHOW=n|ALL][,FORM=PLAIN|ANSI|HTML|JSON]
//   NEWFILES=path[,DAYS=n][,SHOW=n|ALL][,FORM=...]
//   NOUSER=name      downloads by this user count in no list of days
//   NOFILE=pattern   no bulletin lists a file of this name (* and ? match)
// Only files that one of the night's listings holds are listed: a mail
// packet or a file taken off the BBS is no file to recommend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"

enum class BulletinKind { kTop, kNewFiles };
enum class BulletinForm { kPlain, kAnsi, kHtml, kJson };

struct BulletinSetting {
    BulletinKind kind = BulletinKind::kTop;
    PathText path;
    int days = 0;          // 0: all time (top lists only)
    std::size_t show = 0;  // lines at most; 0: every one
    BulletinForm form = BulletinForm::kPlain;
    int line = 0;  // its TALM.CFG line
};

struct BulletinUnit {
    std::vector<BulletinSetting> bulletins;
    std::vector<std::string> users;  // NOUSER=, upper case
    std::vector<std::string> files;  // NOFILE= patterns, upper case
    // What is wrong with the settings read so far, one line each for the sysop.
    std::vector<std::string> problems;
};
extern BulletinUnit bulletins;

// TALM.CFG's reader: forgets the settings of an earlier read, then offers
// each line; true when the line is one of the settings above (a bad value
// is noted for CheckBulletinSettings), or one written with a blank or in
// lower case, which is not read and the report says so. After the last line a bad setting
// ends the program with one line on standard error each and exit code 1,
// before anything is touched.
void BulletinSettingsStart();
bool ReadBulletinSetting(int lineNumber, std::string_view line);
void CheckBulletinSettings();

// NOFILE= and NOUSER=, by name in any case.
bool BulletinFileExcluded(std::string_view name);
bool BulletinUserExcluded(std::string_view user);

// Writes every bulletin TALM.CFG names, from the listings the night noted
// for the Hall of Fame and OLDDLS.TXT.
void WriteBulletins();

// The pieces, for tests.

// Days since 01-01-1970; a date that does not exist gives nothing.
std::optional<std::int32_t> DayNumber(int year, int month, int day);
std::string DayText(std::int32_t day);  // MM-DD-YYYY

// One transfer of OLDDLS.TXT: "(D),USER,MM-DD-YYYY,HH:MM,NAME,..." (a
// download) or "(U),..." (an upload). Nothing for any other line, or one
// whose date or time cannot be read.
struct ArchivedTransfer {
    char direction = 'D';
    std::string user;
    std::int32_t day = 0;
    int minute = 0;  // of the day
    std::string name;
};
std::optional<ArchivedTransfer> ParseArchiveLine(std::string_view line);
// Whether the line is a transfer at all, readable or not.
bool LooksLikeTransfer(std::string_view line);

struct ListedFile {
    std::string name;  // as the listing writes it
    std::string description;
};
// By upper-case name: the first listing's entry of each name.
using ListedFiles = std::unordered_map<std::string, ListedFile>;

struct BulletinRow {
    std::string name;
    std::int64_t count = 0;  // downloads; top lists
    std::int32_t day = 0;    // the latest upload; new files
    int minute = 0;
    std::string description;
};

// A list of the last `days` days (today and the days before it), filled
// line by line from the archive.
class PeriodTally {
public:
    PeriodTally(BulletinKind kind, int days, std::int32_t today) : kind_(kind), days_(days), today_(today) {}
    void Add(const ArchivedTransfer& transfer, const ListedFiles& listed);
    // Most downloads first (ties by name) or the newest upload first.
    std::vector<BulletinRow> Rows(std::size_t show) const;

private:
    BulletinKind kind_;
    int days_;
    std::int32_t today_;
    std::unordered_map<std::string, BulletinRow> rows_;
};

struct BulletinPage {
    BulletinKind kind = BulletinKind::kTop;
    int days = 0;  // 0: all time
    std::int32_t today = 0;
    std::vector<BulletinRow> rows;
};
std::string BulletinText(const BulletinPage& page, BulletinForm form);
