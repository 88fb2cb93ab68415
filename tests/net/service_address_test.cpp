// Which service addresses may be used, and the not-configured message.
#include "services/service_address.h"

#include "app/core_language.h"
#include "bridge/core_error.h"

#include <gtest/gtest.h>

#include <cstdlib>

using tarnwick::core::CoreError;
using tarnwick::core::CoreLanguage;
using tarnwick::core::ServiceAddress;

namespace {

// Checks ServiceAddress: which addresses its check accepts, how it takes an address from the
// environment, and how it reduces one to an origin for comparison. The tests of refusals go
// through this helper, which turns a thrown CoreError into its text and a normal return into an
// empty string; any other exception passes through and fails the test. Those texts follow the
// language set through CoreLanguage, which outlives a single test, so each test sets it before
// comparing words.
std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CoreError& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(ServiceAddress, TakesHttpsAndPlainHttpOnlyToLoopbackLiterals)
{
    CoreLanguage::setEnglish(true);
    for (const char* allowed : {"https://svc.example.com", "https://svc.example.com:8443/base/",
             "HTTPS://SVC.EXAMPLE.COM", "https://203.0.113.5", "http://127.0.0.1:8080",
             "http://127.255.0.9", "HTTP://127.0.0.1", "http://[::1]:9000/", "http://[0:0::1]"}) {
        SCOPED_TRACE(allowed);
        EXPECT_EQ(failureOf([&] { ServiceAddress::check(allowed); }), "");
    }
    for (const char* refused : {"http://svc.example.com", "http://localhost:8080",
             "http://127.0.0.1.example.com", "http://127.0.0.1@svc.example.com/",
             "http://[::ffff:127.0.0.1]/", "http://10.0.0.1", "http://128.0.0.1", "ftp://127.0.0.1",
             "127.0.0.1:8080", "svc.example.com", "ws://127.0.0.1"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(failureOf([&] { ServiceAddress::check(refused); }),
            "The service address must use https.");
    }
    // The scheme is fine here, so the space in the host must give the other message.
    EXPECT_EQ(failureOf([] { ServiceAddress::check("https://exa mple.com"); }),
        "The service address is not valid.");
    CoreLanguage::setEnglish(false);
    EXPECT_EQ(failureOf([] { ServiceAddress::check("http://svc.example.com"); }),
        "服务地址必须使用 https。");
}

TEST(ServiceAddress, RequireSaysNotConfiguredOrChecksTheAddress)
{
    ::unsetenv("TARNWICK_SERVICE_URL");
    const std::string built = ServiceAddress::base();
    // With the variable unset, an address can only come from the build, and the not-configured
    // expectations below could not hold.
    if (!built.empty())
        GTEST_SKIP() << "this build names a service address: " << built;
    CoreLanguage::setEnglish(true);
    EXPECT_EQ(failureOf([] { (void)ServiceAddress::require(); }),
        "The online services (account, sync and built-in AI) are not configured in this build");
    CoreLanguage::setEnglish(false);
    EXPECT_EQ(failureOf([] { (void)ServiceAddress::require(); }),
        "此版本未配置在线服务(账号、同步与内置 AI)");
    // Blank is not an address.
    ::setenv("TARNWICK_SERVICE_URL", "  ", 1);
    EXPECT_EQ(failureOf([] { (void)ServiceAddress::require(); }),
        "此版本未配置在线服务(账号、同步与内置 AI)");

    CoreLanguage::setEnglish(true);
    ::setenv("TARNWICK_SERVICE_URL", " http://svc.example.com ", 1);
    // The spaces around the value are trimmed first; the complaint is about the scheme, not an
    // invalid address.
    EXPECT_EQ(
        failureOf([] { (void)ServiceAddress::require(); }), "The service address must use https.");
    ::setenv("TARNWICK_SERVICE_URL", "http://127.0.0.1:4000 ", 1);
    EXPECT_EQ(ServiceAddress::require(), "http://127.0.0.1:4000");
    // An operation that is not built yet says so once the address is good.
    EXPECT_EQ(failureOf([] { ServiceAddress::unavailable("beaconList"); }),
        "not implemented yet: beaconList");
    ::unsetenv("TARNWICK_SERVICE_URL");
}

TEST(ServiceAddress, OriginsCompareSchemeHostAndPort)
{
    // The host is lowered, the default port written out, and path and query dropped.
    EXPECT_EQ(
        ServiceAddress::origin("https://Svc.Example.com/v1/x?y=1"), "https://svc.example.com:443");
    EXPECT_EQ(ServiceAddress::origin("https://svc.example.com:443"),
        ServiceAddress::origin("https://svc.example.com/"));
    EXPECT_EQ(ServiceAddress::origin("http://127.0.0.1:8080/base"), "http://127.0.0.1:8080");
    EXPECT_EQ(ServiceAddress::origin("http://[::1]:8080"), "http://[::1]:8080");
    EXPECT_EQ(ServiceAddress::origin("http://user@127.0.0.1:8080"), "http://127.0.0.1:8080");
    EXPECT_NE(ServiceAddress::origin("https://svc.example.com"),
        ServiceAddress::origin("https://svc.example.com:8443"));
    // Host and port are both equal here, so only the scheme tells them apart.
    EXPECT_NE(ServiceAddress::origin("https://svc.example.com"),
        ServiceAddress::origin("http://svc.example.com:443"));
    // No origin gives an empty string, so two equal results mean one origin only when they are not
    // empty.
    EXPECT_EQ(ServiceAddress::origin("ftp://svc.example.com"), "");
    EXPECT_EQ(ServiceAddress::origin("not an address"), "");
}
