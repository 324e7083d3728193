#include "counter/report.h"

#include <gtest/gtest.h>

namespace {

TEST(UnreadSettingReason, LinesThatLookLikeSettingsButAreNotRead) {
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        // Read, or plainly no setting: nothing to say.
        {"DIR=C:\\FILES\\X.BBS", ""},
        {"DLST = C:\\BBS\\DOWNLOAD.TXT", ""},
        {"DLSTxxxC:\\LOG", ""},
        {"; dir=C:\\OLD", ""},
        {"", ""},
        {"   ", ""},
        {"DIRECTORY=C:\\FILES", ""},
        {"DIR C:\\FILES", ""},
        {"DIR", ""},
        {"Files for the games area", ""},
        {" ; DIR=C:\\OLD", ""},
        // Not read, and the reasons why.
        {"dir=C:\\X.BBS", "key not in upper case"},
        {"Dir=C:\\X.BBS", "key not in upper case"},
        {"dlst = C:\\LOG", "key not in upper case"},
        {" DIR=C:\\X.BBS", "blank before the key"},
        {"\tDLST = C:\\LOG", "blank before the key"},
        {"DIR =C:\\X.BBS", "blank before \"=\""},
        {"DIR\t= C:\\X.BBS", "blank before \"=\""},
        {"DIR=", ""},
        {"dir=", "key not in upper case"},
        {"  dir = C:\\X.BBS", "blank before the key, key not in upper case, blank before \"=\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(UnreadSettingReason(c.line), c.reason);
    }
}

}  // namespace
