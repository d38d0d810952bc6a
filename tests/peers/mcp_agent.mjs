// A fake agent program for the agent bridge's end-to-end test. It reads the tool server's
// description (the session's `mcp`) as its first input line, starts that server with the
// official MCP client over stdio, lists the tools and calls one, prints what it got and exits.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import readline from "node:readline";

const input = readline.createInterface({ input: process.stdin });
const first = await new Promise((resolve) => input.once("line", resolve));
input.close();
const server = JSON.parse(first);
const env = { ...process.env, BREVON_AGENT_MCP_CHANNEL: "agent1" };
for (const { name, value } of server.env) env[name] = value;

const transport = new StdioClientTransport({ command: server.command, args: server.args, env });
const client = new Client({ name: "fake-agent", version: "1.0.0" });
await client.connect(transport);
const { tools } = await client.listTools();
console.log("tools " + tools.map((tool) => tool.name).join(","));
const called = await client.callTool({ name: "echo", arguments: { text: "hello" } });
console.log("call " + called.content.map((part) => part.text).join(""));
await client.close();
process.exit(0);
