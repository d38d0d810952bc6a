// A fake agent program for the agent bridge's end-to-end test. It reads the tool server's
// description (the session's `mcp`) as its first input line, starts that server with the
// official MCP client over stdio, lists the tools, calls one that reads and one that changes
// things, prints what it got and exits.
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
console.log("tools " + tools.length + " " + tools.every((tool) => tool.name.startsWith("brevon_")));
for (const [name, args] of [["brevon_app_current", {}], ["brevon_browser_open", { url: "about:blank" }]]) {
  const called = await client.callTool({ name, arguments: args });
  const text = called.content.map((part) => part.text).join("");
  console.log(name + (called.isError ? " failed " + text : " " + Object.keys(JSON.parse(text)).join(",")));
}
await client.close();
process.exit(0);
