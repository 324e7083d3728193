// Every drop file the door reads, chosen by the first byte: the line files,
// the record files, the fixed layout and GTUSER.BBS.
#include "door/cmdline.h"
#include "door/dropfiles.h"
#include "door/errors.h"
#include "fuzz_drive.h"
#include "session/session.h"
#include "support/program_state.h"

namespace {

// One way to read a drop file: the name it is written under, the function that parses it and the
// switch text passed to that function as its parameter.
struct Reader {
    const char* fileName;
    void (*read)(std::string_view parameter);
    const char* parameter;
};

// The letter and name are template arguments, so each instantiation is a plain function that fits
// Reader::read.
template <char letter, const char* name>
void Line(std::string_view p) {
    // The lookup is dereferenced unchecked, so a letter used in kReaders must be one
    // FindLineDropFile knows.
    ReadLineDropFile(*FindLineDropFile(letter), p, name);
}
template <const RecordFormat& format, const char* name>
void Record(std::string_view p) {
    ReadRecordDropFile(name, format, p);
}
template <const char* name>
void Fixed(std::string_view p) {
    ReadFixedDropFile(name, p);
}
void GtUser(std::string_view p) { ReadGtUserFile(p); }

// Named arrays, because a string literal cannot be a template argument.
constexpr char kJumper[] = "Jumper.Dat", kChain[] = "Chain.Txt", kCurrUser[] = "CurrUser.BBS",
               kSfDoors[] = "SFDoors.Dat", kDoorSys[] = "Door.Sys", kUserInfo[] = "UserInfo.Txt",
               kCallInfo[] = "CallInfo.BBS", kInfo[] = "Info.Txt", kNumber[] = "Number.Txt",
               kDorInfo[] = "DORINFO1.DEF", kPcboard[] = "PCBoard.Sys", kLastUser[] = "LastUser.Dat",
               kAuntie[] = "Auntie.Sys", kGtUser[] = "GTUSER.BBS";

// A name may recur where switches read the same file differently, as Door.Sys does for /D and /S.
// Position matters: reordering or adding entries changes which reader a saved input reaches.
const Reader kReaders[] = {
    {kJumper, Line<'2', kJumper>, "/2"},
    {kChain, Line<'4', kChain>, "/4"},
    {kCurrUser, Line<'5', kCurrUser>, "/5"},
    {kSfDoors, Line<'6', kSfDoors>, "/6"},
    {kDoorSys, Line<'D', kDoorSys>, "/D"},
    {kUserInfo, Line<'F', kUserInfo>, "/F"},
    {kCallInfo, Line<'G', kCallInfo>, "/G"},
    {kInfo, Line<'H', kInfo>, "/H"},
    {kNumber, Line<'M', kNumber>, "/M"},
    {kDorInfo, Line<'R', kDorInfo>, "/R"},
    {kDoorSys, Line<'S', kDoorSys>, "/S"},
    {kCallInfo, Line<'W', kCallInfo>, "/W"},
    {kPcboard, Record<RecordFormats::pcboardSys, kPcboard>, "/P"},
    {kLastUser, Record<RecordFormats::lastUserDat, kLastUser>, "/O"},
    {kPcboard, Fixed<kPcboard>, "/1"},
    {kAuntie, Fixed<kAuntie>, "/7"},
    {kGtUser, GtUser, "/0"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // With 17 entries, a first byte of 20 gives index 3, SFDoors.Dat read as /6.
    const Reader& reader = kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])];
    fuzz::Drive& drive = fuzz::TheDrive();
    drive.Clear();
    // A one-byte input writes an empty drop file, so that case is covered too.
    drive.Write(reader.fileName, fuzz::AsText(data + 1, size - 1));
    testing_support::FreshProgramState();
    errorReport.reportPauseMs = 0;
    fuzz::Guarded([&] { reader.read(reader.parameter); });
    return 0;
}
