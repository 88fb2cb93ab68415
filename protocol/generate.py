#!/usr/bin/env python3
"""Generates the protocol's C++ from operations.table and types.table.

Outputs (into OUT_DIR):
  protocol_types.h    records, enums, their codecs, handle tags, operation ids, content hash
  core_operations.h   one struct per operation with the backend's argument and result types
  app_api.h/.cpp      the application's typed wrappers: handle classes and module functions

Usage: generate.py TABLE_DIR OUT_DIR
"""
import os
import re
import sys

KEYWORDS = {
    'alignas', 'alignof', 'and', 'asm', 'auto', 'bool', 'break', 'case', 'catch', 'char',
    'class', 'const', 'continue', 'default', 'delete', 'do', 'double', 'else', 'enum',
    'explicit', 'export', 'extern', 'false', 'float', 'for', 'friend', 'goto', 'if', 'inline',
    'int', 'long', 'mutable', 'namespace', 'new', 'noexcept', 'not', 'nullptr', 'operator',
    'or', 'private', 'protected', 'public', 'register', 'return', 'short', 'signed', 'sizeof',
    'static', 'struct', 'switch', 'template', 'this', 'throw', 'true', 'try', 'typedef',
    'typeid', 'typename', 'union', 'unsigned', 'using', 'virtual', 'void', 'volatile', 'while',
    'xor', 'signals', 'slots', 'emit', 'errno', 'stdout', 'stderr', 'major', 'minor',
}

SCALARS = {
    'i64': ('int64_t', 8), 'u64': ('uint64_t', 8), 'i32': ('int32_t', 4), 'u32': ('uint32_t', 4),
    'u16': ('uint16_t', 2), 'f64': ('double', 8), 'bool': ('bool', 1),
    'String': ('std::string', 4), 'bytes': ('wire::Bytes', 4),
}


def ident(name):
    return name + '_' if name in KEYWORDS else name


def strip_comments(text):
    return [l.strip() for l in text.splitlines() if l.strip() and not l.lstrip().startswith('#')]


def split_top(s, sep=','):
    out, depth, cur = [], 0, ''
    for ch in s:
        if ch in '<(':
            depth += 1
        elif ch in '>)':
            depth -= 1
        if ch == sep and depth == 0:
            out.append(cur.strip())
            cur = ''
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def parse_params(s):
    params = []
    for p in split_top(s):
        name, t = p.split(':', 1)
        params.append((name.strip(), t.strip()))
    return params


class Types:
    def __init__(self, lines):
        self.handles, self.callbacks, self.enums, self.records = [], {}, {}, {}
        self.record_order = []
        for line in lines:
            kind, rest = line.split(' ', 1)
            if kind == 'handle':
                self.handles.append(rest.strip())
            elif kind == 'callback':
                m = re.match(r'(\w+) \((.*)\) -> (.+)$', rest)
                self.callbacks[m.group(1)] = (parse_params(m.group(2)), m.group(3).strip())
            elif kind == 'enum':
                m = re.match(r'(\w+) \{(.*)\}$', rest)
                self.enums[m.group(1)] = m.group(2).split()
            elif kind == 'record':
                m = re.match(r'(\w+) \{(.*)\}$', rest)
                self.records[m.group(1)] = parse_params(m.group(2))
                self.record_order.append(m.group(1))
            else:
                raise SystemExit(f'unknown type line: {line}')

    def generic(self, t):
        m = re.match(r'(\w+)<(.+)>$', t)
        return (m.group(1), m.group(2)) if m else (None, None)

    def value(self, t):
        """C++ type of a plain wire value (shared by both sides)."""
        if t in SCALARS:
            return SCALARS[t][0]
        if t == 'unit':
            return 'Unit'
        g, inner = self.generic(t)
        if g == 'List':
            return f'std::vector<{self.value(inner)}>'
        if g == 'Option':
            return f'std::optional<{self.value(inner)}>'
        if t in self.records or t in self.enums:
            return t
        raise SystemExit(f'unknown type {t}')

    def min_size(self, t, seen=()):
        if t in SCALARS:
            return SCALARS[t][1]
        g, inner = self.generic(t)
        if g == 'List':
            return 4
        if g == 'Option':
            return 1
        if t in self.enums:
            return 4
        if t in self.records:
            return sum(self.min_size(ft) for _, ft in self.records[t])
        raise SystemExit(f'unknown type {t}')

    def record_deps(self, name):
        deps = set()

        def walk(t):
            g, inner = self.generic(t)
            if g:
                walk(inner)
            elif t in self.records:
                deps.add(t)
        for _, ft in self.records[name]:
            walk(ft)
        return deps

    def sorted_records(self):
        done, out = set(), []

        def visit(n):
            if n in done:
                return
            done.add(n)
            for d in sorted(self.record_deps(n)):
                visit(d)
            out.append(n)
        for n in self.record_order:
            visit(n)
        return out


