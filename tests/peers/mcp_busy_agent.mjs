// A fake agent program for the tool lanes' end-to-end tests. It reads the tool server's
// description as its first input line and starts that server twice with the official MCP
// client, on the channels "busy" and "calm". On "busy" it opens a page that does not spin and
// one that spins in a loop once loaded, leaves 32 text reads running on the spinning one, then
// reads the quiet tab on "busy" and the tab list on "calm", and prints what it saw and how many
// of the 32 had answered before those did. Given "blocked" first, it opens the quiet page on
// "calm" and forty pages behind an open dialog on "busy", leaves four snapshots of each
// running, and reads the quiet tab's text, snapshot and query on "calm". The test pages tell
// the test's server in the turn they stop answering; the reads that must wait start only once
// the server has been told, and every wait here is a bound for "never".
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

// Waits until the test's server has been told that `pages` of its pages stopped answering.
async function stopped(pages) {
  const answer = await fetch(new URL("/stopped?pages=" + pages, busyUrl));
  if (!(await answer.text()).includes("id=all")) throw new Error("the pages did not stop");
}

// Leaves `count` calls running on each of `tabs` and counts those that answered.
function leaveRunning(client, name, tabs, count) {
  const running = { answered: 0 };
  for (const tab of tabs)
    for (let i = 0; i < count; i++)
      client.callTool({ name, arguments: { tab } }, undefined, LONG).then(() => running.answered++, () => running.answered++);
  return running;
}

// Calls on one channel reach the tools in the order they are sent, and take their threads in
// that order: a call sent on the busy channel and answered comes after every earlier call of it
// holds its thread, and a call asked on the calm one after that answer finds them holding.
async function blockedPages(busy, calm) {
  const quiet = JSON.parse(await call(calm, "brevon_browser_open", { url: calmUrl })).tab_id;
  await call(calm, "brevon_browser_wait", { tab: quiet, condition: "loaded", timeout_ms: 20000 });
  const stuck = [];
  for (let i = 0; i < 40; i++)
    stuck.push(JSON.parse(await call(busy, "brevon_browser_open", { url: busyUrl + "?" + i })).tab_id);
  await stopped(40);
  const running = leaveRunning(busy, "brevon_browser_snapshot", stuck, 4);
  await call(busy, "brevon_browser_tabs", {});
  const reads = [];
  for (const [name, args] of [["brevon_browser_text", { tab: quiet }], ["brevon_browser_snapshot", { tab: quiet }],
    ["brevon_browser_query", { tab: quiet, selector: "p" }]]) {
    await call(calm, name, args);
    reads.push(name.replace("brevon_browser_", "") + " ok");
  }
  return reads.join(", ") + ", stuck reads answered before " + (running.answered === 0 ? "none" : running.answered);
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
  await stopped(1);
  const running = leaveRunning(busy, "brevon_browser_text", [spinning], 32);
  await call(busy, "brevon_browser_text", { tab: quiet });
  await call(calm, "brevon_browser_tabs", {});
  console.log("other tab ok, tabs ok, busy reads answered before " + (running.answered === 0 ? "none" : running.answered));
} catch (error) {
  console.log("failed: " + error.message);
}
process.exit(0);
