// The command's version: the AmigaOS version tag stored in the executable, and the
// version report.
#pragma once

// The version text, as the banner prints it; the stored tag is "$VER: " and this text.
extern const char* const VersionText;
// The version number alone, "5.3.55", for the metadata of an export.
extern const char* const VersionNumberText;

// Prints the version report.
void WriteVersionReport();
