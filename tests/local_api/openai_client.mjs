// The official OpenAI client against the local API, as an outside program
// would use it. Usage: node openai_client.mjs <baseURL> <apiKey> <web folder>
// Prints one line per check and exits non-zero when any check failed.
import { createRequire } from "node:module";
import assert from "node:assert/strict";

const [, , baseURL, apiKey, webDir] = process.argv;
const require = createRequire(`${webDir}/package.json`);
const openaiModule = require("openai");
const OpenAI = openaiModule.OpenAI ?? openaiModule.default ?? openaiModule;

const client = new OpenAI({ baseURL, apiKey, maxRetries: 0, timeout: 20000 });
const checks = [];
const check = (name, body) => checks.push({ name, body });

check("models.list gives qualified ids and lane owners", async () => {
  const ids = [];
  for await (const model of client.models.list()) {
    ids.push(model.id);
    if (model.id.startsWith("ollama/")) assert.equal(model.owned_by, "Ollama");
  }
  assert.ok(ids.includes("ollama/llama3.2:latest"), ids.join(","));
  assert.ok(ids.includes("lmstudio/org/mistral-7b"), ids.join(","));
});

check("chat.completions.create answers with the qualified model", async () => {
  const answer = await client.chat.completions.create({
    model: "ollama/llama3.2:latest",
    messages: [{ role: "user", content: "hi" }],
  });
  assert.equal(answer.model, "ollama/llama3.2:latest");
  assert.equal(answer.choices[0].message.content, "Hello world");
});

check("streamed chat: every chunk qualified, text joined", async () => {
  const stream = await client.chat.completions.create({
    model: "ollama/llama3.2:latest",
    messages: [{ role: "user", content: "hi" }],
    stream: true,
  });
  let text = "";
  let chunks = 0;
  for await (const chunk of stream) {
    chunks += 1;
    assert.equal(chunk.model, "ollama/llama3.2:latest");
    text += chunk.choices[0]?.delta?.content ?? "";
  }
  assert.ok(chunks >= 2);
  assert.equal(text, "Hello world");
});

check("completions.create", async () => {
  const answer = await client.completions.create({ model: "lmstudio/org/mistral-7b", prompt: "Once" });
  assert.equal(answer.model, "lmstudio/org/mistral-7b");
  assert.equal(answer.choices[0].text, "Hello world");
});

check("embeddings.create (the client's own encoding choice passes through)", async () => {
  const answer = await client.embeddings.create({ model: "ollama/shared-model", input: ["a", "b"] });
  assert.equal(answer.model, "ollama/shared-model");
  assert.equal(answer.data.length, 2);
  assert.deepEqual(Array.from(answer.data[1].embedding), [0.25, -0.5, 1]);
});

async function expectError(promise, status, code, param) {
  try {
    await promise;
  } catch (error) {
    assert.ok(error instanceof OpenAI.APIError, String(error));
    assert.equal(error.status, status);
    assert.equal(error.code, code);
    if (param !== undefined) assert.equal(error.param, param);
    return;
  }
  assert.fail("the call succeeded");
}

check("a wrong key is 401 invalid_api_key", async () => {
  const wrong = new OpenAI({ baseURL, apiKey: `${apiKey}x`, maxRetries: 0 });
  await expectError(wrong.models.list(), 401, "invalid_api_key");
});

check("an unknown model is 404 model_not_found", async () => {
  await expectError(
    client.chat.completions.create({ model: "nope", messages: [{ role: "user", content: "x" }] }),
    404, "model_not_found", "model");
});

check("a name two lanes hold is 400 model_ambiguous", async () => {
  await expectError(
    client.chat.completions.create({ model: "shared-model", messages: [{ role: "user", content: "x" }] }),
    400, "model_ambiguous", "model");
});

let failed = 0;
for (const { name, body } of checks) {
  try {
    await body();
    console.log(`ok: ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAILED: ${name}: ${error?.stack ?? error}`);
  }
}
console.log(`openai client: ${checks.length - failed} of ${checks.length} checks passed`);
process.exit(failed === 0 ? 0 : 1);
