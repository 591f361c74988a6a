// The page's command table (frontend/src/api/commands.ts) and the back end's must agree:
// every command the page may call exists in the back end; every key the page sends is one the
// back end reads; every key the back end requires, the page always sends. (The page may leave
// out a key the back end takes as optional.) A difference would only show when the page calls
// the command ("Command ... not found", a key silently ignored, "missing required key ..."),
// so it is caught here instead.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { BUILD_DIR, SOURCE_DIR } from '../support/harness.mjs';

const PAGE_TABLE = path.join(SOURCE_DIR, 'frontend', 'src', 'api', 'commands.ts');
const PRINT_TABLE = path.join(BUILD_DIR, 'tests', 'orvane_print_command_table');

// The back end's rows, as its dispatcher holds them.
function backEndRows() {
  return JSON.parse(execFileSync(PRINT_TABLE, { encoding: 'utf8', timeout: 30_000 }));
}

// The page's table read by the TypeScript compiler the page builds with: the interface
// `Commands`, and for each command the properties of its `args` type, however that type is
// written (a literal, an alias, an intersection).
function pageTable() {
  const ts = createRequire(path.join(SOURCE_DIR, 'frontend', 'package.json'))('typescript');
  const program = ts.createProgram([PAGE_TABLE], { strict: true, noEmit: true, skipLibCheck: true, types: [] });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(PAGE_TABLE);
  const declaration = source.statements.find((s) => ts.isInterfaceDeclaration(s) && s.name.text === 'Commands');
  assert.ok(declaration, `no interface Commands in ${PAGE_TABLE}`);
  const table = new Map();
  for (const command of checker.getPropertiesOfType(checker.getTypeAtLocation(declaration))) {
    const entry = checker.getTypeOfSymbolAtLocation(command, declaration);
    const args = entry.getProperty('args');
    assert.ok(args, `the page's command ${command.name} has no args type`);
    const argsType = checker.getTypeOfSymbolAtLocation(args, declaration);
    table.set(
      command.name,
      checker.getPropertiesOfType(argsType).map((key) => ({
        key: key.name,
        optional: (key.flags & ts.SymbolFlags.Optional) !== 0,
      })),
    );
  }
  return table;
}

// What would go wrong when the page calls the command with its arguments as typed.
function mismatches(name, pageArgs, backEndArgs) {
  const read = new Map(backEndArgs.map(({ key, optional }) => [key, optional]));
  const sent = new Map(pageArgs.map(({ key, optional }) => [key, optional]));
  const out = [];
  for (const [key] of sent) {
    if (!read.has(key)) out.push(`${name}: the page sends ${key}, which the back end does not read`);
  }
  for (const [key, optional] of read) {
    if (optional) continue;
    if (!sent.has(key)) out.push(`${name}: the back end requires ${key}, which the page does not send`);
    else if (sent.get(key)) out.push(`${name}: the back end requires ${key}, which the page may leave out`);
  }
  return out;
}

test("the page's command table agrees with the back end's", async (t) => {
  const rows = backEndRows();
  const backEnd = new Map(rows.map((row) => [row.name, row.args]));
  const page = pageTable();

  await t.test('the back end names each command once', () => {
    const names = rows.map((row) => row.name);
    assert.deepEqual(
      names.filter((name, i) => names.indexOf(name) !== i),
      [],
    );
    assert.ok(page.size > 0, 'the page table names no command');
  });

  await t.test('every command the page may call exists in the back end', () => {
    assert.deepEqual(
      [...page.keys()].filter((name) => !backEnd.has(name)),
      [],
    );
  });

  await t.test('each with argument keys that the back end reads, and all that it requires', () => {
    const differences = [...page]
      .filter(([name]) => backEnd.has(name))
      .flatMap(([name, pageArgs]) => mismatches(name, pageArgs, backEnd.get(name)));
    assert.deepEqual(differences, []);
  });
});
