// Drives, directories, path names and DOS error codes of the file layer, on
// the real file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "platform/dos/files.h"
#include "support/drive_fixture.h"

using testing_support::MappedTreeTest;

namespace {

using enum platform::Access;
using enum platform::Sharing;

// The whole content of a DOS file, read through the file layer.
std::string ReadDos(const std::string& name) {
    // Reset takes its access and sharing from this shared setting, which an earlier test may have
    // left at something else, so it is set before each open.
    platform::FileMode() = {platform::Access::kRead, platform::Sharing::kCompatibility};
    platform::RecordFile f;
    platform::Assign(f, name);
    // With a record size of 1, the counts given to and returned by BlockRead are bytes.
    if (platform::Reset(f, 1) != 0) return "<cannot open>";
    // The buffer bounds what is returned: at most 4096 bytes of the file. A shorter file is no
    // error, and done tells how much of the buffer to keep.
    std::string bytes(4096, '\0');
    std::size_t done = 0;
    EXPECT_EQ(platform::BlockRead(f, bytes.data(), bytes.size(), done), 0);
    EXPECT_EQ(platform::Close(f), 0);
    bytes.resize(done);
    return bytes;
}

std::string Dir(std::uint8_t drive) {
    // Drive 0 is the current drive, 1 is A:, 3 is C:. A failure becomes text such as "error 15",
    // so one string comparison covers both outcomes.
    std::string dir;
    std::uint16_t rc = platform::GetDir(drive, dir);
    return rc ? "error " + std::to_string(rc) : dir;
}

}  // namespace

using FileDrives = MappedTreeTest;

