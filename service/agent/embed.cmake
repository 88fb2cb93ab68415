# Writes OUTPUT, a C++ file holding the agent's installer and script as byte arrays:
#   cmake -DINSTALL=… -DAGENT=… -DOUTPUT=… -P embed.cmake
function(embed name path out)
    file(READ ${path} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    set(${out} "const unsigned char k${name}Bytes[] = {${bytes} 0x00};\n" PARENT_SCOPE)
endfunction()
embed(Install ${INSTALL} install)
embed(Agent ${AGENT} agent)
file(WRITE ${OUTPUT}.new "// Made at build time from service/agent/; do not edit.\n"
    "#include \"agent_release.h\"\n\nnamespace tarnwick::service {\n\nnamespace {\n\n"
    "${install}${agent}\n} // namespace\n\n"
    "const char* const kAgentInstallSource = reinterpret_cast<const char*>(kInstallBytes);\n"
    "const char* const kAgentScriptSource = reinterpret_cast<const char*>(kAgentBytes);\n\n} // namespace tarnwick::service\n")
file(RENAME ${OUTPUT}.new ${OUTPUT})
