// The four named channels between the application and the host program. Made once by the
// program before start-up; the host installs its handlers, the application its own.
#pragma once

#include "platform/method_channel.h"

namespace tarnwick {

struct HostChannels {
    MethodChannel window {QStringLiteral("tarnwick/window")};
    MethodChannel device {QStringLiteral("tarnwick/device")};
    MethodChannel updater {QStringLiteral("tarnwick/updater")};
    MethodChannel appleSignIn {QStringLiteral("tarnwick/apple_sign_in")};
};

} // namespace tarnwick
