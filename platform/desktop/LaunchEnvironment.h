#pragma once
// The environment the programs this program starts get: the one it was started with, not what
// it set for itself afterwards (QT_QPA_PLATFORM=xcb makes a Qt mail program or browser run under
// XWayland) and not what its starter set for it alone.
//
// A starter that gives the program private values (the demo gives it its own data and settings
// folders) names those variables, separated by ":", in LUMIQUILL_PRIVATE_ENV, and hands the
// user's own value of each NAME that had one in LUMIQUILL_OUTER_<NAME>. Started programs get the
// user's value back, or no such variable when the user had none; none of the LUMIQUILL_ variables
// is passed on.

#include <optional>
#include <string>
#include <vector>

// Takes the environment as it is now as the one the program was started with. Called first thing
// in main, before anything is set.
void RememberLaunchEnvironment();

// "NAME=value" entries for a started program: from the remembered environment, or, when nothing
// was remembered, from the current one, either way with the private values taken out as above.
std::vector<std::string> LaunchEnvironment();

// One variable of LaunchEnvironment(): what a started program will see, for the places that look
// things up on its behalf (the desktop file of the mail handler).
std::optional<std::string> LaunchVariable(const std::string& name);