class Op:
    def __init__(self, line):
        m = re.match(r'(\d+) (sync|async|stream) ([\w.]+) \((.*)\) -> (.+) ! (\w+)$', line)
        if not m:
            raise SystemExit(f'bad operation line: {line}')
        self.id = int(m.group(1))
        self.mode = m.group(2)
        self.name = m.group(3)
        self.params = parse_params(m.group(4)) if m.group(4).strip() else []
        self.result = m.group(5).strip()
        self.error = m.group(6)
        self.module, self.method = self.name.split('.', 1)
        self.sink = None
        if self.mode == 'stream':
            last = self.params[-1]
            assert last[1].startswith('Sink<'), line
            self.sink = last[1][5:-1]
            self.params = self.params[:-1]


def upper_first(s):
    return s[0].upper() + s[1:]


def op_struct_name(op, handles):
    if op.module in handles:
        return op.module + upper_first(op.method)
    return upper_first(op.module) + upper_first(op.method)


def content_hash(texts):
    h = 0x811C9DC5
    for text in texts:
        for line in strip_comments(text):
            for b in (' '.join(line.split()) + '\n').encode():
                h ^= b
                h = (h * 0x01000193) & 0xFFFFFFFF
    return h - (1 << 32) if h >= (1 << 31) else h


HEADER = '// Generated by protocol/generate.py from operations.table and types.table. Do not edit.\n'


def gen_types(types, ops, hash_value):
    o = [HEADER, '#pragma once\n',
         '#include "wire.h"\n',
         '#include <array>\n#include <cstdint>\n#include <optional>\n#include <string>\n'
         '#include <string_view>\n#include <vector>\n',
         'namespace tarnwick::protocol {\n',
         'using wire::Bytes;\n',
         '// No result.\nstruct Unit {\n    bool operator==(const Unit&) const = default;\n};\n',
         f'// Proves that both sides were generated from the same tables.\n'
         f'inline constexpr int32_t kContentHash = {hash_value};\n']
    # enums
    for name, values in types.enums.items():
        o.append(f'enum class {name} : int32_t {{')
        o.append(',\n'.join(f'    {ident(v)}' for v in values) + ',\n};')
        names = ', '.join(f'"{v}"' for v in values)
        o.append(f'inline std::string_view enumName({name} v)\n{{\n'
                 f'    static constexpr std::array<std::string_view, {len(values)}> kNames{{{names}}};\n'
                 f'    const auto i = static_cast<size_t>(v);\n'
                 f'    return i < kNames.size() ? kNames[i] : std::string_view("?");\n}}\n')
    # records
    for name in types.sorted_records():
        fields = types.records[name]
        o.append(f'struct {name} {{')
        for fname, ft in fields:
            o.append(f'    {types.value(ft)} {ident(fname)}{default_init(types, ft)};')
        o.append(f'    bool operator==(const {name}&) const = default;')
        o.append('};\n')
    # handle tags
    o.append('// Handle types: the names of the backend objects the app holds references to.')
    o.append('enum class HandleType : int32_t {')
    o.append(',\n'.join(f'    {h}' for h in types.handles) + ',\n};')
    hn = ', '.join(f'"{h}"' for h in types.handles)
    o.append(f'inline constexpr std::array<std::string_view, {len(types.handles)}> kHandleTypeNames{{{hn}}};')
    o.append(f'inline constexpr int32_t kHandleTypeCount = {len(types.handles)};\n')
    o.append('// X(Name) for every handle type.')
    o.append('#define TW_FOR_EACH_HANDLE_TYPE(X) ' + ' '.join(f'X({h})' for h in types.handles) + '\n')
    # operation ids and the table
    o.append('enum class Mode : int32_t { Sync, Async, Stream };')
    o.append('enum class ErrorDecoder : int32_t { None, BackendError, Typed };\n')
    o.append('struct OperationInfo {\n    int32_t id;\n    Mode mode;\n    std::string_view name;\n'
             '    ErrorDecoder error;\n};\n')
    o.append('namespace op {')
    for op in ops:
        o.append(f'inline constexpr int32_t k{op_struct_name(op, types.handles)} = {op.id};  // {op.name}')
    o.append('}  // namespace op\n')
    o.append(f'inline constexpr int32_t kMaxOperationId = {max(op.id for op in ops)};')
    o.append(f'inline constexpr std::array<OperationInfo, {len(ops)}> kOperations{{{{')
    for op in ops:
        err = {'none': 'None', 'BackendError': 'BackendError'}.get(op.error, 'Typed')
        o.append(f'    {{{op.id}, Mode::{upper_first(op.mode)}, "{op.name}", ErrorDecoder::{err}}},')
    o.append('}};\n')
    o.append('}  // namespace tarnwick::protocol\n')
    # codecs
    o.append('namespace tarnwick::wire {\n')
    o.append('template <>\nstruct Codec<protocol::Unit> {\n    static constexpr size_t kMinSize = 0;\n'
             '    static void write(Writer&, const protocol::Unit&) {}\n'
             '    static protocol::Unit read(Reader&) { return {}; }\n};\n')
    for name, values in types.enums.items():
        o.append(f'template <>\nstruct EnumTraits<protocol::{name}> {{\n'
                 f'    static constexpr int32_t kCount = {len(values)};\n'
                 f'    static constexpr std::string_view kName = "{name}";\n}};\n')
    for name in types.sorted_records():
        fields = types.records[name]
        o.append(f'template <>\nstruct Codec<protocol::{name}> {{')
        o.append(f'    static constexpr size_t kMinSize = {types.min_size(name)};')
        o.append(f'    static void write(Writer& w, const protocol::{name}& v)\n    {{')
        for fname, ft in fields:
            o.append(f'        Codec<{qualify(types, ft)}>::write(w, v.{ident(fname)});')
        if not fields:
            o.append('        (void)w;\n        (void)v;')
        o.append('    }')
        o.append(f'    static protocol::{name} read(Reader& r)\n    {{\n        protocol::{name} v;')
        for fname, ft in fields:
            o.append(f'        v.{ident(fname)} = Codec<{qualify(types, ft)}>::read(r);')
        o.append('        return v;\n    }\n};\n')
    o.append('}  // namespace tarnwick::wire\n')
    return '\n'.join(o)


