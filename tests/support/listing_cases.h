// Test support: small listings with the bytes a night must make of them,
// worked out by hand, one table for each listing rule: line ends, entries
// and names, count lines, bracket counters. The checker is held to them,
// and so is the program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// Holds fixed inputs and outputs as plain data: each case gives a listing, the names downloaded
// and the full bytes expected back. Four functions build their tables anew on each call and return
// them by value, so callers share no state and may call them in any order. The small helpers only
// shorten the writing of long names, count lines and repeated downloads. Nothing here calls
// ExpectedListing, so a changed count layout, name limit or largest count has to be changed both
// here and in that model.
struct ListingCase {
    const char* label;
    // Line ends, TABs and Ctrl-Z are part of the case, so these bytes must reach a file without
    // any text translation.
    std::string before;
    std::vector<std::string> downloads;  // the names of the night's log, in order
    std::string after;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in ListingCase's
// namespace; without it a failing case would print as a dump of the object's raw bytes.
inline void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.label; }

namespace listing_cases {

// Everything on a count line before its number: 31 blanks and 20 more characters, the same text as
// kCountPrefix in the model.
inline const std::string P = std::string(31, ' ') + "| Times Downloaded: ";
// 79 + 4 + 8 = 91 characters, the longest name that still counts; adding one "y" makes 92, which
// is skipped.
inline const std::string kName91 = std::string(79, 'L') + ".ZIP" + std::string(8, 'x');

// Repeats one name as n separate downloads, as with the 12 that take "[000]" to "[012]".
inline std::vector<std::string> Many(const std::string& name, int n) { return std::vector<std::string>(n, name); }

// Takes `a` by value, so the caller's list stays unchanged and the names of `b` follow those of
// `a` in log order.
inline std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace listing_cases

// An added count line copies the end of the line it follows. If that line has none, it gains the
// listing's first end, or CR LF when there is no end at all, and the count line becomes the
// unended last line.
inline std::vector<ListingCase> LineEndCases() {
    using namespace listing_cases;
    // Literals are split after "\x1a" because a hex escape takes in every hex digit that follows,
    // and the "B" of "B.ZIP" is one. Text from the first Ctrl-Z on is carried over untouched, so a
    // B.ZIP behind it gets no count.
    return {{"Lf", "A.ZIP  desc\n  more\nB.ZIP  x\n", {"A.ZIP"}, "A.ZIP  desc\n  more\n" + P + "1\nB.ZIP  x\n"},
            {"LoneCr", "A.ZIP  d\rB.ZIP  x\r", {"B.ZIP"}, "A.ZIP  d\rB.ZIP  x\r" + P + "1\r"},
            // CR CR LF is a lone CR and then an empty line, which is an entry
            // line of its own: the description after it is no longer A's.
            {"CrCrLf",
             "A.ZIP  d\r\r\n  more\r\r\nB.ZIP  x\r\r\n",
             {"A.ZIP"},
             "A.ZIP  d\r" + P + "1\r\r\n  more\r\r\nB.ZIP  x\r\r\n"},
            {"MixedEndsEachKept",
             "A.ZIP  d\r\n  e\n  f\rB.ZIP\n",
             {"A.ZIP", "B.ZIP"},
             "A.ZIP  d\r\n  e\n  f\r" + P + "1\rB.ZIP\n" + P + "1\n"},
            {"NoFinalEnd", "A.ZIP  d\r\n  more", {"A.ZIP"}, "A.ZIP  d\r\n  more\r\n" + P + "1"},
            {"NoFinalEndTakesFirstEnd", "A.ZIP  d\n  e\r\n  more", {"A.ZIP"}, "A.ZIP  d\n  e\r\n  more\n" + P + "1"},
            {"NoLineEndAtAll", "A.ZIP", {"A.ZIP"}, "A.ZIP\r\n" + P + "1"},
            {"CtrlZInTheMiddle",
             "A.ZIP  d\r\n\x1a"
             "B.ZIP  x\r\n",
             {"A.ZIP", "B.ZIP"},
             "A.ZIP  d\r\n" + P +
                 "1\r\n\x1a"
                 "B.ZIP  x\r\n"},
            {"CtrlZAfterAnEnd", "A.ZIP  d\r\n\x1a", {"A.ZIP"}, "A.ZIP  d\r\n" + P + "1\r\n\x1a"},
            {"CtrlZRightAfterTheText",
             "A.ZIP  d\r\nB.ZIP  x\x1a\x1a",
             {"B.ZIP"},
             "A.ZIP  d\r\nB.ZIP  x\r\n" + P + "1\x1a\x1a"},
            {"CtrlZEndsALoneCr", "A.ZIP  d\r\x1a\n", {"A.ZIP"}, "A.ZIP  d\r" + P + "1\r\x1a\n"}};
}

// Names match whole and without regard to ASCII case, and only a name's first entry is counted.
inline std::vector<ListingCase> NameCases() {
    using namespace listing_cases;
    // In UnpaddedNames, "2ALL.ZIP" and "2all.zip" add up to 2, while "4BTMUTIL" lacks the
    // extension and matches nothing. "syncterm-1.2" is just the twelve characters both long names
    // share, so it counts for neither.
    return {{"TabContinuations",
             "A.ZIP\tdesc\r\n\tmore\r\nB.ZIP\r\n",
             {"A.ZIP"},
             "A.ZIP\tdesc\r\n\tmore\r\n" + P + "1\r\nB.ZIP\r\n"},
            {"TabLedCountLine",
             "A.ZIP\tdesc\r\n\tmore\r\n\t| Times Downloaded: 4\r\nB.ZIP\r\n",
             {"A.ZIP"},
             "A.ZIP\tdesc\r\n\tmore\r\n" + P + "5\r\nB.ZIP\r\n"},
            {"UnpaddedNames",
             "2all.zip  12/15/2010 06:34 PM  11258 Bytes\r\n" + std::string(33, ' ') +
                 "2all v1.00\r\n4btmutil.zip  12/16/2010 08:17 PM  6005 Bytes\r\n",
             {"2ALL.ZIP", "2all.zip", "4BTMUTIL"},
             "2all.zip  12/15/2010 06:34 PM  11258 Bytes\r\n" + std::string(33, ' ') + "2all v1.00\r\n" + P +
                 "2\r\n4btmutil.zip  12/16/2010 08:17 PM  6005 Bytes\r\n"},
            {"LongNamesSharingTwelve",
             "syncterm-1.2a-src.tgz  a\nsyncterm-1.2b-src.tgz  b\n",
             {"syncterm-1.2b-src.tgz", "syncterm-1.2"},
             "syncterm-1.2a-src.tgz  a\nsyncterm-1.2b-src.tgz  b\n" + P + "1\n"},
            {"NameIsTheWholeFirstWord",
             "GAME.ZIP2  x\r\nGAME.ZIP\r\n",
             {"GAME.ZIP"},
             "GAME.ZIP2  x\r\nGAME.ZIP\r\n" + P + "1\r\n"},
            {"LowerCaseListingUpperCaseLog", "8n1.lha  x\r\n", {"8N1.LHA", "8n1.LHA"}, "8n1.lha  x\r\n" + P + "2\r\n"},
            {"LogNameTrailingBlanksDropped", "8N1.LHA  x\r\n", {"8n1.lha   "}, "8N1.LHA  x\r\n" + P + "1\r\n"},
            {"LogNameLeadingBlankMatchesNothing", "8N1.LHA  x\r\n", {" 8N1.LHA", ""}, "8N1.LHA  x\r\n"},
            {"FirstEntryOfANameOnly",
             "INTRO28  one\r\nINTRO28  two\r\n",
             {"intro28", "INTRO28", "Intro28"},
             "INTRO28  one\r\n" + P + "3\r\nINTRO28  two\r\n"},
            {"EmptyLineEndsTheEntry",
             "  header\r\nA.ZIP\r\n  d\r\n\r\n  orphan\r\n",
             {"A.ZIP"},
             "  header\r\nA.ZIP\r\n  d\r\n" + P + "1\r\n\r\n  orphan\r\n"},
            {"Name91CountsLongerNowhere",
             kName91 + " a\r\n" + kName91 + "y b\r\n",
             {kName91, kName91 + "y"},
             kName91 + " a\r\n" + P + "1\r\n" + kName91 + "y b\r\n"},
            {"NothingMatchedUnchanged",
             "  h\r\nA.ZIP\r\n\x1a"
             "B.ZIP\n",
             {"B.ZIP", "C.ZIP"},
             "  h\r\nA.ZIP\r\n\x1a"
             "B.ZIP\n"}};
}

// The first count line is rewritten where it stands, in the standard layout and with its own line
// end; later ones stay as they are.
inline std::vector<ListingCase> CountLineCases() {
    using namespace listing_cases;
    // "12 times" is not a pure number, so it reads as 0 and one download gives 1. In
    // WordsPast255NotACountLine, a blank and 254 "x" fill the 255 characters that are examined, so
    // the words go unseen and a new count line is added.
    return {
        {"Raised", "A.ZIP\n  d\n" + P + "41\nB.ZIP\n", Many("A.ZIP", 2), "A.ZIP\n  d\n" + P + "43\nB.ZIP\n"},
        {"OwnLayoutRewritten", "A.ZIP\r\n  Times Downloaded:7\r\n  d\r\n", {"A.ZIP"}, "A.ZIP\r\n" + P + "8\r\n  d\r\n"},
        {"TextAfterNumberRestarts",
         "A.ZIP\r\n  | Times Downloaded: 12 times\r\n",
         {"A.ZIP"},
         "A.ZIP\r\n" + P + "1\r\n"},
        {"FirstCountLineOnly",
         "A.ZIP\r\n" + P + "3\r\n" + P + "9\r\n",
         {"A.ZIP"},
         "A.ZIP\r\n" + P + "4\r\n" + P + "9\r\n"},
        {"NegativeCount", "A.ZIP\r\n" + P + "-5\r\n", Many("A.ZIP", 3), "A.ZIP\r\n" + P + "-2\r\n"},
        {"StopsAtTheLargest",
         "A.ZIP\r\n" + P + "2147483646\r\nB.ZIP\r\n" + P + "99999999999\r\n",
         {"A.ZIP", "A.ZIP", "B.ZIP"},
         "A.ZIP\r\n" + P + "2147483647\r\nB.ZIP\r\n" + P + "2147483647\r\n"},
        {"WordsPast255NotACountLine",
         "A.ZIP\r\n " + std::string(254, 'x') + "Times Downloaded: 3\r\n",
         {"A.ZIP"},
         "A.ZIP\r\n " + std::string(254, 'x') + "Times Downloaded: 3\r\n" + P + "1\r\n"},
        {"CountLineWithoutEndKeepsNone", "A.ZIP\n" + P + "5", {"A.ZIP"}, "A.ZIP\n" + P + "6"}};
}

// A bracket counter takes precedence over a count line, and its number keeps its old width while
// it fits. A wider number uses up blanks after the "]" but leaves one; with one or none there, the
// description moves right.
inline std::vector<ListingCase> BracketCases() {
    using namespace listing_cases;
    // WideningTakesBlanksOneLeft: 9 + 91 = 100 needs two more columns; A.ZIP has two blanks and
    // gives up one, B.ZIP has three and gives up two. In NotACounter, "E.ZIP[3]" has no blank
    // before the bracket, so all of it is the name and a download of E.ZIP matches nothing.
    return {
        {"OneDigit",
         "1WOLF3D.ZIP   [0]  Wolfenstein 3-D\r\n",
         {"1wolf3d.zip"},
         "1WOLF3D.ZIP   [1]  Wolfenstein 3-D\r\n"},
        {"ZeroPadded", "ZONE66G.ZIP  [00] **ZONE 66**\r\n", Many("ZONE66G.ZIP", 3),
         "ZONE66G.ZIP  [03] **ZONE 66**\r\n"},
        {"TosserZeroPadded", "NAME.EXT     [000] description\n", Many("NAME.EXT", 12),
         "NAME.EXT     [012] description\n"},
        {"BlankPadded", "A.ZIP [ 3] x\r\n", Many("A.ZIP", 2), "A.ZIP [ 5] x\r\n"},
        {"BlankPaddedFillsItsWidth",
         "A.ZIP [ 9] x\r\nB.ZIP [ 99] y\r\n",
         {"A.ZIP", "B.ZIP"},
         "A.ZIP [10] x\r\nB.ZIP [100] y\r\n"},
        {"ThreeDigits",
         "PB_220.ZIP  [809]  Superb BBS program\r\n",
         {"PB_220.ZIP"},
         "PB_220.ZIP  [810]  Superb BBS program\r\n"},
        {"TabsAroundIt", "A.ZIP\t[7]\tx\r\n", {"A.ZIP"}, "A.ZIP\t[8]\tx\r\n"},
        {"NineToTenEatsABlank", "A.ZIP  [9]  desc\r\n", {"A.ZIP"}, "A.ZIP  [10] desc\r\n"},
        {"NineToTenKeepsTheLastBlank", "A.ZIP  [9] desc\r\n", {"A.ZIP"}, "A.ZIP  [10] desc\r\n"},
        {"NineToTenNoBlank", "A.ZIP [9]desc\r\n", {"A.ZIP"}, "A.ZIP [10]desc\r\n"},
        {"ZeroToTen", "X.ZIP [0]  d\n", Many("X.ZIP", 10), "X.ZIP [10] d\n"},
        {"NinetyNineToHundredEatsABlank", "A.ZIP  [99]   desc\r\n", {"A.ZIP"}, "A.ZIP  [100]  desc\r\n"},
        {"NinetyNineToHundredNoBlankToEat",
         "A.ZIP [99] x\r\nB.ZIP [99]\r\n",
         {"A.ZIP", "B.ZIP"},
         "A.ZIP [100] x\r\nB.ZIP [100]\r\n"},
        {"ZerosAndBlanksBothKept",
         "A.ZIP [ 03] x\r\nB.ZIP [ 099] y\r\n",
         {"A.ZIP", "B.ZIP"},
         "A.ZIP [ 04] x\r\nB.ZIP [ 100] y\r\n"},
        // A number beyond the largest count is at it already.
        {"BeyondTheLargestStays",
         "A.ZIP [99999999999] x\r\nB.ZIP [2147483646] y\r\n",
         {"A.ZIP", "B.ZIP"},
         "A.ZIP [99999999999] x\r\nB.ZIP [2147483647] y\r\n"},
        {"BracketStopsAtTheLargest", "B.ZIP [02147483646] y\r\n", Many("B.ZIP", 3), "B.ZIP [02147483647] y\r\n"},
        {"WideningTakesBlanksOneLeft", "A.ZIP [9]  d\r\nB.ZIP [9]   e\r\n", Plus(Many("A.ZIP", 91), Many("b.zip", 91)),
         "A.ZIP [100] d\r\nB.ZIP [100] e\r\n"},
        {"ExistingCountLineLeftAsItIs", "A.ZIP [4] x\r\n" + P + "7\r\n", {"A.ZIP"}, "A.ZIP [5] x\r\n" + P + "7\r\n"},
        {"NotACounter",
         "A.ZIP [x] d\nB.ZIP [3 ] d\nC.ZIP d [3]\nD.ZIP [ ] d\nE.ZIP[3] d\n",
         {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"},
         "A.ZIP [x] d\n" + P + "1\nB.ZIP [3 ] d\n" + P + "1\nC.ZIP d [3]\n" + P + "1\nD.ZIP [ ] d\n" + P +
             "1\nE.ZIP[3] d\n"}};
}

}  // namespace testing_support
