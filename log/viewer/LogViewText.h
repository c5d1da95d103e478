#pragma once
// The texts of the event log viewer's rows, in code page 932, and the viewer's text export built
// from them. Both the list and the export use these, so a saved text file reads exactly as the
// list does.

#include "log/EventRecord.h"

#include <string>

// An entry's date column: "2008年03月05日 14時07分09秒" (four-digit year, every other number two
// digits, 24-hour clock), code page 932.
std::string FormatEventDateTime(double dateTime);

// The list as a text file: one line per entry, newest first (the list's order), each the date
// column, " --- ", the category, " --- ", the message, ended by CR LF. The texts are the stored
// bytes as they are; no header line. An empty array gives an empty text.
std::string EventLogText(const TEventArray& events);
