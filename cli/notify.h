// SPDX-License-Identifier: BSD-3-Clause
// A message for a user who started a program from the desktop, where no
// one reads its standard error: a desktop notification over D-Bus
// (org.freedesktop.Notifications.Notify on the session bus).
#pragma once

#include <string>

// True when the user most likely sees no standard error but has a
// desktop session: standard error is not a terminal and
// DBUS_SESSION_BUS_ADDRESS is set.
bool desktopWithoutTerminal();

// Shows summary and body as a notification of the application app (its
// desktop entry's name). Both must already be text a user may see (made
// with visible(): valid UTF-8, no control byte); markup characters are
// escaped here when the server reads markup. Gives up, quietly, after at
// most a second without an answer, and whenever there is no bus or no
// notification server; true when the server took the notification.
bool notifyDesktop(const std::string &app, const std::string &summary, const std::string &body);
