/*
 * Keeps the one current directory behind a mutex; current throws until setCurrent has installed
 * one, and again after a null pointer is set.
 */
#include "store/server_directory.h"

#include "bridge/core_error.h"

#include <mutex>

namespace tarnwick::core {

namespace {

std::mutex g_mutex;
std::shared_ptr<ServerDirectory> g_current;

}  // namespace

std::shared_ptr<ServerDirectory> ServerDirectory::current()
{
    std::lock_guard lock(g_mutex);
    if (!g_current)
        throw CoreError("No profile is open");
    // Returned as a shared copy, so a caller's directory outlives its replacement.
    return g_current;
}

void ServerDirectory::setCurrent(std::shared_ptr<ServerDirectory> directory)
{
    std::lock_guard lock(g_mutex);
    g_current = std::move(directory);
}

}  // namespace tarnwick::core
