// Drives the local MCP service the way outside AI tools do: the MCP SDK's Client over its
// Streamable HTTP transport with a bearer token.
//
//   node mcp_call.mjs SCRIPT.json OUT.json
//
// SCRIPT: {"url", "tokens": [secret, ...], "steps": [step, ...], "later": [call, ...],
//          "clientName"?, "userAgent"?}  (the name given at initialize; the HTTP User-Agent,
//          as an AI tool sends its own)
//   step: {"op": "list", "client": i}
//       | {"op": "call", "client": i, "name", "arguments"}
//       | {"op": "parallel", "calls": [{"client": i, "name", "arguments"}, ...]}
//       | {"op": "time", "client": i, "name"?, "arguments"?, "count"} (ms per call; a list
//         of the tools without a name)
//       | {"op": "timeParallel", "width", "count", "name", "arguments"} (ms per call; the
//         loops are spread over the clients)
//   The first client connects before the steps; a client that cannot connect is reported.
// SIGUSR1 starts the "later" calls (beside the steps still running) and prints "later-done" when
// they have all ended; SIGUSR2 aborts every call in flight (the SDK then sends
// notifications/cancelled).
// OUT: {"connected": [true|error text per client], "results": [one per step]}; a call's result
// is the CallToolResult, or {"error": text} when it threw. "later" results follow under "later".
import { readFileSync, writeFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [scriptPath, outPath] = process.argv.slice(2);
const script = JSON.parse(readFileSync(scriptPath, 'utf8'));
const abort = new AbortController();
const clients = [];
const out = { connected: [], results: [], later: [] };

async function connect(i) {
    const transport = new StreamableHTTPClientTransport(new URL(script.url), {
        requestInit: {
            headers: {
                Authorization: `Bearer ${script.tokens[i]}`,
                ...(script.userAgent ? { 'User-Agent': script.userAgent } : {}),
            },
        },
    });
    const client = new Client({ name: script.clientName ?? 'tarnwick-test-client', version: '1.0.0' });
    try {
        await client.connect(transport);
        clients[i] = client;
        out.connected[i] = true;
    } catch (e) {
        out.connected[i] = `HTTP ${e?.code}: ${e?.message ?? e}`;
    }
}

async function call(c) {
    const client = clients[c.client ?? 0];
    if (!client)
        return { error: 'not connected' };
    try {
        return await client.callTool({ name: c.name, arguments: c.arguments ?? {} }, undefined,
            { signal: abort.signal, timeout: 600000, resetTimeoutOnProgress: true,
              onprogress: () => {} });
    } catch (e) {
        return { error: String(e?.message ?? e) };
    }
}

async function run(step) {
    if (step.op === 'list') {
        const client = clients[step.client ?? 0];
        if (!client)
            return { error: 'not connected' };
        try {
            return await client.listTools();
        } catch (e) {
            return { error: String(e?.message ?? e) };
        }
    }
    if (step.op === 'call')
        return call(step);
    if (step.op === 'parallel')
        return Promise.all(step.calls.map(call));
    if (step.op === 'time') {
        // Milliseconds per call, one call after another (a list when no name is given).
        const client = clients[step.client ?? 0];
        const times = [];
        for (let i = 0; i < step.count; ++i) {
            const t0 = performance.now();
            if (step.name)
                await client.callTool({ name: step.name, arguments: step.arguments ?? {} });
            else
                await client.listTools();
            times.push(performance.now() - t0);
        }
        return times;
    }
    if (step.op === 'timeParallel') {
        // `width` loops at once, spread over the clients, `count` calls each; every call's time.
        const times = [];
        await Promise.all(Array.from({ length: step.width }, async (_, loop) => {
            const client = clients[loop % clients.length];
            for (let i = 0; i < step.count; ++i) {
                const t0 = performance.now();
                const r = await client.callTool({ name: step.name, arguments: step.arguments ?? {} });
                if (r.isError)
                    throw new Error(JSON.stringify(r));
                times.push(performance.now() - t0);
            }
        }));
        return times;
    }
    return { error: `unknown step ${step.op}` };
}

let later = Promise.resolve();
process.on('SIGUSR1', () => {
    later = Promise.all((script.later ?? []).map(call)).then((r) => {
        out.later = r;
        process.stdout.write('later-done\n');
    });
});
process.on('SIGUSR2', () => abort.abort());

for (let i = 0; i < script.tokens.length; ++i)
    await connect(i);
for (const step of script.steps ?? [])
    out.results.push(await run(step));
await later;
writeFileSync(outPath, JSON.stringify(out));
for (const client of clients)
    if (client)
        await client.close().catch(() => {});
process.exit(0);
