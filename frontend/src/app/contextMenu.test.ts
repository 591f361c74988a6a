import { afterEach, describe, expect, it } from 'vitest';
import { refuseViewMenu } from './contextMenu';

afterEach(() => {
  document.body.innerHTML = '';
});

function rightClick(target: Element): boolean {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
  document.addEventListener('contextmenu', refuseViewMenu, { once: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("the web view's own menu", () => {
  it.each([
    ['the empty page', '<div id="t"></div>', true],
    ['a message', '<p><span id="t">Hello</span></p>', true],
    ['a button', '<button id="t">Send</button>', true],
    ['a text field', '<input id="t" />', false],
    ['a text area', '<textarea id="t"></textarea>', false],
    ['text being edited', '<div contenteditable="true"><b id="t">x</b></div>', false],
  ])('on %s is refused: %s', (_, html, refused) => {
    document.body.innerHTML = html;
    expect(rightClick(document.getElementById('t')!)).toBe(refused);
  });
});
