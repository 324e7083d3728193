// The dry run (`tallymere --dry-run`): reads everything a night would read
// and says on standard output what that night would do (which entries it
// would count, from what to what, the downloads that match no entry, what it
// would archive, and what a stopped night left over), changing no file.
#pragma once

// Runs with the platform's read-only guard on (platform/read_only.h); ends
// the program with exit code 0.
void RunDryRun();