TEST_F(FileDrives, CurrentDriveAndDirectoryComeFromTheWorkingDirectory) {
    struct Case {
        const char* what;
        std::vector<std::pair<char, std::string>> drives;  // C: is "/" when absent
        std::string cwd;
        bool ok;
        std::string currentDir;
        // Zero means that no second drive is checked. Otherwise the number is passed to Dir, as 3
        // for C:.
        std::uint8_t otherDrive = 0;
        std::string otherDir;
    };
    tree.MakeDir("BBS/Files");
    tree.MakeDir("NODE/Work");
    tree.MakeDir("elsewhere");
    std::string hostRoot;
    // Turns the host path of the tree into its DOS form, so /tmp/ab becomes \TMP\AB. The case with
    // C: unmapped needs it, because C: then starts at the host root and the whole path shows.
    for (char c : tree.root()) hostRoot += c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // In the first nested case NODE/Work could be C:\NODE\WORK or D:\WORK, and the mapping with
    // the longer root wins. In the reversed case BBS lies only under D:, so D: is current whatever
    // its letter. The drive that does not hold the working directory starts at its own root.
    const std::vector<Case> cases = {
        {"root of C:", {{'C', ""}}, "", true, "C:\\", 0, ""},
        {"directory below C:, host case shown upper", {{'C', ""}}, "BBS/Files", true, "C:\\BBS\\FILES", 0, ""},
        {"nested roots: the deepest wins", {{'C', ""}, {'D', "NODE"}}, "NODE/Work", true, "D:\\WORK", 3, "C:\\"},
        {"nested roots named the other way round", {{'D', ""}, {'C', "NODE"}}, "BBS", true, "D:\\BBS", 3, "C:\\"},
        {"C: unmapped is the host root", {}, "BBS", true, "C:" + hostRoot + "\\BBS", 0, ""},
        {"working directory on no mapped drive", {{'C', "BBS"}, {'E', "NODE"}}, "elsewhere", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no drive mapped, so neither the case before nor the environment of
        // the test run can add a drive.
        for (char d = 'A'; d <= 'Z'; ++d) unsetenv(DriveVar(d).c_str());
        for (const auto& [drive, dir] : c.drives) Map(drive, dir);
        std::string problem;
        EXPECT_EQ(Enter(c.cwd, &problem), c.ok);
        if (!c.ok) {
            // There is no current directory to compare after a refusal, so the case ends with the
            // wording of the problem.
            EXPECT_NE(problem.find("no mapped drive"), std::string::npos) << problem;
            continue;
        }
        EXPECT_EQ(Dir(0), c.currentDir);
        if (c.otherDrive) {
            EXPECT_EQ(Dir(c.otherDrive), c.otherDir);
        }
    }
}

TEST_F(FileDrives, AMappingThatIsNoDirectoryIsReported) {
    tree.Write("plain.txt", "x");
    // The variable holds the path of an existing plain file, so the mapping fails for its kind and
    // not for a missing path. The message has to name the variable, so that a user knows which one
    // to correct.
    setenv("TALLYMERE_DRIVE_D", tree.Path("plain.txt").c_str(), 1);
    std::string problem;
    EXPECT_FALSE(Enter("", &problem));
    EXPECT_NE(problem.find("TALLYMERE_DRIVE_D"), std::string::npos) << problem;
}

TEST_F(FileDrives, ChDirMovesWithinADriveAndToOtherDrives) {
    tree.MakeDir("BBS/Files");
    tree.Write("BBS/Files/here.txt", "in files");
    tree.Write("Data/Logs/log.txt", "in logs");
    tree.Write("BBS/plain.txt", "x");
    // The mapping is made before Enter, as in the other tests here that add a drive.
    Map('D', "Data");
    ASSERT_TRUE(Enter(""));

    EXPECT_EQ(platform::ChDir("bbs\\FILES"), 0);
    EXPECT_EQ(Dir(0), "C:\\BBS\\FILES");
    EXPECT_EQ(ReadDos("HERE.TXT"), "in files");  // relative names follow the new directory

    EXPECT_EQ(platform::ChDir("d:/logs"), 0);  // names a drive: it becomes current
    EXPECT_EQ(Dir(0), "D:\\LOGS");
    EXPECT_EQ(Dir(3), "C:\\BBS\\FILES");  // C: keeps its own directory
    EXPECT_EQ(ReadDos("LOG.TXT"), "in logs");
    // Without a backslash after the colon the name is relative to the directory C: kept,
    // \BBS\FILES, although D: is current.
    EXPECT_EQ(ReadDos("C:HERE.TXT"), "in files");

    // The step up starts from the kept directory of C:, not from D:\LOGS, and makes C: current
    // again.
    EXPECT_EQ(platform::ChDir("C:.."), 0);
    EXPECT_EQ(Dir(0), "C:\\BBS");
    EXPECT_EQ(platform::ChDir("\\"), 0);
    EXPECT_EQ(Dir(0), "C:\\");

    // Refusals leave the current directory as it was.
    EXPECT_EQ(platform::ChDir("NOWHERE"), platform::DosError::kPathNotFound);
    EXPECT_EQ(platform::ChDir("BBS\\PLAIN.TXT"), platform::DosError::kPathNotFound);
    EXPECT_EQ(platform::ChDir("Q:\\"), platform::DosError::kInvalidDrive);
    EXPECT_EQ(Dir(0), "C:\\");
    // Drive numbers count from A: as 1, so Q: is 17.
    EXPECT_EQ(Dir(17), "error 15");  // Q: is not mapped
}

TEST_F(FileDrives, FExpandGivesTheFullUpperCasePath) {
    tree.MakeDir("bbs/files");
    tree.MakeDir("Data");
    Map('D', "Data");
    ASSERT_TRUE(Enter(""));
    // D: is visited first so that both drives have a known directory and C: ends up current. That
    // is why "d:log.txt" expands against the root of D: and names without a drive against
    // C:\BBS\FILES.
    ASSERT_EQ(platform::ChDir("D:\\"), 0);
    ASSERT_EQ(platform::ChDir("C:\\BBS\\FILES"), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "C:\\BBS\\FILES"},
        {"talm.cfg", "C:\\BBS\\FILES\\TALM.CFG"},
        {"..\\Old.Txt", "C:\\BBS\\OLD.TXT"},
        {".\\a\\.\\b\\", "C:\\BBS\\FILES\\A\\B\\"},
        {"a/b\\c", "C:\\BBS\\FILES\\A\\B\\C"},
        {"\\dl.txt", "C:\\DL.TXT"},
        {"..\\..\\..\\..\\top.txt", "C:\\TOP.TXT"},  // never above the root
        {"\\..\\x", "C:\\X"},
        {"C:\\", "C:\\"},
        {"d:log.txt", "D:\\LOG.TXT"},
        {"D:\\new\\..\\sub\\f", "D:\\SUB\\F"},
        {"e:\\not\\mapped", "E:\\NOT\\MAPPED"},  // textual: no disk consulted
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::FExpand(in), out) << "FExpand(\"" << in << "\")";

    // A host path inside a drive, as a Linux BBS names its node directory,
    // is that place on the drive; the deepest drive wins. One outside every
    // drive keeps its DOS sense.
    const std::string outside = tree.root() + "-link";  // a link beside the tree, to its bbs
    // The link lies beside the tree, so its path as text is inside no drive. It is recognised only
    // because following it leads to bbs, which is on C:.
    std::filesystem::create_directory_symlink(tree.Path("bbs"), outside);
    std::string dosRoot;
    for (char c : AsciiUpper(tree.root())) dosRoot += c == '/' ? '\\' : c;
    // The path under Data lies on C: as well as on D:, and D: is the deeper root. Adding "x" to
    // the root gives a path that starts with the same characters but is a different directory, so
    // a match has to end at a whole path part. That path is then read as a DOS path from the root
    // of the current drive.
    const std::vector<std::pair<std::string, std::string>> hostCases = {
        {tree.Path("bbs/files/x.txt"), "C:\\BBS\\FILES\\X.TXT"},
        {tree.root(), "C:\\"},
        {tree.Path("Data/log.txt"), "D:\\LOG.TXT"},
        {outside + "/files", "C:\\BBS\\FILES"},
        {tree.root() + "x/y", "C:" + dosRoot + "X\\Y"},
        {"/dl.txt", "C:\\DL.TXT"},
    };
    for (const auto& [in, out] : hostCases) EXPECT_EQ(platform::FExpand(in), out) << "FExpand(\"" << in << "\")";
    tree.Write("bbs/files/x.txt", "x");
    // Opening goes by the same rule as FExpand: a host path can be given to Assign as it is.
    EXPECT_EQ(ReadDos(tree.Path("bbs/files/x.txt")), "x");
    // The link is outside the tree's directory, so the test removes it itself.
    std::filesystem::remove(outside);
}

