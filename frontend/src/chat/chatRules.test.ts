import { describe, expect, it } from 'vitest';
import { workspaceColumns } from './ChatWorkspace';
import { baseName, isSupportedFile } from './fileTypes';
import { splitContent } from './MessageContent';
import { activityAge, conversationAge, nextMessageStamp } from './time';

describe('which dropped files the workspace takes', () => {
  it.each([
    ['photo.PNG', true],
    ['notes.md', true],
    ['contract.sol', true],
    ['archive.tar.gz', false],
    ['report.docx', false],
    ['Makefile', false],
    ['json', true],
    ['YAML', true],
    ['.env', false],
    ['trailing.', false],
    ['script.sh', true],
  ])('%s → %s', (name, supported) => {
    expect(isSupportedFile(name)).toBe(supported);
  });

  // A backslash is an ordinary character of a file name here.
  it.each([
    ['/home/u/Documents/plan.txt', 'plan.txt'],
    ['/home/u/a\\b.txt', 'a\\b.txt'],
    ['/home/u/C:\\Users\\plan.txt', 'C:\\Users\\plan.txt'],
    ['plan.txt', 'plan.txt'],
  ])('names the file dropped from %s as %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});

describe('the workspace grid', () => {
  it.each([
    [true, true, '300px 1fr 340px'],
    [true, false, '300px 1fr'],
    [false, true, '1fr 340px'],
    [false, false, '1fr'],
  ])('sidebar %s, feed %s → "%s"', (sidebar, feed, columns) => {
    expect(workspaceColumns(sidebar, feed)).toBe(columns);
  });
});

describe('cutting a message at its fenced code blocks', () => {
  it('drops the fences and the language word and keeps the text around', () => {
    expect(splitContent('Try this:\n```python\nprint("hi")\n```\nDone.')).toEqual([
      { kind: 'text', text: 'Try this:\n' },
      { kind: 'code', code: 'print("hi")\n' },
      { kind: 'text', text: '\nDone.' },
    ]);
  });

  it('takes blocks without a language word and several blocks in one message', () => {
    expect(splitContent('```\na\n```x```sh\nb\n```')).toEqual([
      { kind: 'code', code: 'a\n' },
      { kind: 'text', text: 'x' },
      { kind: 'code', code: 'b\n' },
    ]);
  });

  it('leaves text without a complete fence plain', () => {
    expect(splitContent('use ```js inline``` or ```\nunclosed')).toEqual([
      { kind: 'text', text: 'use ```js inline``` or ```\nunclosed' },
    ]);
  });
});

describe('ages shown in the sidebar and the activity feed', () => {
  const now = Date.UTC(2025, 5, 15, 12, 0, 0);
  const secondsAgo = (s: number) => now / 1000 - s;

  it.each([
    [0, 'Just now'],
    [59, 'Just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [86399, '23h ago'],
    [86400, '1d ago'],
    [6 * 86400 + 86399, '6d ago'],
  ])('a conversation changed %s s ago reads "%s"', (age, text) => {
    expect(conversationAge(secondsAgo(age), now)).toBe(text);
  });

  it('gives the month and day for a conversation a week old or older', () => {
    expect(conversationAge(Date.UTC(2025, 0, 3, 12) / 1000, now)).toBe('Jan 3');
  });

  it.each([
    [10_000, '10s ago'],
    [90_000, '1m ago'],
    [2 * 3600_000, '2h ago'],
  ])('an activity %s ms old reads "%s"', (age, text) => {
    expect(activityAge(now - age, now)).toBe(text);
  });

  it('never hands out the same message stamp twice', () => {
    const stamps = Array.from({ length: 50 }, () => nextMessageStamp());
    expect(new Set(stamps).size).toBe(50);
  });
});
