// The bridge's guards: nothing reaches a backend before initialisation, or one built from
// another operation table.
#include "app_api.h"
#include "bindings/core_lib.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

using namespace tarnwick;
using namespace tarnwick::bindings;

namespace {

// Reads the backend's own count of received calls. The bridge is not ready in this test, so the
// path is built from the environment. A missing symbol gives -1, which cannot pass for the
// expected 0.
int dispatchCount()
{
    const std::string path =
        std::string(std::getenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR")) + "/libcore_lib_tarnwick.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    auto count = reinterpret_cast<int (*)()>(dlsym(handle, "test_backend_dispatch_count"));
    return count ? count() : -1;
}

}  // namespace

TEST(BridgeGuard, RefusesBeforeInitAndOnHashMismatch)
{
    ASSERT_FALSE(CoreLib::instance().isReady());
    // The returned task is not awaited, so the error has to leave the call itself; one stored in
    // the task would let the test run on to FAIL().
    try {
        (void)api::servers::listServers();
        FAIL() << "expected the not-initialised error";
    } catch (const StateError& e) {
        EXPECT_NE(e.message().find("has not been initialised"), std::string::npos);
    }
    EXPECT_THROW(TransferCancel::create(), StateError);
    EXPECT_EQ(dispatchCount(), 0);

    try {
        test::run(CoreLib::init());
        FAIL() << "expected the hash mismatch";
    } catch (const StateError& e) {
        EXPECT_NE(e.message().find("12345"), std::string::npos);
        EXPECT_NE(e.message().find("out of sync"), std::string::npos);
    }
    // A refused initialisation must not leave the bridge half ready.
    EXPECT_FALSE(CoreLib::instance().isReady());
    EXPECT_EQ(dispatchCount(), 0);  // app.initApp was never sent.
}
