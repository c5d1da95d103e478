#pragma once
// The seen-mail lists: per account position, the raw listing response of the last successful
// check, kept across runs in one file per position ("list_" + position + ".kvml" in the data
// folder, holding exactly the response's bytes: no header, no terminator).
//
// The lists belong to positions, not to accounts: whatever account stands at position i is
// compared with entry i. Every file there is loaded at start, whatever the accounts did (a table
// that could not be read at start may still come in later); only positions below AccountCount
// are saved, so files of higher positions stay on disk as they are.

#include "platform/Result.h"
#include "platform/files/Files.h"
#include "store/AccountRecord.h"

#include <array>
#include <string>

// Entry i: the last listing response of position i (code page 932 bytes, CR LF line ends and the
// "." line included, exactly as received); empty until the first check or load.
extern std::array<std::string, kMaxAccounts> LastListings;

// `folder` + "/list_" + position + ".kvml".
std::string SeenListFileName(const std::string& folder, int position);

// For each position (0 to 255) whose file exists, the entry becomes the file's content up to its
// first zero byte. An entry whose file is missing keeps its value. A file that exists but
// cannot be read also leaves its entry as it is; loading goes on with the other positions, and
// the error names every file that failed.
Status LoadSeenLists(const std::string& folder);
Status LoadSeenLists();  // from paths::DataFolder()

// Writes the entry of every position below AccountCount to its file, each file replaced
// atomically: a file that cannot be written keeps its old content, saving goes on with the other
// positions, and the error names every file that failed.
Status SaveSeenLists(const std::string& folder, FileSystemCalls& calls = FileSystemCalls::Real());
Status SaveSeenLists();  // into paths::DataFolder()

// Empties the entries from position 0 up to and including position AccountCount (the last one
// only when it exists, below 256). The files change only at the next SaveSeenLists.
void ClearSeenLists();