def default_init(types, t):
    if t in SCALARS and t not in ('String', 'bytes'):
        return ' = false' if t == 'bool' else ' = 0'
    if t in types.enums:
        return '{}'
    return ''


def qualify(types, t):
    """The value type with protocol names qualified, for use outside the namespace."""
    v = types.value(t)
    for n in sorted(list(types.records) + list(types.enums) + ['Unit'], key=len, reverse=True):
        v = re.sub(rf'(?<![\w:]){n}(?!\w)', f'protocol::{n}', v)
    v = v.replace('wire::Bytes', 'Bytes')
    return v


# ---------------------------------------------------------------- backend side

def core_type(types, t):
    g, inner = types.generic(t)
    if g == 'Handle':
        return f'std::shared_ptr<{inner}>'
    if g == 'Callback':
        return f'std::shared_ptr<{inner}Callback>'
    return qualify(types, t).replace('Bytes', 'wire::Bytes') if t == 'bytes' else types.value(t)


def gen_core(types, ops):
    o = [HEADER, '#pragma once\n',
         '#include "protocol_types.h"\n#include "bridge/app_callback.h"\n#include "bridge/sink.h"\n',
         '#include <memory>\n#include <tuple>\n',
         'namespace tarnwick::core {\n',
         'using namespace tarnwick::protocol;\n',
         '// Backend objects behind the handle types; each is defined by the module that owns it.']
    for h in types.handles:
        o.append(f'class {h};')
    o.append('')
    o.append('template <class T>\nstruct HandleTypeOf;')
    for i, h in enumerate(types.handles):
        o.append(f'template <>\nstruct HandleTypeOf<{h}> {{\n'
                 f'    static constexpr HandleType kType = HandleType::{h};\n}};')
    o.append('')
    for name, (params, answer) in types.callbacks.items():
        ins = ', '.join(types.value(t) for _, t in params)
        o.append(f'using {name}Callback = AppCallback<{types.value(answer)}, {ins}>;')
    o.append('')
    o.append('namespace ops {\n')
    for op in ops:
        sname = op_struct_name(op, types.handles)
        args = ', '.join(core_type(types, t) for _, t in op.params)
        o.append(f'// {op.name}')
        o.append(f'struct {sname} {{')
        o.append(f'    static constexpr int32_t kId = {op.id};')
        o.append(f'    static constexpr Mode kMode = Mode::{upper_first(op.mode)};')
        o.append(f'    static constexpr std::string_view kName = "{op.name}";')
        err = {'none': 'None', 'BackendError': 'BackendError'}.get(op.error, 'Typed')
        o.append(f'    static constexpr ErrorDecoder kError = ErrorDecoder::{err};')
        o.append(f'    using Args = std::tuple<{args}>;')
        o.append(f'    using Result = {core_type(types, op.result)};')
        if op.sink:
            o.append(f'    using Item = {types.value(op.sink)};')
        if err == 'Typed':
            o.append(f'    using TypedError = {op.error};')
        o.append('};\n')
    o.append('// Calls `f.template operator()<Op>()` for every operation.')
    o.append('template <class F>\nvoid forEachOperation(F&& f)\n{')
    for op in ops:
        o.append(f'    f.template operator()<{op_struct_name(op, types.handles)}>();')
    o.append('}\n')
    o.append('}  // namespace ops\n')
    # posted forms of the callback inputs
    o.append('// Callback inputs are posted as plain values; a record as a list of its fields.')
    posted = set()

    def need(t):
        g, inner = types.generic(t)
        if g:
            need(inner)
        elif t in types.records and t not in posted:
            posted.add(t)
            for _, ft in types.records[t]:
                need(ft)
    for _, (params, _) in types.callbacks.items():
        for _, t in params:
            need(t)
    for name in types.sorted_records():
        if name not in posted:
            continue
        o.append(f'template <>\nstruct Posted<{name}> {{\n'
                 f'    static PostedValue make(const {name}& v)\n    {{\n'
                 f'        PostedValue::List items;')
        for fname, ft in types.records[name]:
            o.append(f'        items.push_back(Posted<{types.value(ft)}>::make(v.{ident(fname)}));')
        o.append('        return PostedValue(std::move(items));\n    }\n};\n')
    o.append('}  // namespace tarnwick::core\n')
    return '\n'.join(o)


