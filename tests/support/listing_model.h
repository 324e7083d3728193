// Test support: what a night should make of a listing, worked out from the
// listing rules alone and with none of the program's code, so that the
// tests compare the program with something it did not write itself.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The listing's bytes after a night in which `downloads` (file names as the
// log has them, in log order) were counted. The whole file is taken apart at
// once into lines with their own ends and the raw bytes from the first Ctrl-Z
// on, each downloaded name is found at its first entry, and the lines are
// put back together with the counts raised:
// - an entry line starts with neither a blank nor a TAB; its name is its
//   first word, compared whole with the log's name (trailing blanks of the
//   latter dropped) without regard to ASCII case;
// - a bracketed number after the name ("[0]", "[ 3]", "[009]") is the
//   entry's counter, raised in place;
// - otherwise the entry's first continuation line that holds
//   "Times Downloaded" is its count line, rewritten with the new total, or a
//   count line is added after the entry's last continuation line.
// Counts stop at 2147483647. A name longer than 91 characters counts
// nowhere.
std::string ExpectedListing(const std::string& bytes, const std::vector<std::string>& downloads);

}  // namespace testing_support
