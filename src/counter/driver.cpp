#include "counter/driver.h"

#include "counter/annotate.h"
#include "counter/config.h"
#include "counter/files.h"
#include "counter/halloffame.h"
#include "counter/import.h"
#include "counter/report.h"
#include "platform/process.h"
#include "terminal/output.h"
#include "terminal/shared_files.h"

DriverUnit driver;

void PrintBanner() {
    PrintText("", true);
    PrintText("Tallymere Version 1.3 ", true);
    PrintText("A download counter for BBS file listings", true);
    PrintText("", true);
}

void RunCounter() {
    PrintBanner();
    SetLocalDisplay(2);

    ReadConfiguration();
    PathText configuredLog = config.downloadLogPath;
    bool logSearched = !FileExists(config.downloadLogPath);
    if (logSearched) FindDownloadLog();
    if (!FileExists(config.downloadLogPath)) {
        PrintText("", true);
        PrintText("Unable to find any new downloads!", true);
        PrintText("", true);
        platform::Halt(0);
    }
    if (logSearched) ReportLogFoundBySearch(configuredLog, config.downloadLogPath);

    ImportDownloadLog();
    PrintText("", true);

    for (driver.listingIndex = 1; driver.listingIndex <= config.listingCount; ++driver.listingIndex) {
        const PathText& configured = config.listingPaths[static_cast<std::size_t>(driver.listingIndex - 1)];
        driver.listingPath = configured;
        bool searched = !FileExists(driver.listingPath);
        if (searched) SearchDisk(driver.listingPath);
        if (FileExists(driver.listingPath)) {
            if (searched) ReportListingFoundBySearch(configured, driver.listingPath);
            AnnotateListing(driver.listingPath);
            NoteHallOfFameListing(driver.listingPath);
        } else {
            ReportListingNotFound(configured);
        }
    }

    RotateDownloadLog();
    ReportRunEnd();
    WriteHallOfFame();
    platform::Halt(0);
}
