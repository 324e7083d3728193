#include "base/program_end.h"

#include <string_view>

namespace platform {
namespace {

ExitProcedure currentExitProc = nullptr;
RunErrorReport runErrorReport = nullptr;

}  // namespace

ExitProcedure& ExitProc() { return currentExitProc; }

void Halt(int exitCode) { throw ProgramEnd{exitCode}; }

void RunError(int code, SourceLocation where) {
    if (runErrorReport != nullptr) runErrorReport(code);
    ProgramEnd end{code, code};
    RunErrorLocation(where, end.segment, end.offset);
    throw end;
}

void SetRunErrorReport(RunErrorReport report) { runErrorReport = report; }

void RunErrorLocation(const SourceLocation& where, std::uint16_t& segment, std::uint16_t& offset) {
    // The segment names the source file and the offset its line, so the same
    // failure shows the same address in every run of a build.
    std::string_view file = where.file_name();
    if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : file) hash = (hash ^ c) * 16777619u;
    segment = static_cast<std::uint16_t>(1 + hash % 0xFF);
    offset = static_cast<std::uint16_t>((where.line() * 16 + where.column() % 16) & 0xFFFF);
}

}  // namespace platform