// The directory part runs through the last separator or drive colon, and the extension starts at
// the last dot after it and includes that dot. Nothing is dropped, so the three parts joined give
// the path again. The split is textual, and this test therefore needs no tree.
TEST(FileNames, FSplitCutsDirectoryNameAndExtension) {
    struct Case {
        std::string path, dir, name, ext;
    };
    const std::vector<Case> cases = {
        {"C:\\BBS\\TALM.CFG", "C:\\BBS\\", "TALM", ".CFG"},
        {"TALM.CFG", "", "TALM", ".CFG"},
        {"C:NAME", "C:", "NAME", ""},
        {"C:\\BBS\\", "C:\\BBS\\", "", ""},
        {"a.b/c", "a.b/", "c", ""},  // a dot in a directory is no extension
        {"BACKUP.TAR.GZ", "", "BACKUP.TAR", ".GZ"},
        {"\\DIR\\.HID", "\\DIR\\", "", ".HID"},
    };
    for (const Case& c : cases) {
        std::string dir, name, ext;
        platform::FSplit(c.path, dir, name, ext);
        // Joined with bars the three parts are compared at once, and a misplaced cut shows in the
        // message: "C:NAME" must give "C:|NAME|".
        EXPECT_EQ(dir + "|" + name + "|" + ext, c.dir + "|" + c.name + "|" + c.ext) << c.path;
    }
}

using FileResolution = MappedTreeTest;

TEST_F(FileResolution, NamesMatchTheHostCaseInsensitivelyExactMatchFirst) {
    tree.Write("BBS/Files/ListA.txt", "list a");
    // The two files hold different text, so the content read shows which of them a name opened.
    // Both names exist exactly as asked for in the table, and the exact one must win over its
    // twin.
    tree.Write("Mixed/a.txt", "lower");
    tree.Write("Mixed/A.TXT", "upper");
    tree.Write("BBS/Files/A Long Host Name.listing", "long");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BBS\\FILES\\LISTA.TXT", "list a"},
        {"bbs/files/lista.txt", "list a"},
        {"C:\\Bbs/fIlEs\\ListA.txt", "list a"},
        {"bbs\\files\\..\\FILES\\.\\LISTA.TXT", "list a"},
        {"MIXED\\a.txt", "lower"},
        {"mixed\\A.TXT", "upper"},
        {"BBS\\FILES\\a long host name.LISTING", "long"},  // long names can still be named
    };
    for (const auto& [name, content] : cases) EXPECT_EQ(ReadDos(name), content) << name;
}

