#pragma once

// What this build of the terminal is; the definitions are generated at build time
// (cmake/BuildInfo.cmake), from the version in the top-level CMakeLists.txt and git.
namespace buildinfo {

// The program's version, e.g. "5.0.0".
const char* Version();
// The commit the build was made from (short hash, "-dirty" with uncommitted changes), or
// "unknown" outside a git checkout.
const char* Commit();
// True for the build that goes into the installation packages: its settings live in the
// user's configuration folder instead of beside the executable.
bool Packaged();

} // namespace buildinfo
