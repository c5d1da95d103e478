#pragma once
// GMime is initialised once, before the first use of any of its functions (its charset tables
// among them), and never shut down: the program may read headers until it exits.

namespace mail {

void InitialiseGmimeOnce();

}  // namespace mail
