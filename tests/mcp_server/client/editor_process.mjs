// An editor program for the SDK client tests (the fake editor or a host of
// the real window): started with its own environment, it prints
// "ready <base URL>" once it serves, then takes one command per line on
// standard input and answers each with a line starting "done".
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export async function startEditorProcess(programPath, args, env, stderr = "inherit") {
  const child = spawn(programPath, args, {
    env: { ...process.env, ...env },
    stdio: ["pipe", "pipe", stderr],
  });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  const nextLine = () => new Promise((resolve) => waiting.push(resolve));
  const ready = await nextLine();
  assert.match(ready, /^ready http:\/\/127\.0\.0\.1:\d+$/);
  // Sends one command; what follows "done " in its answer.
  const ask = async (text) => {
    const answer = nextLine();
    child.stdin.write(text + "\n");
    const line = await answer;
    assert.match(line, /^done/);
    return line.slice(5);
  };
  // Sends one command whose answer is a plain "done".
  const command = async (text) => assert.equal(await ask(text), "");
  const stop = () =>
    new Promise((resolve) => {
      child.on("exit", resolve);
      child.stdin.end("quit\n");
    });
  return { ask, command, stop };
}
