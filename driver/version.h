// The command's version: the AmigaOS version tag stored in the executable, and the
// version report.
#pragma once

// The version text, as the banner prints it; the stored tag is "$VER: " and this text.
extern const char* const VersionText;

// Prints the version report.
void WriteVersionReport();
