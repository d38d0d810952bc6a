// A fake agent program for the tool lanes' end-to-end tests. It reads the tool server's
// description as its first input line and starts that server twice with the official MCP
// client, on the channels "busy" and "calm". On "busy" it opens a page that spins in a loop
// and one that does not, leaves 32 text reads running on the spinning one, then times the tab
// list on "calm" and a text read of the quiet tab on "busy", prints what it saw and exits.
// Given "blocked" first, it opens the quiet page on "calm" and forty pages behind an open
// dialog on "busy", leaves four snapshots of each running, and times a text read, a snapshot
// and a query of the quiet tab on "calm".
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import readline from "node:readline";

const blocked = process.argv[2] === "blocked";
const [busyUrl, calmUrl] = process.argv.slice(blocked ? 3 : 2);
const input = readline.createInterface({ input: process.stdin });
const first = await new Promise((resolve) => input.once("line", resolve));
input.close();
const server = JSON.parse(first);

async function connect(channel) {
  const env = { ...process.env, BREVON_AGENT_MCP_CHANNEL: channel };
  for (const { name, value } of server.env) env[name] = value;
  const client = new Client({ name: "fake-agent-" + channel, version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: server.command, args: server.args, env }));
  return client;
}

const LONG = { timeout: 600000 };
const call = async (client, name, args) => {
  const called = await client.callTool({ name, arguments: args }, undefined, LONG);
  const text = called.content.map((part) => part.text).join("");
  if (called.isError) throw new Error(name + " failed: " + text);
  return text;
};
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const timed = async (what, promise) => {
  const started = Date.now();
  await promise;
  const took = Date.now() - started;
  return what + (took < 1000 ? " in time" : " late " + took + " ms");
};

async function blockedPages(busy, calm) {
  const quiet = JSON.parse(await call(calm, "brevon_browser_open", { url: calmUrl })).tab_id;
  await call(calm, "brevon_browser_wait", { tab: quiet, condition: "loaded", timeout_ms: 20000 });
  const stuck = [];
  for (let i = 0; i < 40; i++)
    stuck.push(JSON.parse(await call(busy, "brevon_browser_open", { url: busyUrl + "?" + i })).tab_id);
  for (const tab of stuck)
    for (let i = 0; i < 4; i++) busy.callTool({ name: "brevon_browser_snapshot", arguments: { tab } }, undefined, LONG).catch(() => {});
  // The stuck calls take their threads before the other channel asks.
  await pause(1500);
  const reads = [];
  for (const [name, args] of [["brevon_browser_text", { tab: quiet }], ["brevon_browser_snapshot", { tab: quiet }],
    ["brevon_browser_query", { tab: quiet, selector: "p" }]])
    reads.push(await timed(name.replace("brevon_browser_", ""), call(calm, name, args)));
  return reads.join(", ");
}

try {
  const busy = await connect("busy");
  const calm = await connect("calm");
  if (blocked) {
    console.log(await blockedPages(busy, calm));
    process.exit(0);
  }
  const quiet = JSON.parse(await call(busy, "brevon_browser_open", { url: calmUrl })).tab_id;
  await call(busy, "brevon_browser_wait", { tab: quiet, condition: "loaded", timeout_ms: 20000 });
  const spinning = JSON.parse(await call(busy, "brevon_browser_open", { url: busyUrl })).tab_id;
  await call(busy, "brevon_browser_wait", { tab: spinning, condition: "loaded", timeout_ms: 20000 });
  // The spinning page starts its loop a while after its load; these reads find it busy.
  await pause(2500);
  let answered = 0;
  for (let i = 0; i < 32; i++)
    busy.callTool({ name: "brevon_browser_text", arguments: { tab: spinning } }, undefined, LONG).then(() => answered++, () => answered++);
  await pause(1500);
  const tabs = await timed("tabs", call(calm, "brevon_browser_tabs", {}));
  const other = await timed("other tab", call(busy, "brevon_browser_text", { tab: quiet }));
  console.log(tabs + ", " + other + ", busy reads answered before " + (answered === 0 ? "none" : answered));
} catch (error) {
  console.log("failed: " + error.message);
}
process.exit(0);
