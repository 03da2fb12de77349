#pragma once
// What every HTTP client of the program sets the same way: the CA bundle that TLS
// connections verify against, and the page encodings it asks for and decodes.
#include <string>

// As curl/curl.h declares it, so that users need not include it.
typedef void CURL;

namespace morvane {

// The CA bundle of this process from now on, replacing the system's (empty: back to
// MORVANE_CA_FILE or the system's). Set before the first fetch; verification stays on.
void SetCaFile(std::string file);

// True when file can serve as the CA bundle: a regular file that can be read. Else
// false, with why in error (English, for the command line).
bool CheckCaFile(const std::string& file, std::string& error);

// The CA bundle in force: the one set, else MORVANE_CA_FILE, else the system's bundle
// when there is one as a file; empty when only the client's CA directory is left.
std::string CaFile();

// Certificates verified against CaFile(), read from it alone (the CA directory beside
// it would make the client build its store anew for every connection), and gzip,
// deflate and br asked for and decoded, as a browser does. A system with no bundle file
// keeps the client's CA directory.
void ApplyTrustAndDecoding(CURL* handle);

} // namespace morvane