# ---------------------------------------------------------------- app side

def app_param_type(types, t):
    g, inner = types.generic(t)
    if g == 'Handle':
        return f'std::shared_ptr<{inner}>'
    if g == 'Callback':
        return f'{inner}Callback'
    return types.value(t)


def app_result_type(types, t):
    g, inner = types.generic(t)
    if g == 'Handle':
        return f'std::shared_ptr<{inner}>'
    if t == 'unit':
        return 'void'
    return types.value(t)


def ret_type(types, op):
    if op.mode == 'stream':
        return f'Stream<{types.value(op.sink)}>'
    r = app_result_type(types, op.result)
    return r if op.mode == 'sync' else f'QCoro::Task<{r}>'


def params_decl(types, params):
    out = []
    for name, t in params:
        pt = app_param_type(types, t)
        if t in ('i64', 'u64', 'i32', 'u32', 'u16', 'f64', 'bool') or t in types.enums:
            out.append(f'{pt} {ident(name)}')
        else:
            out.append(f'{pt} {ident(name)}')  # by value: safe across suspension
    return ', '.join(out)


def encode_stmt(types, name, t):
    g, inner = types.generic(t)
    n = ident(name)
    if g == 'Handle':
        return f'encodeHandle(w, {n});'
    if g == 'Callback':
        return f'encode{inner}Callback(w, std::move({n}));'
    return f'wire::write<{types.value(t)}>(w, {n});'


def result_decoder(types, op):
    g, inner = types.generic(op.result)
    if g == 'Handle':
        return f'&decodeHandle<{inner}Impl, {inner}>'
    return f'&decodeValue<{types.value(op.result) if op.result != "unit" else "Unit"}>'


def error_thrower(op):
    if op.error == 'none':
        return 'nullptr'
    if op.error == 'BackendError':
        return '&throwBackendError'
    return f'&throwTypedError<{op.error}>'


