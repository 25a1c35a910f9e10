// The tracklist text as the page reads and writes it, run in a bare script context without a
// browser: reading, writing, the "|" inside a title, sides, durations and the next row's position.
import assert from "node:assert/strict";
import fs from "node:fs";
import { describe, test } from "node:test";
import vm from "node:vm";

const SOURCE = fs.readFileSync(new URL("../../ui/script/tracklist.js", import.meta.url), "utf8");
const page = vm.createContext({});
vm.runInContext(SOURCE, page);
// Arrays made inside the context have another prototype; JSON makes them comparable.
const run = (code) => JSON.parse(JSON.stringify(vm.runInContext(code, page)));
const read = (text) => run(`tracksLesen(${JSON.stringify(text)})`);
const write = (tracks) => vm.runInContext(`tracksSchreiben(${JSON.stringify(tracks)})`, page);
const track = (pos, titel, dauer = "") => ({ pos, titel, dauer });

describe("reading a tracklist text", () => {
  const CASES = [
    ["A1. Intro (3:45) | A2. Zweites", [track("A1", "Intro", "3:45"), track("A2", "Zweites")]],
    ["Nur ein Titel", [track("", "Nur ein Titel")]],
    ["1) Eins | 2. Zwei (1:02:03) | 10a. Zehn", [track("1", "Eins"), track("2", "Zwei", "1:02:03"), track("10a", "Zehn")]],
    ["  A1.  Viel Platz  (  3:45 ) ", [track("A1", "Viel Platz  (  3:45 )")]],
    ["A1. Platz (3:45)   ", [track("A1", "Platz", "3:45")]],
    ["|| A1. X ||  | ", [track("A1", "X")]],
    ["", []],
    // No blank after the full stop, too many letters or digits, or an upper-case suffix: no position.
    ["A1.Kein Abstand", [track("", "A1.Kein Abstand")]],
    ["ABC1. Drei Buchstaben", [track("", "ABC1. Drei Buchstaben")]],
    ["A1234. Vier Ziffern", [track("", "A1234. Vier Ziffern")]],
    ["A1B. Großes Suffix", [track("", "A1B. Großes Suffix")]],
    ["Lied (4:5) | Lied (1234:56)", [track("", "Lied (4:5)"), track("", "Lied (1234:56)")]],
    // A bar written with a backslash belongs to the title; an older text without one reads as always.
    ["A1. Ja \\| Nein (2:00) | A2. Danach", [track("A1", "Ja | Nein", "2:00"), track("A2", "Danach")]],
    ["A1. Ja | Nein", [track("A1", "Ja"), track("", "Nein")]],
    ["A1. Pfad C:\\ | A2. X", [track("A1", "Pfad C:\\"), track("A2", "X")]],
  ];
  for (const [text, expected] of CASES) {
    test(JSON.stringify(text), () => assert.deepEqual(read(text), expected));
  }
});

describe("writing a tracklist text", () => {
  const CASES = [
    [[track("A1", "Intro", "3:45"), track("A2", "Zweites")], "A1. Intro (3:45) | A2. Zweites"],
    [[track(" B2 ", "  Mitte  ", " 1:02:03 ")], "B2. Mitte (1:02:03)"],
    [[track("A1", ""), track("A2", "  ", "3:00"), track("", "Nur Titel")], "Nur Titel"],
    [[track("A1", "")], ""],
    [[track("A1", "Ja | Nein"), track("A2", "a\\|b")], "A1. Ja \\| Nein | A2. a\\\\|b"],
  ];
  for (const [tracks, expected] of CASES) {
    test(expected || "(empty)", () => assert.equal(write(tracks), expected));
  }

  test("titles with bars, backslashes and parentheses come back unchanged", () => {
    const tracks = [track("A1", "Ja | Nein"), track("A2", "a\\|b"), track("B1", "Ende \\"), track("", "| vorn"),
      track("B2", "Teil (Live)", "12:34"), track("C1", "x||y", "1:00:00")];
    assert.deepEqual(read(write(tracks)), tracks);
  });
});

describe("sides, durations and the next position", () => {
  test("groups follow the first occurrence of each side", () => {
    const groups = run('trackGruppen(tracksLesen("A1. a | B1. b | a2. c | 1. d"))');
    assert.deepEqual(groups.map((g) => [g.seite, g.tracks.map((x) => x.titel)]), [["A", ["a", "c"]], ["B", ["b"]], ["", ["d"]]]);
  });

  test("durations add up and are written back", () => {
    const CASES = [["3:45", 225], ["1:02:03", 3723], ["0:07", 7], ["3", 0], ["a:10", 0], ["", 0], ["1:2:3:4", 0]];
    for (const [text, seconds] of CASES) assert.equal(run(`dauerSekunden(${JSON.stringify(text)})`), seconds, text);
    assert.deepEqual([225, 3723, 3600, 59, 0].map((s) => run(`dauerText(${s})`)), ["3:45", "1:02:03", "1:00:00", "0:59", "0:00"]);
    assert.equal(run('spielzeit(tracksLesen("A1. x (3:45) | A2. y | A3. z (1:00)"))'), 285);
  });

  test("a new row counts on from the nearest numbered position above", () => {
    const CASES = [
      [[], "A1"],
      [["A6"], "A7"],
      [["12"], "13"],
      [["B09"], "B10"],
      [["A2", ""], "A3"],
      [["A2", "B1", "x."], "B2"],
      [["", "Intro"], ""],
    ];
    for (const [positions, expected] of CASES) {
      const tracks = positions.map((pos) => track(pos, "t"));
      assert.equal(run(`naechstePosition(${JSON.stringify(tracks)})`), expected, positions.join(","));
    }
  });
});
