// The program's version, set once by the build from the project version, so the status, the
// user agents and the PDF's producer never disagree with the package.
#pragma once

#ifndef KORVANTA_VERSION
#error "KORVANTA_VERSION comes from the build (CMakeLists.txt)"
#endif

inline constexpr const char* program_version = KORVANTA_VERSION;