def wrapper_body(types, op, self_arg):
    lines = []
    params = op.params[1:] if self_arg else op.params
    enc = []
    if self_arg:
        enc.append('encodeSelf(w, *this);')
    for name, t in params:
        enc.append(encode_stmt(types, name, t))
    cap = '&' if enc else ''
    enc_lambda = f'[{cap}](wire::Writer& w) {{ ' + ' '.join(enc) + (' }' if enc else '(void)w; }')
    if op.mode == 'sync':
        rt = app_result_type(types, op.result)
        dec = result_decoder(types, op)
        call = (f'coreApi().callSync<{"Unit" if rt == "void" else rt}>({op.id}, {enc_lambda}, {dec}, '
                f'{error_thrower(op)})')
        lines.append(f'    {"" if rt == "void" else "return "}{call};')
    elif op.mode == 'async':
        rt = app_result_type(types, op.result)
        dec = result_decoder(types, op)
        lines.append(f'    return coreApi().callAsync<{"Unit" if rt == "void" else rt}, {rt}>({op.id}, '
                     f'{enc_lambda}, {dec}, {error_thrower(op)});')
    else:
        item = types.value(op.sink)
        lines.append(f'    return coreApi().callStream<{item}>({op.id}, {enc_lambda}, '
                     f'{error_thrower(op)});')
    return lines


def gen_app(types, ops):
    h = [HEADER, '#pragma once\n',
         '#include "protocol_types.h"\n#include "bindings/core_opaque.h"\n#include "bindings/stream.h"\n',
         '#include <QCoro/QCoroTask>\n',
         '#include <functional>\n#include <memory>\n',
         'namespace tarnwick::bindings {\n',
         'using namespace tarnwick::protocol;\n']
    # callbacks
    for name, (params, answer) in types.callbacks.items():
        ins = ', '.join(types.value(t) for _, t in params)
        h.append(f'// An app function the backend calls while an operation runs.')
        h.append(f'using {name}Callback = std::function<QCoro::Task<{types.value(answer)}>({ins})>;')
    h.append('')
    for hn in types.handles:
        h.append(f'class {hn};')
    h.append('')
    # handle classes
    by_handle = {hn: [] for hn in types.handles}
    free = {}
    for op in ops:
        if op.module in by_handle:
            by_handle[op.module].append(op)
        else:
            free.setdefault(op.module, []).append(op)
    cpp = [HEADER, '#include "app_api.h"\n', '#include "bindings/core_lib.h"\n#include "bindings/call_support.h"\n',
           'namespace tarnwick::bindings {\n']
    for hn in types.handles:
        methods = by_handle[hn]
        h.append(f'// A reference to a backend {hn}; the backend object lives while any reference does.')
        h.append(f'class {hn} {{\npublic:\n    virtual ~{hn}() = default;')
        for op in methods:
            if op.method == 'create':
                h.append(f'    // {op.name}')
                h.append(f'    static std::shared_ptr<{hn}> create();')
                continue
            self_t = op.params[0][1] if op.params else ''
            assert self_t == f'Handle<{hn}>', op.name
            h.append(f'    // {op.name}')
            h.append(f'    virtual {ret_type(types, op)} {ident(op.method)}({params_decl(types, op.params[1:])}) = 0;')
        h.append('};\n')
        h.append(f'class {hn}Impl final : public {hn}, public CoreOpaque {{\npublic:')
        h.append(f'    {hn}Impl(uint64_t address, int32_t externalSize)\n'
                 f'        : CoreOpaque(HandleType::{hn}, address, externalSize)\n    {{\n    }}')
        for op in methods:
            if op.method == 'create':
                continue
            h.append(f'    {ret_type(types, op)} {ident(op.method)}({params_decl(types, op.params[1:])}) override;')
        h.append('};\n')
        for op in methods:
            if op.method == 'create':
                cpp.append(f'std::shared_ptr<{hn}> {hn}::create()\n{{')
                cpp.extend(wrapper_body(types, op, False))
                cpp.append('}\n')
                continue
            cpp.append(f'{ret_type(types, op)} {hn}Impl::{ident(op.method)}({params_decl(types, op.params[1:])})\n{{')
            cpp.extend(wrapper_body(types, op, True))
            cpp.append('}\n')
    # module functions
    for module, mops in free.items():
        h.append(f'namespace api::{module} {{')
        cpp.append(f'namespace api::{module} {{\n')
        for op in mops:
            h.append(f'// {op.name}')
            h.append(f'{ret_type(types, op)} {ident(op.method)}({params_decl(types, op.params)});')
            cpp.append(f'{ret_type(types, op)} {ident(op.method)}({params_decl(types, op.params)})\n{{')
            cpp.extend(wrapper_body(types, op, False))
            cpp.append('}\n')
        h.append(f'}}  // namespace api::{module}\n')
        cpp.append(f'}}  // namespace api::{module}\n')
    # callback encoders
    h.append('// Wraps an app function for the backend and writes its address.')
    for name, (params, answer) in types.callbacks.items():
        h.append(f'void encode{name}Callback(wire::Writer& w, {name}Callback fn);')
        cpp.append(f'void encode{name}Callback(wire::Writer& w, {name}Callback fn)\n{{')
        cpp.append(f'    struct Adapter final : CallbackAdapter {{')
        cpp.append(f'        explicit Adapter({name}Callback f) : fn(std::move(f)) {{}}')
        cpp.append(f'        {name}Callback fn;')
        cpp.append(f'        QCoro::Task<void> run(int32_t callId, PortValue::List inputs) override')
        cpp.append(f'        {{')
        # The assistant's host requests and the MCP service's connect requests cross into the
        # backend and on to a model or an outside tool: a failure there is answered with its
        # message only, never with a stack trace.
        trace = ('Failure::messageOnly' if name in ('AiHostRequest', 'McpConnect')
                 else 'Failure::withStackTrace')
        cpp.append(f'            co_await answer<{types.value(answer)}>(callId, {trace}, [&]() -> QCoro::Task<{types.value(answer)}> {{')
        cpp.append(f'                expectLength(inputs, {len(params)});')
        args = ', '.join(f'fromPosted<{types.value(t)}>(inputs[{i}])' for i, (_, t) in enumerate(params))
        cpp.append(f'                co_return co_await fn({args});')
        cpp.append(f'            }});')
        cpp.append(f'        }}')
        cpp.append(f'    }};')
        cpp.append(f'    encodeCallback(w, std::make_unique<Adapter>(std::move(fn)));')
        cpp.append('}\n')
    # posted decoders for callback records
    posted = set()

    def need(t):
        g, inner = types.generic(t)
        if g:
            need(inner)
        elif t in types.records and t not in posted:
            posted.add(t)
            for _, ft in types.records[t]:
                need(ft)
    for _, (params, _) in types.callbacks.items():
        for _, t in params:
            need(t)
    h.append('}  // namespace tarnwick::bindings\n')
    hp = ['namespace tarnwick::bindings {\n']
    for name in types.sorted_records():
        if name not in posted:
            continue
        fields = types.records[name]
        hp.append(f'template <>\nstruct Posted<{name}> {{\n    static {name} read(const PortValue& value)\n    {{')
        hp.append(f'        const auto& items = expectList(value, {len(fields)});')
        hp.append(f'        {name} v;')
        for i, (fname, ft) in enumerate(fields):
            hp.append(f'        v.{ident(fname)} = fromPosted<{types.value(ft)}>(items[{i}]);')
        hp.append('        return v;\n    }\n};\n')
    hp.append('}  // namespace tarnwick::bindings\n')
    cpp.insert(3, '\n'.join(hp))
    cpp.append('}  // namespace tarnwick::bindings\n')
    return '\n'.join(h), '\n'.join(cpp)


