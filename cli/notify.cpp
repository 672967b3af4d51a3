// SPDX-License-Identifier: BSD-3-Clause
#include "notify.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dbus/dbus.h>

// Every call to the bus together may take this long. The child that makes
// them is ended by an alarm a little later whatever it is doing: connecting
// and authenticating have no timeout of their own in libdbus.
static const int kReplyMillis = 800;
static const suseconds_t kAlarmMicros = 900000;

bool desktopWithoutTerminal()
{
    const char *bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus && !isatty(2);
}

// Escapes the characters that a server which reads markup in the body
// (a subset of HTML) would take as markup.
static std::string escapeMarkup(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

static DBusMessage *serverCall(const char *method)
{
    return dbus_message_new_method_call("org.freedesktop.Notifications",
                                        "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", method);
}

// True when the server says it reads markup in bodies; false too when it
// does not answer, so that the body goes as plain text.
static bool readsMarkup(DBusConnection *bus)
{
    DBusMessage *call = serverCall("GetCapabilities");
    if (!call)
        return false;
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(bus, call, kReplyMillis / 2,
                                                                   nullptr);
    dbus_message_unref(call);
    if (!reply)
        return false;
    bool markup = false;
    DBusMessageIter top, caps;
    if (dbus_message_iter_init(reply, &top) &&
        dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_ARRAY) {
        dbus_message_iter_recurse(&top, &caps);
        for (; dbus_message_iter_get_arg_type(&caps) == DBUS_TYPE_STRING;
             dbus_message_iter_next(&caps)) {
            const char *cap;
            dbus_message_iter_get_basic(&caps, &cap);
            markup = markup || std::string(cap) == "body-markup";
        }
    }
    dbus_message_unref(reply);
    return markup;
}

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints,
// expire_timeout), with the desktop entry named in the hints so that the
// server can show the application's name and icon.
static DBusMessage *notifyCall(const std::string &app, const std::string &summary,
                               const std::string &body)
{
    DBusMessage *call = serverCall("Notify");
    if (!call)
        return nullptr;
    const char *appName = app.c_str(), *icon = app.c_str(), *sum = summary.c_str(),
               *text = body.c_str(), *entryKey = "desktop-entry", *entry = app.c_str();
    dbus_uint32_t replaces = 0;
    dbus_int32_t timeout = -1;
    DBusMessageIter args, actions, hints, hint, value;
    dbus_message_iter_init_append(call, &args);
    bool ok = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &appName) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &sum) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &text) &&
              dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
              dbus_message_iter_close_container(&args, &actions) &&
              dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
              dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &hint) &&
              dbus_message_iter_append_basic(&hint, DBUS_TYPE_STRING, &entryKey) &&
              dbus_message_iter_open_container(&hint, DBUS_TYPE_VARIANT, "s", &value) &&
              dbus_message_iter_append_basic(&value, DBUS_TYPE_STRING, &entry) &&
              dbus_message_iter_close_container(&hint, &value) &&
              dbus_message_iter_close_container(&hints, &hint) &&
              dbus_message_iter_close_container(&args, &hints) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &timeout);
    if (!ok) {
        dbus_message_unref(call);
        return nullptr;
    }
    return call;
}

// The calls themselves, in the child: a private connection, so that
// nothing of libdbus stays behind in the program.
static bool sendNotification(const char *address, const std::string &app,
                             const std::string &summary, const std::string &body)
{
    DBusConnection *bus = dbus_connection_open_private(address, nullptr);
    if (!bus)
        return false;
    bool shown = false;
    if (dbus_bus_register(bus, nullptr)) {
        std::string text = readsMarkup(bus) ? escapeMarkup(body) : body;
        DBusMessage *call = notifyCall(app, summary, text);
        if (call) {
            DBusMessage *reply =
                dbus_connection_send_with_reply_and_block(bus, call, kReplyMillis / 2, nullptr);
            shown = reply != nullptr;
            if (reply)
                dbus_message_unref(reply);
            dbus_message_unref(call);
        }
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return shown;
}

bool notifyDesktop(const std::string &app, const std::string &summary, const std::string &body)
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    // libdbus aborts the process on a string that is not UTF-8.
    if (!address || !*address || !dbus_validate_utf8(app.c_str(), nullptr) ||
        !dbus_validate_utf8(summary.c_str(), nullptr) || !dbus_validate_utf8(body.c_str(), nullptr))
        return false;
    // In a child of its own, so that a bus that accepts the connection and
    // then says nothing holds the program for no longer than the alarm.
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
        signal(SIGALRM, SIG_DFL);
        signal(SIGPIPE, SIG_IGN);
        struct itimerval limit = {{0, 0}, {0, kAlarmMicros}};
        setitimer(ITIMER_REAL, &limit, nullptr);
        _exit(sendNotification(address, app, summary, body) ? 0 : 1);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
