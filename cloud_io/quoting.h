// SPDX-License-Identifier: BSD-3-Clause
// The one quoting of untrusted text (a file's bytes, a file's name, a
// field's name) for every message, on a terminal or the desktop.
#pragma once

#include <string>

// Text from a file, a file's name or a field's name as every message
// shows it, on one line: printable ASCII and valid UTF-8 stay as they are;
// C0 controls, DEL, C1 controls (raw or as UTF-8) and bytes that are not
// valid UTF-8 are written as \xHH, so that no byte of it reaches a
// terminal as a control.
std::string visible(const std::string &text);

// True when visible(text) would leave text as it is.
bool isVisible(const std::string &text);

// A word of a file as a reason quotes it: its first 40 bytes (never half
// a character), made visible, in single quotes, with "..." when cut.
std::string quotedWord(const std::string &word);

// The name as one shell word that a user can paste and run: '...' when
// the name is visible, else bash's $'...' with the other bytes as \xHH.
std::string shellWord(const std::string &name);
