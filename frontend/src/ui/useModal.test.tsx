import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { DialogProvider, useDialog, type DialogApi } from './dialog';
import { ThemeProvider } from '../state/theme';
import { useKeyboardShortcuts } from './useKeyboardShortcuts';
import { Overlay } from './ViewFrame';

const user = userEvent.setup({ delay: null });

let dialog: DialogApi;
const shortcut = vi.fn();

/** A page behind the dialogs: a composer, a button that opens an overlay dialog, and a shortcut. */
function Page() {
  dialog = useDialog();
  const [open, setOpen] = useState(false);
  useKeyboardShortcuts([{ key: 'n', ctrl: true, handler: shortcut, description: 'New conversation' }]);
  return (
    <>
      <textarea aria-label="Message" />
      <button type="button" onClick={() => setOpen(true)}>
        + Add Server
      </button>
      {open && (
        <Overlay shade={0.7} onClose={() => setOpen(false)}>
          <div role="dialog" aria-label="Add MCP Server">
            <input aria-label="Name *" />
            <button type="button" onClick={() => void dialog.confirm('Remove it?')}>
              Remove
            </button>
            <button type="button" onClick={() => setOpen(false)}>
              Cancel
            </button>
          </div>
        </Overlay>
      )}
    </>
  );
}

function renderPage() {
  render(
    <ThemeProvider>
      <DialogProvider>
        <Page />
      </DialogProvider>
    </ThemeProvider>,
  );
}

const composer = () => screen.getByRole('textbox', { name: 'Message' });

describe('a dialog holds the keyboard while it is open', () => {
  it('takes the focus, goes round its own controls with Tab and Shift+Tab, and gives the focus back', async () => {
    renderPage();
    const opener = screen.getByRole('button', { name: '+ Add Server' });
    await user.click(opener);
    const name = screen.getByRole('textbox', { name: 'Name *' });
    expect(name).toHaveFocus();
    await user.tab();
    expect(screen.getByRole('button', { name: 'Remove' })).toHaveFocus();
    await user.tab();
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await user.tab();
    expect(name).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(opener).toHaveFocus();
  });

  it('brings back a focus that lands behind it, so nothing typed reaches the composer', async () => {
    renderPage();
    await user.click(composer());
    let answer!: Promise<string | null>;
    act(() => void (answer = dialog.prompt('Enter your wallet password:', '', { secret: true })));
    const field = screen.getByLabelText('Enter your wallet password:', { selector: 'input' });
    expect(field).toHaveFocus();

    act(() => composer().focus());
    expect(field).toHaveFocus();
    await user.keyboard('hunter2');
    expect(composer()).toHaveValue('');
    expect(field).toHaveValue('hunter2');
    await user.keyboard('{Enter}');
    await expect(answer).resolves.toBe('hunter2');
    expect(composer()).toHaveFocus();
  });

  it("leaves the view's shortcuts alone while it is open", async () => {
    renderPage();
    act(() => void dialog.confirm('Delete this conversation? This cannot be undone.'));
    fireEvent.keyDown(screen.getByRole('button', { name: 'OK' }), { key: 'n', ctrlKey: true });
    expect(shortcut).not.toHaveBeenCalled();
    await user.keyboard('{Escape}');
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    expect(shortcut).toHaveBeenCalledTimes(1);
  });

  it('lets a question asked from inside a dialog hold the keyboard, then hands it back to the dialog', async () => {
    renderPage();
    await user.click(screen.getByRole('button', { name: '+ Add Server' }));
    const remove = screen.getByRole('button', { name: 'Remove' });
    await user.click(remove);
    const question = screen.getByRole('dialog', { name: 'Remove it?' });
    expect(within(question).getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await user.tab();
    expect(within(question).getByRole('button', { name: 'OK' })).toHaveFocus();
    // Escape answers the question only; the dialog below stays, with the focus where it was.
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog', { name: 'Remove it?' })).not.toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Add MCP Server' })).toBeVisible();
    expect(remove).toHaveFocus();
  });
});
