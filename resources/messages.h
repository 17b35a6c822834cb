// The lines the program prints on standard output.
#pragma once

#include <string_view>

namespace recodex {

inline constexpr std::string_view kRunningLine = "Running...";
inline constexpr std::string_view kSourceLabel = "Source: ";
inline constexpr std::string_view kDestinationLabel = "Destination: ";
inline constexpr std::string_view kToFormatLabel = "ToFormat: ";
inline constexpr std::string_view kMissingSourceLine =
    "Error: Source file does not exist";
inline constexpr std::string_view kUsageLines[] = {
    "Enter parameters:",
    "Recodex INPUTFILE --output OUTPUTFILE",
    "     [--ToFormat UTF-8|Latin1]",
    "",
    " Recodex converts an XML file from one encoding",
    " to the other.",
};
/// The line printed when memory runs out before failures can be raised:
/// the run-time error number and the place it was detected.
inline constexpr std::string_view kRunErrorFormat =
    "Runtime error %d at %p\r\n";
/// Put before the version number by --version.
inline constexpr std::string_view kVersionPrefix = "recodex ";

}  // namespace recodex