TEST_F(FileResolution, NewFilesTakeTheNameAsWrittenAndOldOnesKeepTheirs) {
    tree.MakeDir("BBS");
    tree.Write("BBS/Old.Dat", "old content");

    platform::TextFile t;
    // Only the last part is new. The directory "bbs" is matched to the existing BBS, while the
    // file name goes to the host with the capitals it was given.
    platform::Assign(t, "bbs\\NewFile.Txt");
    ASSERT_EQ(platform::RewriteText(t), 0);
    ASSERT_EQ(platform::CloseText(t), 0);
    EXPECT_TRUE(tree.Exists("BBS/NewFile.Txt"));

    // Rewriting an existing file in another case rewrites that file; no
    // second one appears beside it.
    platform::Assign(t, "BBS\\OLD.DAT");
    ASSERT_EQ(platform::RewriteText(t), 0);
    ASSERT_EQ(platform::WriteText(t, "new"), 0);
    ASSERT_EQ(platform::CloseText(t), 0);
    EXPECT_EQ(tree.Read("BBS/Old.Dat"), "new");
    // On a host that tells case apart, this is the check that no second file was made.
    EXPECT_FALSE(tree.Exists("BBS/OLD.DAT"));
    EXPECT_EQ(platform::HostPathOf("bbs\\old.dat"), tree.Path("BBS/Old.Dat"));
}

using FileErrors = MappedTreeTest;

TEST_F(FileErrors, EachFailureHasItsDosCode) {
    tree.Write("BBS/TALM.CFG", "config");
    tree.Write("BBS/LOCKED.TXT", "keep me");
    ASSERT_EQ(chmod(tree.Path("BBS/LOCKED.TXT").c_str(), 0444), 0);
    tree.MakeDir("BBS/SUB");

    // Each helper returns a function that does its work when the table is run, not when it is
    // built. The captures are copies, because the helper's parameters are gone by then.
    auto reset = [](std::string name, platform::OpenMode mode) {
        return [name, mode]() -> std::uint16_t {
            // The mode is set inside the operation, directly before Reset, because all cases share
            // this one setting.
            platform::FileMode() = mode;
            platform::RecordFile f;
            platform::Assign(f, name);
            std::uint16_t rc = platform::Reset(f, 1);
            // An open that succeeds is closed at once, so no case leaves a file open that could
            // affect the next one. The read-only file opened to read goes this way.
            if (rc == 0) {
                EXPECT_EQ(platform::Close(f), 0);
            }
            return rc;
        };
    };
    auto rewrite = [](std::string name) {
        return [name]() -> std::uint16_t {
            platform::RecordFile f;
            platform::Assign(f, name);
            std::uint16_t rc = platform::Rewrite(f, 1);
            if (rc == 0) {
                EXPECT_EQ(platform::Close(f), 0);
            }
            return rc;
        };
    };
    // The function pointer chooses between ResetText, RewriteText and AppendText, which share one
    // signature.
    auto text = [](std::string name, std::uint16_t (*open)(platform::TextFile&)) {
        return [name, open]() -> std::uint16_t {
            platform::TextFile f;
            platform::Assign(f, name);
            std::uint16_t rc = open(f);
            if (rc == 0) {
                EXPECT_EQ(platform::CloseText(f), 0);
            }
            return rc;
        };
    };
    auto erase = [](std::string name) { return [name]() { return platform::Erase(name); }; };

    struct Case {
        const char* what;
        std::function<std::uint16_t()> op;
        std::uint16_t expected;
    };
    // Code 2 means the last part of the name is missing, 3 that the way to it fails (missing
    // directory, file used as one, unmapped drive), and 5 that the target exists but may not be
    // used so. For an unmapped drive an open gives 3, unlike ChDir with its invalid drive code.
    // The cases run in order on one tree, so those on LOCKED.TXT and SUB rely on the refusals
    // before them having left both in place.
    const std::vector<Case> cases = {
        {"missing file", reset("BBS\\NONE.TXT", {kRead, kCompatibility}), 2},
        {"missing file, text", text("BBS\\NONE.TXT", platform::ResetText), 2},
        {"missing file, append", text("BBS\\NONE.TXT", platform::AppendText), 2},
        {"missing directory", reset("NODIR\\TALM.CFG", {kRead, kCompatibility}), 3},
        {"file used as a directory", reset("BBS\\TALM.CFG\\X", {kRead, kCompatibility}), 3},
        {"create in a missing directory", rewrite("NODIR\\NEW.DAT"), 3},
        {"create text in a missing directory", text("NODIR\\NEW.TXT", platform::RewriteText), 3},
        {"unmapped drive", reset("Q:\\TALM.CFG", {kRead, kCompatibility}), 3},
        {"directory opened as a file", reset("BBS\\SUB", {kRead, kCompatibility}), 5},
        {"directory opened as text", text("BBS\\SUB", platform::ResetText), 5},
        {"directory created over", rewrite("BBS\\SUB"), 5},
        {"drive root opened as a file", reset("C:\\", {kRead, kCompatibility}), 5},
        {"read-only file opened to read", reset("BBS\\LOCKED.TXT", {kRead, kDenyNone}), 0},
        {"read-only file opened to write", reset("BBS\\LOCKED.TXT", {kWrite, kDenyNone}), 5},
        {"read-only file opened to read and write", reset("BBS\\LOCKED.TXT", {kReadWrite, kCompatibility}), 5},
        {"read-only file created over", rewrite("BBS\\LOCKED.TXT"), 5},
        {"read-only file rewritten as text", text("BBS\\LOCKED.TXT", platform::RewriteText), 5},
        {"read-only file appended to", text("BBS\\LOCKED.TXT", platform::AppendText), 5},
        {"read-only file erased", erase("BBS\\LOCKED.TXT"), 5},
        {"missing file erased", erase("BBS\\NONE.TXT"), 2},
        {"erase in a missing directory", erase("NODIR\\X"), 3},
        {"directory erased", erase("BBS\\SUB"), 5},
    };
    for (const Case& c : cases) EXPECT_EQ(c.op(), c.expected) << c.what;
    // Refusals changed nothing, whoever runs the tests (root included).
    EXPECT_EQ(tree.Read("BBS/LOCKED.TXT"), "keep me");
    // Two cases tried to create over this directory and to erase it.
    EXPECT_TRUE(tree.Exists("BBS/SUB"));
}

