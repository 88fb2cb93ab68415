#include "docker/docker_output.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "text/text_lines.h"
#include "net/json_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>

namespace tarnwick::core::docker {

namespace {

using nlohmann::json;

void forEachObject(std::string_view output, const std::function<void(const json&)>& fn)
{
    text::forEachLine(output, [&](std::string_view line) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line[first] != '{')
            return;
        const json object = tarnwick::net::parseJson(line);
        if (object.is_object())
            fn(object);
    });
}

std::string text(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return it->dump();
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Docker's "12.5%" (or "--" while it has no figure yet).
double percent(const std::string& s)
{
    return std::strtod(s.c_str(), nullptr);
}

// Older docker prints no State; its status line tells.
std::string stateFromStatus(const std::string& status)
{
    if (status.rfind("Up", 0) == 0)
        return status.find("(Paused)") != std::string::npos ? "paused" : "running";
    if (status.rfind("Exited", 0) == 0)
        return "exited";
    if (status.rfind("Created", 0) == 0)
        return "created";
    if (status.rfind("Restarting", 0) == 0)
        return "restarting";
    if (status.rfind("Dead", 0) == 0)
        return "dead";
    return lower(status);
}

// Docker's zero time for "never".
std::string timeText(const std::string& s)
{
    return s.rfind("0001-01-01", 0) == 0 ? std::string() : s;
}

} // namespace

std::vector<protocol::DockerContainer> parseContainers(std::string_view output)
{
    std::vector<protocol::DockerContainer> out;
    forEachObject(output, [&](const json& o) {
        protocol::DockerContainer c;
        c.id = text(o, "ID");
        c.name = text(o, "Names");
        // A container linked into others lists several names; the first is its own.
        c.name = c.name.substr(0, c.name.find(','));
        c.image = text(o, "Image");
        c.status = text(o, "Status");
        c.state = lower(text(o, "State"));
        if (c.state.empty())
            c.state = stateFromStatus(c.status);
        c.extraText = text(o, "Ports");
        c.running = c.state == "running";
        if (!c.id.empty())
            out.push_back(std::move(c));
    });
    return out;
}

std::vector<protocol::DockerImage> parseImages(std::string_view output)
{
    std::vector<protocol::DockerImage> out;
    forEachObject(output, [&](const json& o) {
        protocol::DockerImage image;
        image.id = text(o, "ID");
        image.repository = text(o, "Repository");
        image.tag = text(o, "Tag");
        image.narrowText = text(o, "Size");
        image.wideText = text(o, "CreatedSince");
        if (!image.id.empty())
            out.push_back(std::move(image));
    });
    return out;
}

std::vector<protocol::DockerStats> parseStats(std::string_view output)
{
    std::vector<protocol::DockerStats> out;
    forEachObject(output, [&](const json& o) {
        protocol::DockerStats s;
        s.id = text(o, "ID");
        if (s.id.empty())
            s.id = text(o, "Container");
        s.cpuPercent = percent(text(o, "CPUPerc"));
        s.memoryPercent = percent(text(o, "MemPerc"));
        const std::string usage = text(o, "MemUsage");
        s.memoryUsage = usage.substr(0, usage.find(" / "));
        if (!s.id.empty())
            out.push_back(std::move(s));
    });
    return out;
}

protocol::DockerContainerState parseState(std::string_view output)
{
    std::optional<protocol::DockerContainerState> state;
    forEachObject(output, [&](const json& o) {
        if (state)
            return;
        protocol::DockerContainerState s;
        s.status = lower(text(o, "Status"));
        const auto code = o.find("ExitCode");
        if (code != o.end() && code->is_number_integer())
            s.exitCode = code->get<int64_t>();
        s.error = text(o, "Error");
        const auto oom = o.find("OOMKilled");
        s.oomKilled = oom != o.end() && oom->is_boolean() && oom->get<bool>();
        s.startedAt = timeText(text(o, "StartedAt"));
        s.finishedAt = timeText(text(o, "FinishedAt"));
        state = std::move(s);
    });
    if (!state)
        throw CoreError(CoreLanguage::pick(
            "Docker 未报告容器状态", "Docker did not report the container's state"));
    return *state;
}

} // namespace tarnwick::core::docker
