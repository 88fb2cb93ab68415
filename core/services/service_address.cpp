#include "services/service_address.h"

#include "app/core_language.h"
#include "bridge/core_error.h"

#include <cstdlib>

#ifndef TARNWICK_SERVICE_URL
#define TARNWICK_SERVICE_URL ""
#endif

namespace tarnwick::core {

namespace {

std::string trimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

std::string ServiceAddress::base()
{
    if (const char* fromEnvironment = std::getenv("TARNWICK_SERVICE_URL"))
        return trimmed(fromEnvironment);
    return trimmed(TARNWICK_SERVICE_URL);
}

void ServiceAddress::unavailable()
{
    const std::string address = base();
    if (address.empty())
        throw CoreError(CoreLanguage::pick("此版本未配置在线服务(账户、同步与内置 AI)",
            "The online services (account, sync and built-in AI) "
            "are not configured in this build"));
    throw CoreError(CoreLanguage::pick("此版本还不能连接在线服务 ",
                        "This build cannot use the online services at ")
        + address + CoreLanguage::pick("", " yet"));
}

std::string ServiceAddress::notSignedInMessage()
{
    return CoreLanguage::pick("未登录", "Not signed in");
}

} // namespace tarnwick::core