// The codes tell three states apart: 103 for a file that is not open, 104 for reading from one not
// open for input, 105 for writing to one not open for output. A variable that was only assigned a
// name, as closed and shut are, counts as not open.
TEST_F(FileErrors, ClosedFilesAndTheWrongDirectionAreRefused) {
    tree.Write("IN.TXT", "line\r\n");
    platform::RecordFile closed;
    platform::Assign(closed, "IN.TXT");
    platform::TextFile input, output, shut;
    platform::Assign(input, "IN.TXT");
    ASSERT_EQ(platform::ResetText(input), 0);
    platform::Assign(output, "OUT.TXT");
    ASSERT_EQ(platform::RewriteText(output), 0);
    platform::Assign(shut, "IN.TXT");

    // The operations below hold references to these variables, which therefore have to outlive the
    // loop that runs them.
    char buffer[16];
    std::size_t done = 0;
    std::int64_t records = 0;
    std::uint32_t stamp = 0;
    bool atEnd = false;
    LineText line;
    struct Case {
        const char* what;
        std::function<std::uint16_t()> op;
        std::uint16_t expected;
    };
    const std::vector<Case> cases = {
        {"close", [&] { return platform::Close(closed); }, 103},
        {"block read", [&] { return platform::BlockRead(closed, buffer, 1, done); }, 103},
        {"block write", [&] { return platform::BlockWrite(closed, buffer, 1, done); }, 103},
        {"seek", [&] { return platform::Seek(closed, 0); }, 103},
        {"file size", [&] { return platform::FileSize(closed, records); }, 103},
        {"get time", [&] { return platform::GetFTime(closed, stamp); }, 103},
        {"set time", [&] { return platform::SetFTime(closed, stamp); }, 103},
        {"read line", [&] { return platform::ReadLine(shut, line); }, 103},
        {"write line", [&] { return platform::WriteLine(shut, "x"); }, 103},
        {"end of file", [&] { return platform::EofText(shut, atEnd); }, 103},
        {"close text", [&] { return platform::CloseText(shut); }, 103},
        {"read line from an output file", [&] { return platform::ReadLine(output, line); }, 104},
        {"end of an output file", [&] { return platform::EofText(output, atEnd); }, 104},
        {"write line to an input file", [&] { return platform::WriteLine(input, "x"); }, 105},
        {"write text to an input file", [&] { return platform::WriteText(input, "x"); }, 105},
    };
    for (const Case& c : cases) EXPECT_EQ(c.op(), c.expected) << c.what;
    // The refused writes left the input file open and usable, so it still closes without error.
    EXPECT_EQ(platform::CloseText(input), 0);
    EXPECT_EQ(platform::CloseText(output), 0);
    // Closing puts the variable back into the state of one never opened.
    EXPECT_EQ(platform::CloseText(output), 103);  // a second close
    // The write attempts through input, closed and shut all named this file, and none of them may
    // have reached it.
    EXPECT_EQ(tree.Read("IN.TXT"), "line\r\n");
}
