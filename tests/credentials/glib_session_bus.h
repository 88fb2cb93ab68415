// GLib's shared session-bus connection (the one libsecret uses) ends the process when its bus
// goes away. A test that stops its own bus turns that off first.
#pragma once

namespace tarnwick::test {

void keepProcessWhenSessionBusCloses();

}  // namespace tarnwick::test
