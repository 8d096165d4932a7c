import { describe, expect, it } from "vitest";
import { normalizeToolArguments, parseLenientJson } from "./index";

describe("lenient JSON", () => {
  it.each<[string, string, unknown]>([
    ["strict JSON", '{"a": 1}', { a: 1 }],
    ["an array stays an array", "[1, 2]", [1, 2]],
    ["single-quoted keys and values with a trailing comma", "{'path': 'it\\'s \"here\"', 'n': 2,}", { path: 'it\'s "here"', n: 2 }],
    ["bare keys", "{path: 'a', $x_1: true}", { path: "a", $x_1: true }],
    ["a bare-looking word inside a string is left alone", '{a: "b, c: d"}', { a: "b, c: d" }],
    ["unclosed brackets", '{"a": [1, {"b": 2', { a: [1, { b: 2 }] }],
    ["object inside prose", 'Here you go: {"a": 1} and {"b": 2}', { a: 1 }],
    ["braces inside a string do not start a candidate", 'note "{x}" then {"a": 1}', { a: 1 }],
    ["first brace to the end", 'call {"a": [1, 2', { a: [1, 2] }],
    ["first bracket when no object reads", "result: [1, 2]", [1, 2]],
    ["name kept only as text", '{"name": 5, "x": 1}', { x: 1 }],
    ["arguments as JSON text unwrap", '{"name": "t", "arguments": "{\\"q\\": 1}"}', { name: "t", arguments: { q: 1 } }],
    ["arguments that are not records are dropped", '{"name": "t", "arguments": [1], "parameters": "nope"}', { name: "t" }],
    ["name pattern as a last resort", "{name: \"web_fetch\" input = {url: 'x'}}", { name: "web_fetch", arguments: { url: "x" } }],
    ["no name and nothing readable", "hello there", undefined],
    ["a lone string is not a record", '"text"', undefined],
  ])("%s", (_label, text, expected) => {
    expect(parseLenientJson(text)).toEqual(expected);
  });
});

describe("normalising arguments", () => {
  const once = JSON.stringify({ q: "x" });
  it.each<[string, unknown, unknown]>([
    ["record", { a: 1 }, { a: 1 }],
    ["array", [1], [1]],
    ["JSON text", once, { q: "x" }],
    ["JSON of a JSON text", JSON.stringify(once), { q: "x" }],
    ["three layers deep", JSON.stringify(JSON.stringify(once)), { q: "x" }],
    ["five layers deep is too deep", JSON.stringify(JSON.stringify(JSON.stringify(JSON.stringify(once)))), {}],
    ["lenient text", "{q: 'x',}", { q: "x" }],
    ["unreadable text", "not json", {}],
    ["number", 4, {}],
    ["null", null, {}],
  ])("%s", (_label, value, expected) => {
    expect(normalizeToolArguments(value)).toEqual(expected);
  });
});
