/*
 * Turns a request body into a checked JSON-RPC request, or into the status and error to answer
 * with. A body over the limit is first scanned by a SAX handler that builds no document, and goes
 * on to the full parse only when the scan shows an upload. The parsed value is then checked from
 * the outside in, so that refusals made after the id is read can carry it.
 */
#include "mcp/mcp_rpc_reader.h"

#include "net/json_reader.h"

#include <vector>

namespace tarnwick::core {

namespace {

using nlohmann::json;

// Reads a body without building it: whether it is one object whose "method" is tools/call and
// whose "params"."name" is upload_file, with few values in all. Stops at the first value that
// rules it out.
class UploadShape final : public nlohmann::json_sax<json> {
public:
    [[nodiscard]] bool isUpload() const
    {
        return m_method == "tools/call" && m_name == "upload_file";
    }

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& s) override
    {
        // m_path holds objects only, so without this test the name in
        // "params":[{"name":"upload_file"}] would pass for the name of params itself.
        if (m_arrays > 0)
            return value();
        if (m_path.size() == 1 && m_key == "method")
            m_method = s;
        else if (m_path.size() == 2 && m_path[1] == "params" && m_key == "name")
            m_name = s;
        return value();
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override
    {
        if (!value() || m_path.size() >= kMaxDepth)
            return false;
        m_path.push_back(m_key);
        return true;
    }
    bool key(string_t& k) override
    {
        // Nested members overwrite this, which is harmless because the parser reports each
        // member's key before its value.
        m_key = k;
        return true;
    }
    bool end_object() override
    {
        m_path.pop_back();
        return true;
    }
    bool start_array(std::size_t) override
    {
        // An empty path means the top value is an array, which cannot be a single request.
        return m_path.size() > 0 && value() && ++m_arrays < kMaxDepth;
    }
    bool end_array() override
    {
        --m_arrays;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    static constexpr size_t kMaxValues = 256;
    static constexpr size_t kMaxDepth = 16;

    // Scalars, objects and arrays count, keys do not: a body with just method and the name in
    // params uses 4 of the 256.
    bool value() { return ++m_values <= kMaxValues; }

    std::vector<std::string> m_path; // The keys of the open objects; "" for the top one.
    std::string m_key;
    std::string m_method;
    std::string m_name;
    size_t m_values = 0;
    size_t m_arrays = 0;
};

McpRpcRefusal refusal(int status, json id, int code, std::string message)
{
    return {status, std::move(id), code, std::move(message)};
}

} // namespace

std::string McpRpcReader::text(const json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool McpRpcReader::isUpload(const std::string& body)
{
    UploadShape shape;
    // sax_parse is false for malformed text and for a stopped scan, so strings gathered before
    // that point do not count.
    return json::sax_parse(body, &shape) && shape.isUpload();
}

std::variant<McpRpcRequest, McpRpcRefusal> McpRpcReader::read(const std::string& body)
{
    // A body of exactly 1048576 bytes still passes without the scan.
    if (body.size() > kMaxBody && !isUpload(body))
        return refusal(413, nullptr, -32600, "The request is larger than 1 MiB.");
    // Refuses nesting deeper than the backend takes from outside, as text that is not JSON.
    json request = tarnwick::net::parseJson(body);
    if (request.is_discarded())
        return refusal(400, nullptr, -32700, "Parse error");
    if (request.is_array())
        return refusal(400, nullptr, -32600, "Batches are not supported.");
    if (!request.is_object())
        return refusal(400, nullptr, -32600, "Invalid request");
    const auto id = request.find("id");
    json idValue = id != request.end() ? *id : json();
    // contains comes first because operator[] on a non-const object would insert a missing key.
    if (text(request, "jsonrpc") != "2.0" || !request.contains("method")
        || !request["method"].is_string())
        return refusal(400, std::move(idValue), -32600, "Invalid request");
    McpRpcRequest out;
    // The member's absence decides, so a request with an explicit null id is not a notification.
    out.notification = id == request.end();
    out.id = std::move(idValue);
    out.method = request["method"].get<std::string>();
    const auto params = request.find("params");
    if (params != request.end() && !params->is_object())
        return refusal(400, out.id, -32602, "Invalid params: params must be an object.");
    // Absent params become an empty object, so callers can look up members without a type check.
    out.params = params != request.end() ? std::move(*params) : json::object();
    return out;
}

} // namespace tarnwick::core