def write_if_changed(path, text):
    if os.path.exists(path) and open(path).read() == text:
        return
    with open(path, 'w') as f:
        f.write(text)


def main():
    table_dir, out_dir = sys.argv[1], sys.argv[2]
    types_text = open(os.path.join(table_dir, 'types.table')).read()
    ops_text = open(os.path.join(table_dir, 'operations.table')).read()
    types = Types(strip_comments(types_text))
    ops = [Op(l) for l in strip_comments(ops_text)]
    names = [op_struct_name(op, types.handles) for op in ops]
    dup = {n for n in names if names.count(n) > 1}
    if dup:
        raise SystemExit(f'operation names collide: {dup}')
    ids = [op.id for op in ops]
    if len(set(ids)) != len(ids):
        raise SystemExit('duplicate operation ids')
    os.makedirs(out_dir, exist_ok=True)
    hv = content_hash([types_text, ops_text])
    write_if_changed(os.path.join(out_dir, 'protocol_types.h'), gen_types(types, ops, hv))
    write_if_changed(os.path.join(out_dir, 'core_operations.h'), gen_core(types, ops))
    ah, acpp = gen_app(types, ops)
    write_if_changed(os.path.join(out_dir, 'app_api.h'), ah)
    write_if_changed(os.path.join(out_dir, 'app_api.cpp'), acpp)


if __name__ == '__main__':
    main()
