#pragma once
// Locale-independent number parsing with the run-time library's atof rules:
// leading blanks skipped, the longest valid prefix converted, 0 when there is none.
// The process locale (which may write "0,5") never changes the result.

namespace crt {

double atof(const char *text);

} // namespace crt
