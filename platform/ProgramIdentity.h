// What tells one build of the running program from another: the GNU build ID the linker writes
// into it, which changes with every change of the code. Caches of what the program decided (the
// verdict cache) name it, so that a new build never trusts what an old one judged.
#pragma once

#include <string>

namespace webward {

// The running program's build ID as hex; when it has none, the SHA-256 of its file; empty when
// neither can be had.
std::string ProgramBuildId();

}  // namespace webward
