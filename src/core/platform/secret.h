#pragma once
// Per-user protection of a stored secret (the proxy password): encrypted with a random
// key kept in the user's configuration directory, readable by that user only.
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// "$XDG_CONFIG_HOME/morvane/secret.key", or "$HOME/.config/morvane/secret.key" when
// XDG_CONFIG_HOME is unset, empty or relative.
std::filesystem::path SecretKeyFile();

// The protected form: "enc1:" followed by the base64 of nonce and ciphertext. The empty
// text stays empty. Creates the key file (0600, in a 0700 directory) when there is none;
// EInOutError when it cannot be created, and when a key file exists but cannot be read
// (a link, a FIFO, the wrong size, no permission): it is never replaced.
std::string ProtectSecret(std::string_view plain);

// Turns a stored value back: a value not in the protected form is taken as the plain
// secret (hand-written files). A protected value that cannot be opened (key missing,
// unreadable or replaced, damaged text) gives the empty text, never an error, and
// problem says why (GBK); problem is empty when the value was turned back.
std::string UnprotectSecret(std::string_view stored, std::string& problem);
// The same, for callers with nobody to tell.
std::string UnprotectSecret(std::string_view stored);

bool IsProtectedSecret(std::string_view stored);

} // namespace morvane
