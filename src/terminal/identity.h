// The program's identity texts (name, version, documentation file, error-log
// name) and the error log's location, which the sysop can move with ZEPLOG.
#pragma once

#include <array>

#include "base/text.h"

struct IdentityUnit {
    // Numbered 0 to 6; 0 and 3 are not used.
    std::array<PathText, 7> identityText = {"", "SYSOP.DOC", "", "", "ERR.LOG", "Tallymere", "1.3"};
};
extern IdentityUnit identity;

PathText DocFileName();
PathText HallOfFameDefaultName();
PathText ErrorLogName();
PathText ProgramName();
PathText ProgramVersion();
// Stores text 1 to 6; any other number is ignored.
void SetIdentityText(int number, std::string_view text);

// The unit's start-up step: lets ZEPLOG move the error log.
void IdentityStart();
void LocateErrorLog();
